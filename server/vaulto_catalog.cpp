#include "server/vaulto_catalog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/background_task.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/trace_log.h"
#include "foundation/work_behind.h"
#include "server/authent_rights.h"
#include "server/catalog_caches.h"
#include "server/command_table.h"
#include "server/document_files.h"
#include "server/message.h"
#include "server/store_handler.h"
#include "server/store_module.h"
#include "server/stored_form.h"

namespace SM = StoreModule;

namespace {

const char* const kModule = "StoreModule";

SM::KeyFileWriter g_key_file_writer = nullptr;

// The id of the vault whose vaulto element the cursor is rooted at; "" when it has none. The
// caller's cursor keeps what it remembers.
std::string vaulto_id_at(xml* vaultos, xml::cursor_id vaulto) {
    KeepLastError keep;  // a vault without an id only has no text to patch
    xml::cursor_id c = xml::kNoCursor;
    if (vaultos->duplicate_cursor(&c, vaulto) != 0) return "";
    CursorGuard guard(vaultos, c);
    const char* id = nullptr;
    if (vaultos->get_text_ptr(c, "vaulto/vaulto_catalog/vaulto_id", &id) != 0 || id == nullptr)
        return "";
    return id;
}

// The vault's catalog text made anew into its kept text, which is then known as the catalog's
// text at the stamp given (Vaultos' stamp now, taken by the thread that owns it). alone: made as
// store_text_make makes it alone. The maker's result.
int make_kept_text(xml* vaultos, xml::cursor_id catalog, SM::CatalogCaches& caches, uint64_t stamp,
                   bool alone = false) {
    caches.forget_text();
    const int made = store_text_make(vaultos, catalog, &caches.text, &caches.entries, alone);
    if (made != 0) {
        caches.forget_text();
        return made;
    }
    caches.text_stamp = stamp;
    return 0;
}

// True when the kept text is the catalog as it stood before the change the patch describes, with
// its entries where the patch needs them.
bool can_patch(const SM::CatalogCaches& caches, const SM::TextPatch& patch) {
    const size_t n = caches.entries.starts.size();
    return SM::CatalogCaches::current(caches.text_stamp, patch.stamp_before) && n != 0 &&
           (patch.added ? patch.index <= n : patch.index < n);
}

// Puts the entry at the cursor (rooted at it) into the kept text in place of its old lines (for
// a new entry: before the lines of the entry that followed it, or after the last one), and moves
// the spans of the entries after it. Only the kept text, its spans and the entry's nodes are
// touched, so a helper may run it. False, with nothing changed, when the entry's text cannot be
// made or the kept block has no room for the longer text: the text is then made anew.
bool patch_kept_text(const xml* vaultos, xml::cursor_id entry, const SM::TextPatch& patch,
                     SM::CatalogCaches& caches, uint64_t stamp) {
    std::vector<size_t>& starts = caches.entries.starts;
    std::vector<size_t>& ends = caches.entries.ends;
    const size_t n = starts.size();
    const size_t from =
        patch.added ? (patch.index < n ? starts[patch.index] : ends[n - 1]) : starts[patch.index];
    const size_t to = patch.added ? from : ends[patch.index];
    XmlPlainText& text = caches.text.text;
    if (to > text.length) return false;
    char* lines = nullptr;
    size_t length = 0;
    if (vaultos->element_text(entry, 2, &lines, &length) != 0) return false;
    const size_t new_length = text.length - (to - from) + length;
    if (new_length + 1 > caches.text.capacity) {
        free_wiped(lines, length);
        return false;
    }
    // The rest of the text and its terminator move to where the entry's new lines end.
    memmove(text.data + from + length, text.data + to, text.length - to + 1);
    memcpy(text.data + from, lines, length);
    free_wiped(lines, length);
    text.length = new_length;
    size_t moved_from = patch.index + 1;  // the first entry whose lines moved
    if (patch.added) {
        starts.insert(starts.begin() + patch.index, from);
        ends.insert(ends.begin() + patch.index, from + length);
    } else {
        ends[patch.index] = from + length;
    }
    // Modulo 2^64: moves the spans back when the text grew shorter.
    const size_t shift = length - (to - from);
    for (size_t k = moved_from; k < starts.size(); ++k) {
        starts[k] += shift;
        ends[k] += shift;
    }
    caches.text_stamp = stamp;
    return true;
}

// The long id of an entry: its path, "/" and its id ("/" and the id at the top level).
std::string long_pack_id(const char* path, const char* pack_id) {
    if (strcmp(path, "/") == 0) return std::string("/") + pack_id;
    return std::string(path) + "/" + pack_id;
}

// True when the change the patch describes leaves the vault's entries in the stored order with
// no pass over them: they stood in that order at the stamp before the change, which added one
// entry alone, and that entry still carries the long id insert_entry placed it by.
bool placed_in_order(xml* vaultos, const SM::CatalogCaches& caches, const SM::TextPatch& patch) {
    if (!patch.added || patch.placed.empty() || patch.entry == xml::kNoCursor ||
        !SM::CatalogCaches::current(caches.in_order_stamp, patch.stamp_before))
        return false;
    KeepLastError keep;  // a field missing reads as "", as the walk reads it
    const char* path = nullptr;
    const char* id = nullptr;
    (void)vaultos->get_text_ptr(patch.entry, "pack/path", &path);
    (void)vaultos->get_text_ptr(patch.entry, "pack/pack_id", &id);
    return long_pack_id(path != nullptr ? path : "", id != nullptr ? id : "") == patch.placed;
}

// The full path of a folder: its path, a "/" unless the path ends in one, and its id.
std::string folder_path(const char* path, const char* pack_id) {
    std::string full = *path != 0 ? path : "/";
    if (full.back() != '/') full += '/';
    return full + pack_id;
}

// A long id as the texts it is made of (long_pack_id), compared without being built: the
// catalog's order is checked and searched entry by entry on every change.
struct LongId {
    const char* part[3];
    int parts;
};

// The entry list and the two fields a long id is made of, in the order scan_list hands them.
const char* const kEntryList = "vaulto/vaulto_catalog/pack";
const char* const kLongIdFields[] = {"path", "pack_id"};

// The long id of an entry from its path and id texts as scan_list hands them (kLongIdFields);
// the texts stay the document's. A missing field (null) reads as "".
LongId long_id_at(const char* const* texts) {
    const char* path = texts[0] != nullptr ? texts[0] : "";
    const char* id = texts[1] != nullptr ? texts[1] : "";
    if (strcmp(path, "/") == 0) return {{"/", id, ""}, 2};
    return {{path, "/", id}, 3};
}

// The order of a stored catalog: the long ids as long_pack_id spells them, compared byte by byte
// with ASCII letters folded, as the catalog's sort compares them.
int compare_nocase(const LongId& a, const LongId& b) {
    int pa = 0, pb = 0;
    const char* x = a.part[0];
    const char* y = b.part[0];
    for (;;) {
        while (*x == 0 && pa + 1 < a.parts) x = a.part[++pa];
        while (*y == 0 && pb + 1 < b.parts) y = b.part[++pb];
        int cx = static_cast<unsigned char>(*x), cy = static_cast<unsigned char>(*y);
        if (cx >= 'A' && cx <= 'Z') cx += 32;
        if (cy >= 'A' && cy <= 'Z') cy += 32;
        if (cx != cy || cx == 0) return cx - cy;
        ++x;
        ++y;
    }
}

// True when the walk's entries stand in the stored order. Reads the entries' nodes and nothing
// else (no cursor, no last_error), so it may run on a helper thread.
bool walk_in_order(const xml::ListWalk& walk) {
    LongId previous = {};
    const char* previous_path = nullptr;
    bool first = true;
    // Stops on the first entry that sorts before the one above it.
    return !walk.run([&](const char* const* texts) {
        LongId current = long_id_at(texts);
        if (!first) {
            // Neighbours mostly share a folder: equal paths spell their long ids alike up to the
            // ids, which then decide alone.
            const bool same_path = previous_path != nullptr && texts[0] != nullptr &&
                                   strcmp(previous_path, texts[0]) == 0;
            const int order = same_path
                                  ? compare_nocase({{previous.part[previous.parts - 1], "", ""}, 1},
                                                   {{current.part[current.parts - 1], "", ""}, 1})
                                  : compare_nocase(previous, current);
            if (order > 0) return true;
        }
        previous = current;
        previous_path = texts[0];
        first = false;
        return false;
    });
}

// The walk over the vault's entries, prepared on the calling thread. False when there is nothing
// to walk; *in_order then tells whether the entries count as in order all the same: no list (or
// an empty one) is, a walk refused is not known to be.
bool prepare_entry_walk(xml* doc, xml::cursor_id vaulto, xml::ListWalk* walk, bool* in_order) {
    if (doc->prepare_list_walk(vaulto, kEntryList, kLongIdFields, 2, walk) == 0) return true;
    *in_order = last_error != ERR_BAD_PARAMETER;
    return false;
}

// True when the vault's entries already stand in the stored order: one pass, nothing written.
// Run before every store, so the pass reads each entry's two fields without resolving a path.
bool entries_in_order(xml* doc, xml::cursor_id vaulto) {
    xml::ListWalk walk;
    bool in_order = false;
    return prepare_entry_walk(doc, vaulto, &walk, &in_order) ? walk_in_order(walk) : in_order;
}

// entries_in_order on a helper thread while the caller goes on reading the catalog (it makes the
// catalog's text): the walk is prepared on the calling thread at start(), and nothing may change
// the catalog until in_order() or the destructor has waited for the helper.
class OrderCheckBehind {
public:
    // known: the entries are known to stand in order; nothing is walked.
    void start(xml* doc, xml::cursor_id vaulto, bool known = false) {
        if (known) {
            in_order_ = true;
            return;
        }
        if (!prepare_entry_walk(doc, vaulto, &walk_, &in_order_)) return;
        work_.start([this] { in_order_ = walk_in_order(walk_); });
    }
    bool in_order() {
        work_.wait();
        return in_order_;
    }

private:
    xml::ListWalk walk_;
    bool in_order_ = false;
    WorkBehind work_;  // the last member: gone (joined) before what its work uses
};

// Puts the vault's entries in the stored order, by the long id, so that every folder comes before
// what it holds. The sort key is added to every entry and removed again. 1 (nothing stored may
// follow) when the catalog cannot be put in order.
int sort_entries(xml* vaultos, xml::cursor_id vaulto) {
    const char* list = kEntryList;
    if (vaultos->first(vaulto, list) != 0) return 0;
    bool sorted = true;
    do {
        char path[SM::kPackPathSize], pack_id[SM::kPackIdSize];
        // A field the entry lacks reads as "".
        (void)vaultos->get_text(vaulto, "vaulto/vaulto_catalog/pack/path", path, sizeof(path));
        (void)vaultos->get_text(vaulto, "vaulto/vaulto_catalog/pack/pack_id", pack_id,
                                sizeof(pack_id));
        if (vaultos->set_text(vaulto, "vaulto/vaulto_catalog/pack/long_pack_id",
                              long_pack_id(path, pack_id).c_str()) != 0) {
            sorted = false;
            break;
        }
    } while (vaultos->next(vaulto, list) == 0);
    sorted = sorted && vaultos->sort(vaulto, list, "long_pack_id", XML_SORT_ASCENDING) == 0;
    if (vaultos->first(vaulto, list) == 0) {
        KeepLastError keep;
        do {
            // An entry the sort key never reached has none to remove.
            (void)vaultos->remove(vaulto, "vaulto/vaulto_catalog/pack/long_pack_id");
        } while (vaultos->next(vaulto, list) == 0);
    }
    return sorted ? 0 : 1;
}

// Every entry's own verdict for the user, in catalog order, and the full paths of the folders
// the user may not read. The cursor is rooted at a vaulto_catalog element.
void read_verdicts(xml* catalog, xml::cursor_id c, const char* vaulto_id, const char* user_id,
                   xml* rights_cache, std::vector<bool>* readable,
                   std::unordered_set<std::string>* hidden) {
    const char* list = "vaulto_catalog/pack";
    if (catalog->first(c, list) != 0) return;
    do {
        char pack_id[SM::kPackIdSize], path[SM::kPackPathSize], type[24];
        // A field the entry lacks reads as "" (a path of "" is the root).
        (void)catalog->get_text(c, "vaulto_catalog/pack/pack_id", pack_id, sizeof(pack_id));
        (void)catalog->get_text(c, "vaulto_catalog/pack/path", path, sizeof(path));
        (void)catalog->get_text(c, "vaulto_catalog/pack/pack_type", type, sizeof(type));
        bool read =
            AuthentModule::check_pack_right(vaulto_id, user_id, pack_id, path, 'r', rights_cache);
        if (!read && strcmp(type, "folder") == 0) hidden->insert(folder_path(path, pack_id));
        readable->push_back(read);
    } while (catalog->next(c, list) == 0);
}

// True when the user may read the vault's root: under rights that name no entry, every entry's
// verdict.
bool reads_root(const char* vaulto_id, const char* user_id) {
    xml rights_cache("UserRights", 0);
    return AuthentModule::check_pack_right(vaulto_id, user_id, "", "/", 'r', &rights_cache);
}

// True when the user may read every entry of the catalog the cursor is rooted at (a
// vaulto_catalog element): the user's copy is then the catalog as it is.
bool reads_everything(xml* catalog, xml::cursor_id c, const char* vaulto_id, const char* user_id) {
    // Rights that name no entry give every entry the same verdict: one check answers for all.
    if (!AuthentModule::names_pack_rights(vaulto_id, user_id)) {
        xml::cursor_id scan = xml::kNoCursor;
        if (catalog->duplicate_cursor(&scan, c) != 0) return false;
        CursorGuard guard(catalog, scan);
        return catalog->first(scan, "vaulto_catalog/pack") != 0 || reads_root(vaulto_id, user_id);
    }
    xml rights_cache("UserRights", 0);
    std::vector<bool> readable;
    std::unordered_set<std::string> hidden;
    read_verdicts(catalog, c, vaulto_id, user_id, &rights_cache, &readable, &hidden);
    return std::find(readable.begin(), readable.end(), false) == readable.end();
}

// True when the path is one of the folders or lies below one of them.
bool below_any(const std::string& path, const std::unordered_set<std::string>& folders) {
    if (folders.empty()) return false;
    if (folders.count(path) != 0) return true;
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (folders.count(path.substr(0, at)) != 0) return true;
    return false;
}

}  // namespace

