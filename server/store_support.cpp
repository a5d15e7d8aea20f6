// Document files, settings values and crypt checksums as the storage code uses them.
#include "server/store_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/base64.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"

namespace {

constexpr size_t kHeaderWindow = 1048576;  // the crypt header lies within the first MiB
constexpr char kCryptTag[] = "<crypt>";
constexpr char kChecksumTag[] = "<checksum/>";

}  // namespace

int store_save_document(xml* doc, xml::cursor_id id, const char16_t* path, uint32_t /*mode*/) {
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    return doc->save_plain(id, path, 1);
}

int store_load_document(xml* doc, const char16_t* path, const char* expected_root) {
    if (doc == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    xml::cursor_id id;
    if (doc->load(&id, path) != 0) {
        doc->clear();
        return 1;
    }
    if (expected_root != nullptr) {
        char root[64];
        if (doc->root_name(0, root, sizeof root) != 0 || strcmp(root, expected_root) != 0) {
            doc->clear();
            return fail(ERR_BAD_DATA);
        }
    }
    return 0;
}

int store_setting_write(const char* /*name*/, const char16_t* /*value*/, bool /*encrypt*/) {
    return fail(ERR_OPERATION_FAILED);
}

int store_setting_read(const char* /*name*/, char16_t* out, size_t capacity, bool /*encrypted*/) {
    if (out != nullptr && capacity != 0) out[0] = 0;
    return 0;
}

bool store_file_is_crypt(const char16_t* path) {
    uint32_t saved = last_error;
    FileGuard file;
    char head[sizeof kCryptTag - 1];
    bool crypt = file_open(file.out(), path, FILE_OPEN_READ) == 0 &&
                 file_read(file.get(), head, sizeof head) == 0 &&
                 memcmp(head, kCryptTag, sizeof head) == 0;
    last_error = saved;
    return crypt;
}

int store_verify_file(const char16_t* path) {
    FileGuard file;
    if (file_open(file.out(), path, FILE_OPEN_READ) != 0) return 1;
    uint64_t size = 0;
    if (file_length(file.get(), &size) != 0) return 1;
    if (size == 0) return fail(ERR_BAD_DATA);
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, kHeaderWindow));
    auto* buffer = static_cast<char*>(malloc(chunk + 1));
    if (buffer == nullptr) return fail(ERR_MEMORY);
    struct Free {
        char* p;
        ~Free() { free(p); }
    } guard{buffer};
    if (file_read(file.get(), buffer, chunk) != 0) return fail(ERR_READ);
    buffer[chunk] = 0;

    // The header: a compact document with root crypt, ending where the data begins.
    xml header(2048);
    xml::cursor_id id;
    const char* end = nullptr;
    if (header.parse_buffer(&id, buffer, chunk, &end) != 0) return fail(ERR_BAD_DATA);
    char root[8];
    if (header.root_name(0, root, sizeof root) != 0 || strcmp(root, "crypt") != 0)
        return fail(ERR_BAD_DATA);
    char text[kSha1TextLength + 2];
    if (header.get_text(0, "crypt/checksum", text, sizeof text) != 0 ||
        strlen(text) != kSha1TextLength)
        return fail(ERR_BAD_DATA);
    uint8_t expected[kSha1DigestSize + 1];
    size_t decoded = 0;
    if (base64_decode(text, kSha1TextLength, expected, sizeof expected, &decoded) != 0 ||
        decoded != kSha1DigestSize)
        return fail(ERR_BAD_DATA);

    // The digest covers the file with the checksum's characters written as '0'.
    size_t header_length = end != nullptr ? static_cast<size_t>(end - buffer) : chunk;
    const char* marker = static_cast<const char*>(
        memmem(buffer, header_length, kChecksumTag, sizeof kChecksumTag - 1));
    if (marker == nullptr) return fail(ERR_BAD_DATA);
    size_t at = static_cast<size_t>(marker - buffer) + sizeof kChecksumTag - 1;
    if (at + kSha1TextLength > chunk) return fail(ERR_BAD_DATA);
    memset(buffer + at, '0', kSha1TextLength);

    Sha1Context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, buffer, chunk);
    for (uint64_t done = chunk; done < size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, chunk));
        if (file_read(file.get(), buffer, n) != 0) return fail(ERR_READ);
        sha1_update(&ctx, buffer, n);
        done += n;
    }
    uint8_t digest[kSha1DigestSize];
    sha1_final(&ctx, digest);
    return memcmp(digest, expected, kSha1DigestSize) == 0 ? 0 : fail(ERR_BAD_DATA);
}
