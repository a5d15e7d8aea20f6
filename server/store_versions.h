// What the store knows of the versions it wrote, beyond what each copy carries.
//
// Every copy of a store document carries the generation of the write that made it, so that of two
// copies the newer is known. That alone cannot tell a copy that is the newest there is from one
// that is merely the newest left: when the newest copies are lost or damaged, an older copy would
// be served as current, and changes answered done would be gone without a word. So the store also
// keeps a ledger: for every document the generation of its last write, for every container the
// generation of the last change written into it, and how far the body check has come.
//
// The ledger is kept where the loss or damage of one copy cannot take it: in the version note of
// every container the store writes (kVersionNoteName, beside the container's mark), rewritten
// after every change in the containers that change wrote, and in the settings file, written at
// every start and stop. A note is written without a sync of its own: a change already waits for
// its files, its record and their folders, and a note lost or left older by a power cut only
// tells less (the note written next has it right again). The ledger is written only after the
// change it tells of is decided and on the disk, so it never names a generation that no copy
// holds. Of several notes the one of the highest stamp (the generation it was written at) holds.
//
// Its text, each line ended by a line feed:
//     stickVaulto container version
//     store <the store's identity>
//     container <the identity of the container the note lies in>
//     stamp <the generation the note was written at>
//     document <generation> <store file name>      one per document, in name order
//     written <container identity> <generation>    one per container, in identity order
//     checked <store file name>                    the pack the body check verified last (when any)
//     sum <SHA-1 of the lines above, 40 lower-case hexadecimal digits>
//
// A start takes the ledger of the newest note among the main store's containers and the settings
// file, and then:
//  - serves no document whose best verified copy is older than the ledger's generation for it
//    without asking: the user is told which document, that the changes made after its copy's date
//    are missing, and whether to go on with it; by default the store does not open;
//  - remembers every container whose own note is older than the ledger's word for it (or that has
//    none) as having missed changes, so that the consistency check compares its copies whole;
//  - begins the body check where the ledger or the settings file says the last one stopped.
// While the store is open, a document whose best verified copy is older than its last write is
// not served at all.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml.h"

namespace store_internal {

struct ChangeEntry;

// The ledger (see above).
struct VersionLedger {
    uint64_t stamp = 0;
    std::map<std::u16string, uint64_t> documents;
    std::map<std::string, uint64_t> containers;
    std::u16string checked;
};

// A version note's text, and its reader: true (out filled) for the whole text of a sound note
// only. A store file name the note names must be valid (store_file_name_is_valid); identities are
// 32 lower-case hexadecimal digits.
std::string version_note_text(const std::string& store_uid, const std::string& container_uid,
                              const VersionLedger& ledger);
bool parse_version_note(std::string_view text, std::string& store_uid, std::string& container_uid,
                        VersionLedger& out);

// What to do with a document whose best verified copy is older than the ledger's word for it.
enum class OlderCopies {
    Refuse,  // serve nothing (ERR_FILE_CORRUPT): while the store is open
    Ask,     // ask the user (the store's start); No refuses with ERR_CANCELLED
    Serve,   // serve it and write nothing over any copy (reads before the store's start)
};
// Sets the policy for the life of the guard, then puts back Refuse.
class OlderCopiesPolicy {
public:
    explicit OlderCopiesPolicy(OlderCopies policy);
    ~OlderCopiesPolicy();
    OlderCopiesPolicy(const OlderCopiesPolicy&) = delete;
    OlderCopiesPolicy& operator=(const OlderCopiesPolicy&) = delete;
};

// Forgets the ledger and everything found of it (a store opened anew).
void versions_forget();
// Takes the note of a container folder: its ledger becomes the store's when its stamp is the
// highest seen and it names store_uid (any store while store_uid is empty, which then takes the
// first note's). The note's word for its own container is kept for versions_note_behind.
void versions_read_folder(const char16_t* folder, const std::string& store_uid);
// Takes the ledger the settings file keeps, as versions_read_folder does.
void versions_read_settings(const std::string& store_uid);
// The identity of the store whose notes are taken ("" before the first).
const std::string& versions_store_uid();
// The ledger's generation of a document's last write (0: none known).
uint64_t versions_document(const char16_t* store_name);
// Whether a document's copy of that generation, found at path, may be served although the
// ledger names a later write; *write_over (when given) tells whether copies may be repaired from
// it. Under Ask the user is asked once per document (the copy's time named) and a Yes lowers the
// ledger to the copy's generation; a No refuses with ERR_CANCELLED and is remembered
// (versions_start_refused). Under Refuse: ERR_FILE_CORRUPT.
bool versions_older_copy_allowed(const char16_t* store_name, uint64_t generation,
                                 const char16_t* path, bool* write_over = nullptr);
// True once the user refused an older copy since the ledger was last forgotten.
bool versions_start_refused();
// Marks every container whose own note is older than the ledger's word for it, or that has none
// while the ledger names it, as having missed changes (remember_behind).
void versions_note_behind();
// A change was committed: the ledger takes the generations of the documents it wrote (deletes
// drop them), every container whose folder is in written takes the generation given, and their
// notes are rewritten (best effort).
void versions_committed(const std::vector<ChangeEntry>& entries,
                        const std::vector<std::u16string>& written, uint64_t generation);
// Writes the note of every container of the catalog (best effort), and with settings the
// ledger into the settings file too.
void versions_write_all(bool settings);
// The body check's progress: the pack it verified last ("" when none is known), and a new one
// (kept in the ledger and the settings file; the notes take it when next written).
std::u16string versions_checked();
void versions_set_checked(const std::u16string& name);

}  // namespace store_internal
