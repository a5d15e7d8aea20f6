/*
 * Runs AES in ECB mode over whole 16-byte blocks, plus a padded variant that adds and checks a
 * tail block whose every byte holds the pad length. aes_set_key parses a hex key text, expands the
 * FIPS-197 word schedule and, for decryption, derives the equivalent inverse schedule. Every block
 * call goes through run_blocks, which picks one of three back ends: portable lookup tables built
 * at compile time, AES-NI, or 512-bit VAES. The back end is chosen lazily on first use and kept in
 * a process-wide atomic that aes_select_path may override. A second atomic totals the bytes run
 * through the cipher.
 */
#include "codecs/aes256.h"

#include <array>
#include <atomic>
#include <atomic>
#include <bit>
#include <cstring>

#include "codecs/cpu_features.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set only on x86 builds; it enables the intrinsic paths and the CPU checks, and elsewhere only
// the portable path exists.
#define STICKVAULTO_AES_X86 1
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// Tables, computed at compile time from the field arithmetic of GF(2^8) modulo x^8+x^4+x^3+x+1.

constexpr uint8_t xtime(uint8_t x) {
    // Multiplies by x: the shift can carry into x^8, which is reduced by xoring the low bits of
    // the modulus, so 0x80 becomes 0x00 ^ 0x1B = 0x1B.
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1B : 0));
}

