// Store changes: the record of a change in progress, its commit and its recovery after a crash.
//
// A change goes in three stages. First every file it writes is written whole, as its "-$" copy,
// into every container of its mirror set and synced. Then the change record goes into the
// primary container of the main store: one line per file, naming the file and, for a write, the
// SHA-1 of its new content (or, for a crypt file made in memory, the checksum its header carries,
// which names the content as surely and costs no pass of its own). Only then are the copies renamed
// into place (the primary's first) and the deleted files deleted; the record goes last. A change is
// therefore decided the moment its record is on the disk: before that no container holds anything
// new under a store name, and after it every container holds the new content under the "-$" name or
// the real one.
//
// Recovery reads a record left behind and rolls the change as a whole. Forward when, for every
// file it writes, some container of the file's mirror set holds a verified copy of the new
// content (under the "-$" name or the file's own): in every container, the primary first, a copy
// that holds it is renamed into place and a container holding neither gets the bytes of one that
// does; every file the change deletes is deleted. Otherwise (every copy of some file's new content
// lost or damaged) the change is rolled back as a whole: every "-$" copy is deleted and nothing is
// deleted. A rename that is not atomic (FAT, exFAT) may have left a container with the old name,
// the new one, both or neither; as long as one container holds each file's new content, the
// change goes forward from there.
//
// Every step that changes what a container holds (a copy renamed into place, deleted, put back
// or dropped) is watched by a ContainerWatch, so the containers' kept statistics follow the
// change as it really went, whether committed, abandoned or completed by recovery.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/crypt.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/trace_log.h"
#include "server/container_handler.h"
#include "server/store_handler.h"
#include "server/store_internal.h"
#include "server/store_versions.h"

using namespace store_internal;

