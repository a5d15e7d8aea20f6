// Inside the store handler: the catalog document, cursor guards and catalog lookups shared by
// its source files (store_handler.cpp: files, space, ids, start and stop; store_check.cpp:
// consistency check and administration; store_statistics.cpp: the kept container statistics;
// store_change.cpp: changes and their recovery). Nothing outside the store handler includes
// this, apart from the fuzz target of the change record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/xml.h"
#include "server/container_handler.h"
#include "server/store_handler.h"

namespace store_internal {

extern xml g_catalog;

// The containers a write reaches.
constexpr uint32_t kMirrorMax = 8;

// A cursor of the catalog, closed when the guard goes away.
struct Cursor {
    xml::cursor_id id = xml::kNoCursor;
    Cursor() = default;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    ~Cursor() { close(); }
    void close() {
        if (id != xml::kNoCursor) g_catalog.close_cursor(id);
        id = xml::kNoCursor;
    }
    xml::cursor_id release() {
        xml::cursor_id kept = id;
        id = xml::kNoCursor;
        return kept;
    }
};

// The mirror set of a store: cursors on its containers in write order, their positions in the
// store, and which of them is the primary (-1 when the store has none).
struct MirrorSet {
    xml::cursor_id ids[kMirrorMax];
    uint32_t positions[kMirrorMax];
    uint32_t count = 0;
    int primary = -1;
    MirrorSet() = default;
    MirrorSet(const MirrorSet&) = delete;
    MirrorSet& operator=(const MirrorSet&) = delete;
    ~MirrorSet() { close(); }
    void close();
};

// Numbers kept as text: a missing or unreadable value is 0; last_error is left alone. The
// setters give the write's result.
uint64_t get_u64(xml::cursor_id id, const char* path);
int64_t get_i64(xml::cursor_id id, const char* path);
int set_u64(xml::cursor_id id, const char* path, uint64_t value);
int set_i64(xml::cursor_id id, const char* path, int64_t value);

// True when the container record is marked primary ("yes").
bool is_primary(xml::cursor_id container);
uint32_t store_count();
uint32_t container_count(xml::cursor_id store);
// Cursors on the index-th store, the store with that id, the index-th container of a store.
bool open_store_at(uint32_t index, Cursor& out);
bool open_store(const char* store_id, Cursor& out);
bool open_container_at(xml::cursor_id store, uint32_t index, Cursor& out);
// Calls visit(container cursor) for every container of every store, in catalog order.
void each_container(const std::function<void(xml::cursor_id)>& visit);
// Calls visit(container cursor, folder) for every container of every store whose folder the
// catalog names (get_container_folder's form), in catalog order.
void each_container_folder(const std::function<void(xml::cursor_id, const char16_t*)>& visit);
// The store's id (two characters) or "" when it has none.
void read_store_id(xml::cursor_id store, char out[3]);
// Opens the mirror set of a store (ERR_BAD_DATA when the catalog cannot be walked).
int open_mirror_set(xml::cursor_id store, MirrorSet& set);
// The store id a store file name carries (the last two characters of the name without its
// extension, digits and lower-case letters); false when it carries none.
bool store_id_of(const char16_t* store_name, char out[3]);
// Saves the catalog to a temporary file and puts it into the store; the put's result.
int save_to_store();
// Loads the store catalog: of the copies in the main store's folder given and (when that folder
// is there) the other folders of the main store that the settings value MainContainers or the
// catalog taken names, the newest that loads (the given folder's among equals). The store's
// ledger (store_versions.h) is read from the same folders, and a catalog older than its last
// write is taken only as the ledger's policy allows. The first failure's error.
int load_first_catalog(const char16_t* primary);
// The generation of the copy load_first_catalog took.
uint64_t loaded_catalog_generation();

// A temporary file named when needed and deleted when the guard goes away.
struct TempPath {
    char16_t path[kPathCapacity] = {};
    TempPath() = default;
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    bool make() { return temp_file_name(path, kPathCapacity) == 0; }
    ~TempPath();
};

// --- Copies of a crypt file ---
// Which copy of a crypt file among several containers is to be served, and which copies are to
// be replaced by it (the rules are get_store_file's). A copy counts only once Crypt::verify_file
// passed on it; the header (read without the rest of the file) tells cheaply whether two copies
// are the same file (its checksum text), which is newer (its generation) and whether the vault
// catalog vouches for a pack's copy (its checksum text, or for an older entry its description).
struct CopyChoice {
    int source = -1;          // the copy served (index into the containers given), -1 none
    std::vector<int> repair;  // the copies that failed, or lost against the source
    bool undecided = false;   // verified copies differ and nothing tells which is right
};
// The containers are given in the order they are tried, the primary (index primary, -1 when
// there is none) first whatever its place. local receives the source's verified copy. With
// verify_all every copy that may be served is verified (small documents, or copies suspected of
// damage); otherwise a copy whose header carries the source's checksum counts as the same file.
// vouch is for packs (null: none). 0 with local written; 1 with ERR_FILE_CORRUPT when no copy may
// be served (the file is named as damaged in the trace and the activity log, local deleted), with
// ERR_NOT_EXIST when no container holds the file at all.
int choose_copy(const xml::cursor_id* containers, size_t count, int primary,
                const char16_t* store_name, const StoreHandler::PackVouch* vouch, bool verify_all,
                const char16_t* local, CopyChoice& out);
// True when every container holds a copy whose header is sound and carries the same checksum
// text: the copies are then the same file, found without reading them whole. sum (when given)
// receives that checksum text. False for copies of a document older than its last write
// (versions_document): the newest copies are lost, which choose_copy tells.
bool copies_agree(const xml::cursor_id* containers, size_t count, const char16_t* store_name,
                  std::string* sum = nullptr);
// Raises the store's count of changes to a generation found on a copy (new_generation).
void note_generation(uint64_t generation);
// The highest generation the store has issued or found since it was opened.
uint64_t generation_now();
// Remembers that a container held no copy of a store document, or an older one than another
// container (choose_copy does, before the copy is replaced), until the store is opened again.
void remember_behind(xml::cursor_id container);
// True when it was remembered so for the container since the store was opened: it missed changes,
// and a copy of a pack it holds may be older although it looks alike.
bool container_missed_changes(xml::cursor_id container);
// Notes a copy replaced in a container because it lost (text: 27960 older, 27961 not vouched,
// 27962 damaged) in the trace and the activity log, with the file and the container's folder.
void note_replaced_copy(uint32_t text, xml::cursor_id container, const char16_t* store_name);
// True when one of the other containers holds a copy of the container's file that verifies
// (Crypt::verify_file) and is the same file by its header's checksum text, so that losing the
// container's copy loses nothing. A copy of another content counts only when the container's own
// copy does not verify.
bool verified_copy_elsewhere(xml::cursor_id container, const xml::cursor_id* others, size_t count,
                             const char16_t* store_name);
// Before a change writes anything: 0 when the main store's primary container (the program's
// own, which keeps the change record) and every container of set (when given) are still the
// store's containers (ContainerHandler::check_identity); else 1 with ERR_CONTAINER_GONE and the
// folder noted, nothing written anywhere.
int check_change_containers(const MirrorSet* set);
// True when the folder is the main store's container the program runs from (the one Config
// names as its primary), compared as normalised paths ignoring case.
bool is_program_folder(const char16_t* folder);
// Writes the container's folder to the settings value PrimaryContainer.
void write_primary_setting(xml::cursor_id container);

// --- Names and listings of containers (store_check.cpp) ---
// The one order of every list the store walks: ASCII letters without regard to case first, then
// code units, so two names are equal only when they are the same name.
int compare_names(std::u16string_view a, std::u16string_view b);
// The layout place of a store name relative to its container, "c/cc/ccc/name" (into *place, or
// returned): its folders are the name's first one, two and three characters, so places sort as
// their names do in the one order.
void relative_place(std::u16string_view name, std::u16string* place);
std::u16string relative_place(std::u16string_view name);
// A listed file: its place, the name it ends with, and its size.
struct Listed {
    std::u16string_view place;  // path relative to the container folder, in its Listing's texts
    uint32_t name_at;           // where the file's name begins in place
    uint64_t size;