// Shift-and-add: for each set bit of b, the matching power-of-x multiple of a is xored in. For b =
// 3 the product is a ^ xtime(a).
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b != 0) {
        if ((b & 1) != 0) product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

// Multiplicative inverse as x^254; 0 maps to 0.
constexpr uint8_t gf_inverse(uint8_t x) {
    // Square-and-multiply over 254 = 11111110b. A nonzero x satisfies x^255 = 1, so x^254 is its
    // inverse.
    uint8_t result = 1;
    uint8_t base = x;
    for (int e = 254; e != 0; e >>= 1) {
        if ((e & 1) != 0) result = gf_mul(result, base);
        base = gf_mul(base, base);
    }
    return x == 0 ? 0 : result;
}

// n must lie in 1..7, since n = 0 would shift right by 8; the callers use 1 to 4.
constexpr uint8_t rotl8(uint8_t x, int n) {
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// b0 becomes the most significant byte, so byte_of(word(b0, b1, b2, b3), 0) gives b0 back.
constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

// Built once by make_tables and shared read-only by the portable block functions and sub_word.
struct Tables {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    // te[k][x]: the column that byte x of row k contributes to SubBytes + MixColumns; td the same
    // for InvSubBytes + InvMixColumns. Rows 1 to 3 are row 0 rotated.
    uint32_t te[4][256];
    uint32_t td[4][256];
};

// The first loop builds the S-box as the inverse xored with four rotations of itself and 0x63, and
// fills inv_sbox as its inverse permutation. The second loop builds the column a byte produces in
// row 0, (2s, s, s, 3s), and rotates it once per row.
constexpr Tables make_tables() {
    Tables t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t inv = gf_inverse(static_cast<uint8_t>(x));
        const uint8_t s = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^
                                               rotl8(inv, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inv_sbox[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x];
        const uint32_t e = word(gf_mul(s, 2), s, s, gf_mul(s, 3));
        const uint8_t i = t.inv_sbox[x];
        const uint32_t d = word(gf_mul(i, 14), gf_mul(i, 9), gf_mul(i, 13), gf_mul(i, 11));
        for (int k = 0; k < 4; ++k) {
            // Rotating right by 8k bits gives a byte in row k its column. For k = 1 the result is
            // (3s, 2s, s, s), which is the second column of the MixColumns matrix times s.
            t.te[k][x] = std::rotr(e, 8 * k);
            t.td[k][x] = std::rotr(d, 8 * k);
        }
    }
    return t;
}

// The tables are computed at compile time, so nothing is initialised at run time, and they start
// on a 64-byte boundary.
alignas(64) constexpr Tables kTables = make_tables();

// Big-endian, so the first byte of each 4-byte column is the top byte of the word, which is row 0.
inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint8_t byte_of(uint32_t w, int row) {
    return static_cast<uint8_t>(w >> (24 - 8 * row));
}

// Applies the S-box to each byte of a key word; expand_key_portable uses it.
uint32_t sub_word(uint32_t w) {
    return word(kTables.sbox[byte_of(w, 0)], kTables.sbox[byte_of(w, 1)],
                kTables.sbox[byte_of(w, 2)], kTables.sbox[byte_of(w, 3)]);
}

// Applied only to round-key words. td cannot be used for them because it folds in InvSubBytes as
// well.
uint32_t inv_mix_column(uint32_t w) {
    const uint8_t a0 = byte_of(w, 0), a1 = byte_of(w, 1), a2 = byte_of(w, 2), a3 = byte_of(w, 3);
    return word(gf_mul(a0, 14) ^ gf_mul(a1, 11) ^ gf_mul(a2, 13) ^ gf_mul(a3, 9),
                gf_mul(a0, 9) ^ gf_mul(a1, 14) ^ gf_mul(a2, 11) ^ gf_mul(a3, 13),
                gf_mul(a0, 13) ^ gf_mul(a1, 9) ^ gf_mul(a2, 14) ^ gf_mul(a3, 11),
                gf_mul(a0, 11) ^ gf_mul(a1, 13) ^ gf_mul(a2, 9) ^ gf_mul(a3, 14));
}

// ---------------------------------------------------------------------------------------------
// Portable key expansion and block functions (table driven).

void expand_key_portable(const uint8_t* key, int nk, int rounds, uint32_t* w) {
    // 4 * (rounds + 1) words: 44, 52 or 60 for 10, 12 or 14 rounds.
    const int total = 4 * (rounds + 1);
    for (int i = 0; i < nk; ++i) w[i] = load_be32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        // At each multiple of nk the previous word gets RotWord (the byte rotation), SubWord and
        // the round constant in its top byte. rcon doubles each time through xtime: 1, 2, 4 and so
        // on.
        if (i % nk == 0) {
            temp = sub_word(std::rotl(temp, 8)) ^ (uint32_t{rcon} << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys (nk = 8) get this extra SubWord halfway through each 8-word group.
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
}

// The equivalent inverse cipher's schedule: rounds reversed, InvMixColumns on the inner ones.
void make_decryption_schedule(const uint32_t* enc, int rounds, uint32_t* dec) {
    // Decryption round r uses encryption round rounds - r. The inner keys get InvMixColumns so
    // that AddRoundKey can follow InvMixColumns, as td and aesdec need. With 10 rounds, dec[0..3]
    // is enc[40..43] unchanged.
    for (int r = 0; r <= rounds; ++r) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = enc[4 * (rounds - r) + c];
            dec[4 * r + c] = (r == 0 || r == rounds) ? w : inv_mix_column(w);
        }
    }
}

void encrypt_portable(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out,
                      size_t blocks) {
    const auto& te = kTables.te;
    const uint8_t* sbox = kTables.sbox;
    for (; blocks > 0; --blocks, in += kAesBlockSize, out += kAesBlockSize) {
        uint32_t s0 = load_be32(in) ^ rk[0];
        uint32_t s1 = load_be32(in + 4) ^ rk[1];
        uint32_t s2 = load_be32(in + 8) ^ rk[2];
        uint32_t s3 = load_be32(in + 12) ^ rk[3];
        // k advances four words per round, so after the loop it points at the last round key, rk +
        // 4 * rounds.
        const uint32_t* k = rk + 4;
        for (int r = 1; r < rounds; ++r, k += 4) {
            // ShiftRows makes row r of output column c come from input column c + r, so t0 takes
            // row 0 of s0, row 1 of s1 and so on. Each te lookup does SubBytes and MixColumns at
            // once.
            const uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 255] ^ te[2][(s2 >> 8) & 255] ^
                                te[3][s3 & 255] ^ k[0];
            const uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 255] ^ te[2][(s3 >> 8) & 255] ^
                                te[3][s0 & 255] ^ k[1];
            const uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 255] ^ te[2][(s0 >> 8) & 255] ^
                                te[3][s1 & 255] ^ k[2];
            const uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 255] ^ te[2][(s1 >> 8) & 255] ^
                                te[3][s2 & 255] ^ k[3];
            s0 = t0;
            s1 = t1;
            s2 = t2;
            s3 = t3;
        }
        // Last round: SubBytes and ShiftRows without MixColumns.
        store_be32(out, word(sbox[s0 >> 24], sbox[(s1 >> 16) & 255], sbox[(s2 >> 8) & 255],
                             sbox[s3 & 255]) ^
                            k[0]);
        store_be32(out + 4, word(sbox[s1 >> 24], sbox[(s2 >> 16) & 255], sbox[(s3 >> 8) & 255],
                                 sbox[s0 & 255]) ^
                                k[1]);
        store_be32(out + 8, word(sbox[s2 >> 24], sbox[(s3 >> 16) & 255], sbox[(s0 >> 8) & 255],
                                 sbox[s1 & 255]) ^
                                k[2]);
        store_be32(out + 12, word(sbox[s3 >> 24], sbox[(s0 >> 16) & 255], sbox[(s1 >> 8) & 255],
                                  sbox[s2 & 255]) ^
                                 k[3]);
    }
}