bool SM::is_system_vaulto(const char* vaulto_id) {
    return vaulto_id != nullptr &&
           (strcmp(vaulto_id, "operator") == 0 || strcmp(vaulto_id, "support") == 0 ||
            strcmp(vaulto_id, "manager") == 0);
}

bool SM::reads_every_entry(const char* vaulto_id, const char* user_id) {
    return !AuthentModule::names_pack_rights(vaulto_id, user_id) && reads_root(vaulto_id, user_id);
}

bool SM::find_vaulto(const char* vaulto_id, xml::cursor_id* out) {
    *out = xml::kNoCursor;
    xml* vaultos = SM::vaultos();
    if (vaulto_id == nullptr || *vaulto_id == 0 || !vaultos->is_open(0)) return false;
    xml::cursor_id scan = xml::kNoCursor;
    if (vaultos->duplicate_cursor(&scan, 0) != 0) return false;
    CursorGuard guard(vaultos, scan);
    if (vaultos->find(scan, "Vaultos/vaulto", "vaulto_catalog/vaulto_id", vaulto_id) != 0)
        return false;
    return vaultos->open_cursor(out, scan, "Vaultos/vaulto") == 0;
}

int SM::lookup_vaulto(xml* response, xml::cursor_id ret, const char* vaulto_id,
                      xml::cursor_id* out) {
    if (find_vaulto(vaulto_id, out)) return 0;
    trace_error(kModule, "Vaulto not in Vaultos table (%s)", vaulto_id);
    return refuse_request(response, ret, ERR_INTERNAL);
}

