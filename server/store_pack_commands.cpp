// StoreModule: the commands that create, replace, fetch, copy, move, rename and delete a vault's
// packs and folders.
//
// The catalog in Vaultos, the catalog stored in the store and the pack files always tell the
// same story. A change is made in memory, the catalog is stored, and only then does the answer
// count as given; when the catalog cannot be stored the change is taken back in memory and in
// the store (a pack file just written is deleted again). Files are removed from the store only
// once the catalog without them is stored, so a failure never leaves an entry without its file.
//
// Ids and paths from a request are checked for their form before they are looked up, and the
// name of a store file is always made from the catalog entry, never from request text. A folder
// path must name a real chain of folders from the top (StoreModule::is_folder_path), so the
// rights checked along it are those of the folders the target really lies in.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/trace_log.h"
#include "server/authent_rights.h"
#include "server/catalog_caches.h"
#include "server/command_table.h"
#include "server/control_module.h"
#include "server/document_files.h"
#include "server/message.h"
#include "server/pack_header.h"
#include "server/store_handler.h"
#include "server/store_module.h"
#include "server/vaulto_catalog.h"

namespace SM = StoreModule;

namespace {

const char* const kModule = "StoreModule";
constexpr uint64_t kMiB = 1048576;
// A pack_subtype: at most 20 characters.
constexpr size_t kSubtypeSize = 21;
// A folder's own path holds at most 12 "/", so no entry lies deeper than 13 levels.
constexpr size_t kMaxFolderSlashes = 12;

const char* const kEntry = "vaulto/vaulto_catalog/pack";

// --- Request fields -----------------------------------------------------------------------------

// One request as a handler of this file reads it: the command's element under Envelope/Body and
// the requester from the header (ControlModule has matched both ids with the session).
struct Call {
    Call(xml* req, xml* resp, xml::cursor_id r, const char* cmd)
        : request(req), response(resp), ret(r), command(cmd) {
        // Missing ids read as "" and are given no rights.
        (void)request->get_text(0, "Envelope/Header/request/vaulto_id", vaulto_id,
                                sizeof(vaulto_id));
        (void)request->get_text(0, "Envelope/Header/request/user_id", user_id, sizeof(user_id));
    }

    // A field of the command's element into out; false (out "") when it is longer than
    // size - 1 bytes. A missing field reads as "".
    bool field(const char* name, char* out, size_t size) const {
        return field_of(command, name, out, size);
    }
    bool field_of(const char* element, const char* name, char* out, size_t size) const {
        out[0] = 0;
        char path[128];
        snprintf(path, sizeof(path), "Envelope/Body/%s/%s", element, name);
        const char* text = nullptr;
        if (request->get_text_ptr(0, path, &text) != 0 || text == nullptr) return true;
        size_t length = strnlen(text, size);
        if (length >= size) return false;
        memcpy(out, text, length + 1);
        return true;
    }
    // The unsigned number the rights gate wrote (0, no limit, when absent or not a number).
    uint64_t quota() const {
        char text[24];
        if (!field("vaulto_quota", text, sizeof(text)) || text[0] < '0' || text[0] > '9') return 0;
        char* end = nullptr;
        unsigned long long value = strtoull(text, &end, 10);
        return *end == 0 ? value : 0;
    }

    int refuse(uint32_t code) const { return refuse_request(response, ret, code); }

    xml* request;
    xml* response;
    xml::cursor_id ret;
    const char* command;
    char vaulto_id[kIdSize] = {};
    char user_id[kIdSize] = {};
};

// A pack or folder id as a request names it: 1 to 19 characters of the id alphabet.
bool read_pack_id(const Call& call, const char* element, char* out) {
    return call.field_of(element, "pack_id", out, SM::kPackIdSize) && out[0] != 0 &&
           Message::id_is_valid(out, SM::kPackIdSize - 1);
}

// A folder path as a request names it, with "/" put in front when missing: "/" or "/" followed
// by ids joined by single "/", at most 256 characters. False for anything else (empty
// components, a trailing "/", characters outside the id alphabet, too long); out is then "".
bool read_folder_path(const Call& call, char* out) {
    char raw[SM::kPackPathSize];
    if (!call.field("path", raw, sizeof(raw))) {
        out[0] = 0;
        return false;
    }
    if (raw[0] == '/') {
        memcpy(out, raw, strlen(raw) + 1);
    } else {
        if (strlen(raw) + 1 >= SM::kPackPathSize) {
            out[0] = 0;
            return false;
        }
        out[0] = '/';
        memcpy(out + 1, raw, strlen(raw) + 1);
    }
    if (strcmp(out, "/") == 0) return true;
    for (const char* p = out + 1;;) {
        const char* slash = strchr(p, '/');
        size_t length = slash != nullptr ? static_cast<size_t>(slash - p) : strlen(p);
        char id[SM::kPackIdSize];
        if (length == 0 || length >= sizeof(id)) break;
        memcpy(id, p, length);
        id[length] = 0;
        if (!Message::id_is_valid(id, SM::kPackIdSize - 1)) break;
        if (slash == nullptr) return true;
        p = slash + 1;
    }
    out[0] = 0;
    return false;
}

size_t count_slashes(const char* text) {
    size_t n = 0;
    for (; *text != 0; ++text) n += *text == '/';
    return n;
}

// The folder a path points at: its id (the last component, "" for "/") and its own path (the
// text before the last "/", "/" at the top level).
void target_folder(const char* path, std::string* id, std::string* parent) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        *id = path;
        *parent = "/";
        return;
    }
    *id = slash + 1;
    *parent = slash == path ? std::string("/") : std::string(path, slash);
}

// The full path of a folder: its path, a "/" unless that ends in one, and its id.
std::string full_path(const char* path, const char* id) {
    std::string full = *path != 0 ? path : "/";
    if (full.back() != '/') full += '/';
    return full + id;
}

// True when path is base or lies below it.
bool is_at_or_below(const std::string& path, const std::string& base) {
    return path.compare(0, base.size(), base) == 0 &&
           (path.size() == base.size() || path[base.size()] == '/');
}

