// The store: the store catalog and every stored file of the program.
//
// A store is a set of containers (container_handler.h) that each hold a mirrored copy of the
// same files. Which store a file belongs to is part of its name: the last two characters of the
// name without its extension are the store id ("00" is the main store, which holds every fixed
// file: "store-catalog-00.dat", "authent-database-00.adb", "userstate-table-00.dat", vault
// catalogs "<vault id>-00.vto", key files "<user id>-00.vtk"); a pack file is its pack id followed
// by ".pck", the pack id ending in "-" and the store id.
//
// The mirror set of a store is the containers a write reaches: the first eight in catalog order,
// the primary always among them (it takes the eighth place when it stands further back). A file
// is written to every container of the mirror set; a crypt file (known by its name) is served
// only from a copy that verifies, tried container by container from the primary on, and only
// such a copy repairs the copies that fail or lost (see choose_copy). A write that stops anywhere
// leaves every container holding the file's old or new content, never a mix; the primary is
// put in place first, so once a write has succeeded every read gives the new content.
//
// The store catalog (root `store_catalog`) is a process-wide document from init to end; it is
// kept in the store as "store-catalog-00.dat". Free space is booked per file in whole MiB
// (`free_space`) and a signed byte remainder (`undersize`) in 64-bit arithmetic.
//
// Every operation returns 0 for success and 1 for failure with last_error set unless its
// comment says otherwise. The operations work without a running server (the first start calls
// them directly). Questions to the user go through the hook table; everything runs on the
// user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/xml.h"

class StoredForm;

