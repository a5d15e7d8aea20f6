// Shared by the fuzz targets that reach data behind a compress file's checksum: a mutated file
// almost never carries the right digest, so the target puts it in before handing the bytes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codecs/base64.h"
#include "codecs/compress_stream.h"
#include "codecs/sha1.h"

// Writes the digest a compress file of these bytes must carry into the 28 characters after the
// first "<checksum/>" of its first kMaxHeader bytes. False (bytes unchanged) when there is no
// such tag with room for the digest after it.
inline bool make_compress_checksum_right(uint8_t* bytes, size_t size) {
    static constexpr char kTag[] = "<checksum/>";
    static constexpr size_t kTagLength = sizeof kTag - 1;
    if (bytes == nullptr || size < kTagLength + kSha1TextLength) return false;
    const size_t window = size < CompressStream::kMaxHeader ? size : CompressStream::kMaxHeader;
    const auto* tag = static_cast<const uint8_t*>(memmem(bytes, window, kTag, kTagLength));
    if (tag == nullptr) return false;
    const size_t digits = static_cast<size_t>(tag - bytes) + kTagLength;
    if (digits + kSha1TextLength > size) return false;
    std::memset(bytes + digits, '0', kSha1TextLength);
    uint8_t digest[kSha1DigestSize];
    sha1_digest(bytes, size, digest);
    base64_encode(digest, sizeof digest, reinterpret_cast<char*>(bytes + digits), kSha1TextLength,
                  nullptr);
    return true;
}