// The whole text of a description attachment: ERR_ATTACHMENT_MISSING when the request names
// none (or an empty file), ERR_ATTACHMENT_CORRUPTED when it cannot be read or is no
// description.
int read_description_attachment(xml* request, std::string* out) {
    out->clear();
    char16_t file[kPathCapacity];
    if (Message::find_attachment(request, "pack_info", file, kPathCapacity) != 0)
        return fail(ERR_ATTACHMENT_MISSING);
    uint64_t size = 0;
    if (file_size(file, &size) != 0) return fail(ERR_ATTACHMENT_MISSING);
    if (size == 0) return fail(ERR_ATTACHMENT_MISSING);
    if (size > kMaxDescription) return fail(ERR_ATTACHMENT_CORRUPTED);
    char* text = nullptr;
    size_t length = 0;
    if (file_read_all(file, &text, &length, kMaxDescription) != 0)
        return fail(ERR_ATTACHMENT_CORRUPTED);
    bool valid = pack_description_is_valid(text, length);
    if (valid) out->assign(text, length);
    free(text);
    return valid ? 0 : fail(ERR_ATTACHMENT_CORRUPTED);
}

// --- The vault's catalog ------------------------------------------------------------------------

// One entry of a catalog as the handlers use it.
struct Entry {
    char pack_id[SM::kPackIdSize] = {};
    char type[24] = {};
    char subtype[kSubtypeSize] = {};
    char path[SM::kPackPathSize] = {};
    uint64_t size = 0;

    bool is_pack() const { return strcmp(type, "pack") == 0; }
    bool is_folder() const { return strcmp(type, "folder") == 0; }
    // The path, "/" when the entry has none.
    const char* where() const { return path[0] != 0 ? path : "/"; }
};

uint64_t read_size(xml* doc, xml::cursor_id c, const char* path) {
    char text[24] = {};
    (void)doc->get_text(c, path, text, sizeof(text));  // a missing size reads as 0
    if (text[0] < '0' || text[0] > '9') return 0;
    return strtoull(text, nullptr, 10);
}

// Reads the entry the cursor remembers in the list.
void read_entry(xml* doc, xml::cursor_id c, Entry* e) {
    *e = Entry();
    // A field the entry lacks reads as "" (a path of "" is the root).
    (void)doc->get_text(c, "vaulto/vaulto_catalog/pack/pack_id", e->pack_id, sizeof(e->pack_id));
    (void)doc->get_text(c, "vaulto/vaulto_catalog/pack/pack_type", e->type, sizeof(e->type));
    (void)doc->get_text(c, "vaulto/vaulto_catalog/pack/pack_subtype", e->subtype,
                        sizeof(e->subtype));
    (void)doc->get_text(c, "vaulto/vaulto_catalog/pack/path", e->path, sizeof(e->path));
    e->size = read_size(doc, c, "vaulto/vaulto_catalog/pack/size");
}

// A cursor of Vaultos on the requester's vaulto element, closed with the object.
class Vault {
public:
    Vault() = default;
    ~Vault() {
        if (cursor_ != xml::kNoCursor) doc_->close_cursor(cursor_);
    }
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    // The vault lookup: 11201 with its trace line when the vault has no loaded catalog.
    int lookup(const Call& call) {
        vaulto_id_ = call.vaulto_id;
        return SM::lookup_vaulto(call.response, call.ret, call.vaulto_id, &cursor_);
    }
    const char* vaulto_id() const { return vaulto_id_; }
    xml* doc() const { return doc_; }
    xml::cursor_id cursor() const { return cursor_; }

    // A new cursor that remembers the entry with the id (the caller closes it); kNoCursor when
    // the catalog has no such entry. A new id misses on every entry, so the pass reads each
    // entry's id without resolving a path.
    xml::cursor_id open_entry(const char* pack_id) {
        xml::cursor_id c = xml::kNoCursor;
        bool found = false;
        if (pack_id == nullptr || *pack_id == 0 || locate(pack_id, &c, &found) != 0 || !found)
            return xml::kNoCursor;
        return c;
    }
    // Whether the catalog has an entry with the id; 1 with last_error when that could not be
    // looked at (no cursor free), so that a caller never takes "not looked at" for "not there".
    int holds(const char* pack_id, bool* held) {
        *held = false;
        // A new id is looked for among the hashes of the catalog's ids first: only a hash found
        // is looked for among the entries.
        const uint64_t stamp = doc_->change_stamp();
        SM::CatalogCaches& caches = SM::catalog_caches(vaulto_id_);
        if (!SM::CatalogCaches::current(caches.ids_stamp, stamp) &&
            caches.read_ids(doc_, cursor_, stamp) != 0)
            return 1;
        if (!caches.may_hold_id(SM::CatalogCaches::id_hash(pack_id))) return 0;
        xml::cursor_id c = xml::kNoCursor;
        if (locate(pack_id, &c, held) != 0) return 1;
        if (*held) doc_->close_cursor(c);
        return 0;
    }
    // What the entry says of its pack file: the checksum of its content and its encrypted
    // description ("" where it has none).
    StoreHandler::PackVouch vouch(const char* pack_id) {
        StoreHandler::PackVouch out;
        xml::cursor_id c = open_entry(pack_id);
        if (c == xml::kNoCursor) return out;
        const char* text = nullptr;
        if (doc_->get_text_ptr(c, "vaulto/vaulto_catalog/pack/encrypted_pack_info", &text) == 0 &&
            text != nullptr)
            out.description = text;
        text = nullptr;
        if (doc_->get_text_ptr(c, "vaulto/vaulto_catalog/pack/content_sum", &text) == 0 &&
            text != nullptr)
            out.content_sum = text;
        doc_->close_cursor(c);
        return out;
    }
    bool find(const char* pack_id, Entry* out) {
        xml::cursor_id c = open_entry(pack_id);
        if (c == xml::kNoCursor) return false;
        read_entry(doc_, c, out);
        doc_->close_cursor(c);
        return true;
    }
    // Every entry in catalog order.
    std::vector<Entry> entries() {
        std::vector<Entry> list;
        xml::cursor_id c = xml::kNoCursor;
        if (doc_->duplicate_cursor(&c, cursor_) != 0) return list;
        CursorGuard guard(doc_, c);
        if (doc_->first(c, kEntry) == 0) {
            do {
                list.emplace_back();
                read_entry(doc_, c, &list.back());
            } while (doc_->next(c, kEntry) == 0);
        }
        return list;
    }
    bool is_folder_path(const char* path) { return SM::is_folder_path(path, cursor_); }

private:
    // A new cursor on the entry with the id in *out and *found true; nothing open and *found
    // false when there is none.
    int locate(const char* pack_id, xml::cursor_id* out, bool* found) {
        *out = xml::kNoCursor;
        *found = false;
        xml::cursor_id c = xml::kNoCursor;
        if (doc_->duplicate_cursor(&c, cursor_) != 0) return 1;
        static const char* const kId[] = {"pack_id"};
        if (doc_->scan_list(c, kEntry, kId, 1, [pack_id](const char* const* texts) {
                return texts[0] != nullptr && strcmp(texts[0], pack_id) == 0;
            }) != 0) {
            doc_->close_cursor(c);
            // No list, or none with the id: not there. A pass refused is an error.
            return last_error == ERR_BAD_PARAMETER ? 1 : 0;
        }
        *out = c;
        *found = true;
        return 0;
    }