bool SM::catalog_in_stored_order(xml::cursor_id vaulto) {
    xml* vaultos = SM::vaultos();
    if (!entries_in_order(vaultos, vaulto)) return false;
    // A change that adds one entry where insert_entry places it keeps them so, unwalked.
    catalog_caches(vaulto_id_at(vaultos, vaulto)).in_order_stamp = vaultos->change_stamp();
    return true;
}

struct SM::CatalogTextBehind::State {
    xml::cursor_id vaulto = xml::kNoCursor;   // the vault whose text is made; none started
    xml::cursor_id catalog = xml::kNoCursor;  // its catalog, open while the text is made
    xml::cursor_id entry = xml::kNoCursor;    // the entry patched in, open while it is
    int made = 1;
    OrderCheckBehind check;
    WorkBehind work;  // after what its work uses: gone (joined) before it
};

SM::CatalogTextBehind::CatalogTextBehind() : state_(std::make_unique<State>()) {}

SM::CatalogTextBehind::~CatalogTextBehind() {
    wait();
}

void SM::CatalogTextBehind::start(xml::cursor_id vaulto, const TextPatch* patch) {
    wait();
    State& s = *state_;
    s.vaulto = xml::kNoCursor;
    xml* vaultos = SM::vaultos();
    // The cursors are opened here, on the thread that owns the document; the helpers only read.
    if (vaultos->open_cursor(&s.catalog, vaulto, "vaulto/vaulto_catalog") != 0) return;
    s.vaulto = vaulto;
    s.made = 1;
    CatalogCaches& caches = catalog_caches(vaulto_id_at(vaultos, vaulto));
    const uint64_t stamp = vaultos->change_stamp();
    // What the kept text is of changes on the helpers only, which have ended (wait()).
    TextPatch lines;
    if (patch != nullptr && can_patch(caches, *patch)) {
        KeepLastError keep;  // no cursor to be had is only a text made anew
        if (vaultos->duplicate_cursor(&s.entry, patch->entry) != 0)
            s.entry = xml::kNoCursor;
        else
            lines = *patch;
    }
    s.check.start(vaultos, vaulto, patch != nullptr && placed_in_order(vaultos, caches, *patch));
    s.work.start([&s, &caches, vaultos, lines, stamp] {
        caches.warming.wait();
        if (s.entry != xml::kNoCursor && patch_kept_text(vaultos, s.entry, lines, caches, stamp)) {
            s.made = 0;
            return;
        }
        s.made = make_kept_text(vaultos, s.catalog, caches, stamp);
    });
}