void decrypt_portable(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out,
                      size_t blocks) {
    const auto& td = kTables.td;
    const uint8_t* inv = kTables.inv_sbox;
    for (; blocks > 0; --blocks, in += kAesBlockSize, out += kAesBlockSize) {
        uint32_t s0 = load_be32(in) ^ rk[0];
        uint32_t s1 = load_be32(in + 4) ^ rk[1];
        uint32_t s2 = load_be32(in + 8) ^ rk[2];
        uint32_t s3 = load_be32(in + 12) ^ rk[3];
        const uint32_t* k = rk + 4;
        // InvShiftRows moves row r right by r columns, so column c takes row r from c - r.
        for (int r = 1; r < rounds; ++r, k += 4) {
            // Each td lookup applies InvSubBytes and InvMixColumns together; the round key is
            // xored in afterwards, which is why the inner decryption keys carry InvMixColumns.
            const uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 255] ^ td[2][(s2 >> 8) & 255] ^
                                td[3][s1 & 255] ^ k[0];
            const uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 255] ^ td[2][(s3 >> 8) & 255] ^
                                td[3][s2 & 255] ^ k[1];
            const uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 255] ^ td[2][(s0 >> 8) & 255] ^
                                td[3][s3 & 255] ^ k[2];
            const uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 255] ^ td[2][(s1 >> 8) & 255] ^
                                td[3][s0 & 255] ^ k[3];
            s0 = t0;
            s1 = t1;
            s2 = t2;
            s3 = t3;
        }
        // The final round uses the inverse S-box alone with the same InvShiftRows pattern, and
        // xors in the last decryption key, which is the cipher key's first round key.
        store_be32(
            out,
            word(inv[s0 >> 24], inv[(s3 >> 16) & 255], inv[(s2 >> 8) & 255], inv[s1 & 255]) ^ k[0]);
        store_be32(
            out + 4,
            word(inv[s1 >> 24], inv[(s0 >> 16) & 255], inv[(s3 >> 8) & 255], inv[s2 & 255]) ^ k[1]);
        store_be32(
            out + 8,
            word(inv[s2 >> 24], inv[(s1 >> 16) & 255], inv[(s0 >> 8) & 255], inv[s3 & 255]) ^ k[2]);
        store_be32(
            out + 12,
            word(inv[s3 >> 24], inv[(s2 >> 16) & 255], inv[(s1 >> 8) & 255], inv[s0 & 255]) ^ k[3]);
    }
}