    xml* doc_ = SM::vaultos();
    xml::cursor_id cursor_ = xml::kNoCursor;
    const char* vaulto_id_ = "";  // the call's, which outlives the object
};

// The changes of one command to a catalog, recorded so that they can be taken back when the
// catalog cannot be stored.
class CatalogEdit {
public:
    explicit CatalogEdit(Vault& vault) : vault_(vault) {}
    ~CatalogEdit() { drop_entry(); }
    CatalogEdit(const CatalogEdit&) = delete;
    CatalogEdit& operator=(const CatalogEdit&) = delete;

    // Adds an entry (fields in catalog order; null ones left out) where it belongs in the
    // stored order and remembers it.
    int append(const char* pack_id, const char* type, const char* subtype, const char* path,
               const uint64_t* size, const char* info, const char* content_sum,
               const char* user_id) {
        xml* doc = vault_.doc();
        xml::cursor_id c = xml::kNoCursor;
        if (doc->duplicate_cursor(&c, vault_.cursor()) != 0) return 1;
        CursorGuard guard(doc, c);
        begin();
        const uint64_t stamp_before = doc->change_stamp();
        std::string placed;
        if (SM::insert_entry(c, path, pack_id, &placed) != 0) return 1;
        added_.emplace_back(pack_id);
        FILETIME now;
        time_now(&now);
        char size_text[24] = {};
        if (size != nullptr)
            snprintf(size_text, sizeof(size_text), "%llu", static_cast<unsigned long long>(*size));
        if (doc->set_text(c, "vaulto/vaulto_catalog/pack/pack_id", pack_id) != 0 ||
            doc->set_text(c, "vaulto/vaulto_catalog/pack/pack_type", type) != 0 ||
            (subtype != nullptr && *subtype != 0 &&
             doc->set_text(c, "vaulto/vaulto_catalog/pack/pack_subtype", subtype) != 0) ||
            doc->set_text(c, "vaulto/vaulto_catalog/pack/path", path) != 0 ||
            (size != nullptr &&
             doc->set_text(c, "vaulto/vaulto_catalog/pack/size", size_text) != 0) ||
            doc->set_text(c, "vaulto/vaulto_catalog/pack/encrypted_pack_info", info) != 0 ||
            (content_sum != nullptr && *content_sum != 0 &&
             doc->set_text(c, "vaulto/vaulto_catalog/pack/content_sum", content_sum) != 0) ||
            doc->set_time(c, "vaulto/vaulto_catalog/pack/created_on", &now) != 0 ||
            doc->set_text(c, "vaulto/vaulto_catalog/pack/created_by", user_id) != 0)
            return 1;
        SM::catalog_caches(vault_.vaulto_id()).id_added(stamp_before, doc->change_stamp(), pack_id);
        if (touched_id_.empty()) patch_.placed = std::move(placed);
        touched(pack_id, c, true);
        return 0;
    }

    // Sets a field of the entry the cursor remembers, remembering its old value.
    int set_at(xml::cursor_id c, const char* field, const char* value) {
        xml* doc = vault_.doc();
        std::string path = std::string(kEntry) + "/" + field;
        Change change;
        char id[SM::kPackIdSize] = {};
        // An entry without an id reads as "": its change is then found by no undo.
        (void)doc->get_text(c, "vaulto/vaulto_catalog/pack/pack_id", id, sizeof(id));
        change.pack_id = id;
        change.field = field;
        const char* old = nullptr;
        change.existed = doc->get_text_ptr(c, path.c_str(), &old) == 0;
        if (change.existed && old != nullptr) change.old_value = old;
        changed_.push_back(std::move(change));
        begin();
        if (doc->set_text(c, path.c_str(), value) != 0) return 1;
        touched(id, c, false);
        return 0;
    }
    int set(const char* pack_id, const char* field, const char* value) {
        xml::cursor_id c = vault_.open_entry(pack_id);
        if (c == xml::kNoCursor) return fail(ERR_BAD_DATA);
        CursorGuard guard(vault_.doc(), c);
        return set_at(c, field, value);
    }

    // Removes the entry the cursor remembers, keeping a copy; the cursor moves to the next entry
    // (*more false when there is none). Without the copy an undo could not bring the entry back:
    // then nothing is removed and the result is 1.
    int remove_at(xml::cursor_id c, bool* more) {
        xml* doc = vault_.doc();
        begin();
        one_entry_ = false;
        drop_entry();  // the entry it is rooted at may be the one that goes
        if (!removed_.is_open(0) && removed_.create(nullptr, "removed") != 0) return 1;
        if (removed_.append(0, "removed/pack") != 0) return 1;
        if (removed_.copy_from(0, "removed/pack", doc, c, kEntry) != 0) {
            KeepLastError keep;
            // Best effort: undo reads only the first removed_count_ copies, and a failed removal
            // is undone before another is kept.
            (void)removed_.remove(0, "removed/pack");
            return 1;
        }
        ++removed_count_;
        *more = doc->remove_and_next(c, kEntry) == 0;
        return 0;
    }
    int remove(const char* pack_id) {
        xml::cursor_id c = vault_.open_entry(pack_id);
        if (c == xml::kNoCursor) return fail(ERR_BAD_DATA);
        CursorGuard guard(vault_.doc(), c);
        bool more = false;
        return remove_at(c, &more);
    }