namespace StoreHandler {

// The store catalog document (empty while the store is closed).
xml* catalog();

// The identity of the store: 32 lower-case hexadecimal digits drawn at random when the store was
// made (`store_catalog/store_uid`), the same wherever the drive is mounted. It names the vault to
// what lives outside the store (work records, container markers). "" while the store is closed
// or before it has one.
constexpr size_t kStoreUidSize = 33;
const char* store_uid();

// Opens the store: loads the catalog from the main container named by Config
// ("main_store/container[0]/path"; when that folder is there but its copy does not load, from
// the first other container of the main store whose copy does, as the settings value
// MainContainers names them), completes a change a crash cut short (recover_changes), checks that
// Config's primary container is the catalog's primary of store "00" (ERR_BAD_DATA otherwise), asks
// the user about every container that is missing or not writable (Abort, Retry, Ignore; Ignore
// confirmed by Yes removes the container from the catalog), gives every store without a primary its
// first container as primary, reads the authentication database and user state table once (a
// damaged copy is repaired from a good one), refreshes the statistics, writes the catalog into
// every container, brings the id counter up to date and runs the consistency check of every store,
// whose result is the result.
int init();
// The notes on stored files (copies damaged, replaced, differing) made while neither the trace
// nor the activity log ran, as when the store opens at server start, go to both now; the server
// calls this once they run. Notes not told by end() are dropped.
void tell_held_notes();
// Marks the first-level folders of every container hidden and system and frees the catalog.
void end();
// Deletes the room each container keeps in it for a delete on a full drive (init makes it): for
// a store that is being taken back again, whose folders must leave nothing behind.
void drop_reserves();
// Reads a catalog file directly (no store needed) into the catalog document; for the start and
// for tests that build a store by hand.
int load_catalog(const char16_t* path);
// Lets the closed store follow its program folder to another drive or folder: loads the
// catalog from the main store's first container, which now lies in folder, and when the
// catalog names another path for that container, records folder there and puts the catalog
// into every container of the mirror set as a change of its own (a change a crash cut short is
// completed first, so that its record is not lost). When a mirror cannot be written, the copy in
// folder alone takes the new path, so that the start can go on and ask about that container.
// *moved (when given) tells whether the path changed. The store is closed again afterwards.
// ERR_BAD_PARAMETER for an empty folder, ERR_OPERATION_FAILED while the store is open; the
// error of the load when the catalog in folder does not load.
int follow_moved_container(const char16_t* folder, bool* moved = nullptr);
// For the start, while the store is closed: reads a file of the main store with repair
// (get_store_file). The catalog is taken from folder's copy or, when that does not load, from
// another container of the main store as the settings value MainContainers names them; folder
// stands for the main store's first container whatever path the catalog records there, and
// containers that are not there or not writable are left out. The store is closed again
// afterwards. ERR_OPERATION_FAILED while the store is open; the load's or the read's error.
int read_at_start(const char16_t* folder, const char16_t* local_path, const char16_t* store_name);

// Recounts every container's statistics by listing it, then settles every store's figures.
// Only the start and the administration of stores and containers recount: in between, every
// write, replace and delete of the store keeps the figures.
int refresh_statistics();
// Asks the file system for every container's drive figures and works out every store's size,
// free space and undersize from the kept container figures; lists nothing.
void settle_statistics();

// What a vault catalog entry says of its pack's file: the copy it vouches for.
struct PackVouch {
    // The checksum the pack file's crypt header carries (base64, 28 characters); "" for an entry
    // of an older catalog, which names none.
    std::string content_sum;
    // The entry's encrypted description, which the pack file's header carries too unless the
    // pack was renamed since; it decides only for an entry without content_sum (see
    // get_store_file).
    std::string description;
};

// The order of a document's copies. The store counts its changes (`store_catalog/
// change_counter`); every copy of a store document (store catalog, authentication database, user
// state table, vault catalogs, key files) that the store writes carries in its crypt header, as
// `generation`, the count of the write that made it, so that of two sound copies the newer is
// known. The value for a write about to be made: one above the counter and above the generation
// of every copy of that file the containers of its mirror set hold now (so that a write never
// ranks below an older copy, whatever the counter was when the catalog was last saved). Packs
// carry none: the vault catalog names their content (PackVouch).
uint64_t new_generation(const char16_t* store_name);

// Copies the store file out of its store to local_path. A crypt file (store_file_is_crypt, by its
// name) is served only from a copy whose checksum holds; the headers of all copies are read first,
// so that copies that differ are found without reading them whole. The copy served: for a pack
// whose vouch names its content, a verified copy of that content (the primary's when it is one),
// and no other copy, also when it is the only one that verifies; for a document, the verified copy
// of the newest generation (the primary's among equals); for a pack vouched by its description
// only, the verified copy (the primary's first) unless verified copies differ, when the one whose
// header carries the description wins. That copy is then written over every copy that failed
// (missing, unreadable, damaged) or lost (older, another content than the one vouched, another
// description); a copy older than the newest or not vouched is noted in the trace and the
// activity log. When verified copies of the same rank differ and nothing decides, the primary's
// verified copy is served and nothing is written. The primary's read_errors goes up when its copy
// is not served. ERR_FILE_CORRUPT, nothing written, when no copy may be served; the file is named
// as damaged in the trace and the activity log. Other files: the primary's readable copy, else the
// next one, written into every other container.
int get_store_file(const char16_t* local_path, const char16_t* store_name,
                   const PackVouch* vouch = nullptr);
// For a reader that checks the file's checksum in the same pass in which it reads it, and keeps
// nothing of it before that checksum held (a pack the client decrypts): when every container's
// copy has a sound header carrying the same checksum text, the primary's copy goes to
// local_path without being read here (ContainerHandler::lend_container_file: a second name of
// the stored file where the file system allows, else a copy). A reader that finds it damaged
// asks again through get_store_file, which serves only a verified copy and repairs the others.
// Copies that differ or fail already by their headers: get_store_file at once.
// A copy is lent only when its checksum is the one vouch names, when it names one.
int lend_store_file(const char16_t* local_path, const char16_t* store_name,
                    const PackVouch* vouch = nullptr);
// The plain text of a protected document of the store (compressed or not), read once where it
// lies: its checksum taken and its data decrypted in one read of the primary's copy, with no
// copy made. Only the clean case is served here: every container of the mirror set holds a
// sound copy of the same checksum (copies_agree) and the primary's verifies; then get_store_file
// would have served that very copy, repaired nothing and noted nothing. A compressed document
// must hold a stored member. False (last_error unchanged) otherwise: the caller then goes the
// usual way (get_store_file), which repairs, counts and tells what is wrong.
// A large document is read into the block the process keeps for large working areas
// (BlockLease, mem_buf.h), which goes back to be kept, wiped, when the record goes: the next large
// working area (a login's reading of the catalog after a start's, the client's copy after the
// login's, the session's first save) then finds its pages resident. A smaller one is read into a
// heap block of its own.
struct StoreText {
    const char* text = nullptr;  // the document's text, ended by a NUL
    size_t length = 0;           // up to that NUL
    uint8_t* buffer = nullptr;   // wiped and given back with the record
    size_t capacity = 0;
    size_t written = 0;      // the bytes of the kept block the read wrote (0: unknown, all)
    bool from_heap = false;  // a heap block (free_wiped), else the kept block