// ---------------------------------------------------------------------------------------------
// AES-NI and VAES. Round keys are kept as FIPS-197 words; the registers want the bytes in
// order, so every word is byte-swapped on loading.

#ifdef STICKVAULTO_AES_X86

#define SV_AESNI_TARGET __attribute__((target("aes,sse2,ssse3")))
#define SV_VAES_TARGET __attribute__((target("aes,sse2,ssse3,avx512f,vaes")))

// Blocks in flight on the 128-bit path: enough independent rounds to hide the latency of
// aesenc. The lane loops carry unroll pragmas because without them -O2 keeps the lanes in memory
// and runs at a third of the speed.
constexpr size_t kLanes = 8;

// The mask reverses the four bytes inside each 32-bit lane. This turns a big-endian schedule word
// into the block's byte order, and turns it back again on storing.
SV_AESNI_TARGET inline __attribute__((always_inline)) __m128i swap_words(__m128i x) {
    const __m128i mask = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    return _mm_shuffle_epi8(x, mask);
}

// Loads rounds + 1 keys, so the rk array must hold at least 15 entries for 14 rounds.
SV_AESNI_TARGET void load_round_keys(const uint32_t* schedule, int rounds, __m128i* rk) {
    for (int r = 0; r <= rounds; ++r) {
        rk[r] = swap_words(_mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule + 4 * r)));
    }
}

// One step of the 256-bit expansion: the next four words from the four words eight back (prev)
// and the broadcast temp word.
SV_AESNI_TARGET inline __attribute__((always_inline)) __m128i expand_step(__m128i prev,
                                                                          __m128i temp) {
    // Three shift-xor steps leave lane j holding the xor of prev lanes 0..j. The chain w[i] =
    // w[i-8] ^ w[i-1] thus runs over four words at once before temp is added.
    prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
    prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
    prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
    return _mm_xor_si128(prev, temp);
}

// Words 8i..8i+7 of the 256-bit schedule. aeskeygenassist gives RotWord(SubWord(w)) ^ rcon of
// the highest word in lane 3 and SubWord(w) in lane 2.
template <int Rcon>
SV_AESNI_TARGET inline __attribute__((always_inline)) void expand_pair(__m128i& k0, __m128i& k1,
                                                                       __m128i* out, bool last) {
    // The first half uses RotWord, SubWord and rcon of k1's high word, which 0xFF broadcasts from
    // lane 3. The second half uses SubWord alone from lane 2 (0xAA) with rcon 0, matching the i %
    // nk == 4 case. With last set, only the fifteenth round key is needed.
    k0 = expand_step(k0, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k1, Rcon), 0xFF));
    out[0] = k0;
    if (last) return;
    k1 = expand_step(k1, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k0, 0), 0xAA));
    out[1] = k1;
}

// Yields 15 round keys in the same big-endian word layout as expand_key_portable. The registers
// are cleared afterwards because they hold key material.
SV_AESNI_TARGET void expand_key256_aesni(const uint8_t* key, uint32_t* w) {
    __m128i rk[15];
    __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
    rk[0] = k0;
    rk[1] = k1;
    // Rcon is a template parameter because aeskeygenassist takes its constant as an immediate.
    expand_pair<0x01>(k0, k1, rk + 2, false);
    expand_pair<0x02>(k0, k1, rk + 4, false);
    expand_pair<0x04>(k0, k1, rk + 6, false);
    expand_pair<0x08>(k0, k1, rk + 8, false);
    expand_pair<0x10>(k0, k1, rk + 10, false);
    expand_pair<0x20>(k0, k1, rk + 12, false);
    expand_pair<0x40>(k0, k1, rk + 14, true);
    for (int r = 0; r < 15; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 4 * r), swap_words(rk[r]));
    }
    secure_zero(rk, sizeof(rk));
}