    // Takes every recorded change back: the catalog in memory is as it was before the command
    // (up to the order of its entries, which the next store sorts anyway).
    void undo() {
        KeepLastError keep;
        one_entry_ = false;
        drop_entry();  // before the entry it is rooted at may go
        xml* doc = vault_.doc();
        for (const std::string& id : added_) {
            xml::cursor_id c = vault_.open_entry(id.c_str());
            if (c == xml::kNoCursor) continue;
            // Each step is best effort: one that fails leaves only its own change.
            (void)doc->remove(c, kEntry);
            doc->close_cursor(c);
        }
        for (auto it = changed_.rbegin(); it != changed_.rend(); ++it) {
            xml::cursor_id c = vault_.open_entry(it->pack_id.c_str());
            if (c == xml::kNoCursor) continue;
            std::string path = std::string(kEntry) + "/" + it->field;
            if (it->existed)
                (void)doc->set_text(c, path.c_str(), it->old_value.c_str());
            else
                (void)doc->remove(c, path.c_str());
            doc->close_cursor(c);
        }
        for (uint32_t i = 0; i < removed_count_; ++i) {
            xml::cursor_id c = xml::kNoCursor;
            if (removed_.go_to(0, "removed/pack", i) != 0 ||
                doc->duplicate_cursor(&c, vault_.cursor()) != 0)
                continue;
            if (doc->append(c, kEntry) == 0 &&
                doc->copy_from(c, kEntry, &removed_, 0, "removed/pack") != 0)
                (void)doc->remove(c, kEntry);  // no empty entry in the catalog
            doc->close_cursor(c);
        }
        added_.clear();
        changed_.clear();
        removed_.clear();
        removed_count_ = 0;
    }

    // The patch of the catalog's kept text this edit amounts to: true when it changed one entry
    // alone (added it, or changed its fields) and nothing else.
    bool text_patch(SM::TextPatch* out) const {
        if (!began_ || !one_entry_ || touched_id_.empty() || patch_.entry == xml::kNoCursor)
            return false;
        *out = patch_;
        return true;
    }

private:
    struct Change {
        std::string pack_id;
        std::string field;
        bool existed = false;
        std::string old_value;
    };

    // Notes the catalog's change stamp before the edit's first change.
    void begin() {
        if (began_) return;
        began_ = true;
        patch_.stamp_before = vault_.doc()->change_stamp();
    }
    // Notes the entry the cursor remembers as changed (added: made by this edit); a second entry
    // makes the edit more than one entry's.
    void touched(const char* pack_id, xml::cursor_id c, bool added) {
        if (!one_entry_) return;
        KeepLastError keep;  // an entry not placed is only a text made anew
        if (!touched_id_.empty()) {
            one_entry_ = touched_id_ == pack_id;
            return;
        }
        uint32_t index = 0;
        xml* doc = vault_.doc();
        if (pack_id == nullptr || *pack_id == 0 || doc->index_of(c, kEntry, &index) != 0 ||
            doc->open_cursor(&patch_.entry, c, kEntry) != 0) {
            patch_.entry = xml::kNoCursor;
            one_entry_ = false;
            return;
        }
        touched_id_ = pack_id;
        patch_.index = index;
        patch_.added = added;
    }
    void drop_entry() {
        if (patch_.entry != xml::kNoCursor) vault_.doc()->close_cursor(patch_.entry);
        patch_.entry = xml::kNoCursor;
    }

    Vault& vault_;
    bool began_ = false;
    bool one_entry_ = true;
    std::string touched_id_;
    // The one entry's place, its cursor (rooted at it from its change on until the edit is taken
    // back or goes) and the stamp before the edit.
    SM::TextPatch patch_;
    std::vector<std::string> added_;
    std::vector<Change> changed_;
    xml removed_{"RemovedEntries", 0};
    uint32_t removed_count_ = 0;
};

// --- Common steps -------------------------------------------------------------------------------

// What a request may name by id: a pack, a folder, or either.
enum class Kind { pack, folder, any };

// Looks the requester's vault up and finds the entry a request names, of the kind wanted. Any
// failure is answered here: the vault lookup's own refusal, or ERR_PACK_NOT_IN_VAULTO
// (ERR_DIRECTORY_NOT_IN_VAULTO for a folder) when the id is malformed, unknown or names an
// entry of another kind. 0 when found, else the non-zero value a handler returns.
int find_named(const Call& call, Vault& vault, bool id_valid, const char* pack_id, Kind kind,
               Entry* out) {
    if (vault.lookup(call) != 0) return 1;
    bool found = id_valid && vault.find(pack_id, out);
    if (kind == Kind::folder) {
        if (!found || !out->is_folder()) return call.refuse(ERR_DIRECTORY_NOT_IN_VAULTO);
    } else if (!found || (kind == Kind::pack && !out->is_pack())) {
        return call.refuse(ERR_PACK_NOT_IN_VAULTO);
    }
    return 0;
}

// The same for the id in the command's own element.
int find_named(const Call& call, Vault& vault, Kind kind, Entry* out) {
    char pack_id[SM::kPackIdSize];
    bool id_valid = read_pack_id(call, call.command, pack_id);
    return find_named(call, vault, id_valid, pack_id, kind, out);
}

bool may(const Call& call, const char* pack_id, const char* path, char needed,
         xml* cache = nullptr) {
    return AuthentModule::check_pack_right(call.vaulto_id, call.user_id, pack_id, path, needed,
                                           cache);
}

// Write right on the folder a path points at.
bool may_write_into(const Call& call, const char* path) {
    std::string id, parent;
    target_folder(path, &id, &parent);
    return may(call, id.c_str(), parent.c_str(), 'w');
}

// The refusal of a path that names no folder: the requester gets the current tree with it.
int refuse_folder_path(const Call& call, Vault& vault) {
    SM::attach_user_catalog(call.response, vault.cursor(), call.vaulto_id, call.user_id);
    call.refuse(ERR_DIRECTORY_NOT_IN_VAULTO);
    last_error = ERR_DIRECTORY_NOT_IN_VAULTO;
    return 1;
}

// The error a failed store left, as the code of an answer.
uint32_t store_error() {
    return last_error >= ERR_UNKNOWN ? last_error : ERR_WRITE;
}

// A catalog that could not be stored: the change is taken back and the store's error returned.
uint32_t catalog_not_stored(const Call& call, CatalogEdit* edit, char16_t* copy) {
    uint32_t error = store_error();
    trace_error(kModule, "%s: vaulto catalog not stored (%s, error code=%u)", call.command,
                call.vaulto_id, error);
    if (edit != nullptr) edit->undo();
    copy[0] = 0;
    return error;
}

// Stores the catalog. On success the requester's copy goes into copy (empty when it could not be
// made); on failure every recorded change is taken back and the store's error is returned.
uint32_t store_catalog(const Call& call, Vault& vault, CatalogEdit* edit, char16_t* copy) {
    if (SM::save_vaulto_catalog(vault.cursor(), call.vaulto_id, call.user_id, copy,
                                kPathCapacity) == 0)
        return 0;
    return catalog_not_stored(call, edit, copy);
}