void SM::CatalogTextBehind::wait() {
    State& s = *state_;
    s.work.wait();
    (void)s.check.in_order();
    if (s.catalog != xml::kNoCursor) SM::vaultos()->close_cursor(s.catalog);
    s.catalog = xml::kNoCursor;
    if (s.entry != xml::kNoCursor) SM::vaultos()->close_cursor(s.entry);
    s.entry = xml::kNoCursor;
}

bool SM::CatalogTextBehind::take(xml::cursor_id vaulto, int* made, bool* in_order) {
    wait();
    State& s = *state_;
    if (s.vaulto == xml::kNoCursor || s.vaulto != vaulto) return false;
    s.vaulto = xml::kNoCursor;  // taken once
    *made = s.made;
    *in_order = s.check.in_order();
    return true;
}

struct SM::CatalogSave::State {
    ~State() {
        if (catalog != xml::kNoCursor) SM::vaultos()->close_cursor(catalog);
    }
    xml::cursor_id vaulto = xml::kNoCursor;
    xml::cursor_id catalog = xml::kNoCursor;
    std::string vaulto_id, user_id;
    SM::CatalogCaches* caches = nullptr;  // the vault's, whose kept text is saved
    bool whole = false;  // the user may read every entry: the copy is the text itself
    // Both read the kept text on helpers until they are handed over or go.
    TextCopyBehind copy;
    bool copying = false;
    std::u16string name;  // the catalog's store file
    StoredForm form;
};