template <bool Encrypt>
SV_AESNI_TARGET inline __attribute__((always_inline)) void blocks_aesni(
    const __m128i* rk, int rounds, const uint8_t* in, uint8_t* out, size_t blocks) {
    const __m128i* src = reinterpret_cast<const __m128i*>(in);
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    // Takes eight blocks at a time and finishes the rest singly, so 20 blocks run as two groups of
    // eight and then four single blocks.
    for (; blocks >= kLanes; blocks -= kLanes, src += kLanes, dst += kLanes) {
        __m128i b[kLanes];
#pragma GCC unroll 8
        for (size_t i = 0; i < kLanes; ++i) b[i] = _mm_xor_si128(_mm_loadu_si128(src + i), rk[0]);
        for (int r = 1; r < rounds; ++r) {
            const __m128i k = rk[r];
#pragma GCC unroll 8
            for (size_t i = 0; i < kLanes; ++i) {
                // aesdec performs InvMixColumns before AddRoundKey, so it needs the equivalent
                // inverse schedule that make_decryption_schedule stores in the key.
                b[i] = Encrypt ? _mm_aesenc_si128(b[i], k) : _mm_aesdec_si128(b[i], k);
            }
        }
        const __m128i k = rk[rounds];
#pragma GCC unroll 8
        for (size_t i = 0; i < kLanes; ++i) {
            _mm_storeu_si128(
                dst + i, Encrypt ? _mm_aesenclast_si128(b[i], k) : _mm_aesdeclast_si128(b[i], k));
        }
    }
    for (; blocks > 0; --blocks, ++src, ++dst) {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(src), rk[0]);
        for (int r = 1; r < rounds; ++r) {
            b = Encrypt ? _mm_aesenc_si128(b, rk[r]) : _mm_aesdec_si128(b, rk[r]);
        }
        _mm_storeu_si128(dst, Encrypt ? _mm_aesenclast_si128(b, rk[rounds])
                                      : _mm_aesdeclast_si128(b, rk[rounds]));
    }
}

template <bool Encrypt>
SV_AESNI_TARGET void run_aesni(const uint32_t* schedule, int rounds, const uint8_t* in,
                               uint8_t* out, size_t blocks) {
    // The round keys live on the stack for this call only and are cleared before it returns.
    __m128i rk[15];
    load_round_keys(schedule, rounds, rk);
    blocks_aesni<Encrypt>(rk, rounds, in, out, blocks);
    secure_zero(rk, sizeof(rk));
}

constexpr size_t kWideLanes = 8;  // 512-bit registers in flight, four blocks each

template <bool Encrypt>
SV_VAES_TARGET void run_vaes512(const uint32_t* schedule, int rounds, const uint8_t* in,
                                uint8_t* out, size_t blocks) {
    __m128i rk[15];
    load_round_keys(schedule, rounds, rk);
    __m512i wk[15];
    // Copies each 128-bit round key into all four lanes; mask 0xFFFF keeps all sixteen 32-bit
    // elements.
    for (int r = 0; r <= rounds; ++r) wk[r] = _mm512_maskz_broadcast_i32x4(0xFFFF, rk[r]);
    // Handles 32 blocks (512 bytes) per pass, and blocks_aesni takes the rest. For 70 blocks that
    // is two wide passes, then 6 single blocks.
    constexpr size_t step = 4 * kWideLanes;
    for (; blocks >= step;
         blocks -= step, in += step * kAesBlockSize, out += step * kAesBlockSize) {
        __m512i b[kWideLanes];
#pragma GCC unroll 8
        for (size_t i = 0; i < kWideLanes; ++i) {
            b[i] = _mm512_xor_si512(_mm512_loadu_si512(in + 64 * i), wk[0]);
        }
        for (int r = 1; r < rounds; ++r) {
            const __m512i k = wk[r];
#pragma GCC unroll 8
            for (size_t i = 0; i < kWideLanes; ++i) {
                b[i] = Encrypt ? _mm512_aesenc_epi128(b[i], k) : _mm512_aesdec_epi128(b[i], k);
            }
        }
        const __m512i k = wk[rounds];
#pragma GCC unroll 8
        for (size_t i = 0; i < kWideLanes; ++i) {
            _mm512_storeu_si512(out + 64 * i, Encrypt ? _mm512_aesenclast_epi128(b[i], k)
                                                      : _mm512_aesdeclast_epi128(b[i], k));
        }
    }
    blocks_aesni<Encrypt>(rk, rounds, in, out, blocks);
    secure_zero(wk, sizeof(wk));
    secure_zero(rk, sizeof(rk));
}