// The pack file put into the store under name, and the catalog the edit changed stored after it:
// the catalog's stored form is made on helpers while the ids taken are kept and the file goes to
// the disk. 0 when both are in the open change, the requester's copy in
// copy as store_catalog leaves it; else the edit is taken back and the store's error returned.
uint32_t put_beside_text(const Call& call, Vault& vault, CatalogEdit* edit, const char16_t* file,
                         const char16_t* name, char16_t* copy) {
    SM::CatalogTextBehind text;
    SM::TextPatch patch;
    text.start(vault.cursor(), edit->text_patch(&patch) ? &patch : nullptr);
    SM::CatalogSave save;
    if (save.begin(vault.cursor(), call.vaulto_id, call.user_id, &text) != 0)
        return catalog_not_stored(call, edit, copy);
    StoreHandler::keep_ids();
    if (StoreHandler::put_store_file(file, name) != 0) {
        const uint32_t error = store_error();
        save.abandon();
        edit->undo();
        copy[0] = 0;
        return error;
    }
    if (save.finish(copy, kPathCapacity) != 0) return catalog_not_stored(call, edit, copy);
    return 0;
}

void attach_file(xml* response, const char* type, const char16_t* file) {
    if (file[0] == 0) return;
    if (Message::add_attachment(response, type, file) != 0) (void)file_delete(file);
}

// Save and attach: stores the catalog and attaches the requester's copy; a failure takes the
// change back and refuses with the store's error.
int save_and_attach(const Call& call, Vault& vault, CatalogEdit* edit) {
    char16_t copy[kPathCapacity];
    if (uint32_t error = store_catalog(call, vault, edit, copy)) return call.refuse(error);
    attach_file(call.response, "vaulto_catalog", copy);
    return 0;
}

// Stores a change once it went into the catalog whole (edit_result 0) and attaches the
// requester's copy. A change that did not go in whole is taken back and refused with
// ERR_MODIFY; a catalog that cannot be stored takes it back too and refuses with the store's
// error. 0 on success, else the non-zero value a handler returns.
int save_edit(const Call& call, Vault& vault, CatalogEdit* edit, int edit_result) {
    if (edit_result != 0) {
        edit->undo();
        return call.refuse(ERR_MODIFY);
    }
    return save_and_attach(call, vault, edit);
}

// Commits a change of the store whose catalog store_catalog saved (the requester's copy in
// copy) and only then attaches the copy: an answer never shows a change the store did not
// take. A failed commit takes the change back and refuses with the store's error.
int commit_and_attach(const Call& call, StoreHandler::Change& change, CatalogEdit* edit,
                      const char16_t* copy) {
    if (change.commit() != 0) {
        uint32_t error = store_error();
        edit->undo();
        if (copy[0] != 0) (void)file_delete(copy);  // best effort: made for this answer only
        return call.refuse(error);
    }
    attach_file(call.response, "vaulto_catalog", copy);
    return 0;
}

void attach_store_catalog(const Call& call) {
    char16_t file[kPathCapacity];
    if (StoreHandler::write_catalog_file(file, kPathCapacity) == 0)
        attach_file(call.response, "store_catalog", file);
}

// The other sessions of the vault receive the changed catalog with their next answer.
void notice(const Call& call) {
    ControlModule::post_mail("vaulto_catalog", call.vaulto_id, nullptr);
}

// The store file of a pack: its catalog id followed by ".pck".
std::u16string pack_file_name(const char* pack_id) {
    std::u16string name = string_to_wide(pack_id);
    name += u".pck";
    return name;
}

// A new id that names neither a stored pack file nor an entry of the vault's catalog. The id
// counter is kept in the settings file and saved with the store catalog only now and then, so a
// store started without its settings value may count again through ids already handed out;
// taking such an id would overwrite another pack. Bounded: the counter is at most one save
// interval behind. The ids are taken (StoreHandler::take_id): the caller keeps the counter, also
// after a failure.
int take_unused_id(Vault& vault, char* id) {
    constexpr int kMaxSkips = 1000;
    for (int i = 0; i < kMaxSkips; ++i) {
        if (StoreHandler::take_id(id, StoreHandler::kChooseStore) != 0) return 1;
        bool in_catalog = false;
        if (vault.holds(id, &in_catalog) != 0) return 1;
        if (!in_catalog && !StoreHandler::store_file_exists(pack_file_name(id).c_str())) return 0;
        trace_info(kModule, "id %s is in use; taking the next one", id);
    }
    return fail(ERR_OPERATION_FAILED);
}

// The quota test: the sizes of every entry (but the one left out) as whole MiB and a remainder,
// then the new file; true when the total passes the quota (0: no limit).
bool exceeds_quota(Vault& vault, const char* left_out, uint64_t size, uint64_t quota) {
    if (quota == 0) return false;
    uint64_t whole = 0, rest = 0;
    for (const Entry& e : vault.entries()) {
        if (left_out != nullptr && strcmp(e.pack_id, left_out) == 0) continue;
        rest += e.size;
        if (rest > kMiB) {
            whole += rest / kMiB;
            rest %= kMiB;
        }
    }
    return whole + (rest + size) / kMiB > quota;
}

// Where a pack's description comes from: the request's text, else its pack_info attachment,
// else the pack file's own header. ERR_ATTACHMENT_CORRUPTED when a text given is not a
// description.
int choose_description(const Call& call, const PackHeader& header, const char* given,
                       std::string* out) {
    out->clear();
    if (given != nullptr && *given != 0) {
        size_t length = strlen(given);
        if (!pack_description_is_valid(given, length)) return fail(ERR_ATTACHMENT_CORRUPTED);
        out->assign(given, length);
        return 0;
    }
    if (read_description_attachment(call.request, out) == 0) return 0;
    if (last_error == ERR_ATTACHMENT_CORRUPTED) return 1;
    *out = header.pack_info;
    return 0;
}

// A new pack: the steps new_pack and copy_pack share.
struct NewPack {
    const char16_t* file = nullptr;     // the pack file
    const char* description = nullptr;  // text given with the request, or null
    char path[SM::kPackPathSize] = {};  // the folder it goes into
    bool path_valid = false;
    char subtype[kSubtypeSize] = {};
    uint64_t quota = 0;
};

