// Vault catalogs: the list of a vault's packs and folders that StoreModule keeps in its document
// Vaultos while one of the vault's users is logged in, stores after every change and hands to
// each client as a copy without what that user may not read.
//
// A catalog (root vaulto_catalog): vaulto_id, vaulto_key_stamp (set once), then one pack per
// entry: pack_id, pack_type ("pack" or "folder"), optional pack_subtype, path ("/" at the top,
// else "/" and the folder ids from the top down joined by "/"), size (packs), encrypted_pack_info
// (kept unread), created_on, created_by. A folder F at path P holds every entry whose path is
// P/F (or /F when P is "/") and everything below. Stored as "<vault id>-00.vto", compressed and
// encrypted, entries sorted by the long id (path and pack id) without regard to case, so that a
// folder comes before its contents. The copy for a user is encrypted only.
//
// A user's copy never leaves the server unfiltered: when the filter cannot be applied, the copy
// is not made (fail closed). Everything runs on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/xml.h"

class TextCopyBehind;

namespace StoreModule {

// The arena chunk size of the documents that hold whole catalogs (Vaultos and the users'
// copies). A catalog of many thousand entries built by copying into small chunks leaves a free
// block behind at the end of every chunk, and every later allocation looks through all of them:
// large chunks keep that list short, so building a catalog stays linear in its size.
constexpr uint32_t kCatalogBlockHint = 262144;

// Buffer sizes of a pack id (19 characters) and a catalog path (256), terminator included.
constexpr size_t kPackIdSize = 20;
constexpr size_t kPackPathSize = 257;

// "operator", "support" and "manager" have no catalog.
bool is_system_vaulto(const char* vaulto_id);

// A new cursor of Vaultos rooted at the vault's vaulto element (paths "vaulto/vaulto_catalog/...",
// "vaulto/login_counter"); the caller closes it. False when the vault has no loaded catalog.
bool find_vaulto(const char* vaulto_id, xml::cursor_id* out);
// The same for a handler: when there is none, the trace line "Vaulto not in Vaultos table (%s)",
// return/code 11201 and last_error 1; returns 0 or 1.
int lookup_vaulto(xml* response, xml::cursor_id ret, const char* vaulto_id, xml::cursor_id* out);

// True when the vault's entries stand in the stored order (save_vaulto_catalog need not sort);
// the next change that adds one entry where insert_entry places it then needs no walk to know
// they still do.
bool catalog_in_stored_order(xml::cursor_id vaulto);

// A change of one entry of a vault's catalog, which the text of the catalog kept from the last
// save can take as a patch of that entry's lines instead of being made anew: Vaultos' change
// stamp before the change began, where the entry stands in the list after it, and a cursor
// rooted at it (its owner's, open until the text has been started).
struct TextPatch {
    uint64_t stamp_before = 0;
    uint32_t index = 0;
    bool added = false;  // the entry is new; else its fields changed
    xml::cursor_id entry = xml::kNoCursor;
    // For a new entry: the long id insert_entry placed it by, empty when it was placed otherwise.
    std::string placed;
};

// The text of a vault's catalog, made on helper threads while the caller does other work, for
// the save that follows (save_vaulto_catalog or CatalogSave). From start() until that save takes
// it or wait() has returned, nothing may change Vaultos. Every way out, the object going too,
// waits for the helpers.
class CatalogTextBehind {
public:
    CatalogTextBehind();
    ~CatalogTextBehind();
    CatalogTextBehind(const CatalogTextBehind&) = delete;
    CatalogTextBehind& operator=(const CatalogTextBehind&) = delete;
    // Begins making the text of the catalog of the vault whose vaulto element is at the cursor.
    // Nothing starts when the catalog cannot be found; the save then makes the text itself. With
    // a patch, and when the kept text is that of this catalog as it stood at the patch's stamp,
    // the kept text is patched instead; Vaultos may not have changed since the change ended.
    void start(xml::cursor_id vaulto, const TextPatch* patch = nullptr);
    // Returns once the helpers have ended; the text stays for the save.
    void wait();
    // For the save: waits for the text and takes it when it was made of this vault
    // (true; *made the maker's result, 0 or 1, and *in_order whether the entries stood in the
    // stored order). False when nothing was started for this vault: the save makes the text.
    bool take(xml::cursor_id vaulto, int* made, bool* in_order);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Sorts the vault's catalog, stores it as "<vault id>-00.vto" and makes the user's copy in a new
// temporary file named in out (kPathCapacity). 1 with last_error when the catalog could not be
// stored (10310 when it could not be saved, else the store's error); 0 when it was stored, out
// then being empty if the user's copy could not be made. made, when given and started on this
// vault, is the text the save takes instead of making it.
int save_vaulto_catalog(xml::cursor_id vaulto, const char* vaulto_id, const char* user_id,
                        char16_t* out, size_t capacity, CatalogTextBehind* made = nullptr);
// save_vaulto_catalog in two steps, so that the stored form is made on helpers while the caller
// waits for the disk on other work of the same change (the ids it took, a pack file): begin()
// takes the text (from made, as the save does) or makes it, puts the catalog in order and starts
// making the stored form; finish() makes the user's copy while it puts the form into the store,
// and hands the copy over. From begin() until finish() has returned or the object has gone,
// nothing may change Vaultos, and the vault's cursor stays open. Errors as save_vaulto_catalog's,
// each step its own.
class CatalogSave {
public:
    CatalogSave();
    ~CatalogSave();
    CatalogSave(const CatalogSave&) = delete;
    CatalogSave& operator=(const CatalogSave&) = delete;
    [[nodiscard]] int begin(xml::cursor_id vaulto, const char* vaulto_id, const char* user_id,
                            CatalogTextBehind* made = nullptr);
    [[nodiscard]] int finish(char16_t* out, size_t capacity);
    // Drops what begin() started once its helpers have ended: the copy is deleted.
    void abandon();

private:
    struct State;
    std::unique_ptr<State> state_;
};
// True when the user's rights name no entry of the vault and let the user read its root: the
// user then reads every entry of any catalog of the vault, whatever it holds.
bool reads_every_entry(const char* vaulto_id, const char* user_id);
// The user's copy of the vault's catalog in a new temporary file (encrypted) named in out; out
// is empty after a failure. as_stored, when given, is the text the vault's catalog was just
// parsed from, unchanged since: a user who may read every entry gets it as it stands, and the
// text the next change patches is made from the catalog meanwhile, on a helper. early, when
// given, is that text's copy, started while it was parsed: it is taken in place of one made
// anew when the user gets the text as it stands, and else left to the caller to drop.
int write_user_catalog(xml::cursor_id vaulto, const char* vaulto_id, const char* user_id,
                       char16_t* out, size_t capacity, const char* as_stored = nullptr,
                       size_t as_stored_length = 0, TextCopyBehind* early = nullptr);
// Readies the memory every later store of the vault's catalog of about length bytes of text takes
// (its text, its stored form and the user's copy) on helper threads, so that the first change of
// a session costs what the next ones do. Called at login; blocks already large enough stay.
// text_behind leaves the text's own block to write_user_catalog, which readies it on the helper
// that makes the text after the answer's copy, when the catalog is handed out as it stands.
// coming: the capacity of the block the catalog was read into, which goes back to be kept before
// the answer (StoreHandler::StoreText), 0 for none.
void warm_catalog_saves(const char* vaulto_id, size_t length, bool text_behind, size_t coming);
// Adds the user's copy to the response as an attachment of type "vaulto_catalog".
int attach_user_catalog(xml* response, xml::cursor_id vaulto, const char* vaulto_id,
                        const char* user_id);
// Removes from a catalog document (root vaulto_catalog) every entry the user may not read, and
// with a folder the user may not read everything below it. rights, when given, is the rights
// cache of AuthentModule::check_pack_right for this user (empty, or a copy of his record).
int filter_catalog(xml* catalog, const char* vaulto_id, const char* user_id, xml* rights = nullptr);
// The same on a catalog file, which is then saved over in place, encrypted. When the file
// cannot be loaded or saved it is deleted (nothing unfiltered stays) and the result is 1.
int vaulto_catalog_filter(const char16_t* path, const char* vaulto_id, const char* user_id);

// Adds an empty entry where an entry with this path and id belongs in the stored order and
// leaves the cursor (rooted at the vault's vaulto element) on it: one pass down the list, and the
// next store need not sort. An unsorted list gets the entry before the first one that sorts
// after it. placed, when given, receives the long id the entry was placed by: every entry
// before it sorts at or below it, the one after it above.
int insert_entry(xml::cursor_id cursor, const char* path, const char* pack_id,
                 std::string* placed = nullptr);

// Whether the path ("/" and "" are the top level) names a real chain of folders of the catalog:
// every id a folder whose own path is the part of the path before it.
bool is_folder_path(const char* path, xml::cursor_id vaulto);
// The path of a pack or folder of a loaded catalog; false (and "") when there is no such entry.
bool get_pack_path(const char* vaulto_id, const char* pack_id, char* out, size_t size);

// Writes a user's key file for a vault key: the client's key-file writer (vault login name,
// file path, key, password). The server cannot reach the client's code on its own, so the
// client installs it; without one, a key kept by an older configuration file is not converted.
using KeyFileWriter = int (*)(const char16_t* vault_login_name, const char16_t* path,
                              const char16_t* key, const char16_t* password);
void set_key_file_writer(KeyFileWriter writer);
KeyFileWriter key_file_writer();

}  // namespace StoreModule
