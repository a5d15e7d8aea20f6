// The documents AuthentModule hands to the client as attachments, each saved encrypted into a
// new temporary file whose path goes to out (kPathCapacity):
//   "vaulto"      root vaulto: one vault record as stored, each member's login_error_counter
//                 refreshed from the user state table (the refreshed counters are kept in the
//                 database record too);
//   "user"        root user: one user record, a password code shown as "********";
//   "user_rights" root rights: user_id, then the user's rights records in every vault without
//                 their pack_right entries;
//   "vaultos"     root vaultos: every vault record;
//   "users"       root users: every user record, every password code shown as "********".
// Secrets never leave in these documents: only the masked form of a code is written.
#pragma once

#include <cstddef>

#include "foundation/xml.h"

namespace AuthentModule {

int write_vaulto_file(const char* vaulto_id, char16_t* out, size_t capacity);
int write_user_file(const char* user_id, char16_t* out, size_t capacity);
int write_user_rights_file(const char* user_id, char16_t* out, size_t capacity);
int write_vaultos_file(char16_t* out, size_t capacity);
int write_users_file(char16_t* out, size_t capacity);

// Attaches one of the documents above to the response by its type ("vaulto" takes the vault
// id, "user" and "user_rights" the user id, the two lists neither).
int attach_data(xml* response, const char* type, const char* vaulto_id, const char* user_id);

}  // namespace AuthentModule
