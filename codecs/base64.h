// Base64 text encoding (RFC 4648: standard alphabet, "=" padding) of digests, encrypted strings
// and binary values in documents. The decoder takes only whole groups of four alphabet characters
// (no white space, no line breaks) and never writes past its buffer; a padded group does not end
// the text.
#pragma once

#include <cstddef>
#include <cstdint>

// Characters of the encoding of length bytes, without a NUL.
constexpr size_t base64_encoded_length(size_t length) {
    return (length + 2) / 3 * 4;
}
// The most bytes that length characters of base64 text can decode to.
constexpr size_t base64_decoded_capacity(size_t length) {
    return length / 4 * 3;
}

// Encodes length bytes into buffer: four characters for every three bytes and for a final group
// of one or two bytes ("==" after one, "=" after two). A group that does not fit in capacity fails
// with ERR_BUFFER_LENGTH, the groups before it staying in the buffer. A NUL follows only when
// capacity leaves room for it. out_length (may be null) receives the characters written on success.
// Null bytes with a non-zero length: ERR_BAD_PARAMETER; a null buffer counts as capacity 0.
int base64_encode(const void* bytes, size_t length, char* buffer, size_t capacity,
                  size_t* out_length);

// Decodes length characters of text (not NUL-terminated). The length must be a multiple of four;
// in each group the first two characters must be alphabet characters and the last two alphabet
// characters or "="; a group yields one byte when its third character is "=", two when only the
// fourth is, else three. Decoding goes on after a padded group. Bad text, or a byte that does not
// fit in capacity, fails with ERR_BAD_DATA. A NUL follows only when capacity leaves room for it.
// out_length (may be null) receives the bytes written; on failure it is left alone.
// Null text with a non-zero length: ERR_BAD_PARAMETER; a null buffer counts as capacity 0.
int base64_decode(const char* text, size_t length, void* buffer, size_t capacity,
                  size_t* out_length);
// The same for a helper thread: the error code (0 for success) is returned, last_error left alone.
uint32_t base64_decode_code(const char* text, size_t length, void* buffer, size_t capacity,
                            size_t* out_length);