SM::CatalogSave::CatalogSave() = default;

SM::CatalogSave::~CatalogSave() = default;

int SM::CatalogSave::begin(xml::cursor_id vaulto, const char* vaulto_id, const char* user_id,
                           CatalogTextBehind* behind) {
    state_.reset();
    auto state = std::make_unique<State>();
    State& s = *state;
    xml* vaultos = SM::vaultos();
    if (vaultos->open_cursor(&s.catalog, vaulto, "vaulto/vaulto_catalog") != 0)
        return fail(ERR_WRITE);
    s.vaulto = vaulto;
    s.vaulto_id = vaulto_id != nullptr ? vaulto_id : "";
    s.user_id = user_id != nullptr ? user_id : "";
    CatalogCaches& caches = catalog_caches(vaulto_id_at(vaultos, vaulto));
    s.caches = &caches;
    // The text is made once: the stored form goes from memory straight into the store, and a
    // user who may read every entry gets the very same text as the copy. It is stored sorted by
    // the long id, so that every folder comes before what it holds; the changes that keep the
    // order put their entries in place, so the check runs beside the making of the text, and
    // only after a move is the list sorted and the text made again.
    bool in_order = false;
    int made = 0;
    if (behind == nullptr || !behind->take(vaulto, &made, &in_order)) {
        OrderCheckBehind check;
        check.start(vaultos, vaulto);
        caches.warming.wait();
        made = make_kept_text(vaultos, s.catalog, caches, vaultos->change_stamp());
        in_order = check.in_order();
    }
    if (made != 0) return fail(ERR_WRITE);
    if (!in_order) {
        // A catalog that cannot be put in order is not stored: a folder must come before what
        // it holds.
        if (sort_entries(vaultos, vaulto) != 0) return 1;
        if (make_kept_text(vaultos, s.catalog, caches, vaultos->change_stamp()) != 0)
            return fail(ERR_WRITE);
    }
    caches.in_order_stamp = vaultos->change_stamp();
    const XmlPlainText& text = caches.text.text;
    s.whole = reads_everything(vaultos, s.catalog, vaulto_id, user_id);
    s.name = string_to_wide(s.vaulto_id.c_str());
    s.name += u"-00.vto";
    if (s.form.begin(text, s.name.c_str(), XML_SAVE_COMPRESSED_ENCRYPTED) != 0) return 1;
    state_ = std::move(state);
    return 0;
}

