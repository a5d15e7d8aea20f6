// The state the DataMan sources share: the cache document, its cursor slots with their open
// flags, the remembered pack ids, the catalog index, and the helpers that keep the slots sound
// while the document changes under them. Only the DataMan sources (and the fuzz target of the
// catalog merge and the test that compares the ways a catalog copy is merged) include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/catalog_layout.h"
#include "client/data_man.h"
#include "client/keys.h"
#include "client/text_digests.h"
#include "foundation/mem_buf.h"
#include "foundation/xml.h"

namespace DataMan::detail {

// The cursor slots. Each holds a cursor of the cache document or kNoCursor.
enum Slot : uint8_t {
    kCurVaulto,        // DataMan/cur_vaulto/vaulto
    kCurUser,          // DataMan/cur_user/user
    kCatalog,          // DataMan/cur_vaulto/vaulto_catalog
    kCurRights,        // DataMan/cur_user/rights
    kListedPack,       // a pack by catalog index
    kListedFile,       // pack/pack_info/file[n] of the listed pack
    kCurDir,           // the current directory's pack (none for the root)
    kSelPack,          // the selected pack
    kSelFile,          // pack/pack_info/file[n] of the selected pack
    kAdminVaulto,      // DataMan/admin/vaulto
    kAdminUser,        // DataMan/admin/user
    kAdminUserRights,  // DataMan/admin/user_rights
    kCatalogSize,      // DataMan/cur_vaulto/vaulto_catalog/vaulto_size, kept for after each merge
    kSlotCount
};

struct SlotState {
    xml::cursor_id cursor = xml::kNoCursor;
    bool open = false;  // the open flag the getters test (unused by the catalog-less slots)
};

// One catalog entry as the index keeps it, in catalog order.
struct PackRef {
    std::string id;
    std::string path;
    std::string title;  // pack_info/title, "" when there is none
    bool is_pack = false;
    bool is_folder = false;
    uint64_t size = 0;
};

// What the client keeps of the vault catalog copy merged last, while the cache's entries are
// exactly that copy's pack entries in the same order: where those entries stand in it and its
// blocks' digests, not its text. The next copy is compared with it through the digests, so that
// only the entries between the common beginning and the common end are parsed and merged.
struct HeldCatalog {
    size_t length = 0;  // up to the first NUL, as the parser reads it
    CatalogLayout layout;
    text_digests::BlockDigests digests;
    bool is_held = false;

