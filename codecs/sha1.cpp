/*
 * Computes SHA-1 digests, streaming through a context or in one call. sha1_init sets up a context,
 * sha1_update buffers partial blocks in the context's schedule array and passes whole blocks on,
 * and sha1_final pads, emits the digest, wipes the context and initialises it again. Every block
 * goes through compress, which adds to a process-wide byte counter and dispatches to the portable
 * code or to the SHA-extension code. The choice of path is made lazily on first use from the
 * processor's features, and it can be overridden by sha1_select_path.
 */
#include "codecs/sha1.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "codecs/cpu_features.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only x86 builds compile the accelerated path; elsewhere ShaNi is never supported and every block
// goes through compress_portable.
#define STICKVAULTO_SHA1_X86 1
#endif

namespace {

constexpr uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                       0xC3D2E1F0u};

// SHA-1 reads message words and writes the digest big-endian, whatever the host's byte order.
inline uint32_t load_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Portable compression: the 80-word schedule is kept as a rolling window of 16 words, and the
// five working variables rotate by renaming instead of moving.
void compress_portable(uint32_t state[5], const uint8_t* block, size_t blocks) {
    uint32_t w[16];
    // The state is updated in place after each block, so several blocks chain within one call.
    for (; blocks > 0; --blocks, block += kSha1BlockSize) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);

// For i of 16 or more, this computes W[i] from W[i-3], W[i-8], W[i-14] and W[i-16], and stores it
// over slot i&15, which held W[i-16]. At i=16, slot 0 is overwritten from slots 13, 8, 2 and 0.
#define SV_W(i)                       \
    (i < 16 ? w[i]                    \
            : (w[(i)&15] = std::rotl( \
                   w[((i)-3) & 15] ^ w[((i)-8) & 15] ^ w[((i)-14) & 15] ^ w[(i)&15], 1)))
// Only e and b change. Each following round names the variables one place further on, so after
// five rounds (SV_FIVE) the names line up again and nothing is ever copied.
#define SV_ROUND(a, b, c, d, e, f, k, i)        \
    e += std::rotl(a, 5) + (f) + (k) + SV_W(i); \
    b = std::rotl(b, 30);
// Same result as (b&c)|(~b&d), with one operation fewer.
#define SV_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SV_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// The two terms never share a set bit (where b&c is set, b^c is clear), so the addition equals the
// usual bitwise OR.
#define SV_MAJ(b, c, d) (((b) & (c)) + ((d) & ((b) ^ (c))))
#define SV_FIVE(F, k, i)                          \
    SV_ROUND(a, b, c, d, e, F(b, c, d), k, i)     \
    SV_ROUND(e, a, b, c, d, F(a, b, c), k, i + 1) \
    SV_ROUND(d, e, a, b, c, F(e, a, b), k, i + 2) \
    SV_ROUND(c, d, e, a, b, F(d, e, a), k, i + 3) \
    SV_ROUND(b, c, d, e, a, F(c, d, e), k, i + 4)

        // Sixteen groups of five give the 80 rounds, twenty for each round constant and function.
        SV_FIVE(SV_CH, 0x5A827999u, 0)
        SV_FIVE(SV_CH, 0x5A827999u, 5)
        SV_FIVE(SV_CH, 0x5A827999u, 10)
        SV_FIVE(SV_CH, 0x5A827999u, 15)
        SV_FIVE(SV_PARITY, 0x6ED9EBA1u, 20)
        SV_FIVE(SV_PARITY, 0x6ED9EBA1u, 25)
        SV_FIVE(SV_PARITY, 0x6ED9EBA1u, 30)
        SV_FIVE(SV_PARITY, 0x6ED9EBA1u, 35)
        SV_FIVE(SV_MAJ, 0x8F1BBCDCu, 40)
        SV_FIVE(SV_MAJ, 0x8F1BBCDCu, 45)
        SV_FIVE(SV_MAJ, 0x8F1BBCDCu, 50)
        SV_FIVE(SV_MAJ, 0x8F1BBCDCu, 55)
        SV_FIVE(SV_PARITY, 0xCA62C1D6u, 60)
        SV_FIVE(SV_PARITY, 0xCA62C1D6u, 65)
        SV_FIVE(SV_PARITY, 0xCA62C1D6u, 70)
        SV_FIVE(SV_PARITY, 0xCA62C1D6u, 75)

#undef SV_FIVE
#undef SV_MAJ
#undef SV_PARITY
#undef SV_CH
#undef SV_ROUND
#undef SV_W

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
    // The window held message words, which may be a password.
    secure_zero(w, sizeof(w));
}

#ifdef STICKVAULTO_SHA1_X86

// Lets only these functions use the SHA, SSE4.1 and SSSE3 instructions. They run only after
// path_supported has confirmed all three.
#define SV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds on the SHA extensions. ABCD holds A in its highest lane; the E operand carries
// E + W in its highest lane, formed by sha1nexte from the A of four rounds earlier.
template <int F>
SV_SHA_TARGET inline __attribute__((always_inline)) void four_rounds(__m128i& abcd, __m128i& e_use,
                                                                     __m128i& e_next, __m128i msg) {
    // e_next keeps the ABCD from before these rounds; its A becomes E four rounds later. The
    // caller alternates e0 and e1 so the two registers swap roles each step.
    e_use = _mm_sha1nexte_epu32(e_use, msg);
    e_next = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e_use, F);
}

