/*
 * Converts bytes to and from base64 text. Encoding writes whole three-byte groups straight from
 * the input, then one padded group built from a zero-filled copy of the last one or two bytes.
 * Decoding maps each character through a 256-entry table built at compile time, where flag bits
 * above the six data bits mark "=" and foreign characters. That lets one OR per pair of characters
 * check a group. base64_decode only adds last_error on top of base64_decode_code.
 */
#include "codecs/base64.h"

#include <array>

#include "foundation/last_error.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character to 6-bit value; kPad for "=", kInvalid for everything outside the alphabet.
constexpr uint8_t kPad = 0x40;
// Both flags lie above 63, so no alphabet value carries either bit.
constexpr uint8_t kInvalid = 0x80;

constexpr std::array<uint8_t, 256> make_decode_table() {
    std::array<uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
    table['='] = kPad;
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

inline void encode_group(const uint8_t* in, char* out) {
    // Three bytes become 24 bits read as four 6-bit indices, high first: 0x4D 0x61 0x6E gives
    // 0x4D616E, indices 19, 22, 5, 46, which is "TWFu".
    const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
}

}  // namespace

int base64_encode(const void* bytes, size_t length, char* buffer, size_t capacity,
                  size_t* out_length) {
    if (bytes == nullptr && length > 0) return fail(ERR_BAD_PARAMETER);
    if (buffer == nullptr) capacity = 0;
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    const size_t whole = length / 3;
    const size_t tail = length % 3;

    // Groups that fit are written without further checks; the first that does not fit fails.
    const size_t fitting = capacity / 4;
    const size_t count = whole < fitting ? whole : fitting;
    char* out = buffer;
    for (size_t g = 0; g < count; ++g, in += 3, out += 4) encode_group(in, out);
    // Fails when a whole group did not fit, or when a tail is left but every four-character slot
    // is used: length 4 with capacity 4 gives count 1, fitting 1, tail 1.
    if (count < whole || (tail > 0 && count >= fitting)) return fail(ERR_BUFFER_LENGTH);

    if (tail > 0) {
        // The missing bytes are zero, and "=" then replaces the characters that carry no input
        // bits.
        const uint8_t last[3] = {in[0], tail == 2 ? in[1] : uint8_t{0}, 0};
        encode_group(last, out);
        out[3] = '=';
        if (tail == 1) out[2] = '=';
        out += 4;
    }
    const size_t written = static_cast<size_t>(out - buffer);
    if (written < capacity) *out = '\0';
    if (out_length != nullptr) *out_length = written;
    return 0;
}

int base64_decode(const char* text, size_t length, void* buffer, size_t capacity,
                  size_t* out_length) {
    const uint32_t code = base64_decode_code(text, length, buffer, capacity, out_length);
    return code == 0 ? 0 : fail(code);
}

uint32_t base64_decode_code(const char* text, size_t length, void* buffer, size_t capacity,
                            size_t* out_length) {
    if (text == nullptr && length > 0) return ERR_BAD_PARAMETER;
    if (length % 4 != 0) return ERR_BAD_DATA;
    if (buffer == nullptr) capacity = 0;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t written = 0;

    for (size_t g = 0; g < length; g += 4) {
        const uint8_t a = kDecode[in[g]];
        const uint8_t b = kDecode[in[g + 1]];
        const uint8_t c = kDecode[in[g + 2]];
        const uint8_t d = kDecode[in[g + 3]];
        // The first two must carry data; the last two may also be padding.
        if (((a | b) & (kPad | kInvalid)) != 0 || ((c | d) & kInvalid) != 0) {
            return ERR_BAD_DATA;
        }
        // Masking with 63 clears kPad, so a padded position adds zero bits.
        const uint32_t v =
            (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c & 63u} << 6) | (d & 63u);
        // A padding third character ends the group whatever the fourth is.
        const size_t n = c == kPad ? 1 : d == kPad ? 2 : 3;
        const uint8_t group[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v)};
        for (size_t i = 0; i < n; ++i) {
            // Capacity is checked per byte, so a short buffer fails mid-group and leaves the
            // earlier bytes written.
            if (written >= capacity) return ERR_BAD_DATA;
            out[written++] = group[i];
        }
    }
    if (written < capacity) out[written] = '\0';
    if (out_length != nullptr) *out_length = written;
    return 0;
}