int SM::CatalogSave::finish(char16_t* out, size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (!state_) return fail(ERR_BAD_PARAMETER);
    // Every way out lets go of the copy (a copy not handed over is deleted) and the cursor.
    const std::unique_ptr<State> state = std::move(state_);
    State& s = *state;
    // The copy is encrypted into its temporary file on a helper while the stored form is written
    // here; it is handed over only once the save has succeeded. A copy that could not be made
    // leaves the answer without one.
    if (s.whole) {
        KeepLastError keep;
        s.copying = s.copy.start(s.caches->text.text, XML_SAVE_ENCRYPTED) == 0;
    }
    if (StoreHandler::put_store_form(s.form, s.name.c_str()) != 0) return 1;
    KeepLastError keep;
    if (!s.whole) {
        write_user_catalog(s.vaulto, s.vaulto_id.c_str(), s.user_id.c_str(), out, capacity);
    } else if (s.copying) {
        (void)s.copy.save_temp(out, capacity);
    }
    return 0;
}

void SM::CatalogSave::abandon() {
    state_.reset();
}

int SM::save_vaulto_catalog(xml::cursor_id vaulto, const char* vaulto_id, const char* user_id,
                            char16_t* out, size_t capacity, CatalogTextBehind* behind) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    CatalogSave save;
    if (save.begin(vaulto, vaulto_id, user_id, behind) != 0) return 1;
    return save.finish(out, capacity);
}

void SM::warm_catalog_saves(const char* vaulto_id, size_t length, bool text_behind, size_t coming) {
    CatalogCaches& caches = catalog_caches(vaulto_id != nullptr ? vaulto_id : "");
    caches.warming.wait();
    caches.forget_text();  // a new block holds no text
    if (!text_behind)
        caches.warming.start(
            [&caches, length] { (void)xml_kept_text_reserve(&caches.text, length); });
    warm_text_saves(length, coming);
}