namespace {

constexpr char kRecordHead[] = "stickVaulto store change\n";
constexpr char kModule[] = "StoreHandler";

using Pending = ChangeEntry;

int g_depth = 0;                 // open Change scopes
std::vector<Pending> g_pending;  // what the open change does, in order
bool g_record_left = false;      // a commit left its record for recovery

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::u16string temp_of(const std::u16string& name) {
    return name + u"-$";
}

// The container that keeps the change record: the main store's primary (its first container
// when none is marked).
bool open_record_container(Cursor& out) {
    Cursor store;
    if (!open_store("00", store)) return false;
    uint32_t n = container_count(store.id);
    for (uint32_t i = 0; i < n; ++i) {
        if (open_container_at(store.id, i, out) && is_primary(out.id)) return true;
    }
    return open_container_at(store.id, 0, out);
}

// True when the container's copy of that name is a sound crypt file whose header carries the
// checksum: the same file, byte for byte, as the one whose checksum that is.
bool same_crypt_sum(xml::cursor_id container, const std::u16string& name,
                    const uint8_t sum[kSha1DigestSize]) {
    // The header must carry the sum (a cheap look that rules out most other files), and the
    // file must verify against the checksum its header carries. The path is the one every other
    // look at the container takes.
    std::vector<uint8_t> head(Crypt::kChunkSize);
    size_t length = 0;
    uint64_t size = 0;
    CryptHeader header;
    char16_t path[kPathCapacity];
    return ContainerHandler::read_container_file_head(&g_catalog, container, name.c_str(),
                                                      head.data(), head.size(), &length,
                                                      &size) == 0 &&
           Crypt::parse_header(head.data(), length, size, &header) == 0 &&
           memcmp(header.digest, sum, kSha1DigestSize) == 0 &&
           ContainerHandler::get_container_file_path(&g_catalog, container, name.c_str(), path) ==
               0 &&
           Crypt::verify_file(path) == 0;
}

bool same_digest(xml::cursor_id container, const std::u16string& name, const Pending& p) {
    KeepLastError keep;
    if (!ContainerHandler::container_file_exists(&g_catalog, container, name.c_str())) return false;
    if (p.crypt_sum) return same_crypt_sum(container, name, p.digest);
    uint8_t held[kSha1DigestSize];
    bool same = ContainerHandler::get_container_file_digest(&g_catalog, container, name.c_str(),
                                                            held) == 0 &&
                memcmp(held, p.digest, kSha1DigestSize) == 0;
    return same;
}

void delete_quietly(xml::cursor_id container, const std::u16string& name) {
    KeepLastError keep;
    if (ContainerHandler::container_file_exists(&g_catalog, container, name.c_str()))
        ContainerHandler::delete_container_file(&g_catalog, container, name.c_str());
}

// The mirror set of the store a file name belongs to.
bool mirror_set_of(const std::u16string& name, Cursor& store, MirrorSet& set) {
    char store_id[3];
    return store_id_of(name.c_str(), store_id) && open_store(store_id, store) &&
           open_mirror_set(store.id, set) == 0 && set.count != 0;
}

// The "-$" copies of a write are deleted from every container of its mirror set.
void drop_copies(const std::u16string& name) {
    Cursor store;
    MirrorSet set;
    if (!mirror_set_of(name, store, set)) return;
    for (uint32_t i = 0; i < set.count; ++i) {
        ContainerWatch watch;
        watch.watch(set.ids[i], name.c_str());
        delete_quietly(set.ids[i], temp_of(name));
    }
}

// --- Recovery --------------------------------------------------------------------------------

// The containers of a mirror set in the order a change puts its files in place: the primary
// first (the first container when none is marked), then the others in mirror order. Returns how
// many.
uint32_t mirror_order(const MirrorSet& set, uint32_t order[kMirrorMax]) {
    const uint32_t primary = set.primary >= 0 ? static_cast<uint32_t>(set.primary) : 0;
    uint32_t n = 0;
    order[n++] = primary;
    for (uint32_t i = 0; i < set.count; ++i)
        if (i != primary) order[n++] = i;
    return n;
}

// Where recovery takes a write's new content from: a container of the file's mirror set (its
// index there) holding a verified copy under the "-$" name or the file's own. A file whose store
// is gone has nothing to put in place and counts as found.
struct NewContent {
    bool found = false;
    int container = -1;  // -1: the file's store is gone
    bool temp = false;
};

// Looks for a verified copy of the write's new content, the primary's first (where a cut change
// nearly always has it, so that other containers are read only when it has not).
NewContent find_new_content(const Pending& p) {
    NewContent out;
    Cursor store;
    MirrorSet set;
    if (!mirror_set_of(p.name, store, set)) {
        out.found = true;
        return out;
    }
    const std::u16string temp = temp_of(p.name);
    uint32_t order[kMirrorMax];
    const uint32_t n = mirror_order(set, order);
    for (uint32_t k = 0; k < n && !out.found; ++k) {
        const xml::cursor_id c = set.ids[order[k]];
        out.container = static_cast<int>(order[k]);
        out.temp = same_digest(c, temp, p);
        out.found = out.temp || same_digest(c, p.name, p);
    }
    return out;
}

// Puts the write's new content in place in every container of its mirror set, the primary
// first: a container whose "-$" copy holds it renames that copy into place, one that holds it
// under the file's name keeps it, any other gets the bytes of the container found holding it
// (from). Every "-$" name goes, save the source's while its copy is the only one to take the
// bytes from.
//
// On FAT and exFAT a rename cut short can leave both names, and there both can be directory
// entries on one cluster chain: the file system keeps no count of the names a chain has, and
// nothing the program can ask tells such a pair from two copies of the same bytes (each name
// has its own inode number and one link). Recovery then finds the new content under both names,
// renames the "-$" name over the file's own (on a file system that counts links, as POSIX does
// for two names of one file, the rename changes nothing) and deletes it. On FAT either step
// frees the chain while the surviving name still points to it: yes, recovery can free clusters
// the surviving name uses. That file reads right until the file system hands those clusters to
// another file; then its copy fails verification at the next read of it or at a start's scrub,
// and it is served and repaired from another container's verified copy. Only the file system's
// own check (fsck.fat, chkdsk), which copies cross-linked chains apart, mends a store that has
// no other container.
void roll_forward(const Pending& p, const NewContent& from) {
    Cursor store;
    MirrorSet set;
    if (from.container < 0 || !mirror_set_of(p.name, store, set)) return;
    const std::u16string temp = temp_of(p.name);
    const uint32_t source = static_cast<uint32_t>(from.container);
    bool source_temp = from.temp;
    uint32_t order[kMirrorMax];
    const uint32_t n = mirror_order(set, order);
    TempPath local;
    bool fetched = false;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = order[k];
        const xml::cursor_id c = set.ids[i];
        ContainerWatch watch;
        watch.watch(c, p.name.c_str());
        const bool is_source = i == source;
        // The source's copy was verified when it was found.
        bool in_place = false;
        if (is_source ? source_temp : same_digest(c, temp, p))
            in_place = ContainerHandler::rename_container_file(&g_catalog, c, temp.c_str(),
                                                               p.name.c_str()) == 0;
        if (!in_place) in_place = is_source ? !source_temp : same_digest(c, p.name, p);
        if (!in_place) {
            if (!fetched)
                fetched = local.make() && ContainerHandler::get_container_file(
                                              local.path, &g_catalog, set.ids[source],
                                              source_temp ? temp.c_str() : p.name.c_str()) == 0;
            // A container that takes no copy now is the consistency check's to restore.
            in_place = fetched && ContainerHandler::put_container_file(local.path, &g_catalog, c,
                                                                       p.name.c_str()) == 0;
        }
        if (is_source && in_place) source_temp = false;
        if (!is_source || in_place) delete_quietly(c, temp);
    }
}