int add_pack(const Call& call, const NewPack& pack) {
    PackHeader header;
    std::string description;
    bool readable = pack.file != nullptr && pack_header_read(pack.file, &header) == 0;
    if (!readable || strcmp(header.owner, call.vaulto_id) != 0 ||
        choose_description(call, header, pack.description, &description) != 0 ||
        description.empty()) {
        trace_error(kModule, "new_pack: error in attached file");
        return call.refuse(ERR_ATTACHMENT_CORRUPTED);
    }
    Vault vault;
    if (vault.lookup(call) != 0) return 1;
    if (!pack.path_valid || !vault.is_folder_path(pack.path))
        return refuse_folder_path(call, vault);
    if (!may_write_into(call, pack.path)) return call.refuse(ERR_NO_RIGHT);
    uint64_t size = 0;
    if (file_size(pack.file, &size) != 0) return call.refuse(ERR_ATTACHMENT_CORRUPTED);
    if (exceeds_quota(vault, nullptr, size, pack.quota))
        return call.refuse(ERR_VAULTO_QUOTA_EXCEEDED);

    char id[SM::kPackIdSize] = {};
    // The ids taken are kept on every way out; the way of a stored pack keeps them earlier.
    struct KeepIds {
        ~KeepIds() { StoreHandler::keep_ids(); }
    } keep_ids;
    if (take_unused_id(vault, id) != 0) return call.refuse(store_error());
    std::u16string name = pack_file_name(id);
    // The pack and the catalog that lists it reach the store together or not at all.
    StoreHandler::Change change;
    CatalogEdit edit(vault);
    if (edit.append(id, "pack", pack.subtype, pack.path, &size, description.c_str(),
                    header.content_sum, call.user_id) != 0) {
        edit.undo();
        return call.refuse(ERR_MODIFY);
    }
    char16_t copy[kPathCapacity];
    if (uint32_t error = put_beside_text(call, vault, &edit, pack.file, name.c_str(), copy))
        return call.refuse(error);
    if (commit_and_attach(call, change, &edit, copy) != 0) return 1;
    attach_store_catalog(call);
    notice(call);
    return 0;
}

}  // namespace

// --- Handlers -----------------------------------------------------------------------------------

int SM::new_pack(xml* request, xml* response, xml::cursor_id ret) {
    Call call(request, response, ret, "new_pack");
    NewPack pack;
    pack.path_valid = read_folder_path(call, pack.path);
    char16_t file[kPathCapacity];
    if (Message::find_attachment(request, "pack", file, kPathCapacity) == 0) pack.file = file;
    const char* given = nullptr;
    if (request->get_text_ptr(0, "Envelope/Body/new_pack/pack_info", &given) == 0)
        pack.description = given;
    if (!call.field("pack_subtype", pack.subtype, sizeof(pack.subtype)) ||
        !Message::id_is_valid(pack.subtype, kSubtypeSize - 1))
        return call.refuse(ERR_INCOMPLETE_MESSAGE);
    pack.quota = call.quota();
    return add_pack(call, pack);
}

int SM::replace_pack(xml* request, xml* response, xml::cursor_id ret) {
    Call call(request, response, ret, "replace_pack");
    char16_t file[kPathCapacity];
    PackHeader header;
    std::string description;
    const char* given = nullptr;
    // No description given leaves given null: the pack's own is taken.
    (void)request->get_text_ptr(0, "Envelope/Body/replace_pack/pack_info", &given);
    if (Message::find_attachment(request, "pack", file, kPathCapacity) != 0 ||
        pack_header_read(file, &header) != 0 || strcmp(header.owner, call.vaulto_id) != 0 ||
        choose_description(call, header, given, &description) != 0 || description.empty()) {
        trace_error(kModule, "replace_pack: error in attached file");
        return call.refuse(ERR_ATTACHMENT_CORRUPTED);
    }
    Vault vault;
    Entry entry;
    if (find_named(call, vault, Kind::pack, &entry) != 0) return 1;
    if (!may(call, entry.pack_id, entry.where(), 'w')) return call.refuse(ERR_NO_RIGHT);
    // A replaced pack stays where it is, whatever folder the request names.
    const char* path = entry.where();
    if (!vault.is_folder_path(path)) return refuse_folder_path(call, vault);
    if (!may_write_into(call, path)) return call.refuse(ERR_NO_RIGHT);
    uint64_t size = 0;
    if (file_size(file, &size) != 0) return call.refuse(ERR_ATTACHMENT_CORRUPTED);
    if (exceeds_quota(vault, entry.pack_id, size, call.quota()))
        return call.refuse(ERR_VAULTO_QUOTA_EXCEEDED);

    // The new file and the catalog that describes it reach the store together or not at all:
    // whatever step a crash stops, the catalog never describes a file the store does not hold.
    StoreHandler::Change change;
    std::u16string name = pack_file_name(entry.pack_id);
    CatalogEdit edit(vault);
    char size_text[24];
    snprintf(size_text, sizeof(size_text), "%llu", static_cast<unsigned long long>(size));
    // When this version was stored: an edit taken from the version before is told so.
    FILETIME changed_on = 0;
    time_now(&changed_on);
    if (edit.set(entry.pack_id, "size", size_text) != 0 ||
        edit.set(entry.pack_id, "encrypted_pack_info", description.c_str()) != 0 ||
        edit.set(entry.pack_id, "content_sum", header.content_sum) != 0 ||
        edit.set(entry.pack_id, "changed_on", time_format(changed_on)) != 0) {
        edit.undo();
        return call.refuse(ERR_MODIFY);
    }
    char16_t copy[kPathCapacity];
    if (uint32_t error = put_beside_text(call, vault, &edit, file, name.c_str(), copy))
        return call.refuse(error);
    if (commit_and_attach(call, change, &edit, copy) != 0) return 1;
    attach_store_catalog(call);
    notice(call);
    return 0;
}

int SM::get_pack(xml* request, xml* response, xml::cursor_id ret) {
    Call call(request, response, ret, "get_pack");
    Vault vault;
    Entry entry;
    if (find_named(call, vault, Kind::pack, &entry) != 0) return 1;
    if (!may(call, entry.pack_id, entry.where(), 'r')) return call.refuse(ERR_NO_RIGHT);
    char16_t file[kPathCapacity];
    if (temp_file_name(file, kPathCapacity) != 0) return call.refuse(ERR_GET);
    std::u16string name = pack_file_name(entry.pack_id);
    // A client that verifies the pack as it decrypts it, and asks again without this when it
    // finds the pack damaged, is spared a read of the whole pack here.
    char checks[4];
    const bool lend =
        call.field("reader_verifies", checks, sizeof(checks)) && strcmp(checks, "yes") == 0;
    const StoreHandler::PackVouch vouch = vault.vouch(entry.pack_id);
    if ((lend ? StoreHandler::lend_store_file(file, name.c_str(), &vouch)
              : StoreHandler::get_store_file(file, name.c_str(), &vouch)) != 0) {
        // A pack of which no good copy is left is answered as damaged, so that the user is told.
        const uint32_t error = last_error == ERR_FILE_CORRUPT ? ERR_FILE_CORRUPT : ERR_GET;
        // Best effort: the file was made for this answer only.
        (void)file_delete(file);
        return call.refuse(error);
    }
    if (Message::add_attachment(response, "pack", file) != 0) {
        // Best effort: the file was made for this answer only.
        (void)file_delete(file);
        return call.refuse(ERR_GET);
    }
    return 0;
}