int SM::write_user_catalog(xml::cursor_id vaulto, const char* vaulto_id, const char* user_id,
                           char16_t* out, size_t capacity, const char* as_stored,
                           size_t as_stored_length, TextCopyBehind* early) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    xml* vaultos = SM::vaultos();
    {
        // A user who may read every entry gets the catalog as it is: no copy to filter.
        xml::cursor_id catalog = xml::kNoCursor;
        if (vaultos->open_cursor(&catalog, vaulto, "vaulto/vaulto_catalog") != 0) return 1;
        CursorGuard guard(vaultos, catalog);
        if (reads_everything(vaultos, catalog, vaulto_id, user_id)) {
            // The catalog is the parse of the stored text: that text is a copy of it as good as
            // one made anew, and is encrypted into the copy at once. The text that the session's
            // first change patches, as the later ones do, is made from the catalog behind, while
            // the client takes its copy: it only reads the document, through a cursor of its own,
            // and whatever touches the document or the caches next joins it first. It is made
            // alone, in the kept text's own memory: the client decrypts its copy into the kept
            // block, which the answer waits to have back from its warm-up, and a second block
            // for the text meanwhile would raise the login's peak by the catalog's size. That
            // memory is readied here too, not beside the parse (warm_catalog_saves): on a machine
            // slow to give fresh pages, every page taken before the answer delays it.
            CatalogCaches& caches = catalog_caches(vaulto_id_at(vaultos, vaulto));
            xml::cursor_id reading = xml::kNoCursor;
            if (as_stored != nullptr && as_stored_length != 0 &&
                vaultos->duplicate_cursor(&reading, catalog) == 0) {
                const uint64_t stamp = vaultos->change_stamp();
                read_vaultos_behind(reading, [vaultos, reading, &caches, stamp, as_stored_length] {
                    caches.warming.wait();
                    (void)xml_kept_text_reserve(&caches.text, as_stored_length);
                    (void)make_kept_text(vaultos, reading, caches, stamp, true);
                });
                const int copied =
                    early != nullptr && early->started() && early->save_temp(out, capacity) == 0
                        ? 0
                        : encrypted_text_save_temp(as_stored, as_stored_length, out, capacity);
                wait_text_saves_warm();
                return copied;
            }
            // Made in the memory kept between saves, as the change's copy is.
            caches.warming.wait();
            if (make_kept_text(vaultos, catalog, caches, vaultos->change_stamp()) != 0) return 1;
            const XmlPlainText& text = caches.text.text;
            return encrypted_text_save_temp(text.data, text.length, out, capacity);
        }
    }
    xml copy("FilteredVaultoCatalog", kCatalogBlockHint);
    if (copy.create(nullptr, "vaulto_catalog") != 0 ||
        copy.copy_from(0, "vaulto_catalog", vaultos, vaulto, "vaulto/vaulto_catalog") != 0)
        return 1;
    if (filter_catalog(&copy, vaulto_id, user_id) != 0) return 1;
    return document_save_temp(&copy, 0, XML_SAVE_ENCRYPTED, out, capacity);
}

int SM::attach_user_catalog(xml* response, xml::cursor_id vaulto, const char* vaulto_id,
                            const char* user_id) {
    char16_t file[kPathCapacity];
    if (write_user_catalog(vaulto, vaulto_id, user_id, file, kPathCapacity) != 0) return 1;
    if (Message::add_attachment(response, "vaulto_catalog", file) != 0) {
        KeepLastError keep;
        (void)file_delete(file);  // best effort: the file was made for this answer only
        return 1;
    }
    return 0;
}

int SM::filter_catalog(xml* catalog, const char* vaulto_id, const char* user_id, xml* rights) {
    if (catalog == nullptr || !catalog->is_open(0)) return fail(ERR_BAD_PARAMETER);
    // Only a catalog is filtered; any other document is no copy to hand out.
    char root[32] = {};
    (void)catalog->root_name(0, root, sizeof(root));  // none reads as "" and is refused
    if (strcmp(root, "vaulto_catalog") != 0) return fail(ERR_BAD_DATA);
    xml::cursor_id c = xml::kNoCursor;
    if (catalog->duplicate_cursor(&c, 0) != 0) return 1;
    CursorGuard guard(catalog, c);
    const char* list = "vaulto_catalog/pack";
    // First every entry's own verdict, then the entries and everything below a folder the user
    // may not read: the catalog need not be sorted for that.
    xml own_cache("UserRights", 0);
    xml* rights_cache = rights != nullptr ? rights : &own_cache;
    std::vector<bool> readable;
    std::unordered_set<std::string> hidden;
    read_verdicts(catalog, c, vaulto_id, user_id, rights_cache, &readable, &hidden);
    if (readable.empty()) return 0;
    if (catalog->first(c, list) != 0) return 1;
    for (size_t i = 0; i < readable.size(); ++i) {
        char path[kPackPathSize];
        (void)catalog->get_text(c, "vaulto_catalog/pack/path", path, sizeof(path));  // none: root
        if (readable[i] && !below_any(*path != 0 ? path : "/", hidden)) {
            if (catalog->next(c, list) != 0) break;
            continue;
        }
        if (catalog->remove_and_next(c, list) != 0) break;
    }
    return 0;
}

int SM::vaulto_catalog_filter(const char16_t* path, const char* vaulto_id, const char* user_id) {
    xml catalog("FilteredVaultoCatalog", 0);
    if (document_load(&catalog, path, nullptr) != 0 ||
        filter_catalog(&catalog, vaulto_id, user_id) != 0 ||
        document_save(&catalog, 0, path, XML_SAVE_ENCRYPTED) != 0) {
        uint32_t error = last_error;
        trace_error("vaulto_catalog_filter", "Can't load vaulto catalog file %s (error code=%d)",
                    wstring_to_utf8(path), static_cast<int>(error));
        // Best effort: the file was made for this answer only.
        (void)file_delete(path);
        return fail(error);
    }
    return 0;
}