    bool held() const { return is_held; }
    // Forgets the copy.
    void forget();
    // Holds the copy of the text (plain_length bytes) whose entries stand where `where` says: its
    // digests are made anew but for the first keep_front and keep_back blocks (text_digests::
    // update), or moved in from own, the whole text's digests taken as it arrived. False, and
    // nothing held, without a key for the digests.
    bool take(const char* plain, size_t plain_length, CatalogLayout&& where, size_t keep_front,
              size_t keep_back, text_digests::BlockDigests* own = nullptr);
};

struct State {
    // Large arena chunks: the cache holds a whole vault catalog, copied in at login and merged
    // at every change, and small chunks would make each allocation search a long free list.
    xml document{262144};
    bool logged_in = false;
    bool server_started = false;
    int64_t server_time_offset = 0;
    // The end of the lock the last login was refused for or started (UTC), 0 when none.
    FILETIME login_locked_until = 0;
    char cur_dir_id[kPackIdSize] = {};
    char sel_pack_id[kPackIdSize] = {};
    char listed_pack_id[kPackIdSize] = {};
    SlotState slots[kSlotCount];
    bool admin_open = false;
    // Set while DataMan itself needs the held key, so that the key may be had before the
    // interface has opened the current vault (a login response decrypts with it).
    bool key_in_use = false;
    uint64_t decrypted = 0;
    TreeRefresh tree_refresh = nullptr;
    ProgressCallback progress = nullptr;
    HugeList<PackRef> packs;
    std::unordered_map<std::string, uint32_t> by_id;  // first entry of each id
    bool index_has_duplicates = false;                // some id names more than one entry
    // The ids of the indexed packs (pack_type "pack", a path not empty) by the path they carry,
    // each folder's in catalog order: a folder's list is had from its own entries, and the ids
    // stay what they are when a patch moves the entries after it (by_id gives their indexes).
    // Only read while no id names two entries.
    std::unordered_map<std::string, std::vector<std::string>> by_folder;
    // The sum of the indexed packs' sizes (modulo 2^64), as the last merge left it: summed after
    // the index was rebuilt, moved by the entries a patch took out and put in.
    uint64_t packs_size_total = 0;
    HeldCatalog held_catalog;
    uint64_t catalog_windows = 0;  // copies merged only where they differed from the held one
};

State& state();
inline xml& doc() {
    return state().document;
}

// --- The cache ---

// Makes a new cache for a session of the vault: root DataMan, the vault login name, the current
// vault's slot; every slot and the index start empty.
void open_cache(const char* vaulto_login_name);
// Forgets the session locally: slots, flags, the cache, the index, the held key and the
// session's password.
void close_cache();
// Merges a vault catalog document into the cache as its attachment would.
void merge_catalog(xml* incoming, int refresh);
// Receives the vault catalog attachment file as process_response does: loads it and merges it,
// parsing and merging only the entries that differ from the copy received before when the cache
// still holds that copy's entries.
void receive_catalog(const char16_t* file, int refresh);

// --- Slots ---

// The slot's cursor when it is open in the document, else kNoCursor.
xml::cursor_id slot_cursor(Slot slot);
// Closes the slot's cursor (the flag stays).
void release_slot(Slot slot);
// Closes the slot's cursor and opens it on the path through source. 0 or 1.
int open_slot(Slot slot, xml::cursor_id source, const char* path);
// After elements were removed: a slot whose cursor the document freed forgets it, so that a
// cursor handed out later is never mistaken for the slot's.
void forget_dead_slots();
// Copies a UTF-8 id into a remembered id, cut at 19 bytes.
void remember_id(char* target, const char* id);

// --- Catalog index ---

// Rebuilds the index from the cached catalog (empty without one).
void rebuild_index();
void clear_index();
// The index entry of a pack id, or null.
const PackRef* find_pack(const char* pack_id);
// The catalog indexes of the packs (not folders) whose path is exactly that one, in catalog
// order: from the folder index, or from a walk of the index while some id names two entries.
void folder_pack_indexes(const std::string& path, std::vector<uint32_t>* out);
// Opens a new cursor on the catalog entry at that index (ERR_BAD_PARAMETER beyond the last); the
// caller closes it.
int open_entry(uint32_t index, xml::cursor_id* out);
// Opens the slot's cursor on the catalog entry with that id (ERR_BAD_PARAMETER when the catalog
// has none) or at that index.
int open_pack_by_id(Slot slot, const char* pack_id);
int open_pack_at(Slot slot, uint32_t index);
// The long id of an entry: path + "/" + id, or "/" + id for the path "/" or "".
std::string long_id(const std::string& path, const std::string& id);

// --- Values ---

// A decimal text as an unsigned 64-bit number; false for anything else (no digits, a sign,
// other characters, overflow).
bool parse_size(const char* text, uint64_t* out);
// Reads a text through a cursor into a UTF-8 string ("" and 1 when missing).
int read_text(xml::cursor_id cursor, const char* path, std::string* out);
// The path the current directory's packs carry ("/" for the root, else its long id); ERR_OPEN when
// the current directory is not open.
int cur_dir_path_utf8(std::string* out);
// UTF-8 into a UTF-16 buffer, cut at a whole character.
void copy_wide(const char* text, char16_t* buffer, size_t capacity);
// The path with names of a pack with that path and id (the current user's login name, then "/"
// and every title on the way). Leaves the buffer alone and sets ERR_OPEN for the login name when
// the current user is not open, but still appends the titles.
void path_with_names(const char* path, const char* id, char16_t* buffer, size_t capacity);

// The held key, unmasked for the life of the object and wiped afterwards.
class HeldKey {
public:
    HeldKey();
    ~HeldKey();
    HeldKey(const HeldKey&) = delete;
    HeldKey& operator=(const HeldKey&) = delete;
    // The key, or null when none is held.
    const char* get() const { return key_[0] != 0 ? key_ : nullptr; }

private:
    char key_[kVaultoKeySize] = {};
};

}  // namespace DataMan::detail
