// DataMan: the client data manager. It builds every request of the client, posts it to the
// in-process server, applies each response to one process-wide cache document and lets the
// windowed interface read that cache through cursor slots and getters. The vault key and the key
// files it rests on are in client/keys.h.
//
// The cache document (root DataMan), made at login and cleared at logout:
//   DataMan/holder/holder_name
//   DataMan/cur_vaulto/vaulto            the current vault record (vaulto_id, vaulto_login_name,
//                                        client/name, vaulto_quota in MiB, user*)
//   DataMan/cur_vaulto/vaulto_catalog    vaulto_id, vaulto_key_stamp, pack*, vaulto_size (the sum
//                                        of the pack sizes, in bytes)
//   DataMan/cur_user/user                the current user record
//   DataMan/cur_user/rights              user_id, user_rights* {user_id, vaulto_id, admin_right,
//                                        key_manager_right, vaulto_right, pack_right*}
//   DataMan/cur_user/login_list          user_id, login_error_counter, total_errors, login*
//                                        (newest first)
//   DataMan/admin/vaulto, user, user_rights, store_catalog   administration copies
// A cached pack holds the server's fields (pack_id, pack_type "pack" or "folder", pack_subtype,
// path, size, created_on, created_by), its decrypted description as the child pack_info (owner,
// title, compress, file* {name, size, datetime}) and pack_info_checksum, the text digest of the
// encrypted description it came from. A pack's long id is its path, "/" and its id ("/" and the
// id when the path is "/"); the catalog is kept in the server's long-id order.
//
// Lookups by pack id and by catalog index go through an index of the catalog that is rebuilt
// whenever a response changes the catalog, so walking or listing the catalog stays linear. The
// index also holds the packs of every folder by the folder's path, so listing one folder costs
// what the folder holds.
//
// Nothing here talks to windows: message boxes and the wait cursor go through the hook table
// (foundation/hooks.h); the directory tree refresh and the progress callback of the pack
// transfers are functions the interface registers below. The user-interface thread owns all of
// it.
//
// Results: 0 for success and 1 for failure with last_error set (foundation/last_error.h). A
// failed command shows its own error box; getters and open operations never show anything.
// Text results are UTF-16 into a caller's buffer with its capacity in characters, always
// terminated and cut to fit. A getter whose slot is not open fails with ERR_OPEN and leaves the
// buffer alone; a value missing from the cache fails with the document reader's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/progress.h"
#include "foundation/time_helpers.h"
#include "foundation/xml.h"