// The containers a committed change wrote into, by folder (each once), for the version notes.
void add_written(std::vector<std::u16string>& written, xml::cursor_id container) {
    KeepLastError keep;
    char16_t folder[kPathCapacity];
    if (ContainerHandler::get_container_folder(&g_catalog, container, folder) == 0 &&
        std::find(written.begin(), written.end(), folder) == written.end())
        written.emplace_back(folder);
}

// The container now holds the write's new content: a later look at it compares its copy.
void note_in_place(const Pending& p, xml::cursor_id container,
                   std::vector<std::u16string>& written) {
    if (!p.head_sum.empty())
        ContainerHandler::note_written(&g_catalog, container, p.name.c_str(), p.head_sum,
                                       p.generation);
    add_written(written, container);
}

// Deletes the file from every container of its store (with its "-$" copy when asked); false
// when the file could not be deleted somewhere. The containers it was deleted from are added to
// written (when given).
bool delete_everywhere(const std::u16string& name, bool with_copy,
                       std::vector<std::u16string>* written = nullptr) {
    char store_id[3];
    Cursor store;
    if (!store_id_of(name.c_str(), store_id) || !open_store(store_id, store)) return true;
    bool all = true;
    uint32_t n = container_count(store.id);
    for (uint32_t i = 0; i < n; ++i) {
        Cursor c;
        if (!open_container_at(store.id, i, c)) continue;
        ContainerWatch watch;
        watch.watch(c.id, name.c_str());
        if (with_copy) delete_quietly(c.id, temp_of(name));
        if (ContainerHandler::delete_container_file(&g_catalog, c.id, name.c_str()) != 0) {
            all = false;
            continue;
        }
        ContainerHandler::note_deleted(&g_catalog, c.id, name.c_str());
        if (written != nullptr) add_written(*written, c.id);
    }
    return all;
}

// --- Committing -----------------------------------------------------------------------------

