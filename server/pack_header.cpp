/*
 * Reads the crypt header at the start of a pack file and takes from it the owning vault id, the
 * optional encrypted description and a base64 form of the header's digest. pack_header_read reads
 * at most Crypt::kChunkSize bytes (the whole file when it is smaller) and passes them, with the
 * file's full size, to pack_header_parse. Parsing checks the binary header first, then reads only
 * the XML text before data_offset, whose root must be crypt. The owner is written last, so it
 * stays empty unless every check has passed.
 */
#include "server/pack_header.h"

#include "codecs/base64.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "codecs/crypt.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/xml.h"

namespace {

// Each byte is judged alone against the base64 alphabet and its padding sign.
bool is_base64_character(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace

bool pack_description_is_valid(const char* text, size_t length) {
    // A length of 0 is refused here, so an empty description never passes; pack_header_parse skips
    // empty ones before calling.
    if (text == nullptr || length == 0 || length > kMaxDescription) return false;
    // The cast keeps bytes above 0x7F as 128 to 255 rather than negative values, so each of them
    // fails the test.
    for (size_t i = 0; i < length; ++i)
        if (!is_base64_character(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

int pack_header_parse(const uint8_t* data, size_t length, uint64_t file_size, PackHeader* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    // Emptied first so that a failed parse leaves no owner from an earlier call.
    out->owner[0] = 0;
    out->content_sum[0] = 0;
    out->pack_info.clear();
    if (data == nullptr) return fail(ERR_BAD_DATA);
    CryptHeader header;
    // The full file size goes in with the buffer, so the header's sizes are checked against the
    // whole file, not only the bytes read.
    if (Crypt::parse_header(data, length, file_size, &header) != 0) return fail(ERR_BAD_DATA);

    // The header text alone: the ciphertext behind it is never looked at.
    xml doc;
    // Eight bytes hold "crypt" and its terminator.
    char root[8] = {};
    if (doc.parse_buffer(nullptr, reinterpret_cast<const char*>(data),
                         static_cast<size_t>(header.data_offset)) != 0 ||
        doc.root_name(0, root, sizeof(root)) != 0 || strcmp(root, "crypt") != 0)
        return fail(ERR_BAD_DATA);

    const char* owner = nullptr;
    if (doc.get_text_ptr(0, "crypt/owner", &owner) != 0 || owner == nullptr)
        return fail(ERR_BAD_DATA);
    // The scan stops at kOwnerSize: "abc" gives 3 and passes, while any owner of 17 or more
    // characters gives 17 and is refused below.
    size_t owner_length = strnlen(owner, kOwnerSize);
    // Never cut: a longer owner whose beginning is a vault id is not that vault's.
    if (owner_length == 0 || owner_length >= kOwnerSize) return fail(ERR_BAD_DATA);

    const char* info = nullptr;
    // A missing or empty pack_info is not an error: pack_info then stays empty.
    if (doc.get_text_ptr(0, "crypt/pack_info", &info) == 0 && info != nullptr && *info != 0) {
        size_t info_length = strlen(info);
        if (!pack_description_is_valid(info, info_length)) return fail(ERR_BAD_DATA);
        out->pack_info.assign(info, info_length);
    }
    // A digest whose base64 text does not fit content_sum fails the parse.
    if (base64_encode(header.digest, sizeof(header.digest), out->content_sum,
                      sizeof(out->content_sum), nullptr) != 0)
        return fail(ERR_BAD_DATA);
    // Copies the terminator too; owner_length is at most 16, so 17 bytes fit.
    memcpy(out->owner, owner, owner_length + 1);
    return 0;
}

int pack_header_read(const char16_t* path, PackHeader* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    out->owner[0] = 0;
    out->content_sum[0] = 0;
    out->pack_info.clear();
    FileGuard file;
    uint64_t size = 0;
    if (path == nullptr || file_open(file.out(), path, FILE_OPEN_READ) != 0) return fail(ERR_OPEN);
    if (file_length(file.get(), &size) != 0) return fail(ERR_READ);
    if (size == 0) return fail(ERR_BAD_DATA);
    // A 500-byte file gives a window of 500; a larger file gives Crypt::kChunkSize.
    size_t window = size < Crypt::kChunkSize ? static_cast<size_t>(size) : Crypt::kChunkSize;
    // Freed on every return path, including the failures after the read.
    std::unique_ptr<uint8_t, decltype(&free)> buffer(static_cast<uint8_t*>(malloc(window)), &free);
    if (buffer == nullptr) return fail(ERR_MEMORY);
    if (file_read(file.get(), buffer.get(), window) != 0) return fail(ERR_READ);
    return pack_header_parse(buffer.get(), window, size, out);
}
