// The vault key on the client side: the key held while a user is logged in, key files that carry
// it protected by a user's password, new keys for a new vault, and the digests the client sends
// or keeps in place of secrets (password code, key stamp, text digest).
//
// Vault key: exactly 32 characters, each a digit or an upper-case letter other than I and O. A
// new key has digits at positions 3, 6, ..., 30. Its bytes are the key string of the Crypt
// functions.
//
// Key file: a KeyFile document (created_on, vaulto_login_name, key) saved encrypted with the
// user's password as key string and then made read-only. Its key element holds the key's
// characters each XOR-ed with kKeyMask, which keeps every one of them a printable ASCII
// character that needs no escaping in XML. Written into or read from a folder, the file is named
// "<vault login name>.stickVaultoKey".
//
// Secrets: the held key stays masked in memory; unmasked copies and passwords converted here
// are wiped when the call ends. The key and passwords never reach a trace line or a message.
//
// Everything belongs to the user-interface thread. Functions return 0 for success and 1 (or -1
// where said) for failure with last_error set (foundation/last_error.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/xml.h"

namespace DataMan {

constexpr size_t kVaultoKeyLength = 32;
// A key buffer: the key and its NUL.
constexpr size_t kVaultoKeySize = kVaultoKeyLength + 1;
// A digest buffer: 28 characters of base64 and a NUL.
constexpr size_t kDigestSize = 29;
// The byte every key character is XOR-ed with in memory and in key files.
constexpr uint8_t kKeyMask = 0x1C;
// The key alphabet in the order the generator numbers it.
constexpr char kKeyAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
// The extension of a key file named after its vault login name.
constexpr char16_t kKeyFileExtension[] = u".stickVaultoKey";

// --- The held key ---

// Null or empty: forgets the held key (wiping it), 0. A length other than 32: -1, nothing
// changed, last_error untouched. Otherwise holds the key masked, 0.
[[nodiscard]] int set_vaulto_key(const char* key);
// Forgets and wipes the held key; called at logout.
void clear_vaulto_key();
// True while a key is held.
bool has_vaulto_key();
// The unmasked key is handed out only inside the client (client/held_key.h): the pack jobs
// fetch it themselves, so no window ever holds it.

// --- Key files ---

// Reads the key file at path (a folder: the file named after the vault login name inside it)
// and writes its 32-character key and a NUL into buffer (which gets "" first). ERR_BAD_PARAMETER
// for a null buffer, a size of 32 or less, a null path or login name, an empty password, or a
// file of another vault login name; ERR_NOT_EXIST when there is no such file; the loader's code
// for a wrong password or a damaged file; ERR_BAD_DATA for a key that is not 32 characters.
[[nodiscard]] int read_key_file(const char16_t* vault_login_name, const char16_t* path,
                                const char* password, char* buffer, size_t size);
// Writes a key file at path, replacing any file there (read-only or not), and makes it
// read-only. ERR_BAD_PARAMETER for an empty login name, a key that is not 32 bytes or holds a
// byte equal to kKeyMask, or an empty password (which would select the built-in key); else the
// save's code.
[[nodiscard]] int write_key_file(const char* key, const char16_t* vault_login_name,
                                 const char16_t* path, const char* password);
// The writer behind the user interface: a path without '.', or with a '/' or '\' after its last
// '.', is a folder and gets "<vault login name>.stickVaultoKey" joined to it. A failure shows a
// message box ("Can't create key-file %s." when the file could not be created, else "Operation
// failed") and leaves ERR_BAD_DATA (ERR_BAD_PARAMETER for an empty login name or a key that is
// not 32 characters). The password is cut to its first Config::kLoginLength characters, as a
// login cuts it.
[[nodiscard]] int create_key_file(const char16_t* vault_login_name, const char16_t* path,
                                  const char16_t* key, const char16_t* password);

// --- New keys ---

// Writes a new key and a NUL: every character drawn from the system's random source
// (random_bytes) by rejection sampling, so each is uniform over the alphabet, or over the digits
// at positions 3, 6, ..., 30. -1 for a size under 33; -1 with ERR_OPERATION_FAILED when no
// random bytes can be had. 0 otherwise.
[[nodiscard]] int generate_vaulto_key(char* buffer, size_t size);
// The same as UTF-16 with terminator. ERR_BAD_PARAMETER for a capacity under 33.
[[nodiscard]] int new_vaulto_key(char16_t* buffer, size_t capacity);
// One step of the program's old deterministic key generator (a combined congruential,
// shift-register and add-with-carry generator); a non-zero seed re-seeds it first. Returns the
// step's output modulo 34. Kept for reading old records; new keys never come from it.
uint32_t key_random(uint32_t seed);

// --- Digests (base64 of SHA-1, 28 characters; ERR_BUFFER_LENGTH for a size under 29) ---

// The password code: the digest of the login name, "/" and the password (null counts as "").
[[nodiscard]] int digest_password(const char* login_name, const char* password, char* out,
                                  size_t size);
// The digest of the text's bytes without terminator (null counts as "").
[[nodiscard]] int digest_text(const char* text, char* out, size_t size);
// The digest of the text at path below cursor 0 of the document (a missing element counts as
// ""). ERR_BAD_PARAMETER for a null document.
[[nodiscard]] int digest_element(const char* path, xml* document, char* out, size_t size);
// The key stamp: the digest of the key's 32 bytes, "/" and the vault id. ERR_BAD_PARAMETER for a
// key that is not 32 bytes or a null vault id.
[[nodiscard]] int key_stamp(const char* key, const char* vault_id, char* out, size_t size);

}  // namespace DataMan