// Puts the "-$" copies of one write into place, the primary's first. False when the primary's
// rename failed (nothing of this file changed); a secondary that fails loses its copy and its
// file, which the next consistency check restores from the primary. The containers that took the
// new content are added to written.
bool commit_write(const Pending& p, bool* complete, std::vector<std::u16string>& written) {
    Cursor store;
    MirrorSet set;
    if (!mirror_set_of(p.name, store, set)) return false;
    char store_id[3];
    read_store_id(store.id, store_id);
    std::u16string temp = temp_of(p.name);
    uint32_t order[kMirrorMax];
    uint32_t n_order = 0;
    if (set.primary >= 0) order[n_order++] = static_cast<uint32_t>(set.primary);
    for (uint32_t i = 0; i < set.count; ++i)
        if (static_cast<int>(i) != set.primary) order[n_order++] = i;
    for (uint32_t k = 0; k < n_order; ++k) {
        uint32_t i = order[k];
        ContainerWatch watch;
        watch.watch(set.ids[i], p.name.c_str());
        if (ContainerHandler::rename_container_file(&g_catalog, set.ids[i], temp.c_str(),
                                                    p.name.c_str()) == 0) {
            note_in_place(p, set.ids[i], written);
            continue;
        }
        uint32_t error = last_error;
        // A rename made whose folder could not be synced is in place: the record, which then
        // stays for recovery, keeps it through a power loss.
        if (!same_digest(set.ids[i], temp, p) && same_digest(set.ids[i], p.name, p)) {
            *complete = false;
            note_in_place(p, set.ids[i], written);
            continue;
        }
        ContainerHandler::note_deleted(&g_catalog, set.ids[i], p.name.c_str());
        count_write_error(set.ids[i], store_id, set.positions[i], p.name.c_str());
        if (k == 0) {
            last_error = error;
            container_failed(&set, set.ids[i]);
            return false;
        }
        // A copy left behind would be read back as current one day; without it the next
        // consistency check restores the new content from the primary.
        if (ContainerHandler::delete_container_file(&g_catalog, set.ids[i], temp.c_str()) != 0 ||
            ContainerHandler::delete_container_file(&g_catalog, set.ids[i], p.name.c_str()) != 0)
            *complete = false;
    }
    return true;
}

// The change is decided and on the disk: the containers it wrote remember it, and the ledger and
// their version notes take it (store_versions.h).
void note_committed(const std::vector<Pending>& entries,
                    const std::vector<std::u16string>& written) {
    const uint64_t generation = generation_now();
    each_container_folder([&](xml::cursor_id c, const char16_t* folder) {
        if (std::find(written.begin(), written.end(), folder) != written.end())
            ContainerHandler::container_of(&g_catalog, c).written = generation;
    });
    versions_committed(entries, written, generation);
}

void abandon_pending() {
    for (const Pending& p : g_pending)
        if (p.op == 'W') drop_copies(p.name);
    g_pending.clear();
}

int commit_pending() {
    std::vector<Pending> entries;
    entries.swap(g_pending);
    if (entries.empty()) return 0;
    // A drive that goes away from here on is named afresh (see ERR_CHANGE_UNSETTLED).
    ContainerHandler::forget_gone();
    // A change is decided only while every container it reaches, and the one that keeps its
    // record, is still the store's: otherwise it is taken back, nothing decided anywhere.
    bool gone = check_change_containers(nullptr) != 0;
    for (size_t i = 0; i < entries.size() && !gone; ++i) {
        Cursor store;
        MirrorSet set;
        gone = mirror_set_of(entries[i].name, store, set) && check_change_containers(&set) != 0;
    }
    if (gone) {
        KeepLastError keep;
        g_pending.swap(entries);
        abandon_pending();
        return 1;
    }
    Cursor keeper;
    std::string text = change_record_text(entries);
    if (!open_record_container(keeper) ||
        ContainerHandler::write_change_record(&g_catalog, keeper.id, text.c_str()) != 0) {
        uint32_t error = last_error;
        trace_error(kModule, "Change record not written (error code=%u)", error);
        g_pending.swap(entries);
        abandon_pending();
        // A record that reached the disk all the same must not be rolled forward: its copies
        // are gone, and so would be the files it deletes. One that cannot be taken back (its
        // drive went away) leaves the change undecided unless nothing of it was written (the
        // folder was refused before).
        if (keeper.id != xml::kNoCursor &&
            ContainerHandler::delete_change_record(&g_catalog, keeper.id) != 0) {
            g_record_left = true;
            if (error != ERR_CONTAINER_GONE) return fail(ERR_CHANGE_UNSETTLED);
        }
        last_error = error != 0 ? error : ERR_WRITE;
        return container_failed(nullptr, keeper.id);
    }
    bool complete = true;
    bool changed = false;
    std::vector<std::u16string> written;
    for (const Pending& p : entries) {
        if (p.op != 'W') continue;
        if (commit_write(p, &complete, written)) {
            changed = true;
            book_file_change(p.name.c_str(), p.delta);
            continue;
        }
        if (!changed) {
            // Nothing was put in place yet: the change as a whole is taken back. A record that
            // cannot be taken back (its drive went away) decides it when the drive is back, with
            // the copies it names: what became of the change is not known until then.
            const uint32_t error = last_error;
            g_pending.swap(entries);
            abandon_pending();
            if (ContainerHandler::delete_change_record(&g_catalog, keeper.id) != 0) {
                g_record_left = true;
                return fail(ERR_CHANGE_UNSETTLED);
            }
            return fail(error);
        }
        complete = false;  // the record finishes it
    }
    for (const Pending& p : entries) {
        if (p.op != 'D') continue;
        if (!delete_everywhere(p.name, false, &written)) complete = false;
        book_file_change(p.name.c_str(), p.delta);
    }
    KeepLastError keep;
    note_committed(entries, written);
    // Every file the record names is in place and durably so (each rename synced its folder):
    // the record's end need not survive a power cut. Should it come back, the start rolls it
    // forward once more, which finds every file as the record wants it and changes nothing; and
    // the next change's record, renamed into this folder and synced there, makes the deletion
    // durable before anything the old record names can change again.
    if (!complete || ContainerHandler::delete_change_record(&g_catalog, keeper.id, false) != 0)
        g_record_left = true;
    return 0;
}

}  // namespace