#undef SV_VAES_TARGET
#undef SV_AESNI_TARGET

#endif  // STICKVAULTO_AES_X86

// ---------------------------------------------------------------------------------------------
// Path selection.

bool path_supported(AesPath path) {
#ifdef STICKVAULTO_AES_X86
    // The AES-NI path also needs SSSE3 for the byte shuffle in swap_words.
    const CpuFeatures& f = cpu_features();
    switch (path) {
        case AesPath::Portable:
            return true;
        case AesPath::AesNi:
            return f.aes && f.ssse3;
        case AesPath::Vaes512:
            return f.aes && f.ssse3 && f.vaes512;
    }
    // Reached only for a value outside the enum.
    return false;
#else
    return path == AesPath::Portable;
#endif
}

// A first use racing on two threads may compute the path twice; each thread stores its result.
std::atomic<int> g_path{-1};  // -1 until the first use picks the best path

AesPath current_path() {
    int p = g_path.load(std::memory_order_relaxed);
    if (p < 0) {
        p = static_cast<int>(aes_best_path());
        g_path.store(p, std::memory_order_relaxed);
    }
    return static_cast<AesPath>(p);
}

// Bytes run through the cipher by the whole process (aes_bytes_run).
std::atomic<uint64_t> g_bytes_run{0};

