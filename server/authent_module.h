// AuthentModule: the server's authentication and authorisation module and the first link of the
// request chain. It knows the vaults, the users and their rights, checks logins and administers
// all three.
//
// Its two documents live from init to end:
//   authentication database (store file "authent-database-00.adb"), root authent_database:
//     vaultos/vaulto {vaulto_id, vaulto_login_name, from_date, suspended,
//       vaulto_expiration_date, vaulto_quota, client {name, client_type, postal_address, email,
//       phone*}, user* {user_id, user_login_name, user_name, suspended, login_error_counter}}
//     users/user {user_id, user_login_name, name, email, postal_address, phone*, from_date,
//       authentication {password_code, password}, vaulto* {vaulto_id, vaulto_login_name,
//       client_name}}
//     rights/user_rights {user_id, vaulto_id, admin_right, key_manager_right, vaulto_right,
//       pack_right* {pack_id, right}}
//   user state table (store file "userstate-table-00.dat"), root userstate_table:
//     user {user_id, login_error_counter, total_errors, locked_until, lock_count,
//       login* {vaulto_id, vaulto_login_name, client_name, logged_on, server_time, local_time,
//       status_code}}
//     (locked_until and lock_count: the end of a lock after failed logins and the locks since
//     the last successful login, while there are any; authent_login.cpp)
// Both are kept compressed and encrypted with the built-in key (document_files.h decides the
// form). Vaults "operator", "support" and "manager" have fixed roles; the user login name "admin"
// is reserved.
//
// The command table holds one row per command of the server but "ping"; dispatch looks the
// request's command up, answers 11001 for a command the server does not know, lets a row without
// handler pass and otherwise returns the handler's result. Everything runs on the user-interface
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/time_helpers.h"
#include "foundation/xml.h"
#include "server/command_table.h"

namespace AuthentModule {

// Store file names of the two documents.
constexpr const char* kDatabaseFile = "authent-database-00.adb";
constexpr const char* kUserStateFile = "userstate-table-00.dat";
// Buffer size of an element id (10 characters and the terminator).
constexpr size_t kElementIdSize = 11;

// Sorts the command table and loads both documents from the store. 1 when either cannot be
// loaded (traced), with both documents left empty.
int init();
// Frees both documents.
void end();
// True between a successful init and end.
bool is_started();

// First module of the request chain: 0 lets the request go on, 1 stops it (return/code written).
int dispatch(xml* request, xml* response);
// Row index of the request's command in the (sorted) table, or -1.
int find_command(xml* request);
// The number of rows and the row at an index (for the server's own checks).
size_t command_count();
const CommandEntry* command_at(size_t index);

// Writes a document into its store file. 0 on success; 1 with last_error when it could not be
// saved, so that a handler whose whole point was the change can report it.
int save_database();
int save_user_state();
// Inside the login handler: the user state table keeps what this refused login noted (the
// failed login counted, the lock), even when the table could not be saved. Memory then holds the
// stricter state, which the next save that succeeds writes.
void keep_refused_login_notes();

// A new id for a repeated element: a 5-character prefix from the minute of the first call of the
// run, then the run's counter in 6-bit digits (least significant first, at most 5). The text lives
// in the scratch ring. Ids repeat across runs started within the same minute.
const char* new_element_id();
// The same, but an id that no element of the list (the path's last component names the list's
// elements) carries in its __id__ attribute; into out (kElementIdSize).
int new_unique_element_id(xml* doc, xml::cursor_id id, const char* list_path, char* out,
                          size_t size);
// The id new_element_id makes for counter value n in a run whose first id was made at time
// first: the formula without the process-wide state.
void make_element_id(FILETIME first, uint32_t n, char* out, size_t size);

// Lookups of other modules; all "" / false when nothing matches or the documents are not loaded.
// Vault id of a vault login name.
int get_vaulto_id(const char* vaulto_login_name, char* out, size_t size);
// User id of a member of a vault named by its login name or, failing that, by its id.
int get_user_id(const char* vaulto, const char* user_login_name, char* out, size_t size);
bool get_admin_right(const char* user_id, const char* vaulto_id);
bool get_key_manager_right(const char* user_id, const char* vaulto_id);

// The documents and their lifetime cursors (on vaultos, users and rights), for the handlers.
xml* database();
xml* user_state();
xml::cursor_id vaultos_cursor();
xml::cursor_id users_cursor();
xml::cursor_id rights_cursor();

// Mailbox delivery: "user" attaches the user's user and user_rights documents, "vaulto" the
// vault's, "vaultos" the vault list; other types nothing.
int attach_changed_data(xml* response, const char* type, const char* vaulto_id,
                        const char* user_id);

// --- Handlers of the command table (CommandHandler) ---

// Store and container commands pass unchecked.
int pass_command(xml* request, xml* response, xml::cursor_id ret);
// new_vaulto, delete_vaulto: 11101.
int refuse_command(xml* request, xml* response, xml::cursor_id ret);
// A reachability and clock probe: return/datetime = the server's local time.
int knock(xml* request, xml* response, xml::cursor_id ret);
// Login, passwords, the login switch and the rights gate. A user refused for a lock after failed
// logins finds its end (UTC) in return/locked_until of the answer, as does the failed login that
// starts the lock.
int login(xml* request, xml* response, xml::cursor_id ret);
int set_vaulto_key(xml* request, xml* response, xml::cursor_id ret);
int init_user_password(xml* request, xml* response, xml::cursor_id ret);
int modify_user_password(xml* request, xml* response, xml::cursor_id ret);
int reset_user_password(xml* request, xml* response, xml::cursor_id ret);
int stop(xml* request, xml* response, xml::cursor_id ret);
int check_pack_command(xml* request, xml* response, xml::cursor_id ret);
int get_log(xml* request, xml* response, xml::cursor_id ret);
int enable_logins(xml* request, xml* response, xml::cursor_id ret);
int get_server_status(xml* request, xml* response, xml::cursor_id ret);
int get_pack_right(xml* request, xml* response, xml::cursor_id ret);
int modify_pack_right(xml* request, xml* response, xml::cursor_id ret);
// Vault, user and rights administration.
int get_vaulto_data(xml* request, xml* response, xml::cursor_id ret);
int modify_vaulto_data(xml* request, xml* response, xml::cursor_id ret);
int get_user_data(xml* request, xml* response, xml::cursor_id ret);
int new_user(xml* request, xml* response, xml::cursor_id ret);
int add_user(xml* request, xml* response, xml::cursor_id ret);
int modify_user_data(xml* request, xml* response, xml::cursor_id ret);
int modify_user_rights(xml* request, xml* response, xml::cursor_id ret);
int delete_user(xml* request, xml* response, xml::cursor_id ret);
int permit_user(xml* request, xml* response, xml::cursor_id ret);
int suspend_user(xml* request, xml* response, xml::cursor_id ret);
int get_all_vaultos(xml* request, xml* response, xml::cursor_id ret);
int get_all_users(xml* request, xml* response, xml::cursor_id ret);
int get_todays_statistics(xml* request, xml* response, xml::cursor_id ret);
int get_active_users(xml* request, xml* response, xml::cursor_id ret);

}  // namespace AuthentModule