namespace store_internal {

// --- The record -------------------------------------------------------------------------------

std::string change_record_text(const std::vector<ChangeEntry>& entries) {
    std::string text = kRecordHead;
    for (const ChangeEntry& p : entries) {
        text += p.op == 'W' && p.crypt_sum ? 'C' : p.op;
        text += ' ';
        if (p.op == 'W') {
            char hex[2 * kSha1DigestSize + 1];
            for (size_t i = 0; i < kSha1DigestSize; ++i)
                snprintf(hex + 2 * i, 3, "%02x", p.digest[i]);
            text += hex;
        } else {
            text += '-';
        }
        text += ' ';
        text += wstring_to_utf8(p.name.c_str());
        text += '\n';
    }
    return text;
}

bool parse_change_record(const char* text, std::vector<ChangeEntry>& out) {
    out.clear();
    size_t head = strlen(kRecordHead);
    if (strncmp(text, kRecordHead, head) != 0) return false;
    for (const char* line = text + head; *line != 0;) {
        const char* end = strchr(line, '\n');
        if (end == nullptr) return false;  // a record is written whole, every line ended
        std::string l(line, end);
        line = end + 1;
        ChangeEntry p{};
        if (l.size() < 5 || (l[0] != 'W' && l[0] != 'C' && l[0] != 'D') || l[1] != ' ')
            return false;
        p.op = l[0] == 'D' ? 'D' : 'W';
        p.crypt_sum = l[0] == 'C';
        size_t name_at;
        if (p.op == 'W') {
            if (l.size() < 2 + 2 * kSha1DigestSize + 2 || l[2 + 2 * kSha1DigestSize] != ' ')
                return false;
            for (size_t i = 0; i < kSha1DigestSize; ++i) {
                int hi = hex_value(l[2 + 2 * i]), lo = hex_value(l[3 + 2 * i]);
                if (hi < 0 || lo < 0) return false;
                p.digest[i] = static_cast<uint8_t>(hi * 16 + lo);
            }
            name_at = 3 + 2 * kSha1DigestSize;
        } else {
            if (l[2] != '-' || l[3] != ' ') return false;
            name_at = 4;
        }
        std::string name = l.substr(name_at);
        if (!utf8_is_valid(name.data(), name.size())) return false;
        p.name = string_to_wide(name.c_str());
        if (!store_file_name_is_valid(p.name.c_str())) return false;
        out.push_back(std::move(p));
    }
    return true;
}

bool change_open() {
    return g_depth > 0;
}

void change_write(const char16_t* store_name, const uint8_t digest[kSha1DigestSize], int64_t delta,
                  bool crypt_sum, const std::string& head_sum, uint64_t generation) {
    for (Pending& p : g_pending) {
        if (p.op == 'W' && p.name == store_name) {
            // Written again: the new copies replaced the earlier ones, and the delta is measured
            // against the same stored file.
            memcpy(p.digest, digest, kSha1DigestSize);
            p.delta = delta;
            p.crypt_sum = crypt_sum;
            p.head_sum = head_sum;
            p.generation = generation;
            return;
        }
    }
    Pending p{'W', store_name, {}, delta, crypt_sum, head_sum, generation};
    memcpy(p.digest, digest, kSha1DigestSize);
    g_pending.push_back(std::move(p));
}

int64_t pending_growth(const char* store_id, const char16_t* except) {
    int64_t sum = 0;
    for (const Pending& p : g_pending) {
        char id[3];
        if (p.name != except && store_id_of(p.name.c_str(), id) && strcmp(id, store_id) == 0)
            sum += p.delta;
    }
    return sum;
}

void change_delete(const char16_t* store_name, int64_t delta) {
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
        if (it->name != store_name) continue;
        if (it->op == 'W') drop_copies(it->name);
        g_pending.erase(it);
        break;
    }
    g_pending.push_back(Pending{'D', store_name, {}, delta, false, {}, 0});
}

}  // namespace store_internal