namespace DataMan {

// Remembered pack ids: at most 19 characters and the terminator.
constexpr size_t kPackIdSize = 20;
// The longest path of a pack and the longest title a lookup takes, in characters.
constexpr size_t kPathMax = 256;
constexpr size_t kTitleMax = 128;

// --- Wiring to the interface ---------------------------------------------------------------------

// Called after a response merged a new catalog into the cache (not for the login response), so
// the directory tree can rebuild itself. Null: nobody is told.
using TreeRefresh = void (*)();
void set_tree_refresh(TreeRefresh refresh);
// The callback of the pack transfers (new_pack, replace_pack, get_pack). Null: none. A false
// answer before the server is called stops the transfer (10108).
void set_progress_callback(ProgressCallback callback);
ProgressCallback get_progress_callback();

// --- The cache and the module state --------------------------------------------------------------

// The cache document, for inspection; only DataMan changes it.
xml* document();
// A login succeeded and no logout followed.
bool is_logged_in();
// Whole seconds to add to the local UTC clock to get the server's clock, taken at login.
int64_t server_time_offset();
// The in-process server was started through start_server.
bool is_server_started();
// A request is under way: the transport serves one at a time, so nothing else may be sent now.
bool is_request_under_way();
// Pack descriptions decrypted since the program started (a measure of the merge's work).
uint64_t descriptions_decrypted();

// Applies one response: shows the server's messages (each text id filled with its parameters,
// which are inserted as plain text), then merges its attachments (vaulto, user, user_rights,
// login_list, store_catalog, vaulto_key, vaulto_catalog) into the cache. refresh is 0 for the
// response of a login and 1 for every other. Attachment files stay; Message::free_request
// deletes them. Anything that cannot be loaded or decrypted is skipped silently.
void process_response(xml* response, int refresh);

// --- Commands (each sends one request; texts are UTF-16) -----------------------------------------

// Starts the in-process server (with the client's key-file writer installed in it, see
// StoreModule::set_key_file_writer): 0 running, 1 not.
[[nodiscard]] int start_server();
// Stops it when start_server started it.
void stop_server();

// Logs in (logging out first when logged in). The names and the password count with their first
// Config::kLoginLength characters only. The password is kept for the session's key files only
// (Config) and wiped at logout. Failure: the login error box, 1; a lock that ends at a time
// (ERR_USER_SUSPENDED with login_locked_until) shows no box: the caller tells that time.
[[nodiscard]] int login(const char16_t* user_login_name, const char16_t* password,
                        const char16_t* vaulto_login_name);
// The end (UTC) of the lock after failed logins that the server named in its answer to the last
// login: the lock that refused it or the one its failed attempt started. 0 when it named none.
FILETIME login_locked_until();
// When logged in: forgets the session locally (cache, held key, password), then tells the
// server; never reports.
void logout();
// When logged in: a keep-alive request; never reports.
void ping();

// Changes the current user's password; the held key travels in a key file under the new one.
// Both passwords count with their first Config::kLoginLength characters, as at login.
[[nodiscard]] int modify_user_password(const char16_t* old_password, const char16_t* new_password);
// Moves a directory below another (empty destination id: the root). Refused without sending
// (11445, no box) when nothing would change or the destination lies in the directory's subtree.
[[nodiscard]] int move_directory(const char16_t* directory_id, const char16_t* destination_id);
[[nodiscard]] int delete_pack_by_id(const char16_t* pack_id);
// Deletes the current directory (not the root).
[[nodiscard]] int delete_directory();
// Renames the current directory; refused without a held vault key (ERR_INVALID_VAULTO_KEY).
[[nodiscard]] int rename_directory(const char16_t* title);
// Moves or copies a pack into the current directory (11445, no box, when it is there already).
[[nodiscard]] int move_pack_to_cur_dir(const char16_t* pack_id);
[[nodiscard]] int copy_pack_to_cur_dir(const char16_t* pack_id);
// The selected pack's pack_right document into out, with pack_right/type "pack", title and
// path_with_names added.
[[nodiscard]] int get_pack_right(xml* out);
// Downloads the selected pack; buffer receives the local file's path, which the caller owns.
// ERR_BUFFER_LENGTH (and the file deleted) when the path does not fit. reader_verifies: the
// caller checks the pack's checksum as it reads it and keeps nothing before it held, so the
// server need not read the pack first; on finding it damaged the caller asks again without it.
// The file may then be a second name of the stored file itself: the caller only reads it and
// deletes it, never writes into it.
[[nodiscard]] int get_pack(char16_t* buffer, size_t capacity, bool reader_verifies = false);
// Replaces the selected pack with the pack file (the server takes the file).
[[nodiscard]] int replace_pack(const char16_t* pack_file);
// Replaces the pack with that id wherever it lies now, whatever is selected; for a write-back
// that comes after the user has moved on. ERR_PACK_NOT_IN_VAULTO (with its box, nothing sent)
// when the catalog no longer holds such a pack.
[[nodiscard]] int replace_pack_by_id(const char16_t* pack_id, const char16_t* pack_file);
[[nodiscard]] int delete_sel_pack();
// Renames the selected pack; refused (ERR_NO_DATA) when its description was never decrypted,
// and without a held vault key (ERR_INVALID_VAULTO_KEY).
[[nodiscard]] int rename_pack(const char16_t* title);
// Moves or copies the selected pack into a directory (empty id: the root).
[[nodiscard]] int move_sel_pack(const char16_t* destination_id);
[[nodiscard]] int copy_sel_pack(const char16_t* destination_id);
// Stores a pack file (the server takes the file) in a directory: null id the current one, empty
// the root. A non-null subtype is sent even when empty. A non-null new_id receives the stored
// pack's id as the refreshed catalog lists it ("" when it cannot be told).
[[nodiscard]] int new_pack(const char16_t* pack_file, const char16_t* directory_id,
                           const char16_t* pack_subtype, char16_t* new_id = nullptr,
                           size_t capacity = 0);
// Makes a directory in the current one; buffer receives its id. Refused without a held vault key.
[[nodiscard]] int new_directory(const char16_t* title, char16_t* buffer, size_t capacity);

// --- Open and close ------------------------------------------------------------------------------

[[nodiscard]] int open_cur_vaulto();
// Returns the previous state of the flag.
bool close_cur_vaulto();
[[nodiscard]] int open_cur_user();
void close_cur_user();
[[nodiscard]] int open_catalog();
void close_catalog();
[[nodiscard]] int open_admin();
// Remembers the current directory (UTF-8, null or empty: the root) without opening it.
[[nodiscard]] int set_cur_dir_id(const char* directory_id);
[[nodiscard]] int open_cur_dir();
void close_cur_dir();
// Remembers the pack at catalog index n (from 0) as the selected one, without opening it.
[[nodiscard]] int select_pack_by_index(uint32_t n);
[[nodiscard]] int open_sel_pack();
void close_sel_pack();
bool is_sel_pack_open();
[[nodiscard]] int open_sel_file(uint32_t n);
void close_sel_file();
// Opens the pack at catalog index n; walking n upwards costs constant time per step.
[[nodiscard]] int open_listed_pack(uint32_t n);
// Opens a new cursor of document() rooted at the catalog entry at index n (its paths begin with
// "pack"), to read the entry; the caller closes it. It starts where the catalog was reached last
// (by the current directory, the listed or selected pack or such a cursor), so walking n upwards
// costs constant time per step. ERR_BAD_PARAMETER beyond the last entry.
[[nodiscard]] int open_catalog_entry(uint32_t n, xml::cursor_id* out);
void close_listed_pack();
// ERR_BAD_PARAMETER for n at or beyond the listed pack's file count.
[[nodiscard]] int open_listed_file(uint32_t n);
void close_listed_file();

// --- Getters of the current records --------------------------------------------------------------

[[nodiscard]] int get_holder_name(char16_t* buffer, size_t capacity);
// The server's time now, "date shorttime" in the user's forms; "" when not logged in.
void get_server_now_text(char16_t* buffer, size_t capacity);
// The server's current time as get_server_now_text writes it (the local clock plus
// server_time_offset: the server's local time); 0 when not logged in.
FILETIME server_now();
[[nodiscard]] int get_cur_vaulto_id(char16_t* buffer, size_t capacity);
// out becomes user_list {vaulto_id, vaulto_login_name, client_name, user*}.
[[nodiscard]] int get_cur_vaulto_user_list(xml* out);
[[nodiscard]] int get_cur_user_id(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_cur_user_login_name(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_cur_user_name(char16_t* buffer, size_t capacity);
// out becomes vaulto_list {user_id, user_login_name, user_name, vaulto*}.
[[nodiscard]] int get_cur_user_vaulto_list(xml* out);
// out becomes login_list, a copy of the login history (newest first).
[[nodiscard]] int get_cur_user_login_list(xml* out);

// --- Catalog getters (catalog open) --------------------------------------------------------------

// out becomes a copy of the cached catalog (decrypted descriptions included).
[[nodiscard]] int get_catalog(xml* out);
// Packs and folders together.
[[nodiscard]] int get_pack_count(uint32_t* count);
// The catalog indexes of the packs (pack_type "pack", not folders) whose path is exactly the given
// one (UTF-8: "/" for the root, else the folder's long id), in catalog order: the rows of that
// folder's pack list, for open_listed_pack and select_pack_by_index. It costs what the folder
// holds, not what the catalog holds. An empty path lists nothing.
[[nodiscard]] int get_pack_indexes_by_path(const char* path, std::vector<uint32_t>* out);
// The same for the current directory (ERR_OPEN when it is not open).
[[nodiscard]] int get_cur_dir_pack_indexes(std::vector<uint32_t>* out);
// The catalog index of the first entry carrying the pack id, for select_pack_by_index, from the
// index by id (it costs nothing like a walk of the catalog). ERR_BAD_PARAMETER when no entry
// carries it; ERR_OPEN when the catalog is not open.
[[nodiscard]] int get_pack_index_by_id(const char* pack_id, uint32_t* index);
[[nodiscard]] int get_pack_subtype_by_id(const char* pack_id, char16_t* buffer, size_t capacity);
// The pack's title as the catalog holds it now (renamed or not); ERR_BAD_PARAMETER for an id the
// catalog does not hold.
[[nodiscard]] int get_pack_title_by_id(const char* pack_id, char16_t* buffer, size_t capacity);
// The version of a pack's content as the catalog holds it now: its content_sum (the checksum of
// its pack file's crypt header, new with every version; "" for an entry that has none) and when
// that version was stored (changed_on, else created_on; 0 when neither is there).
// ERR_BAD_PARAMETER for an id the catalog does not hold.
[[nodiscard]] int get_pack_version_by_id(const char* pack_id, std::string* content_sum,
                                         FILETIME* changed_on);
// The identity of the open store (32 hexadecimal digits), which names the vault to what lives
// outside it; "" when the store has none or is not open.
std::string get_store_uid();
// The current user's login name, then "/" and the title of every folder on the way and of the
// pack itself.
[[nodiscard]] int get_path_with_names_by_id(const char* pack_id, char16_t* buffer, size_t capacity);
// out becomes TreeViewMap with one Node {pack_id, path, pack_long_id, name} per folder, in
// catalog order.
[[nodiscard]] int get_tree_view_map(xml* out);
// The packs (not folders), their size in MiB (a small non-zero size shows as at least 0.1) and
// the percentage of the vault's quota (-1 without a quota).
[[nodiscard]] int get_catalog_usage(uint32_t* count, double* size_mib, int32_t* percent);

// --- Listed pack and file ------------------------------------------------------------------------

[[nodiscard]] int get_listed_pack_type(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_listed_pack_subtype(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_listed_pack_file_count(uint32_t* count);
[[nodiscard]] int get_listed_pack_title(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_listed_pack_id(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_listed_pack_path(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_listed_pack_path_with_names(char16_t* buffer, size_t capacity);
// Member names are relative paths with "/" or "\" between folders.
[[nodiscard]] int get_listed_file_name(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_listed_file_folder_name(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_listed_file_folder(char16_t* buffer, size_t capacity);

// --- Current directory ---------------------------------------------------------------------------

[[nodiscard]] int get_cur_dir_id(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_cur_dir_created_by(char16_t* buffer, size_t capacity);
// ERR_NO_DATA for the root.
[[nodiscard]] int get_cur_dir_created_on(FILETIME* out);
// The root's title is the current user's login name.
[[nodiscard]] int get_cur_dir_title(char16_t* buffer, size_t capacity);
// The directory's own path ("" for the root).
[[nodiscard]] int get_cur_dir_parent_path(char16_t* buffer, size_t capacity);
// The path the directory's packs carry: "/" for the root, else its long id.
[[nodiscard]] int get_cur_dir_path(char16_t* buffer, size_t capacity);

// --- Selected pack and file ----------------------------------------------------------------------

[[nodiscard]] int get_sel_pack_subtype(char16_t* buffer, size_t capacity);
// The stored pack file's size in bytes.
[[nodiscard]] int get_sel_pack_size(uint64_t* size);
// The sum of the member files' sizes.
[[nodiscard]] int get_sel_pack_files_size(uint64_t* size);
[[nodiscard]] int get_sel_pack_created_on(FILETIME* out);
[[nodiscard]] int get_sel_pack_created_by(char16_t* buffer, size_t capacity);
// The CompressType of the description; 1 when it names none.
[[nodiscard]] int get_sel_pack_compress(uint32_t* type);
[[nodiscard]] int get_sel_pack_file_count(uint32_t* count);
[[nodiscard]] int get_sel_pack_title(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_sel_pack_id(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_sel_pack_path(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_sel_pack_path_with_names(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_sel_file_size(uint64_t* size);
[[nodiscard]] int get_sel_file_datetime(FILETIME* out);
[[nodiscard]] int get_sel_file_name(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_sel_file_full_name(char16_t* buffer, size_t capacity);
[[nodiscard]] int get_sel_file_folder(char16_t* buffer, size_t capacity);

// --- Write checks (never fail: false when something they need is not open) -----------------------

// Whether the current user may write the pack or folder with this path and id (UTF-8): the vault
// right, narrowed by the pack rights of every folder on the way and of the item itself. A user
// without a rights record for the current vault may write.
bool can_write_path(const char* path, const char* pack_id);
bool can_write_sel_pack();
// A directory (UTF-8 id; null: the current one, empty: the root). Needs a vault right that
// begins with "w".
bool can_write_dir(const char* directory_id);

// --- A failure told by the caller -------------------------------------------------------------

// While one lives, a failed command shows no message box of its own: its cause (the text that
// would stand below "Operation failed", or "" when there is none) is kept for the caller, who
// tells the failure once in a message of its own. Making one forgets the cause kept before.
class HeldErrorBox {
public:
    HeldErrorBox();
    ~HeldErrorBox();
    HeldErrorBox(const HeldErrorBox&) = delete;
    HeldErrorBox& operator=(const HeldErrorBox&) = delete;
};
// The cause of the last failure whose box was held.
std::u16string held_error_cause();
// What the user can do about a drive that refused a write (ERR_DISK_FULL, ERR_READ_ONLY_DRIVE);
// "" for any other code.
std::u16string drive_cause(uint32_t code);

}  // namespace DataMan
