// Rights on packs and folders: the check every pack and directory command of the server asks,
// and the pack_right document through which a client reads and changes who may do what with one
// pack or folder.
//
// A user's right on a pack is the lowest ("-" < "r" < "w") of his vaulto_right in the vault and
// the pack_right entries of his rights record for every folder on the pack's path and for the
// pack itself; an absent or unknown letter counts as "w". A user without a rights record passes
// this check; the rights gate of the pack commands (vaulto_right must hold "w") keeps him out.
//
// The pack_right document (root pack_right): vaulto_id, pack_id, path, created_by, then one user
// per member of the vault in member order: user_id, user_login_name, user_name, right (the
// member's effective right). Attached encrypted with the type "pack_right".
#pragma once

#include <cstddef>

#include "foundation/xml.h"

namespace AuthentModule {

// True when the user has the needed right ('r'; 'w' or 0 for write) on the pack or folder
// pack_id standing in the folder path ("/" for null or empty). cache, when given, is a document
// the caller passes empty to the first of many checks of one user in one vault: it keeps a copy
// of the user's rights record between the calls.
bool check_pack_right(const char* vaulto_id, const char* user_id, const char* pack_id,
                      const char* path, char needed, xml* cache);
// True when the user's rights in the vault name some pack or folder; without such entries the
// user has one right, the vault's, on every entry.
bool names_pack_rights(const char* vaulto_id, const char* user_id);
// The effective right letter: 'w', 'r' or '-'.
char pack_right_of(const char* vaulto_id, const char* user_id, const char* pack_id,
                   const char* path, xml* cache);

// Writes the pack_right document of one pack or folder of the vault into a new temporary file
// (encrypted) named in out (kPathCapacity).
int write_pack_right_file(const char* path, const char* vaulto_id, const char* pack_id,
                          char16_t* out, size_t capacity);

}  // namespace AuthentModule