namespace StoreHandler {

int recover_changes(bool* catalog_changed) {
    if (catalog_changed != nullptr) *catalog_changed = false;
    if (!g_catalog.is_open(0)) return fail(ERR_NO_INIT);
    KeepLastError keep;
    Cursor keeper;
    char* text = nullptr;
    if (!open_record_container(keeper) ||
        ContainerHandler::read_change_record(&g_catalog, keeper.id, &text) != 0) {
        g_record_left = false;
        return 0;
    }
    std::vector<Pending> entries;
    if (!parse_change_record(text, entries)) {
        trace_error(kModule, "Change record not readable; passed over");
        entries.clear();
    }
    free(text);
    // The change goes forward or back as a whole: forward when a verified copy of the new
    // content of every file it writes is found somewhere, else back. A file decided on its own
    // could be taken back while another file of the change, one that names it, goes forward.
    std::vector<NewContent> found;
    bool forward = true;
    for (const Pending& p : entries) {
        if (p.op != 'W') continue;
        found.push_back(find_new_content(p));
        if (!found.back().found) {
            trace_error(kModule, "Change rolled back, its new content is in no container (%s)",
                        wstring_to_utf8(p.name.c_str()));
            forward = false;
            break;
        }
    }
    size_t next = 0;
    for (const Pending& p : entries) {
        if (p.op != 'W') continue;
        if (forward)
            roll_forward(p, found[next++]);
        else
            drop_copies(p.name);
        if (catalog_changed != nullptr && p.name == u"store-catalog-00.dat")
            *catalog_changed = true;
    }
    for (const Pending& p : entries) {
        // A delete goes from every container of the store, with any copy of the file; not for
        // a change taken back, whose catalog still lists the file.
        if (p.op == 'D' && forward) delete_everywhere(p.name, true);
    }
    g_record_left = ContainerHandler::delete_change_record(&g_catalog, keeper.id) != 0;
    return 0;
}

Change::Change() {
    if (g_depth++ != 0) return;
    // Every container the change reaches is looked at whole once more before it writes there.
    ContainerHandler::begin_change();
    if (g_record_left) recover_changes();
    // The room the last change let go for a delete is kept again where it can be.
    renew_reserves();
}

Change::~Change() {
    if (done_) return;
    if (--g_depth == 0) {
        KeepLastError keep;
        abandon_pending();
        ContainerHandler::end_change();
    }
}

bool Change::is_open() {
    return g_depth > 0;
}

int Change::commit() {
    if (done_) return 0;
    done_ = true;
    if (--g_depth != 0) return 0;
    const int rc = commit_pending();
    ContainerHandler::end_change();
    return rc;
}

}  // namespace StoreHandler