    StoreText() = default;
    ~StoreText() { release(); }
    StoreText(const StoreText&) = delete;
    StoreText& operator=(const StoreText&) = delete;
    // Gives the buffer back now (wiped): the text is gone.
    void release();
};
bool read_store_text(const char16_t* store_name, StoreText* out);
// Writes local_path into every container of the store's mirror set and books its size, as a
// change of its own or as part of the open Change (below). A sound crypt file of a store document
// (not a pack) is written with a new generation in its header (new_generation). ERR_
// DISK_FULL (nothing written) when the store has not enough free space; ERR_UNDEFINED_STORE_ID
// when the name's store does not exist; ERR_NOT_EXIST when the store has no container;
// ERR_CONTAINER_GONE (ContainerHandler::gone_folder) when a container went away, and
// ERR_CONTAINER_FAILED (failed_folder) when one that is still there refused the write.
int put_store_file(const char16_t* local_path, const char16_t* store_name);
// The same for a file whose size bytes are in memory at data: written straight from there into
// every container's copy, nothing else read or written on the way. For a crypt file made in
// memory, crypt_sum (null: none) is the checksum its header carries: the change record then
// takes it and the bytes are not hashed again.
int put_store_bytes(const void* data, uint64_t size, const char16_t* store_name,
                    const uint8_t* crypt_sum = nullptr);
// put_store_bytes for a stored form still being made (stored_form.h): each stretch goes into
// every container's copy as soon as it is final, so that the disk takes it while the rest is
// made, the copies are synced ahead while the form is completed, and the patch region goes in
// last. The form is complete (StoredForm::complete) on every way out once this has returned.
int put_store_form(StoredForm& form, const char16_t* store_name);
// The MiB the store lacked when put_store_file last refused a file for want of room (0 when the
// last put was not refused so), for telling the user how much room to make.
uint64_t space_needed();
// The container folder the last refusal for ERR_CONTAINER_FAILED named ("" before the first),
// for telling the user which drive to check.
const char16_t* failed_folder();
// Deletes the file from every container of its store and credits its size, as a change of its
// own or as part of the open Change. 0 (failures to
// delete are passed over) unless the name is not valid (ERR_BAD_PARAMETER).
int delete_store_file(const char16_t* store_name);

// A change of the store that survives a crash at any moment: the writes and deletes made while
// a Change is open (put_store_file, delete_store_file) are only prepared (every new content
// written whole beside its file in every container) and take effect together at commit, after
// a record naming them and their new content is on the disk; a kill at any step after that
// is completed by recover_changes. A write or delete outside a Change is a change of its own.
// Changes nest: only the outermost commit commits. A Change that goes away uncommitted is
// abandoned: nothing of it reaches the store. Reads during a change see the old content.
class Change {
public:
    Change();
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    // 0 when the change took effect (also when only its record can finish it, at the next
    // change or start); when nothing changed, the error of the first step that failed
    // (ERR_CONTAINER_GONE or ERR_CONTAINER_FAILED, as put_store_file tells, when it was a
    // container's). ERR_CHANGE_UNSETTLED when the change's record may be on a drive that
    // went away or failed before the record could be taken back: the start that finds the
    // record settles the change.
    int commit();