// Counts the requested bytes before running them. Zero blocks return at once and add nothing.
void run_blocks(bool encrypt, const uint32_t* schedule, int rounds, const uint8_t* in, uint8_t* out,
                size_t blocks) {
    if (blocks == 0) return;
    g_bytes_run.fetch_add(blocks * kAesBlockSize, std::memory_order_relaxed);
#ifdef STICKVAULTO_AES_X86
    // Portable breaks out of the switch to reach the table code below.
    switch (current_path()) {
        case AesPath::Vaes512:
            if (encrypt) {
                run_vaes512<true>(schedule, rounds, in, out, blocks);
            } else {
                run_vaes512<false>(schedule, rounds, in, out, blocks);
            }
            return;
        case AesPath::AesNi:
            if (encrypt) {
                run_aesni<true>(schedule, rounds, in, out, blocks);
            } else {
                run_aesni<false>(schedule, rounds, in, out, blocks);
            }
            return;
        case AesPath::Portable:
            break;
    }
#endif
    if (encrypt) {
        encrypt_portable(schedule, rounds, in, out, blocks);
    } else {
        decrypt_portable(schedule, rounds, in, out, blocks);
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Checks the records of a block or padded call for the wanted direction.
bool usable(const AesCipher* cipher, const AesKey* key, uint32_t direction) {
    if (cipher == nullptr || key == nullptr) return false;
    if (cipher->mode != AES_MODE_ECB) return false;
    if (key->direction != direction) return false;
    return key->rounds == 10 || key->rounds == 12 || key->rounds == 14;
}

int blocks_call(bool encrypt, const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                int64_t bits, uint8_t* output) {
    if (!usable(cipher, key, encrypt ? AES_ENCRYPT : AES_DECRYPT)) return fail(ERR_BAD_PARAMETER);
    // Null input or no bits succeeds and does nothing. Only whole 128-bit blocks run, so 300 bits
    // run 2 blocks.
    if (input == nullptr || bits < 1) return 0;
    const size_t blocks = static_cast<size_t>(bits / 128);
    // Output is only required when at least one block runs, so 1 to 127 bits succeed even with
    // null output.
    if (blocks > 0 && output == nullptr) return fail(ERR_BAD_PARAMETER);
    run_blocks(encrypt, key->schedule, key->rounds, input, output, blocks);
    return 0;
}

}  // namespace

// Clears the record first, so every failure leaves it zeroed and rejected by usable. 256 bits take
// 64 hex digits and give 32 bytes; rounds = bits / 32 + 6 gives 10, 12 or 14.
int aes_set_key(AesKey* key, uint32_t direction, int32_t bits, const char* key_text) {
    if (key == nullptr) return fail(ERR_BAD_PARAMETER);
    aes_clear_key(key);
    if (direction > AES_DECRYPT || (bits != 128 && bits != 192 && bits != 256) ||
        key_text == nullptr) {
        return fail(ERR_BAD_PARAMETER);
    }
    const int digits = bits / 4;
    uint8_t bytes[32];
    // Stops at the first character that is not a digit, so a short text's NUL is never passed.
    for (int i = 0; i < digits; i += 2) {
        const int hi = hex_value(key_text[i]);
        // The second digit is read only when the first was valid, so the NUL of a short text stops
        // parsing before anything past it is read.
        const int lo = hi < 0 ? -1 : hex_value(key_text[i + 1]);
        if (lo < 0) {
            secure_zero(bytes, sizeof(bytes));
            aes_clear_key(key);
            return fail(ERR_BAD_PARAMETER);
        }
        bytes[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
        // key_text must hold digits + 1 characters for the NUL written after the loop.
        key->key_text[i] = key_text[i];
        key->key_text[i + 1] = key_text[i + 1];
    }
    key->key_text[digits] = '\0';
    key->direction = direction;
    key->key_bits = bits;
    key->rounds = bits / 32 + 6;

#ifdef STICKVAULTO_AES_X86
    // Hardware expansion is used only for 256-bit keys while a hardware path is current, and it
    // writes the same word layout as the portable routine.
    if (bits == 256 && current_path() != AesPath::Portable) {
        expand_key256_aesni(bytes, key->encryption_schedule);
    } else {
        expand_key_portable(bytes, bits / 32, key->rounds, key->encryption_schedule);
    }
#else
    expand_key_portable(bytes, bits / 32, key->rounds, key->encryption_schedule);
#endif
    secure_zero(bytes, sizeof(bytes));

    // An encryption key's schedule is a copy; a decryption key gets the inverse schedule.
    // encryption_schedule is kept in both cases.
    if (direction == AES_ENCRYPT) {
        std::memcpy(key->schedule, key->encryption_schedule, sizeof(key->schedule));
    } else {
        make_decryption_schedule(key->encryption_schedule, key->rounds, key->schedule);
    }
    return 0;
}

// A relaxed read of the process-wide total; a count from another thread may not show yet.
uint64_t aes_bytes_run() {
    return g_bytes_run.load(std::memory_order_relaxed);
}

int aes_encrypt_blocks(const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                       int64_t bits, uint8_t* output) {
    return blocks_call(true, cipher, key, input, bits, output);
}

int aes_decrypt_blocks(const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                       int64_t bits, uint8_t* output) {
    return blocks_call(false, cipher, key, input, bits, output);
}

int aes_encrypt_padded(const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                       size_t length, uint8_t* output, size_t* out_length) {
    // out_length is required even for empty input, which reports 0.
    if (!usable(cipher, key, AES_ENCRYPT) || out_length == nullptr) {
        return fail(ERR_BAD_PARAMETER);
    }
    if (input == nullptr || length == 0) {
        *out_length = 0;
        return 0;
    }
    if (output == nullptr) return fail(ERR_BAD_PARAMETER);
    // A full padding block is always added. Length 20 gives whole = 1 and rest = 4, with 12 bytes
    // of value 12, and 32 bytes out. Length 16 adds a block of sixteen 16s. Output must hold
    // (length / 16 + 1) * 16 bytes.
    const size_t whole = length / kAesBlockSize;
    const size_t rest = length % kAesBlockSize;
    // The tail is copied aside first, so output may be the input buffer.
    uint8_t last[kAesBlockSize];
    std::memcpy(last, input + whole * kAesBlockSize, rest);
    std::memset(last + rest, static_cast<int>(kAesBlockSize - rest), kAesBlockSize - rest);
    run_blocks(true, key->schedule, key->rounds, input, output, whole);
    run_blocks(true, key->schedule, key->rounds, last, output + whole * kAesBlockSize, 1);
    secure_zero(last, sizeof(last));
    *out_length = (whole + 1) * kAesBlockSize;
    return 0;
}

int aes_decrypt_padded(const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                       size_t length, uint8_t* output, size_t* out_length) {
    // Unlike the _code variant, failures go through fail so the code is recorded.
    const uint32_t code = aes_decrypt_padded_code(cipher, key, input, length, output, out_length);
    return code == 0 ? 0 : fail(code);
}

uint32_t aes_decrypt_padded_code(const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                                 size_t length, uint8_t* output, size_t* out_length) {
    if (!usable(cipher, key, AES_DECRYPT) || out_length == nullptr) return ERR_BAD_PARAMETER;
    if (input == nullptr || length == 0) {
        *out_length = 0;
        return 0;
    }
    // Ciphertext must be whole blocks.
    if (length % kAesBlockSize != 0) return ERR_BAD_DATA;
    if (output == nullptr) return ERR_BAD_PARAMETER;
    // The last block is decrypted into a local buffer so its padding can be checked before
    // anything goes into output's tail. On bad padding the head bytes are already written and
    // out_length is left as it was.
    const size_t head = length - kAesBlockSize;
    uint8_t last[kAesBlockSize];
    run_blocks(false, key->schedule, key->rounds, input + head, last, 1);
    run_blocks(false, key->schedule, key->rounds, input, output, head / kAesBlockSize);
    // The last byte p is the pad length, and the last p bytes must all equal it. For p = 4, bytes
    // 12 to 15 are 4, 12 bytes are copied and out_length is length - 4.
    const uint8_t p = last[kAesBlockSize - 1];
    bool good = p <= kAesBlockSize;
    for (size_t i = kAesBlockSize - p; good && i < kAesBlockSize; ++i) good = last[i] == p;
    if (good) {
        std::memcpy(output + head, last, kAesBlockSize - p);
        *out_length = length - p;
    }
    secure_zero(last, sizeof(last));
    return good ? 0u : static_cast<uint32_t>(ERR_BAD_DATA);
}

void aes_clear_key(AesKey* key) {
    if (key != nullptr) secure_zero(key, sizeof(*key));
}

AesPath aes_path() {
    return current_path();
}

// Prefers VAES, then AES-NI, then the table code.
AesPath aes_best_path() {
    if (path_supported(AesPath::Vaes512)) return AesPath::Vaes512;
    if (path_supported(AesPath::AesNi)) return AesPath::AesNi;
    return AesPath::Portable;
}

// Overrides the lazy choice for every later call, aes_set_key included; an unsupported path is
// refused and leaves the choice as it was.
int aes_select_path(AesPath path) {
    if (!path_supported(path)) return fail(ERR_BAD_PARAMETER);
    g_path.store(static_cast<int>(path), std::memory_order_relaxed);
    return 0;
}