int SM::insert_entry(xml::cursor_id c, const char* path, const char* pack_id, std::string* placed) {
    xml* vaultos = SM::vaultos();
    if (placed != nullptr) placed->clear();
    std::string key = long_pack_id(path, pack_id);
    const LongId wanted = {{key.c_str(), "", ""}, 1};
    // The pass stops on the first entry that sorts after the new one.
    int result = 0;
    if (vaultos->scan_list(c, kEntryList, kLongIdFields, 2, [&](const char* const* texts) {
            return compare_nocase(wanted, long_id_at(texts)) < 0;
        }) == 0)
        result = vaultos->insert_before(c, kEntryList);
    else if (last_error == ERR_BAD_PARAMETER)
        return 1;
    else
        result = vaultos->append(c, kEntryList);
    if (result == 0 && placed != nullptr) *placed = std::move(key);
    return result;
}

bool SM::is_folder_path(const char* path, xml::cursor_id vaulto) {
    if (path == nullptr) return true;
    if (strlen(path) >= kPackPathSize) return false;
    char copy[kPackPathSize];
    string_copy(copy, sizeof(copy), path);
    char* p = copy;
    if (*p == '/') ++p;
    xml* vaultos = SM::vaultos();
    // Each folder named must stand where the path puts it: its own path is the path before it.
    // Ids that are folders but form no chain (an ancestor skipped, a folder repeated) would let
    // a request write below a folder without meeting that folder's rights.
    std::string parent = "/";
    while (*p != 0) {
        char* slash = strchr(p, '/');
        if (slash != nullptr) *slash = 0;
        if (*p == 0) break;
        xml::cursor_id scan = xml::kNoCursor;
        if (vaultos->duplicate_cursor(&scan, vaulto) != 0) return false;
        CursorGuard guard(vaultos, scan);
        char type[24] = {}, own[kPackPathSize] = {};
        if (vaultos->find(scan, "vaulto/vaulto_catalog/pack", "pack_id", p) != 0) return false;
        // A field the entry lacks reads as "": no type is no folder, no path is the root.
        (void)vaultos->get_text(scan, "vaulto/vaulto_catalog/pack/pack_type", type, sizeof(type));
        (void)vaultos->get_text(scan, "vaulto/vaulto_catalog/pack/path", own, sizeof(own));
        if (strcmp(type, "folder") != 0) return false;
        if (parent != (own[0] != 0 ? own : "/")) return false;
        parent = folder_path(parent.c_str(), p);
        if (slash == nullptr) break;
        p = slash + 1;
    }
    return true;
}

bool SM::get_pack_path(const char* vaulto_id, const char* pack_id, char* out, size_t size) {
    if (out != nullptr && size != 0) out[0] = 0;
    if (out == nullptr || size == 0 || pack_id == nullptr || *pack_id == 0) return false;
    xml::cursor_id vaulto = xml::kNoCursor;
    if (!find_vaulto(vaulto_id, &vaulto)) return false;
    xml* vaultos = SM::vaultos();
    CursorGuard guard(vaultos, vaulto);
    if (vaultos->find(vaulto, "vaulto/vaulto_catalog/pack", "pack_id", pack_id) != 0) return false;
    (void)vaultos->get_text(vaulto, "vaulto/vaulto_catalog/pack/path", out, size);  // none: root
    return true;
}

int SM::get_created_by(const char* vaulto_id, const char* pack_id, char* out, size_t size) {
    if (out == nullptr || size == 0) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (pack_id == nullptr || *pack_id == 0) return 0;
    xml::cursor_id vaulto = xml::kNoCursor;
    if (!find_vaulto(vaulto_id, &vaulto)) return 0;
    xml* vaultos = SM::vaultos();
    CursorGuard guard(vaultos, vaulto);
    // No maker recorded reads as "".
    if (vaultos->find(vaulto, "vaulto/vaulto_catalog/pack", "pack_id", pack_id) == 0)
        (void)vaultos->get_text(vaulto, "vaulto/vaulto_catalog/pack/created_by", out, size);
    return 0;
}

void SM::set_key_file_writer(KeyFileWriter writer) {
    g_key_file_writer = writer;
}

SM::KeyFileWriter SM::key_file_writer() {
    return g_key_file_writer;
}