int SM::copy_pack(xml* request, xml* response, xml::cursor_id ret) {
    Call call(request, response, ret, "copy_pack");
    NewPack pack;
    pack.path_valid = read_folder_path(call, pack.path);
    // The copy is held against the quota like any new pack.
    pack.quota = call.quota();
    StoreHandler::PackVouch vouch;
    Entry entry;
    {
        Vault vault;
        if (find_named(call, vault, Kind::pack, &entry) != 0) return 1;
        if (!may(call, entry.pack_id, entry.where(), 'r')) return call.refuse(ERR_NO_RIGHT);
        memcpy(pack.subtype, entry.subtype, sizeof(pack.subtype));
        vouch = vault.vouch(entry.pack_id);
    }
    // The source's file, fetched into a temporary file that goes when the copy is done. A file
    // that cannot be had leaves nothing to read and is refused as a damaged pack.
    char16_t file[kPathCapacity];
    if (temp_file_name(file, kPathCapacity) != 0) return call.refuse(ERR_GET);
    TempFileGuard discard(file);
    std::u16string name = pack_file_name(entry.pack_id);
    if (StoreHandler::get_store_file(file, name.c_str(), &vouch) != 0) {
        // A pack of which no good copy is left is answered as damaged; another failure leaves
        // nothing to read, which the new pack refuses.
        if (last_error == ERR_FILE_CORRUPT) return call.refuse(ERR_FILE_CORRUPT);
        // The guard deletes it again if this fails.
        (void)file_delete(file);
    }
    pack.file = file;
    pack.description = vouch.description.c_str();
    return add_pack(call, pack);
}

int SM::move_pack(xml* request, xml* response, xml::cursor_id ret) {
    Call call(request, response, ret, "move_pack");
    char path[kPackPathSize];
    bool path_valid = read_folder_path(call, path);
    Vault vault;
    Entry entry;
    if (find_named(call, vault, Kind::pack, &entry) != 0) return 1;
    if (!path_valid || !vault.is_folder_path(path)) return refuse_folder_path(call, vault);
    if (!may(call, entry.pack_id, entry.where(), 'w') || !may_write_into(call, path))
        return call.refuse(ERR_NO_RIGHT);
    if (strcmp(path, entry.path) != 0) {
        CatalogEdit edit(vault);
        int failed = edit.set(entry.pack_id, "path", path);
        if (save_edit(call, vault, &edit, failed) != 0) return 1;
    }
    notice(call);
    return 0;
}

int SM::delete_pack(xml* request, xml* response, xml::cursor_id ret) {
    Call call(request, response, ret, "delete_pack");
    Vault vault;
    Entry entry;
    if (find_named(call, vault, Kind::pack, &entry) != 0) return 1;
    if (!may(call, entry.pack_id, entry.where(), 'w')) return call.refuse(ERR_NO_RIGHT);
    // The catalog without the pack and the deleted file reach the store together.
    StoreHandler::Change change;
    CatalogEdit edit(vault);
    if (edit.remove(entry.pack_id) != 0) {
        edit.undo();
        return call.refuse(ERR_MODIFY);
    }
    char16_t copy[kPathCapacity];
    if (uint32_t error = store_catalog(call, vault, &edit, copy)) return call.refuse(error);
    StoreHandler::delete_store_file(pack_file_name(entry.pack_id).c_str());
    if (commit_and_attach(call, change, &edit, copy) != 0) return 1;
    attach_store_catalog(call);
    notice(call);
    return 0;
}

int SM::rename_pack(xml* request, xml* response, xml::cursor_id ret) {
    // One handler for packs and folders; the id is read from either command's element.
    Call call(request, response, ret, "rename_pack");
    char command[kCommandNameMax + 1];
    command_of(request, command, sizeof(command));
    if (strcmp(command, "rename_directory") == 0) call.command = "rename_directory";
    char pack_id[kPackIdSize];
    bool id_valid = read_pack_id(call, "rename_pack", pack_id);
    if (pack_id[0] == 0) id_valid = read_pack_id(call, "rename_directory", pack_id);
    Vault vault;
    Entry entry;
    if (find_named(call, vault, id_valid, pack_id, Kind::any, &entry) != 0) return 1;
    if (!may(call, entry.pack_id, entry.where(), 'w')) return call.refuse(ERR_NO_RIGHT);
    // The new title lives in the encrypted description; without one nothing is renamed.
    std::string description;
    if (read_description_attachment(request, &description) != 0) return call.refuse(last_error);
    CatalogEdit edit(vault);
    int failed = edit.set(entry.pack_id, "encrypted_pack_info", description.c_str());
    if (save_edit(call, vault, &edit, failed) != 0) return 1;
    notice(call);
    return 0;
}

int SM::new_directory(xml* request, xml* response, xml::cursor_id ret) {
    Call call(request, response, ret, "new_directory");
    char path[kPackPathSize];
    bool path_valid = read_folder_path(call, path);
    Vault vault;
    if (vault.lookup(call) != 0) return 1;
    if (!path_valid || !vault.is_folder_path(path)) return refuse_folder_path(call, vault);
    if (!may_write_into(call, path)) return call.refuse(ERR_NO_RIGHT);
    if (count_slashes(path) > kMaxFolderSlashes) {
        trace_error(kModule, "Vaulto path too long (%s)", path);
        return call.refuse(ERR_INTERNAL);
    }
    std::string description;
    if (read_description_attachment(request, &description) != 0) return call.refuse(last_error);
    char id[kPackIdSize] = {};
    // A folder has no file, but its id has a store part like any other.
    const int taken = take_unused_id(vault, id);
    StoreHandler::keep_ids();
    if (taken != 0) return call.refuse(store_error());
    CatalogEdit edit(vault);
    int failed = edit.append(id, "folder", nullptr, path, nullptr, description.c_str(), nullptr,
                             call.user_id);
    if (save_edit(call, vault, &edit, failed) != 0) return 1;
    notice(call);
    // The folder is stored; a client that is not told its id learns of it from the catalog the
    // notice sends.
    if (response->set_text(ret, "return/pack_id", id) != 0) return call.refuse(ERR_MODIFY);
    return 0;
}

