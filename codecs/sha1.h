// SHA-1 message digest (FIPS 180-1), used for file checksums, password codes, key stamps and
// session ids. A digest is stored and compared as the 28-character base64 text of its 20 bytes
// (base64.h). Processors with the SHA extensions take an accelerated path chosen at run time;
// both paths give the same digest.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha1DigestSize = 20;
constexpr size_t kSha1BlockSize = 64;
// Characters of a digest's base64 text, without a terminating NUL.
constexpr size_t kSha1TextLength = 28;

// Owned by one user at a time (a local variable or a field of a stream).
struct Sha1Context {
    uint32_t state[5];      // chaining words
    uint32_t schedule[80];  // first 64 bytes: the input block waiting to be compressed
    uint64_t byte_count;    // bytes fed since the last initialisation
    uint8_t block_fill;     // bytes waiting in the block buffer (0 to 63)
};

// Sets the initial chaining words and clears the schedule, byte count and block fill.
void sha1_init(Sha1Context* ctx);
// Appends length bytes; every full 64-byte block is compressed at once. Returns 0 (a null
// pointer with a non-zero length: ERR_BAD_PARAMETER, nothing fed).
int sha1_update(Sha1Context* ctx, const void* bytes, size_t length);
// Pads the message, writes the 20-byte digest and initialises the context again, so it can hash
// the next message at once. The buffered input is wiped.
void sha1_final(Sha1Context* ctx, uint8_t digest[kSha1DigestSize]);

// Bytes the process has hashed since it started, in whole blocks: how many passes a piece of
// work makes over its data, for the benchmarks.
uint64_t sha1_bytes_hashed();

// The digest of one buffer in one call.
void sha1_digest(const void* bytes, size_t length, uint8_t digest[kSha1DigestSize]);

// Which implementation compresses the blocks. For tests and benchmarks: the automatic choice is
// the fastest one the processor supports.
enum class Sha1Path { Portable, ShaNi };
// The path in use now.
Sha1Path sha1_path();
// The fastest path this processor supports.
Sha1Path sha1_best_path();
// Selects a path for every later call; fails with ERR_BAD_PARAMETER when the processor lacks it.
int sha1_select_path(Sha1Path path);