// The next four schedule words from the previous sixteen.
SV_SHA_TARGET inline __attribute__((always_inline)) __m128i next_words(__m128i m0, __m128i m1,
                                                                       __m128i m2, __m128i m3) {
    // msg1, the XOR with the words eight back, and msg2 carry out the schedule recurrence for four
    // words at once.
    return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(m0, m1), m2), m3);
}

SV_SHA_TARGET void compress_shani(uint32_t state[5], const uint8_t* block, size_t blocks) {
    // Reverses all sixteen bytes: big-endian words, the first word in the highest lane.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    // The 0x1B shuffle reverses the lane order, so state[0] (A) sits in the highest lane.
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    // E sits in the highest lane, as sha1rnds4 expects; the other lanes are zero.
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    __m128i e1;

    for (; blocks > 0; --blocks, block += kSha1BlockSize) {
        // Kept for the addition at the end of the block that chains its result onto the previous
        // state.
        const __m128i abcd_saved = abcd;
        const __m128i e_saved = e0;
        const __m128i* in = reinterpret_cast<const __m128i*>(block);
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), reverse);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), reverse);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), reverse);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), reverse);

        // Rounds 0-3: E itself (not yet rotated) plus the first words.
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        // The first four rounds take E directly, without sha1nexte, because there is no earlier A
        // to rotate.
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        four_rounds<0>(abcd, e1, e0, m1);  // 4-7
        four_rounds<0>(abcd, e0, e1, m2);  // 8-11
        four_rounds<0>(abcd, e1, e0, m3);  // 12-15
        // m0 now holds W16 to W19, replacing W0 to W3, which are no longer needed.
        m0 = next_words(m0, m1, m2, m3);
        four_rounds<0>(abcd, e0, e1, m0);  // 16-19
        m1 = next_words(m1, m2, m3, m0);
        four_rounds<1>(abcd, e1, e0, m1);  // 20-23
        m2 = next_words(m2, m3, m0, m1);
        four_rounds<1>(abcd, e0, e1, m2);
        m3 = next_words(m3, m0, m1, m2);
        four_rounds<1>(abcd, e1, e0, m3);
        m0 = next_words(m0, m1, m2, m3);
        four_rounds<1>(abcd, e0, e1, m0);
        m1 = next_words(m1, m2, m3, m0);
        four_rounds<1>(abcd, e1, e0, m1);  // 36-39
        m2 = next_words(m2, m3, m0, m1);
        four_rounds<2>(abcd, e0, e1, m2);  // 40-43
        m3 = next_words(m3, m0, m1, m2);
        four_rounds<2>(abcd, e1, e0, m3);
        m0 = next_words(m0, m1, m2, m3);
        four_rounds<2>(abcd, e0, e1, m0);
        m1 = next_words(m1, m2, m3, m0);
        four_rounds<2>(abcd, e1, e0, m1);
        m2 = next_words(m2, m3, m0, m1);
        four_rounds<2>(abcd, e0, e1, m2);  // 56-59
        m3 = next_words(m3, m0, m1, m2);
        four_rounds<3>(abcd, e1, e0, m3);  // 60-63
        m0 = next_words(m0, m1, m2, m3);
        four_rounds<3>(abcd, e0, e1, m0);
        m1 = next_words(m1, m2, m3, m0);
        four_rounds<3>(abcd, e1, e0, m1);
        m2 = next_words(m2, m3, m0, m1);
        four_rounds<3>(abcd, e0, e1, m2);
        m3 = next_words(m3, m0, m1, m2);
        four_rounds<3>(abcd, e1, e0, m3);  // 76-79

        // The final E is the rotated A of four rounds before the end.
        e0 = _mm_sha1nexte_epu32(e0, e_saved);
        abcd = _mm_add_epi32(abcd, abcd_saved);
    }

    // Lanes are reversed back into state order; E is taken from its highest lane.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef SV_SHA_TARGET

#endif  // STICKVAULTO_SHA1_X86

bool path_supported(Sha1Path path) {
    switch (path) {
        case Sha1Path::Portable:
            return true;
        case Sha1Path::ShaNi: {
#ifdef STICKVAULTO_SHA1_X86
            const CpuFeatures& f = cpu_features();
            // All three features are required, matching the target attribute of the accelerated
            // code.
            return f.sha && f.sse41 && f.ssse3;
#else
            return false;
#endif
        }
    }
    // Reached only for a value outside the enumeration.
    return false;
}

// -1 until the first use picks the best path.
std::atomic<int> g_path{-1};

Sha1Path current_path() {
    // Two threads making the first call at once both compute the same best path, so the relaxed
    // store is harmless.
    int p = g_path.load(std::memory_order_relaxed);
    if (p < 0) {
        p = static_cast<int>(sha1_best_path());
        g_path.store(p, std::memory_order_relaxed);
    }
    return static_cast<Sha1Path>(p);
}