    // True while a Change is open: what is saved now reaches the store only with its commit.
    static bool is_open();

private:
    bool done_ = false;
};

// Completes the change whose record a crash left in the main store's primary container, as a
// whole: when some container holds a verified copy of the new content of every file the change
// writes, each is put in place from there in every container of its mirror set (the primary
// first) and every delete is done; otherwise every write is taken back (its copies deleted) and
// nothing is deleted. *catalog_changed (when given)
// tells whether the change wrote the store catalog, which is then to be loaded again. 0
// (failures are passed over; the consistency check restores what stays missing) unless the
// store is closed.
int recover_changes(bool* catalog_changed = nullptr);
// Byte size of the primary's copy (*size is 0 when there is none).
int get_store_file_size(const char16_t* store_name, uint64_t* size);
// True when the primary container holds the file.
bool store_file_exists(const char16_t* store_name);

// Settles the statistics and saves the catalog to a new temporary file whose path is written
// to out (capacity characters).
int write_catalog_file(char16_t* out, size_t capacity);
// Settles the statistics and puts the catalog into the store as "store-catalog-00.dat".
int save_catalog();
// Sets the id counter and the settings value PackId to the larger of the two.
int sync_pack_id_counter();

// Store numbers for new_id.
constexpr int kChooseStore = -1;  // the store with the most room (a secondary one with 16 MiB)
constexpr int kNoStore = -2;      // an id without a store part (user ids)

// Issues the next id into out (at least 12 bytes): 8 characters, then "-" and the two-character
// store id unless store is kNoStore; store 0 to 1295 names a store number. take_id and then
// keep_ids.
int new_id(char* out, int store);
// new_id without keeping the counter: it moves on in the store catalog in memory only, and
// keep_ids must follow before the change that stores anything under the id is committed.
int take_id(char* out, int store);
// Keeps the counter of the ids taken since the last keep: writes the settings value PackId and,
// when a hundred ids have gone by or that value could not be written, puts the store catalog
// into the store. Nothing to do when no id was taken since. Failures are passed over: the catalog
// and the files are checked before an id is used (last_error is kept).
void keep_ids();
// new_id(out, kNoStore); returns out.
char* new_user_id(char* out);
// The id new_id issues for counter value n into out (at least 12 bytes), without issuing it.
void id_text(uint32_t n, int store, char* out);

// Store numbers and ids: 0 -> "00", 10 -> "0a", 36 -> "10", 1295 -> "zz". store_id_text writes
// three bytes (two characters and a NUL); store_id_number gives -1 for a text that is no id.
void store_id_text(int number, char out[3]);
int store_id_number(const char* id);

// The consistency check of one store (store_id) or of every store (null or empty): makes every
// container of the mirror set hold a good copy of every file the store should hold, as the
// authentication database and the catalogs of every vault name them. A change a crash cut
// short is completed first; "-$" copies left by writes that were never decided are deleted.
// Every copy of the small documents (store catalog, authentication database, user state table,
// vault catalogs, key files) is verified; the copies of a pack are compared by the checksum text
// of their headers (and with the content its vault catalog entry names) and verified when those
// differ. Copies that failed, and copies that lost (older, or not the content vouched), are
// replaced by a verified copy as get_store_file does; sound copies that differ undecided are left
// in place with a note. Then a share of the mirrors' pack copies is verified whole (see
// kCheckedBytesPerStart). Other files the store does not expect are left alone.
// ERR_OPERATION_FAILED when this program's vault catalog cannot be had; a message (27379) and
// ERR_BAD_DATA when it or the authentication database does not load.
int check_consistency(const char* store_id);

// The share of pack copies the consistency check verifies whole. A pack's copies whose headers
// agree are the same file unless a body went bad where its header stayed sound, which only a full
// read finds; reading every copy at every start would cost a start a read of the whole store. So
// each check verifies the copies in the containers of the mirror sets other than the primary (the
// primary's copy is verified whenever the pack is read), pack by pack in the check's order of
// names, from where the last check stopped (the settings value CheckedUpTo), until the copies
// verified reach kCheckedBytesPerStart bytes (the copy that crosses it is finished), each copy
// counting at least kCheckedCopyCost bytes (a small file costs its opening), or until every pack
// has had its turn. A damaged copy is replaced by a vouched verified copy and noted. The order
// wraps round, so with M the bytes of all those copies so counted, every copy that was there at
// a check is verified within ceil(M / kCheckedBytesPerStart) checks (at least one), however the
// vault changes in between apart from growing: a full cycle takes that many starts. Where the last
// check stopped is kept in the ledger of the versions (the version note of every container and the
// settings value StoreVersions, store_versions.h) and in the settings value CheckedUpTo, so a full
// or read-only program drive does not hold the cycle back while any container takes its note; a
// check that could record its progress nowhere at all is not counted: the next begins where the
// last one that could left off.
constexpr uint64_t kCheckedBytesPerStart = 32 * 1048576;
constexpr uint64_t kCheckedCopyCost = 65536;

// Store and container administration. Each change ends with refresh_statistics and save_catalog;
// a change the catalog save does not take is refused and leaves the catalog as it was saved. Store
// and container ids are compared as text; a container id is the container's "__id__" attribute. A
// document with root `store`: `store_size` (5 to 1048576 MiB), optional `name`, one or more
// `container` (`path`, optional `name` and attribute `type`). The store gets the smallest free
// id and keeps the size given as its `given_size`; its first container is primary.
// ERR_INCOMPLETE_MESSAGE for a bad document; ERR_CREATE (record removed again) when a folder cannot
// be created.
int new_store(xml* document);
// Removes a store whose primary (or first) container holds no file (ERR_DELETE otherwise).
int delete_store(const char* store_id);
int rename_store(const char* store_id, const char* name);
// A document with root `container`: `path`, optional `name` and attribute `type`. The folder is
// created (ERR_CREATE) and filled from the store's primary container.
int new_container(const char* store_id, xml* document);
// ERR_CONTAINER_NOT_DELETABLE when the store has only one container. Removing a primary makes
// the first remaining container primary, which for store "00" must be the container the program
// runs from: otherwise ERR_OPERATION_FAILED, nothing changed. ERR_DELETE when a file of the
// container has no copy elsewhere in the store.
int delete_container(const char* store_id, const char* container_id);
int rename_container(const char* store_id, const char* container_id, const char* name);
// The main store's primary stays the container the program runs from (Config's): moving the
// mark of store "00" to another container is refused with ERR_OPERATION_FAILED, nothing changed.
int set_primary_container(const char* store_id, const char* container_id);

}  // namespace StoreHandler
