// The held vault key, new keys and the digests (key files are in key_file.cpp).
#include "client/keys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/held_key.h"
#include "codecs/base64.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"

namespace DataMan {

namespace {

// The key as held: each byte XOR-ed with kKeyMask, then a NUL; a first byte of 0 holds nothing.
char g_masked_key[kVaultoKeySize] = {};
// get_vaulto_key answers ERR_OPEN while this is null or returns false; only set_vault_open_check
// sets it.
VaultOpenCheck g_vault_open_check = nullptr;

// The old generator's state: congruential x, shift register y, lag words z and w, carry c.
struct KeyRandomState {
    // Fixed start values: until key_random gets a non-zero seed, every run yields the same
    // sequence.
    uint32_t x = 123456789;
    uint32_t y = 362436069;
    uint32_t z = 21288629;
    uint32_t w = 14921776;
    uint32_t c = 0;
} g_key_random;

// Each step advances all three parts with 32-bit wrapping arithmetic: x is congruential, y is an
// xorshift register, and z and w form a lag pair whose carry c comes from the top bits of k. The
// output is the sum of x, y and the new w.
uint32_t key_random_step() {
    KeyRandomState& s = g_key_random;
    s.x = 69069u * s.x + 1u;
    s.y ^= s.y << 13;
    s.y ^= s.y >> 17;
    s.y ^= s.y << 5;
    const uint32_t k = (s.c >> 2) + (s.w >> 3) + (s.z >> 2);
    const uint32_t t = 2u * s.w + s.z + s.c;
    s.z = s.w;
    s.w = t;
    s.c = k >> 30;
    return s.x + s.y + s.w;
}

// Fills the buffer from the system's random source; false when it cannot deliver.
bool random_fill(uint8_t* buffer, size_t length) {
    // Turns the 0-for-success code of random_bytes into a bool.
    return random_bytes(buffer, length) == 0;
}

// Base64 of the digest into out, which must hold the 28 characters and a NUL.
int finish_digest(Sha1Context* ctx, char* out, size_t size) {
    // The context is finalised before out is checked, so it is finished on every path. The 20
    // digest bytes become 28 base64 characters, so kDigestSize (29) leaves room for the NUL.
    uint8_t digest[kSha1DigestSize];
    sha1_final(ctx, digest);
    if (out == nullptr || size < kDigestSize) return fail(ERR_BUFFER_LENGTH);
    return base64_encode(digest, sizeof digest, out, size, nullptr) == 0 ? 0 : 1;
}

}  // namespace

// --- The held key ---

int set_vaulto_key(const char* key) {
    // A null or empty key means forget, not failure.
    if (key == nullptr || key[0] == 0) {
        clear_vaulto_key();
        return 0;
    }
    // Returns without fail(), so last_error keeps its earlier value.
    if (strnlen(key, kVaultoKeySize) != kVaultoKeyLength) return -1;
    for (size_t i = 0; i < kVaultoKeyLength; ++i)
        g_masked_key[i] = static_cast<char>(static_cast<uint8_t>(key[i]) ^ kKeyMask);
    g_masked_key[kVaultoKeyLength] = 0;
    return 0;
}

void clear_vaulto_key() {
    secure_zero(g_masked_key, sizeof g_masked_key);
}

bool has_vaulto_key() {
    return g_masked_key[0] != 0;
}

void set_vault_open_check(VaultOpenCheck check) {
    g_vault_open_check = check;
}

// The open check comes before the buffer check, so a closed vault gives ERR_OPEN even for a bad
// buffer. With no key held, the caller gets "" and 0.
int get_vaulto_key(char* buffer, size_t size) {
    if (g_vault_open_check == nullptr || !g_vault_open_check()) return fail(ERR_OPEN);
    if (buffer == nullptr || size < kVaultoKeySize) return fail(ERR_BUFFER_LENGTH);
    if (!has_vaulto_key()) {
        buffer[0] = 0;
        return 0;
    }
    for (size_t i = 0; i < kVaultoKeyLength; ++i)
        buffer[i] = static_cast<char>(static_cast<uint8_t>(g_masked_key[i]) ^ kKeyMask);
    buffer[kVaultoKeyLength] = 0;
    return 0;
}

// --- New keys ---

int generate_vaulto_key(char* buffer, size_t size) {
    if (buffer == nullptr || size < kVaultoKeySize) return -1;
    constexpr uint32_t kAlphabetSize = sizeof kKeyAlphabet - 1;  // 34
    // Bytes at or above these limits are drawn again, so the remainders are uniform.
    constexpr uint32_t kLetterLimit = 256 / kAlphabetSize * kAlphabetSize;  // 238
    // 250 is the largest multiple of 10 that fits in a byte, so byte % 10 picks one of the first
    // ten alphabet entries, '0' to '9', uniformly.
    constexpr uint32_t kDigitLimit = 250;
    uint8_t pool[64];
    size_t used = sizeof pool;
    int result = 0;
    // i advances only when a byte is accepted. The 64-byte pool is refilled each time it runs out,
    // so rejections cost no extra calls until it is empty.
    for (size_t i = 0; i < kVaultoKeyLength && result == 0;) {
        if (used == sizeof pool) {
            if (!random_fill(pool, sizeof pool)) {
                result = -1;
                break;
            }
            used = 0;
        }
        const uint32_t byte = pool[used++];
        // Positions 3, 6, ..., 30 take digits; position 0 does not, since i != 0.
        const bool digit = i != 0 && i % 3 == 0;
        if (byte >= (digit ? kDigitLimit : kLetterLimit)) continue;
        buffer[i++] = kKeyAlphabet[byte % (digit ? 10u : kAlphabetSize)];
    }
    secure_zero(pool, sizeof pool);
    // On failure a half-written key is wiped. last_error is set directly, and -1 is returned as
    // keys.h states.
    if (result != 0) {
        secure_zero(buffer, kVaultoKeySize);
        last_error = ERR_OPERATION_FAILED;
        return -1;
    }
    buffer[kVaultoKeyLength] = 0;
    return 0;
}

int new_vaulto_key(char16_t* buffer, size_t capacity) {
    if (buffer == nullptr || capacity < kVaultoKeySize) return fail(ERR_BAD_PARAMETER);
    char key[kVaultoKeySize];
    if (generate_vaulto_key(key, sizeof key) != 0) return 1;
    // The loop runs to kVaultoKeyLength inclusive, so the NUL is widened too.
    for (size_t i = 0; i <= kVaultoKeyLength; ++i) buffer[i] = static_cast<char16_t>(key[i]);
    secure_zero(key, sizeof key);
    return 0;
}

uint32_t key_random(uint32_t seed) {
    if (seed != 0) {
        // OR-ing in 1, 2, 4 and 8 keeps each part non-zero and distinct. A zero y would leave the
        // xorshift stuck at 0.
        g_key_random = {seed | 1u, seed | 2u, seed | 4u, seed | 8u, 0u};
    }
    // The result is 0..33, an index into kKeyAlphabet.
    return key_random_step() % 34u;
}

// --- Digests ---

int digest_password(const char* login_name, const char* password, char* out, size_t size) {
    Sha1Context ctx;
    sha1_init(&ctx);
    if (login_name != nullptr) sha1_update(&ctx, login_name, strlen(login_name));
    // The "/" keeps a login name and password pair from hashing like a different split of the same
    // bytes.
    sha1_update(&ctx, "/", 1);
    if (password != nullptr) sha1_update(&ctx, password, strlen(password));
    const int result = finish_digest(&ctx, out, size);
    // The context has seen the password, so it is wiped.
    secure_zero(&ctx, sizeof ctx);
    return result;
}

int digest_text(const char* text, char* out, size_t size) {
    Sha1Context ctx;
    sha1_init(&ctx);
    if (text != nullptr) sha1_update(&ctx, text, strlen(text));
    return finish_digest(&ctx, out, size);
}

int digest_element(const char* path, xml* document, char* out, size_t size) {
    if (document == nullptr) return fail(ERR_BAD_PARAMETER);
    char* text = nullptr;
    {
        KeepLastError keep;
        // KeepLastError holds back the lookup's error, so a missing element digests as "" without
        // changing last_error.
        if (document->get_text_copy(0, path, &text) != 0) text = nullptr;  // missing: empty
    }
    const int result = digest_text(text, out, size);
    free(text);
    return result;
}

int key_stamp(const char* key, const char* vault_id, char* out, size_t size) {
    if (key == nullptr || vault_id == nullptr || strnlen(key, kVaultoKeySize) != kVaultoKeyLength)
        return fail(ERR_BAD_PARAMETER);
    Sha1Context ctx;
    sha1_init(&ctx);
    // Exactly 32 key bytes are hashed, matching the strnlen check above.
    sha1_update(&ctx, key, kVaultoKeyLength);
    sha1_update(&ctx, "/", 1);
    sha1_update(&ctx, vault_id, strlen(vault_id));
    const int result = finish_digest(&ctx, out, size);
    secure_zero(&ctx, sizeof ctx);
    return result;
}

}  // namespace DataMan