    // The place is NUL-terminated where it lies.
    const char16_t* name() const { return place.data() + name_at; }
    std::u16string_view name_view() const { return place.substr(name_at); }
};
// A container's files in the one order, and the texts of the listing their places lie in.
struct Listing {
    std::vector<Listed> files;
    PlaceList places;
};
// The container's files named by their place inside it, in the one order, the store's
// bookkeeping left out (and with skip_logs the activity log's and the trace's files); false when
// the container cannot be listed.
bool list_container_places(xml::cursor_id container, Listing& out, bool skip_logs);

// --- Kept statistics (store_statistics.cpp) ---
// A container's no_of_files, used_size and undersize are counted by listing it only at start
// and by the consistency check; every change the store makes in a container moves them.
// The figures of a container: its file count and the bytes its files take.
void set_container_figures(xml::cursor_id container, uint64_t files, uint64_t bytes);
// Counts the container by listing it (all zero when it cannot be listed).
void count_container(xml::cursor_id container);
// Moves the container's figures by a number of files and of bytes.
void book_container(xml::cursor_id container, int64_t files, int64_t bytes);
// Looks at one store file and its "-$" copy in a container when made and again when it goes
// away, and books whatever changed in between: every way a write, repair or delete ends is
// counted as it really left the container. Watches of one name in one container never nest:
// each would book the same change.
class ContainerWatch {
public:
    ContainerWatch() = default;
    ~ContainerWatch();
    // Takes the first look; a watch watches one name of one container at most once.
    void watch(xml::cursor_id container, const char16_t* store_name);
    ContainerWatch(const ContainerWatch&) = delete;
    ContainerWatch& operator=(const ContainerWatch&) = delete;

private:
    xml::cursor_id container_ = xml::kNoCursor;
    char16_t name_[kStoreNameMax + 1] = {};
    char16_t temp_[kStoreNameMax + 3] = {};
    int64_t files_ = 0;
    int64_t bytes_ = 0;
};
// The drive figures of every container, asked of the file system, and the store's size, free
// space and undersize worked out from the kept figures, as a full count would give them. The
// size is the one the store was given (`given_size`; 0 or missing: no limit of its own), cut to
// what its last container holds plus the least room left on its drives; it rises again as room
// is made.
void settle_store(xml::cursor_id store);
// Gives every store whose record has no `given_size` (a catalog made before stores kept one)
// its stored size as the size it was given, so that an administrator's limit holds; 0 or a
// missing size stays "no limit of its own". Called once the catalog is read.
void adopt_given_sizes();

// --- The delete reserve (store_reserve.cpp) ---
// Makes the reserve in every container that is the store's and has none, where the drive has
// room (best effort), and takes away what builds before kept beside the containers; called as
// the store opens. Released only to let through a change that frees room on a drive with no room
// left.
void keep_reserves();
// Once keep_reserves ran since the store was opened: makes the reserves that are missing (let
// go by a change, never made for want of room, of a container added since), as a change begins.
void renew_reserves();
// The store is closed: no change makes reserves until keep_reserves runs again.
void forget_reserves();
// Deletes every reserve, its room free on return; true when one was there to let go.
bool release_reserves();

// --- Refusals (store_refusals.cpp) ---
// What a change answers when a step on a container of set (or on the main store's primary,
// which keeps the change record) failed with last_error: ERR_CONTAINER_GONE, the folder noted
// (ContainerHandler::gone_folder), when that container or any other the change reaches is no
// longer the store's; a refusal by the drive (open, read, write, create, delete or rename) of a
// container that is still there ERR_CONTAINER_FAILED, its folder noted (StoreHandler::
// failed_folder); anything else (a full or read-only drive) as it is. Returns 1.
int container_failed(const MirrorSet* set, xml::cursor_id container);

// --- Changes (store_change.cpp) ---
// One file of a change: written with new content of that digest, or deleted. delta is what
// the store's booked bytes change by once the change is committed (not recorded).
struct ChangeEntry {
    char op;  // 'W' write, 'D' delete
    std::u16string name;
    uint8_t digest[kSha1DigestSize];
    int64_t delta;
    // The digest of a write is the checksum its crypt header carries (the new content is a crypt
    // file made in memory, whose checksum came with it), not the SHA-1 of the whole file.
    bool crypt_sum = false;
    // Not recorded: what the new content's crypt header says of it, its checksum text ("" for a
    // file that is no crypt file) and its generation (0 for none: a pack).
    std::string head_sum;
    uint64_t generation = 0;
};
// The change record's text: a head line, then per file "W <digest in hex> <name>",
// "C <crypt checksum in hex> <name>" (a write known by its crypt checksum) or "D - <name>", each
// line ended by a line feed.
std::string change_record_text(const std::vector<ChangeEntry>& entries);
// Its entries back; false (out undefined) for a text that is no whole record or names a file
// that is no valid store name.
bool parse_change_record(const char* text, std::vector<ChangeEntry>& out);

// The open change (store_change.cpp): whether one is open, and the files it writes (their
// "-$" copies already in every container of the mirror set) and deletes. delta is what the
// store's booked bytes change by once the change is committed.
bool change_open();
void change_write(const char16_t* store_name, const uint8_t digest[kSha1DigestSize], int64_t delta,
                  bool crypt_sum, const std::string& head_sum, uint64_t generation);
void change_delete(const char16_t* store_name, int64_t delta);
// What the open change's files of the store, other than except, add to its stored bytes (a
// negative sum frees room).
int64_t pending_growth(const char* store_id, const char16_t* except);
// Books a committed change of delta bytes to the free space of the store the name belongs to
// (the containers' own figures are moved by ContainerWatch around each step on the disk).
void book_file_change(const char16_t* store_name, int64_t delta);
// Counts a write error of the container and traces it.
void count_write_error(xml::cursor_id container, const char* store_id, uint32_t position,
                       const char16_t* store_name);

}  // namespace store_internal
