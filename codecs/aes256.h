// AES block cipher (FIPS-197) under every encrypted file and string of the program, used with
// 256-bit keys in electronic-codebook mode. Keys are handed over as hexadecimal text; whole-block
// calls count their length in bits; padded calls add and check the block padding. Processors
// with AES-NI (and VAES) take accelerated paths chosen at run time; every path gives the same
// bytes. Functions return 0 for success and 1 for failure with last_error set.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t AES_ENCRYPT = 0;
constexpr uint32_t AES_DECRYPT = 1;

// Cipher modes. Only ECB is offered: no part of the program chains blocks.
constexpr uint8_t AES_MODE_ECB = 1;
constexpr uint8_t AES_MODE_CBC = 2;
constexpr uint8_t AES_MODE_CFB1 = 3;

constexpr size_t kAesBlockSize = 16;

// A key made ready for one direction. Holds the key in the clear: wipe it with aes_clear_key
// when done.
struct AesKey {
    uint32_t direction;  // AES_ENCRYPT or AES_DECRYPT
    int32_t key_bits;    // 128, 192 or 256
    char key_text[65];   // the key as key_bits / 4 hexadecimal digits, NUL-terminated
    int32_t rounds;      // 10, 12 or 14
    // Round keys for the direction, words in the byte order of FIPS-197 (big-endian). The
    // decryption schedule is the encryption one in reverse round order with InvMixColumns applied
    // to the inner round keys.
    uint32_t schedule[60];
    uint32_t encryption_schedule[60];
};

struct AesCipher {
    uint8_t mode;    // AES_MODE_ECB
    uint8_t iv[16];  // unused by ECB
};

// Prepares key for the direction (0 or 1) and size (128, 192 or 256 bits) from the first bits / 4
// characters of key_text, hexadecimal digits of either case, high digit first. A bad direction,
// size or character fails with ERR_BAD_PARAMETER and leaves the key wiped.
int aes_set_key(AesKey* key, uint32_t direction, int32_t bits, const char* key_text);

// Encrypts (decrypts) bits / 128 whole blocks; a remainder of less than a block is ignored.
// input and output may be the same buffer. A null input or bits below 1 does nothing. A key of
// the other direction, or a mode other than ECB: ERR_BAD_PARAMETER.
int aes_encrypt_blocks(const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                       int64_t bits, uint8_t* output);
int aes_decrypt_blocks(const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                       int64_t bits, uint8_t* output);

// Encrypts length bytes with padding into 16 * (length / 16 + 1) bytes of output: the whole
// blocks, then a block holding the remaining r bytes and 16 - r bytes of value 16 - r. A null
// input or length 0 gives out_length 0 and no output. A key of the other direction, a null
// out_length or a mode other than ECB: ERR_BAD_PARAMETER. input and output may be the same buffer
// when it holds the padded size.
int aes_encrypt_padded(const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                       size_t length, uint8_t* output, size_t* out_length);

// Decrypts length bytes (a multiple of 16, else ERR_BAD_DATA) into at most length bytes of
// output and removes the padding: a last byte p of 1 to 16 must be preceded by p - 1 more bytes
// of value p and is cut with them; a last byte of 0 keeps the whole block; anything else is
// ERR_BAD_DATA. A null input or length 0 gives out_length 0. Parameter faults as for encryption.
int aes_decrypt_padded(const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                       size_t length, uint8_t* output, size_t* out_length);
// The same for a helper thread: the error code (0 for success) is returned, last_error left alone.
uint32_t aes_decrypt_padded_code(const AesCipher* cipher, const AesKey* key, const uint8_t* input,
                                 size_t length, uint8_t* output, size_t* out_length);

// Bytes the process has run through the cipher (either way) since it started: how many passes
// a piece of work makes over its data, for the benchmarks.
uint64_t aes_bytes_run();

// Wipes a key record so that neither the key text nor the round keys stay in memory.
void aes_clear_key(AesKey* key);

// Which implementation runs the cipher. For tests and benchmarks: the automatic choice is the
// fastest one the processor supports.
enum class AesPath { Portable, AesNi, Vaes512 };
// The path in use now.
AesPath aes_path();
// The fastest path this processor supports.
AesPath aes_best_path();
// Selects a path for every later call; fails with ERR_BAD_PARAMETER when the processor lacks it.
int aes_select_path(AesPath path);