// Bytes compressed by every context of the process (sha1_bytes_hashed).
std::atomic<uint64_t> g_bytes_hashed{0};

void compress(uint32_t state[5], const uint8_t* block, size_t blocks) {
    // Counts whole blocks, padding included: hashing 3 bytes adds 64, and hashing 60 bytes adds
    // 128, because padding spills into a second block.
    g_bytes_hashed.fetch_add(blocks * kSha1BlockSize, std::memory_order_relaxed);
#ifdef STICKVAULTO_SHA1_X86
    // Read on every call, so a later sha1_select_path takes effect with the next block.
    if (current_path() == Sha1Path::ShaNi) {
        compress_shani(state, block, blocks);
        return;
    }
#endif
    compress_portable(state, block, blocks);
}

// The schedule array (320 bytes) doubles as the 64-byte block buffer; the portable code keeps its
// own window.
inline uint8_t* block_buffer(Sha1Context* ctx) {
    return reinterpret_cast<uint8_t*>(ctx->schedule);
}

}  // namespace

void sha1_init(Sha1Context* ctx) {
    std::memcpy(ctx->state, kInitialState, sizeof(kInitialState));
    std::memset(ctx->schedule, 0, sizeof(ctx->schedule));
    ctx->byte_count = 0;
    ctx->block_fill = 0;
}

uint64_t sha1_bytes_hashed() {
    return g_bytes_hashed.load(std::memory_order_relaxed);
}

int sha1_update(Sha1Context* ctx, const void* bytes, size_t length) {
    // A zero length succeeds even with a null pointer.
    if (length == 0) return 0;
    if (bytes == nullptr) return fail(ERR_BAD_PARAMETER);
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    uint8_t* buffer = block_buffer(ctx);
    ctx->byte_count += length;

    // A partial block is topped up first; if it is still short, the bytes simply wait.
    if (ctx->block_fill > 0) {
        const size_t take = std::min(length, kSha1BlockSize - ctx->block_fill);
        std::memcpy(buffer + ctx->block_fill, in, take);
        ctx->block_fill = static_cast<uint8_t>(ctx->block_fill + take);
        in += take;
        length -= take;
        if (ctx->block_fill < kSha1BlockSize) return 0;
        compress(ctx->state, buffer, 1);
        ctx->block_fill = 0;
    }
    // Whole blocks are compressed straight from the caller's buffer.
    const size_t blocks = length / kSha1BlockSize;
    if (blocks > 0) {
        compress(ctx->state, in, blocks);
        in += blocks * kSha1BlockSize;
        length -= blocks * kSha1BlockSize;
    }
    // The tail is always under 64 bytes, so it fits block_fill's uint8_t.
    if (length > 0) {
        std::memcpy(buffer, in, length);
        ctx->block_fill = static_cast<uint8_t>(length);
    }
    return 0;
}

void sha1_final(Sha1Context* ctx, uint8_t digest[kSha1DigestSize]) {
    uint8_t* buffer = block_buffer(ctx);
    const uint64_t bit_length = ctx->byte_count * 8;
    size_t fill = ctx->block_fill;
    // There is always room for the 0x80, because block_fill is at most 63.
    buffer[fill++] = 0x80;
    // The last 8 bytes of the final block hold the bit length. With 56 bytes buffered, fill
    // becomes 57, so this block is padded and compressed, and a second block holds the length;
    // with 55 bytes, one block suffices.
    if (fill > kSha1BlockSize - 8) {
        std::memset(buffer + fill, 0, kSha1BlockSize - fill);
        compress(ctx->state, buffer, 1);
        fill = 0;
    }
    std::memset(buffer + fill, 0, kSha1BlockSize - 8 - fill);
    // The 64-bit bit length is written big-endian, high word first.
    store_be32(buffer + 56, static_cast<uint32_t>(bit_length >> 32));
    store_be32(buffer + 60, static_cast<uint32_t>(bit_length));
    compress(ctx->state, buffer, 1);
    for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, ctx->state[i]);
    // The buffer may have held a password; the context is reused, but wipe it explicitly so the
    // clearing cannot be optimised away.
    secure_zero(ctx, sizeof(*ctx));
    // Initialised again after the wipe, so the context can hash the next message at once.
    sha1_init(ctx);
}

void sha1_digest(const void* bytes, size_t length, uint8_t digest[kSha1DigestSize]) {
    Sha1Context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, bytes, length);
    sha1_final(&ctx, digest);
}

Sha1Path sha1_path() {
    return current_path();
}

Sha1Path sha1_best_path() {
    return path_supported(Sha1Path::ShaNi) ? Sha1Path::ShaNi : Sha1Path::Portable;
}

int sha1_select_path(Sha1Path path) {
    // An unsupported path is refused and the current choice stays.
    if (!path_supported(path)) return fail(ERR_BAD_PARAMETER);
    g_path.store(static_cast<int>(path), std::memory_order_relaxed);
    return 0;
}