int SM::move_directory(xml* request, xml* response, xml::cursor_id ret) {
    Call call(request, response, ret, "move_directory");
    char target[kPackPathSize];
    bool path_valid = read_folder_path(call, target);
    Vault vault;
    Entry folder;
    if (find_named(call, vault, Kind::folder, &folder) != 0) return 1;
    if (!path_valid || !vault.is_folder_path(target)) return refuse_folder_path(call, vault);
    const std::string old_parent = folder.where();
    if (!may(call, folder.pack_id, old_parent.c_str(), 'w') || !may_write_into(call, target))
        return call.refuse(ERR_NO_RIGHT);
    const std::string moved = full_path(old_parent.c_str(), folder.pack_id);
    const std::string parent = target;
    // A folder cannot go into itself or below itself: the tree would lose it.
    if (is_at_or_below(parent, moved)) return call.refuse(ERR_INVALID_DESTINATION_DIRECTORY);

    if (parent != old_parent) {
        auto rewrite = [&](const std::string& path) {
            if (parent == "/") return path.substr(old_parent.size());
            if (old_parent == "/") return parent + path;
            return parent + path.substr(old_parent.size());
        };
        // Every path the move makes must stay within the catalog's limits.
        if (count_slashes(parent.c_str()) > kMaxFolderSlashes)
            return call.refuse(ERR_INVALID_DESTINATION_DIRECTORY);
        for (const Entry& e : vault.entries()) {
            if (!is_at_or_below(e.where(), moved)) continue;
            std::string path = rewrite(e.where());
            if (path.size() >= kPackPathSize ||
                (e.is_folder() && count_slashes(path.c_str()) > kMaxFolderSlashes))
                return call.refuse(ERR_INVALID_DESTINATION_DIRECTORY);
        }

        CatalogEdit edit(vault);
        xml* doc = vault.doc();
        xml::cursor_id c = xml::kNoCursor;
        if (doc->duplicate_cursor(&c, vault.cursor()) != 0) return call.refuse(ERR_MODIFY);
        CursorGuard guard(doc, c);
        int failed = 0;
        if (doc->first(c, kEntry) == 0) {
            do {
                Entry e;
                read_entry(doc, c, &e);
                if (strcmp(e.pack_id, folder.pack_id) == 0)
                    failed |= edit.set_at(c, "path", parent.c_str());
                else if (is_at_or_below(e.where(), moved))
                    failed |= edit.set_at(c, "path", rewrite(e.where()).c_str());
            } while (doc->next(c, kEntry) == 0);
        }
        guard.close();
        if (save_edit(call, vault, &edit, failed) != 0) return 1;
    }
    notice(call);
    return 0;
}

int SM::delete_directory(xml* request, xml* response, xml::cursor_id ret) {
    Call call(request, response, ret, "delete_directory");
    Vault vault;
    Entry folder;
    if (find_named(call, vault, Kind::folder, &folder) != 0) return 1;
    const std::string parent = folder.where();
    if (!may(call, folder.pack_id, parent.c_str(), 'w')) return call.refuse(ERR_NO_RIGHT);
    const std::string doomed = full_path(parent.c_str(), folder.pack_id);

    // Mark the folder and everything below it.
    std::vector<Entry> entries = vault.entries();
    std::vector<bool> marked(entries.size(), false);
    std::unordered_map<std::string, size_t> folders;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (strcmp(e.pack_id, folder.pack_id) == 0 || is_at_or_below(e.where(), doomed))
            marked[i] = true;
        if (e.is_folder()) folders.emplace(e.pack_id, i);
    }
    // Keeps the folders named in a path from the deleted folder down (F, the folders between,
    // and the last one named).
    auto keep_folders_of = [&](const std::string& path) {
        size_t at = path.size() < parent.size() ? path.size() : parent.size();
        while (at < path.size()) {
            size_t slash = path.find('/', at);
            if (slash == std::string::npos) slash = path.size();
            if (slash > at) {
                auto it = folders.find(path.substr(at, slash - at));
                if (it != folders.end()) marked[it->second] = false;
            }
            at = slash + 1;
        }
    };
    xml rights_cache("UserRights", 0);
    // What the user may not delete stays, with the folders that lead to it.
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& x = entries[i];
        if (!marked[i] || !x.is_folder() || may(call, x.pack_id, x.where(), 'w', &rights_cache))
            continue;
        const std::string kept = full_path(x.where(), x.pack_id);
        for (size_t j = 0; j < entries.size(); ++j)
            if (is_at_or_below(entries[j].where(), kept)) marked[j] = false;
        keep_folders_of(kept);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& y = entries[i];
        if (!marked[i] || !y.is_pack() || may(call, y.pack_id, y.where(), 'w', &rights_cache))
            continue;
        marked[i] = false;
        keep_folders_of(y.where());
    }

    CatalogEdit edit(vault);
    std::vector<std::string> files;
    xml* doc = vault.doc();
    xml::cursor_id c = xml::kNoCursor;
    if (doc->duplicate_cursor(&c, vault.cursor()) != 0) return call.refuse(ERR_MODIFY);
    CursorGuard guard(doc, c);
    bool more = doc->first(c, kEntry) == 0;
    for (size_t i = 0; more && i < entries.size(); ++i) {
        char id[kPackIdSize] = {};
        (void)doc->get_text(c, "vaulto/vaulto_catalog/pack/pack_id", id, sizeof(id));  // none: ""
        if (!marked[i] || strcmp(id, entries[i].pack_id) != 0) {
            more = doc->next(c, kEntry) == 0;
            continue;
        }
        if (entries[i].is_pack()) files.emplace_back(id);
        if (edit.remove_at(c, &more) != 0) {
            edit.undo();
            return call.refuse(ERR_MODIFY);
        }
    }
    guard.close();
    // The catalog without these packs and their deleted files reach the store together.
    StoreHandler::Change change;
    char16_t copy[kPathCapacity];
    if (uint32_t error = store_catalog(call, vault, &edit, copy)) return call.refuse(error);
    for (const std::string& id : files)
        StoreHandler::delete_store_file(pack_file_name(id.c_str()).c_str());
    if (commit_and_attach(call, change, &edit, copy) != 0) return 1;
    notice(call);
    return 0;
}
