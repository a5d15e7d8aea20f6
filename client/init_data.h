// The store installer of the first start: turns an `init` document into a new store, its
// authentication database and an empty user state table, before the server ever runs. It has no
// window of its own; its messages go through the hook table (foundation/hooks.h).
//
// The init document (root init):
//   program_name                       ASCII letters and digits
//   program/home_dir                   the program's home folder (made when missing)
//   authent_database/vaultos/vaulto*   vaulto_id, vaulto_login_name, client/name, other elements
//                                      copied as they are
//   authent_database/users/user*       user_id, user_login_name, name, authentication/password,
//                                      vaulto* {vaulto_id}, other elements copied
//   store_catalog/pack_id_counter      optional (1 when missing or 0)
//   store_catalog/store                store_id "00" with container[0..2]/path (the first one
//                                      required) and an optional store_size
//   vaulto_catalog                     optional: vaulto_id and vaulto_key_stamp
// Vault ids, vault login names, user ids and user login names become stored file names and
// record keys: each must be 1 to 16 characters of letters, digits, '_' and '-'.
//
// Into every container, in its hashed layout and encrypted with the built-in key, it writes
// "store-catalog-00.dat", "authent-database-00.adb", "userstate-table-00.dat" and, when the
// document holds one, "<vault id>-00.vto". Every user's password is kept only as its password
// code (base64 of the SHA-1 of the login name, "/" and the password), of its first
// Config::kLoginLength characters as a login takes it.
//
// Everything runs on the user-interface thread.
#pragma once

#include "foundation/xml.h"

// 0 when the store was created. 1 with last_error otherwise: ERR_BAD_PARAMETER for no document;
// ERR_BAD_DATA for a missing field and ERR_INVALID_DATA for a field that is not allowed
// (silently); ERR_ALREADY_EXIST when a container folder exists ("Directory %s already exist.");
// ERR_CREATE when a folder or file cannot be made ("Can't create directory %s.", "Can't create
// file %s."); the document's code (as a rule ERR_BAD_DATA, silently) when a stored record cannot
// be written completely, for instance over an element the document brings with children where
// the installer writes a value. It stops at its first failure and then removes the container
// folders and the home folder that it made itself, and nothing else.
int init_data_install(xml* document);

// True when every character of the text is an ASCII letter or digit (also for "").
bool init_data_is_alnum(const char* text);
