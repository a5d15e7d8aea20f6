// The part of a pack file the server reads: the crypt header at its start, which names the vault
// that owns the pack (crypt/owner) and carries the pack's encrypted description
// (crypt/pack_info). The encrypted body after the header is never read here.
//
// Everything handed in comes from a client and is checked against what is really there: the
// header must lie in the first MiB of the file, be a crypt header whose data part has exactly the
// size the header gives, and hold an owner of at most 16 characters and a description that is
// base64 text of at most kMaxDescription characters.
//
// Functions return 0 for success and 1 with last_error set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The longest encrypted description a catalog entry takes (characters of base64 text).
constexpr size_t kMaxDescription = 1048576 - 1024;
// Buffer size of a pack's owner: a vault id of at most 16 characters and the terminator.
constexpr size_t kOwnerSize = 17;

// Buffer size of a pack's content checksum: the 28 base64 characters of the crypt header's
// SHA-1 and the terminator.
constexpr size_t kContentSumSize = 29;

struct PackHeader {
    char owner[kOwnerSize] = {};  // the vault id the pack was made for
    std::string pack_info;        // its encrypted description; empty when the header has none
    // The checksum of the whole file's content as its crypt header carries it, in base64: two
    // versions of a pack differ here even when they were made in the same second from the same
    // description. The vault catalog keeps it as the entry's `content_sum`.
    char content_sum[kContentSumSize] = {};
};

// Reads the header from the first length bytes of a pack file of file_size bytes. ERR_BAD_DATA
// when they hold no sound crypt header (Crypt::parse_header), when its root is not crypt, when
// the owner is missing, empty or longer than 16 characters, or when the description is not
// valid (pack_description_is_valid; an absent or empty one is allowed). out is emptied first.
int pack_header_parse(const uint8_t* data, size_t length, uint64_t file_size, PackHeader* out);
// Reads the beginning of the file (at most 1 MiB, where every crypt header lies) and parses it.
// ERR_OPEN or ERR_READ when the file cannot be read, else as pack_header_parse.
int pack_header_read(const char16_t* path, PackHeader* out);

// True when the bytes are an encrypted description as the client writes it: 1 to
// kMaxDescription characters of the base64 alphabet and "=". Such a text is stored and
// serialized back unchanged.
bool pack_description_is_valid(const char* text, size_t length);
