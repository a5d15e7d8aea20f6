// The cache document: its slots, the catalog index, and the application of a response (messages,
// records, lists, the key file and the catalog merge).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/data_man.h"
#include "client/data_man_state.h"
#include "client/held_key.h"
#include "client/keys.h"
#include "codecs/crypt.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/work_behind.h"
#include "server/document_files.h"
#include "server/message.h"

namespace DataMan {
namespace detail {

State& state() {
    static State s;
    return s;
}

namespace {

// The key may be had while the interface holds the current vault open, or while DataMan itself
// works with it.
bool key_may_be_read() {
    const State& s = state();
    return s.key_in_use || s.slots[kCurVaulto].open;
}

// Installs the key check before anything runs and forgets the key at exit.
struct ModuleLife {
    ModuleLife() { set_vault_open_check(key_may_be_read); }
    ~ModuleLife() { clear_vaulto_key(); }
} g_module_life;

}  // namespace

// --- Slots --------------------------------------------------------------------------------------

xml::cursor_id slot_cursor(Slot slot) {
    const xml::cursor_id id = state().slots[slot].cursor;
    return id != xml::kNoCursor && doc().is_open(id) ? id : xml::kNoCursor;
}

void release_slot(Slot slot) {
    const xml::cursor_id id = slot_cursor(slot);
    if (id != xml::kNoCursor) doc().close_cursor(id);
    state().slots[slot].cursor = xml::kNoCursor;
}

int open_slot(Slot slot, xml::cursor_id source, const char* path) {
    release_slot(slot);
    xml::cursor_id id = xml::kNoCursor;
    if (source == xml::kNoCursor) return fail(ERR_BAD_DATA);
    if (doc().open_cursor(&id, source, path) != 0) return 1;
    state().slots[slot].cursor = id;
    return 0;
}

void forget_dead_slots() {
    State& s = state();
    for (SlotState& slot : s.slots)
        if (slot.cursor != xml::kNoCursor && !s.document.is_open(slot.cursor))
            slot.cursor = xml::kNoCursor;
}

void remember_id(char* target, const char* id) {
    const size_t full = id == nullptr ? 0 : strnlen(id, kPackIdSize);
    size_t length = full < kPackIdSize - 1 ? full : kPackIdSize - 1;
    // A cut never splits a UTF-8 character.
    if (length < full)
        while (length > 0 && (static_cast<uint8_t>(id[length]) & 0xC0) == 0x80) --length;
    if (length != 0) memcpy(target, id, length);
    target[length] = 0;
}

// --- Values -------------------------------------------------------------------------------------

bool parse_size(const char* text, uint64_t* out) {
    *out = 0;
    if (text == nullptr || *text == 0) return false;
    uint64_t value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

int read_text(xml::cursor_id cursor, const char* path, std::string* out) {
    out->clear();
    const char* value = nullptr;
    if (cursor == xml::kNoCursor) return fail(ERR_BAD_DATA);
    if (doc().get_text_ptr(cursor, path, &value) != 0) return 1;
    if (value != nullptr) out->assign(value);
    return 0;
}

void copy_wide(const char* text, char16_t* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    const size_t length = text == nullptr ? 0 : strlen(text);
    const size_t written = utf8_to_utf16(text == nullptr ? "" : text, length, buffer, capacity);
    buffer[written < capacity ? written : capacity - 1] = 0;
}

std::string long_id(const std::string& path, const std::string& id) {
    if (path.empty() || path == "/") return "/" + id;
    return path + "/" + id;
}

void path_with_names(const char* path, const char* id, char16_t* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    const xml::cursor_id user = slot_cursor(kCurUser);
    if (state().slots[kCurUser].open && user != xml::kNoCursor) {
        std::string login;
        read_text(user, "user/user_login_name", &login);
        copy_wide(login.c_str(), buffer, capacity);
    } else {
        last_error = ERR_OPEN;
    }
    std::string chain(path == nullptr ? "" : path, path == nullptr ? 0 : strnlen(path, kPathMax));
    chain += "/";
    chain += id == nullptr ? "" : id;
    size_t start = chain.find_first_not_of('/');
    while (start != std::string::npos && start < chain.size()) {
        size_t end = chain.find('/', start);
        if (end == std::string::npos) end = chain.size();
        const PackRef* ref = find_pack(chain.substr(start, end - start).c_str());
        char16_t title[kTitleMax + 1];
        copy_wide(ref != nullptr ? ref->title.c_str() : "", title, kTitleMax + 1);
        wstring_append(buffer, capacity, u"/");
        wstring_append(buffer, capacity, title);
        start = end + 1;
    }
}

HeldKey::HeldKey() {
    State& s = state();
    const bool before = s.key_in_use;
    KeepLastError keep;
    s.key_in_use = true;
    if (get_vaulto_key(key_, sizeof key_) != 0) key_[0] = 0;
    s.key_in_use = before;
}

HeldKey::~HeldKey() {
    secure_zero(key_, sizeof key_);
}

// --- Catalog index ------------------------------------------------------------------------------

void clear_index() {
    State& s = state();
    s.packs.clear();
    s.by_id.clear();
    s.by_folder.clear();
    s.index_has_duplicates = false;
    s.packs_size_total = 0;
}

void HeldCatalog::forget() {
    is_held = false;
    length = 0;
    layout = CatalogLayout();
    text_digests::clear(&digests);
}

bool HeldCatalog::take(const char* plain, size_t plain_length, CatalogLayout&& where,
                       size_t keep_front, size_t keep_back, text_digests::BlockDigests* own) {
    if (!text_digests::ready()) {
        forget();
        return false;
    }
    if (!is_held) keep_front = keep_back = 0;
    if (own != nullptr && own->length == plain_length) {
        text_digests::clear(&digests);
        digests = std::move(*own);
    } else {
        text_digests::update(&digests, plain, plain_length, keep_front, keep_back);
    }
    length = plain_length;
    layout = std::move(where);
    is_held = true;
    return true;
}

namespace {

// The children of a catalog entry that the index keeps, in the order the texts come in.
enum RefText : uint32_t { kRefId, kRefPath, kRefType, kRefSize, kRefTitle, kRefTexts };
constexpr const char* kRefChildren[kRefTexts] = {"pack_id", "path", "pack_type", "size",
                                                 "pack_info/title"};

// An index entry from its entry's texts (null: missing, or no text).
PackRef ref_from_texts(const char* const* texts) {
    PackRef ref;
    if (texts[kRefId] != nullptr) ref.id = texts[kRefId];
    if (texts[kRefPath] != nullptr) ref.path = texts[kRefPath];
    if (const char* type = texts[kRefType]) {
        ref.is_pack = strcmp(type, "pack") == 0;
        ref.is_folder = strcmp(type, "folder") == 0;
    }
    // A missing or unreadable size counts 0.
    (void)parse_size(texts[kRefSize], &ref.size);
    if (texts[kRefTitle] != nullptr) ref.title = texts[kRefTitle];
    return ref;
}

// The index entry of the catalog entry the cursor stands on.
PackRef read_ref(xml& d, xml::cursor_id walk) {
    const char* texts[kRefTexts] = {};
    for (uint32_t k = 0; k < kRefTexts; ++k) {
        char path[48];
        snprintf(path, sizeof path, "vaulto_catalog/pack/%s", kRefChildren[k]);
        if (d.get_text_ptr(walk, path, &texts[k]) != 0) texts[k] = nullptr;
    }
    return ref_from_texts(texts);
}

}  // namespace

namespace {

// Below this many entries a helper costs more than it saves.
constexpr uint32_t kIdsBehindFrom = 4096;
// Entries handed to the helpers at a time.
constexpr size_t kIdsBatch = 2048;

}  // namespace

void rebuild_index() {
    State& s = state();
    clear_index();
    const xml::cursor_id catalog = slot_cursor(kCatalog);
    if (catalog == xml::kNoCursor) return;
    xml& d = doc();
    uint32_t count = 0;
    // Only a size hint: a missing list counts 0.
    (void)d.count(catalog, "vaulto_catalog/pack", &count);
    // Room for the entries later changes add: without it the first patch after a rebuild moves
    // every entry into a new list and rehashes every id.
    const size_t room = static_cast<size_t>(count) + count / 16 + 64;
    s.packs.reserve(room);
    s.by_id.reserve(room);
    // Maps the ids of the entries [from, to) of list to their indexes, keeping each id's first;
    // and puts each pack's id of those entries into its folder's list.
    auto map_ids = [&s](const PackRef* list, size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
            if (!s.by_id.emplace(list[k].id, static_cast<uint32_t>(k)).second)
                s.index_has_duplicates = true;
    };
    auto list_folders = [&s](const PackRef* list, size_t from, size_t to) {
        for (size_t k = from; k < to; ++k)
            if (list[k].is_pack && !list[k].path.empty())
                s.by_folder[list[k].path].push_back(list[k].id);
    };
    // A long list has its ids mapped and its folders listed on two helpers, a batch behind the
    // walk that reads the entries: until they have been waited for, each helper alone touches
    // its map, and both read only finished entries, which stay where they are as long as the
    // list keeps within what was reserved.
    WorkBehind ids_behind, folders_behind;
    const auto wait_behind = [&ids_behind, &folders_behind] {
        ids_behind.wait();
        folders_behind.wait();
    };
    size_t mapped = 0;  // entries whose ids are mapped or handed over
    // One pass reads the entries' texts: nothing is resolved per entry. An empty or missing
    // list leaves the index empty.
    (void)d.scan_list(
        catalog, "vaulto_catalog/pack", kRefChildren, kRefTexts, [&](const char* const* texts) {
            // The list may move when it grows past the hint.
            if (s.packs.size() == s.packs.capacity()) wait_behind();
            s.packs.push_back(ref_from_texts(texts));
            const size_t size = s.packs.size();
            if (count >= kIdsBehindFrom && size <= count) {
                if (size % kIdsBatch != 0) return false;
                wait_behind();
                const PackRef* list = s.packs.data();
                ids_behind.start(
                    [&map_ids, list, from = mapped, size] { map_ids(list, from, size); });
                folders_behind.start(
                    [&list_folders, list, from = mapped, size] { list_folders(list, from, size); });
            } else {
                wait_behind();
                map_ids(s.packs.data(), mapped, size);
                list_folders(s.packs.data(), mapped, size);
            }
            mapped = size;
            return false;
        });
    wait_behind();
    map_ids(s.packs.data(), mapped, s.packs.size());
    list_folders(s.packs.data(), mapped, s.packs.size());
    // An id that names two entries cannot stand for one of them: the listing walks the index.
    if (s.index_has_duplicates) s.by_folder.clear();
}

namespace {

// The position in a folder's ids (in catalog order) of the first whose entry stands at index or
// after it.
size_t folder_position(const std::vector<std::string>& ids, uint32_t index) {
    const auto& by_id = state().by_id;
    return static_cast<size_t>(std::partition_point(ids.begin(), ids.end(),
                                                    [&](const std::string& id) {
                                                        auto found = by_id.find(id);
                                                        return found != by_id.end() &&
                                                               found->second < index;
                                                    }) -
                               ids.begin());
}

// Replaces the index entries [first, first + removed) by those of the count cached entries from
// first on, as rebuild_index would give them. False (the index then unchanged or cleared) when
// the walk fails or an id would name two entries: the caller rebuilds the index instead.
bool patch_index(uint32_t first, uint32_t removed, uint32_t count) {
    State& s = state();
    if (s.index_has_duplicates || first > s.packs.size() || removed > s.packs.size() - first)
        return false;
    std::vector<PackRef> fresh;
    fresh.reserve(count);
    if (count != 0) {
        const xml::cursor_id catalog = slot_cursor(kCatalog);
        if (catalog == xml::kNoCursor) return false;
        xml& d = doc();
        xml::cursor_id walk = xml::kNoCursor;
        if (d.duplicate_cursor(&walk, catalog) != 0) return false;
        CursorGuard guard(&d, walk);
        if (d.go_to(walk, "vaulto_catalog/pack", first) != 0) return false;
        for (uint32_t k = 0;;) {
            fresh.push_back(read_ref(d, walk));
            if (++k == count) break;
            if (d.next(walk, "vaulto_catalog/pack") != 0) return false;
        }
    }
    // The folders lose the packs taken out while by_id still gives the indexes their lists are
    // ordered by. Within a folder's list the packs of the run lie together, so each folder loses
    // one stretch, and the lists of the folders the run does not touch are left alone: their
    // ids stay right however far the entries after the run move.
    const std::string* emptied = nullptr;  // the folder whose stretch went last
    for (uint32_t k = first; k < first + removed; ++k) {
        const PackRef& ref = s.packs[k];
        if (!ref.is_pack || ref.path.empty() || (emptied != nullptr && *emptied == ref.path))
            continue;
        emptied = &ref.path;
        auto folder = s.by_folder.find(ref.path);
        if (folder == s.by_folder.end()) continue;
        std::vector<std::string>& ids = folder->second;
        const size_t from = folder_position(ids, first);
        const size_t to = folder_position(ids, first + removed);
        ids.erase(ids.begin() + static_cast<ptrdiff_t>(from),
                  ids.begin() + static_cast<ptrdiff_t>(to));
        if (ids.empty()) s.by_folder.erase(folder);
    }
    for (uint32_t k = first; k < first + removed; ++k) {
        s.by_id.erase(s.packs[k].id);
        s.packs_size_total -= s.packs[k].size;
    }
    for (const PackRef& ref : fresh) s.packs_size_total += ref.size;
    if (count != removed) {
        const uint32_t shift = count - removed;  // modulo 2^32: adds or takes away
        for (auto& entry : s.by_id)
            if (entry.second >= first + removed) entry.second += shift;
    }
    for (uint32_t k = 0; k < count; ++k) {
        if (!s.by_id.emplace(fresh[k].id, first + k).second) {
            clear_index();
            return false;
        }
    }
    // The packs put in join their folders where the run stands: each folder's together, in
    // catalog order, in one insertion.
    std::unordered_map<std::string, std::vector<std::string>> joining;
    for (const PackRef& ref : fresh)
        if (ref.is_pack && !ref.path.empty()) joining[ref.path].push_back(ref.id);
    for (auto& [path, added] : joining) {
        std::vector<std::string>& ids = s.by_folder[path];
        ids.insert(ids.begin() + static_cast<ptrdiff_t>(folder_position(ids, first)),
                   std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    }
    s.packs.erase(s.packs.begin() + first, s.packs.begin() + first + removed);
    s.packs.insert(s.packs.begin() + first, std::make_move_iterator(fresh.begin()),
                   std::make_move_iterator(fresh.end()));
    return true;
}

}  // namespace

const PackRef* find_pack(const char* pack_id) {
    State& s = state();
    if (pack_id == nullptr) return nullptr;
    auto found = s.by_id.find(pack_id);
    return found == s.by_id.end() ? nullptr : &s.packs[found->second];
}

void folder_pack_indexes(const std::string& path, std::vector<uint32_t>* out) {
    const State& s = state();
    out->clear();
    if (path.empty()) return;
    if (s.index_has_duplicates) {
        for (size_t k = 0; k < s.packs.size(); ++k)
            if (s.packs[k].is_pack && s.packs[k].path == path)
                out->push_back(static_cast<uint32_t>(k));
        return;
    }
    auto folder = s.by_folder.find(path);
    if (folder == s.by_folder.end()) return;
    out->reserve(folder->second.size());
    for (const std::string& id : folder->second) {
        auto found = s.by_id.find(id);
        if (found != s.by_id.end()) out->push_back(found->second);
    }
}

// The catalog cursor remembers the entry it reached last, so walking upwards is one step.
const char* entry_path(uint32_t index) {
    static char path[48];
    snprintf(path, sizeof path, "vaulto_catalog/pack[%u]", index);
    return path;
}

int open_entry(uint32_t index, xml::cursor_id* out) {
    *out = xml::kNoCursor;
    const xml::cursor_id catalog = slot_cursor(kCatalog);
    if (catalog == xml::kNoCursor) return fail(ERR_BAD_DATA);
    return doc().open_cursor(out, catalog, entry_path(index));
}

int open_pack_at(Slot slot, uint32_t index) {
    return open_slot(slot, slot_cursor(kCatalog), entry_path(index));
}

int open_pack_by_id(Slot slot, const char* pack_id) {
    State& s = state();
    auto found = pack_id == nullptr ? s.by_id.end() : s.by_id.find(pack_id);
    if (found == s.by_id.end() || pack_id[0] == 0) {
        release_slot(slot);
        return fail(ERR_BAD_PARAMETER);
    }
    return open_pack_at(slot, found->second);
}

}  // namespace detail

using namespace detail;

namespace {

// --- Messages -----------------------------------------------------------------------------------

// The longest message parameter shown, in characters.
constexpr size_t kParameterMax = 1024;

void show_messages(xml* response) {
    xml::cursor_id c = xml::kNoCursor;
    if (response->duplicate_cursor(&c, 0) != 0) return;
    CursorGuard guard(response, c);
    if (response->first(c, "Envelope/Body/message") != 0) return;
    do {
        int32_t type = 0;
        (void)response->get_int(c, "Envelope/Body/message/type", &type);
        if (type <= 0) continue;
        char16_t p1[kParameterMax + 1] = {};
        char16_t p2[kParameterMax + 1] = {};
        // A missing parameter reads as empty.
        (void)response->get_wtext(c, "Envelope/Body/message/p1", p1, kParameterMax + 1);
        (void)response->get_wtext(c, "Envelope/Body/message/p2", p2, kParameterMax + 1);
        // The parameters fill the text's placeholders as plain text; nothing in them is read
        // as a placeholder.
        const char16_t* text = text_format(static_cast<uint32_t>(type), p1, p2);
        if (text != nullptr && text[0] != 0)
            hook_message_box(text, MessageButtons::Ok, MessageIcon::None);
    } while (response->next(c, "Envelope/Body/message") == 0);
}

// --- Records ------------------------------------------------------------------------------------

// Replaces the element at path by a copy of the source's root and opens the slot on it again.
void replace_record(Slot slot, const char* path, xml* source, const char* source_root) {
    release_slot(slot);
    // Nothing designated is a success; the copy below tells the failure that counts.
    (void)doc().remove(0, path);
    forget_dead_slots();
    if (doc().copy_from(0, path, source, 0, source_root) == 0) open_slot(slot, 0, path);
}

struct RecordRule {
    const char* root;        // the attachment's root
    const char* id_path;     // the incoming id below it
    const char* current_id;  // the current id in the cache
    Slot current_slot;
    const char* current_path;
    Slot admin_slot;
    const char* admin_path;
};

const RecordRule kVaultoRule = {"vaulto",
                                "vaulto/vaulto_id",
                                "DataMan/cur_vaulto/vaulto/vaulto_id",
                                kCurVaulto,
                                "DataMan/cur_vaulto/vaulto",
                                kAdminVaulto,
                                "DataMan/admin/vaulto"};
const RecordRule kUserRule = {"user",
                              "user/user_id",
                              "DataMan/cur_user/user/user_id",
                              kCurUser,
                              "DataMan/cur_user/user",
                              kAdminUser,
                              "DataMan/admin/user"};
const RecordRule kRightsRule = {"rights",
                                "rights/user_id",
                                "DataMan/cur_user/user/user_id",
                                kCurRights,
                                "DataMan/cur_user/rights",
                                kAdminUserRights,
                                "DataMan/admin/user_rights"};

// A record of the current vault, user or rights: at login it becomes the current one (and the
// administration copy when the ids differ); later only a record of the current id replaces the
// current one, any other the administration copy.
void merge_record(const RecordRule& rule, xml* incoming, int refresh) {
    std::string incoming_id;
    const char* value = nullptr;
    if (incoming->get_text_ptr(0, rule.id_path, &value) == 0 && value != nullptr)
        incoming_id = value;
    std::string current_id;
    value = nullptr;
    if (doc().get_text_ptr(0, rule.current_id, &value) == 0 && value != nullptr) current_id = value;
    const bool same = incoming_id == current_id;
    if (refresh == 0 || same)
        replace_record(rule.current_slot, rule.current_path, incoming, rule.root);
    if (!same) replace_record(rule.admin_slot, rule.admin_path, incoming, rule.root);
}

// A list kept whole: replaced by a copy of the root, then sorted.
void replace_list(const char* path, xml* incoming, const char* root, const char* member,
                  const char* key, uint32_t flags) {
    // Nothing designated is a success; the copy below tells the failure that counts.
    (void)doc().remove(0, path);
    forget_dead_slots();
    if (doc().copy_from(0, path, incoming, 0, root) != 0) return;
    char list[128];
    snprintf(list, sizeof list, "%s/%s", path, member);
    // An unsorted list is still the whole list.
    (void)doc().sort(0, list, key, flags);
}

void read_key_attachment(const char16_t* file) {
    char vault[Config::kLoginFieldSize] = {};
    char password[Config::kLoginFieldSize] = {};
    Config::get_login(vault, nullptr, nullptr, password);
    char16_t vault_wide[Config::kLoginFieldSize] = {};
    copy_wide(vault, vault_wide, Config::kLoginFieldSize);
    char key[kVaultoKeySize] = {};
    if (read_key_file(vault_wide, file, password, key, sizeof key) == 0) (void)set_vaulto_key(key);
    secure_zero(key, sizeof key);
    secure_zero(password, sizeof password);
}

// --- The catalog merge --------------------------------------------------------------------------

constexpr const char* kPack = "vaulto_catalog/pack";
// The server's own fields of an entry, refreshed on every merge, as paths below the catalog.
constexpr const char* kServerFields[] = {
    "vaulto_catalog/pack/pack_type",  "vaulto_catalog/pack/pack_subtype",
    "vaulto_catalog/pack/size",       "vaulto_catalog/pack/created_on",
    "vaulto_catalog/pack/created_by", "vaulto_catalog/pack/content_sum",
    "vaulto_catalog/pack/changed_on"};

// A long id as up to three segments, compared without building it.
struct LongId {
    const char* segment[3];
    size_t length[3];
    int segments;
};

LongId long_id_at(xml& d, xml::cursor_id c) {
    const char* path = nullptr;
    const char* id = nullptr;
    // Missing fields stay null and read as empty.
    (void)d.get_text_ptr(c, "vaulto_catalog/pack/path", &path);
    (void)d.get_text_ptr(c, "vaulto_catalog/pack/pack_id", &id);
    if (path == nullptr) path = "";
    if (id == nullptr) id = "";
    if (path[0] == 0 || strcmp(path, "/") == 0) return {{"/", id, ""}, {1, strlen(id), 0}, 2};
    return {{path, "/", id}, {strlen(path), 1, strlen(id)}, 3};
}

// Byte order of unsigned bytes; a text that is a prefix of the other sorts first.
int compare_long_ids(const LongId& a, const LongId& b) {
    int pa = 0, pb = 0;
    size_t ia = 0, ib = 0;
    for (;;) {
        while (pa < a.segments && ia == a.length[pa]) ++pa, ia = 0;
        while (pb < b.segments && ib == b.length[pb]) ++pb, ib = 0;
        if (pa == a.segments || pb == b.segments)
            return (pa == a.segments ? 0 : 1) - (pb == b.segments ? 0 : 1);
        const uint8_t ca = static_cast<uint8_t>(a.segment[pa][ia++]);
        const uint8_t cb = static_cast<uint8_t>(b.segment[pb][ib++]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
}

// The digest of an encrypted description (of "" for null: a pack without one).
void encrypted_digest(const char* text, char* out) {
    if (digest_text(text, out, kDigestSize) != 0) out[0] = 0;
}

// The digest of the encrypted description of the pack the cursor stands on.
void description_digest(xml& d, xml::cursor_id c, char* out) {
    const char* text = nullptr;
    // A missing description digests as empty.
    (void)d.get_text_ptr(c, "vaulto_catalog/pack/encrypted_pack_info", &text);
    encrypted_digest(text, out);
}

constexpr const char* kEncryptedInfo = "vaulto_catalog/pack/encrypted_pack_info";

// Puts a decrypted description into the entry the cursor stands on in place of its encrypted
// one (null: the encrypted one only goes). A wrong key or damaged text can pass the padding
// check; only a pack_info document is taken as a description. It is parsed straight into the
// entry, after the description it replaces; a text that does not parse leaves the entry as it
// was.
void put_description(xml& d, xml::cursor_id c, const char* plain) {
    // Nothing designated is a success.
    (void)d.remove(c, kEncryptedInfo);
    if (plain == nullptr || !xml_text_root_is(plain, "pack_info")) return;
    uint32_t before = 0;
    // None reads as 0.
    (void)d.count(c, "vaulto_catalog/pack/pack_info", &before);
    if (d.parse_into(c, kPack, plain) == 0 && before != 0)
        (void)d.remove(c, "vaulto_catalog/pack/pack_info");
}

// Many descriptions decrypted into one block: a heap block for each would cost more than its
// decryption. One thread plans where each description goes; then any number of threads decrypt
// at once (work), each taking the next piece of texts until none is left, so that a thread the
// system holds back leaves the rest to the others. Pure work on the texts and the cipher: helper
// threads may run plan and work, and the block is wiped when it goes.
class DecryptedDescriptions {
public:
    DecryptedDescriptions() = default;
    ~DecryptedDescriptions() {
        if (block_ == nullptr) return;
        secure_zero(block_, size_);
        page_free(block_, size_);
    }
    DecryptedDescriptions(const DecryptedDescriptions&) = delete;
    DecryptedDescriptions& operator=(const DecryptedDescriptions&) = delete;

    // Plans the decryption of every text that is not null; plain(k) is then the k-th text's
    // description once decrypted, or null when it is none or does not decrypt (or memory ran
    // out). The texts stay unchanged until every thread's work has ended.
    void plan(const std::vector<const char*>& texts, const CryptCipher* cipher) {
        const size_t n = texts.size();
        texts_ = &texts;
        cipher_ = cipher;
        lengths_.assign(n, 0);
        at_.assign(n + 1, 0);
        plain_.assign(n, nullptr);
        size_t total = 0;
        for (size_t k = 0; k < n; ++k) {
            at_[k] = total;
            if (texts[k] == nullptr) continue;
            lengths_[k] = strlen(texts[k]);
            total += Crypt::decrypt_string_capacity(lengths_[k]);
        }
        at_[n] = total;
        // Straight from the system and given back whole: a block this large left in a heap
        // stays resident after it is freed, above all in a helper's arena.
        if (total != 0) block_ = static_cast<uint8_t*>(page_alloc(total));
        if (block_ != nullptr) {
            size_ = total;
            page_advise_huge(block_, size_);
            count_ = n;
        }
        planned_.store(true, std::memory_order_release);
        planned_.notify_all();
    }

    // Decrypts pieces of the texts until none is left to take; waits for the plan first.
    void work() {
        planned_.wait(false, std::memory_order_acquire);
        for (;;) {
            const size_t from = next_.fetch_add(kPiece, std::memory_order_relaxed);
            if (from >= count_) return;
            const size_t to = std::min(count_, from + kPiece);
            for (size_t k = from; k < to; ++k) {
                const char* text = (*texts_)[k];
                if (text == nullptr) continue;
                uint8_t* out = block_ + at_[k];
                if (Crypt::decrypt_string_into(text, lengths_[k], out, at_[k + 1] - at_[k],
                                               cipher_) == 0)
                    plain_[k] = reinterpret_cast<const char*>(out);
            }
        }
    }

    // Read only once every thread's work has ended.
    const char* plain(size_t k) const { return k < plain_.size() ? plain_[k] : nullptr; }

private:
    // Texts taken at a time: enough to make taking one cheap beside its work.
    static constexpr size_t kPiece = 256;

    const std::vector<const char*>* texts_ = nullptr;
    const CryptCipher* cipher_ = nullptr;
    std::vector<size_t> lengths_, at_;  // at_[k]: where the k-th description goes
    std::vector<const char*> plain_;
    size_t count_ = 0;  // texts to decrypt: none when the block could not be had
    std::atomic<bool> planned_{false};
    std::atomic<size_t> next_{0};
    uint8_t* block_ = nullptr;
    size_t size_ = 0;
};

// Decrypts descriptions that arrived encrypted with one key schedule for all of them: building
// it costs more than decrypting one. The key is fetched when the first encrypted description is
// met, so a merge that brings none never asks for it.
class DescriptionDecrypter {
public:
    // The entry the cursor stands on: its encrypted description, if any, is replaced by the
    // decrypted pack_info.
    void decrypt(xml& d, xml::cursor_id c) {
        const char* encrypted = nullptr;
        if (d.get_text_ptr(c, kEncryptedInfo, &encrypted) != 0) return;
        char* plain = nullptr;
        if (const CryptCipher* with = cipher_for(encrypted)) {
            // A text that does not decrypt leaves plain null.
            (void)Crypt::decrypt_string_code(encrypted, &plain, with);
        }
        put_description(d, c, plain);
        free_wiped(plain);
    }

    // The cipher to decrypt this text with, counted as decrypted; null when there is nothing to
    // decrypt or no held key (the built-in key never stands in for it).
    const CryptCipher* cipher_for(const char* encrypted) {
        if (encrypted == nullptr || encrypted[0] == 0 || !keyed()) return nullptr;
        ++state().decrypted;
        return &cipher_;
    }

private:
    bool keyed() {
        if (!tried_) {
            tried_ = true;
            key_.emplace();
            keyed_ = key_->get() != nullptr &&
                     Crypt::init_cipher(&cipher_, AES_DECRYPT, key_->get()) == 0;
        }
        return keyed_;
    }

    std::optional<HeldKey> key_;
    CryptCipher cipher_;
    bool tried_ = false, keyed_ = false;
};

// Gives the entry the cursor stands on a copy of the incoming entry: only descriptions
// decrypted here count, so anything arriving as pack_info is dropped.
void copy_entry(xml& d, xml::cursor_id c, xml* incoming, const char* digest,
                DescriptionDecrypter* decrypter) {
    // The cache follows the server's catalog as far as memory allows; the next refresh completes
    // it.
    (void)d.copy_from(c, kPack, incoming, 0, kPack);
    (void)d.remove(c, "vaulto_catalog/pack/pack_info");
    (void)d.set_text(c, "vaulto_catalog/pack/pack_info_checksum", digest);
    decrypter->decrypt(d, c);
}

// An entry whose description did not change keeps it, but takes the server's fields anew.
void refresh_server_fields(xml& d, xml::cursor_id c, xml* incoming) {
    for (const char* path : kServerFields) {
        const char* fresh = nullptr;
        const bool present = incoming->get_text_ptr(0, path, &fresh) == 0;
        const char* cached = nullptr;
        const bool had = d.get_text_ptr(c, path, &cached) == 0;
        if (!present) {
            if (had) (void)d.remove(c, path);
            continue;
        }
        // An element without a value reads as "", as the getters read it.
        if (fresh == nullptr) fresh = "";
        if (!had || strcmp(cached == nullptr ? "" : cached, fresh) != 0)
            (void)d.set_text(c, path, fresh);
    }
}

// Walks the cached entries and the incoming ones together in long-id order, so that every entry
// whose description did not change keeps its decrypted form; only the entries taken anew are
// decrypted, as they are taken. The walk covers the `cached` entries from the one c stands on
// (all up to the end for UINT32_MAX); with more_after, c then reaches the cached entry after
// them, before which the remaining incoming entries are inserted, else they are appended. False
// when the list could not be changed as the walk needed.
bool merge_entries(xml& d, xml::cursor_id c, uint32_t cached, bool more_after, xml* incoming) {
    DescriptionDecrypter decrypter;
    bool have_c = cached != 0;
    // After a step off a cached entry: the walk ends after its last one, on which c must then
    // have reached the entry after the walk.
    auto stepped = [&](bool moved) {
        if (cached != UINT32_MAX && --cached == 0) {
            have_c = false;
            return moved || !more_after;
        }
        if (!moved) {
            if (cached != UINT32_MAX) return false;
            have_c = false;
        }
        return true;
    };
    bool have_i = incoming->first(0, kPack) == 0;
    char digest[kDigestSize];
    while (have_c || have_i) {
        if (!have_c) {
            if ((more_after ? d.insert_before(c, kPack) : d.append(c, kPack)) != 0) return false;
            description_digest(*incoming, 0, digest);
            copy_entry(d, c, incoming, digest, &decrypter);
            // Back to the cached entry after the walk.
            if (more_after && d.next(c, kPack) != 0) return false;
            have_i = incoming->next(0, kPack) == 0;
            continue;
        }
        const int order =
            have_i ? compare_long_ids(long_id_at(d, c), long_id_at(*incoming, 0)) : -1;
        if (order < 0) {
            if (!stepped(d.remove_and_next(c, kPack) == 0)) return false;
        } else if (order > 0) {
            if (d.insert_before(c, kPack) != 0) return false;
            description_digest(*incoming, 0, digest);
            copy_entry(d, c, incoming, digest, &decrypter);
            if (d.next(c, kPack) != 0) return false;  // back to the cached entry
            have_i = incoming->next(0, kPack) == 0;
        } else {
            description_digest(*incoming, 0, digest);
            const char* kept = nullptr;
            // A missing checksum stays null: the entry is taken again.
            (void)d.get_text_ptr(c, "vaulto_catalog/pack/pack_info_checksum", &kept);
            if (kept == nullptr || strcmp(kept, digest) != 0) {
                if (d.insert_before(c, kPack) != 0) return false;
                copy_entry(d, c, incoming, digest, &decrypter);
                // Back to the cached entry, which follows the one inserted before it.
                if (d.next(c, kPack) != 0) return false;
                if (!stepped(d.remove_and_next(c, kPack) == 0)) return false;
            } else {
                refresh_server_fields(d, c, incoming);
                if (!stepped(d.next(c, kPack) == 0)) return false;
            }
            have_i = incoming->next(0, kPack) == 0;
        }
    }
    return true;
}

// Entries whose descriptions' digests a helper takes at a time, ahead of the walk that sets them.
constexpr size_t kDigestBatch = 4096;
// Below this many entries a second helper decrypting costs more than it saves.
constexpr size_t kDecryptHelpersFrom = 4096;

// Takes the first catalog after a login: every description arrived encrypted. The checksums
// are all set before any encrypted text is freed, which keeps the cache's allocations from
// searching the blocks the decryption frees. Meanwhile the descriptions are decrypted on two
// helpers (one for a short list), which this thread joins in the decryption once its walk is
// done, and their digests are taken on another, a batch ahead of the walk that sets them: all
// read only the encrypted texts, which nothing here changes or frees before they have been
// joined, and write only their own results, which go into the document here, in order, once
// ready.
void take_whole_catalog(xml& d, xml::cursor_id c) {
    uint32_t count = 0;
    // Only a size hint: a missing list counts 0.
    (void)d.count(c, kPack, &count);
    if (d.first(c, kPack) != 0) return;
    // Every entry's encrypted text to decrypt (null when there is none or no key), and whether
    // the entry has the element at all.
    std::vector<const char*> texts, described;  // described: each entry's text to digest
    std::vector<uint8_t> present;
    texts.reserve(count);
    described.reserve(count);
    present.reserve(count);
    DescriptionDecrypter decrypter;
    const CryptCipher* cipher = nullptr;
    do {
        const char* encrypted = nullptr;
        present.push_back(d.get_text_ptr(c, kEncryptedInfo, &encrypted) == 0);
        const CryptCipher* with = present.back() != 0 ? decrypter.cipher_for(encrypted) : nullptr;
        if (with != nullptr) cipher = with;
        texts.push_back(with != nullptr ? encrypted : nullptr);
        described.push_back(present.back() != 0 ? encrypted : nullptr);
    } while (d.next(c, kPack) == 0);
    const size_t n = texts.size();
    DecryptedDescriptions decrypted;
    {
        // Two batches' room, taken in turn: the helper fills the next batch's while the walk
        // reads this one's, and the next but one is handed over only once this one is read. A
        // room for every entry would be fresh memory the walk waits on, page by page.
        std::vector<char> digests(2 * kDigestBatch * kDigestSize);
        const auto digest_of = [&digests](size_t k) {
            return &digests[(k / kDigestBatch % 2 * kDigestBatch + k % kDigestBatch) * kDigestSize];
        };
        auto digest_batch = [&described, &digest_of, n](size_t from) {
            const size_t to = std::min(n, from + kDigestBatch);
            for (size_t k = from; k < to; ++k) encrypted_digest(described[k], digest_of(k));
        };
        // Joined (after their work) when they go, before the results are used. A short list is
        // decrypted by one helper and this thread.
        WorkBehind planning, decrypting;
        if (cipher != nullptr) {
            planning.start([&texts, &decrypted, cipher] {
                decrypted.plan(texts, cipher);
                decrypted.work();
            });
            if (n >= kDecryptHelpersFrom) decrypting.start([&decrypted] { decrypted.work(); });
        }
        WorkBehind digesting;
        digest_batch(0);
        bool walking = d.first(c, kPack) == 0;
        for (size_t from = 0; walking && from < n; from += kDigestBatch) {
            digesting.wait();
            if (from + kDigestBatch < n)
                digesting.start(
                    [&digest_batch, next = from + kDigestBatch] { digest_batch(next); });
            const size_t to = std::min(n, from + kDigestBatch);
            for (size_t k = from; walking && k < to; ++k) {
                (void)d.remove(c, "vaulto_catalog/pack/pack_info");
                (void)d.set_text(c, "vaulto_catalog/pack/pack_info_checksum", digest_of(k));
                walking = d.next(c, kPack) == 0;
            }
        }
        // The walk done, this thread decrypts what the helpers have not taken yet.
        if (cipher != nullptr) decrypted.work();
    }
    // The encrypted texts are read no more (and go as their descriptions go in).
    std::vector<const char*>().swap(texts);
    std::vector<const char*>().swap(described);
    if (d.first(c, kPack) != 0) return;
    for (size_t k = 0; k < n; ++k) {
        if (present[k] != 0) put_description(d, c, decrypted.plain(k));
        if (k + 1 < n && d.next(c, kPack) != 0) return;
    }
}

}  // namespace

namespace {

constexpr const char* kCatalogPath = "DataMan/cur_vaulto/vaulto_catalog";

// What a merge did to the cache's list.
enum class Merged {
    kNothing,   // the cache could not take the catalog: nothing more to do
    kComplete,  // the cached entries are exactly the incoming ones, in order
    kPartly,    // the walk stopped where the list could not be changed
};

// Merges the whole incoming catalog: the first after a login is taken whole, later ones are
// merged entry by entry.
Merged merge_whole(xml* incoming) {
    xml& d = doc();
    xml::cursor_id c = xml::kNoCursor;
    if (slot_cursor(kCatalog) == xml::kNoCursor) {
        // Nothing designated is a success; the copy below tells the failure that counts.
        (void)d.remove(0, kCatalogPath);
        forget_dead_slots();
        if (d.copy_from(0, kCatalogPath, incoming, 0, "vaulto_catalog") != 0)
            return Merged::kNothing;
        if (d.open_cursor(&c, 0, kCatalogPath) != 0) return Merged::kNothing;
        CursorGuard guard(&d, c);
        take_whole_catalog(d, c);
        return Merged::kComplete;
    }
    if (d.open_cursor(&c, 0, kCatalogPath) != 0) return Merged::kNothing;
    CursorGuard guard(&d, c);
    const uint32_t cached = d.first(c, kPack) == 0 ? UINT32_MAX : 0;
    return merge_entries(d, c, cached, false, incoming) ? Merged::kComplete : Merged::kPartly;
}

// The first copy after a login, parsed from its text into the cache and taken whole.
Merged take_first_copy(const char* text) {
    xml& d = doc();
    // Nothing designated is a success; the parse below tells the failure that counts.
    (void)d.remove(0, kCatalogPath);
    forget_dead_slots();
    if (d.parse_into(0, "DataMan/cur_vaulto", text) != 0) return Merged::kNothing;
    xml::cursor_id c = xml::kNoCursor;
    if (d.open_cursor(&c, 0, kCatalogPath) != 0) return Merged::kNothing;
    CursorGuard guard(&d, c);
    take_whole_catalog(d, c);
    return Merged::kComplete;
}

// The index entries a merge replaced: [first, first + removed) by count new ones.
struct IndexPatch {
    uint32_t first, removed, count;
};

// Whether the pack slot's cursor still stands on the catalog entry the index gives for the id, as
// opening it again by the id would find it: the entry kept its element through the merge (a
// removed element takes the cursors inside it along), carries exactly that id, and no other
// entry carries it.
bool still_seated(Slot slot, const char* id) {
    State& s = state();
    const xml::cursor_id c = slot_cursor(slot);
    if (c == xml::kNoCursor || s.index_has_duplicates || s.by_id.find(id) == s.by_id.end())
        return false;
    const char* value = nullptr;
    return doc().get_text_ptr(c, "pack/pack_id", &value) == 0 && value != nullptr &&
           strcmp(value, id) == 0;
}

// After a merge: the catalog slot is opened again, the index patched (or rebuilt), the size
// summed, the pack slots re-seated on their packs and the tree refreshed. False when the catalog
// slot could not be opened (nothing else is then done).
bool after_merge(int refresh, const IndexPatch* patch) {
    State& s = state();
    xml& d = doc();
    forget_dead_slots();
    if (open_slot(kCatalog, 0, kCatalogPath) != 0) return false;
    const bool patched =
        patch != nullptr && patch_index(patch->first, patch->removed, patch->count);
    if (!patched) {
        rebuild_index();
        s.packs_size_total = 0;
        for (const PackRef& ref : s.packs) s.packs_size_total += ref.size;
    }
    char text[24];
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(s.packs_size_total));
    // Only shown; the next refresh counts again. The element follows the catalog's packs, so
    // finding it by its path walks past every one of them: the slot kept on it reaches it at once
    // while the catalog element holding it lives.
    const xml::cursor_id size = slot_cursor(kCatalogSize);
    if (size == xml::kNoCursor || d.set_text(size, "vaulto_size", text) != 0) {
        (void)d.set_text(0, "DataMan/cur_vaulto/vaulto_catalog/vaulto_size", text);
        // Without the slot the next merge takes the path again.
        (void)open_slot(kCatalogSize, 0, "DataMan/cur_vaulto/vaulto_catalog/vaulto_size");
    }

    // The pack slots follow their packs; a pack that is gone leaves its id empty.
    struct Seat {
        Slot slot;
        char* id;
    } seats[] = {
        {kCurDir, s.cur_dir_id}, {kSelPack, s.sel_pack_id}, {kListedPack, s.listed_pack_id}};
    for (Seat& seat : seats) {
        if (!s.slots[seat.slot].open || seat.id[0] == 0 || still_seated(seat.slot, seat.id))
            continue;
        if (open_pack_by_id(seat.slot, seat.id) != 0) seat.id[0] = 0;
    }
    if (refresh != 0 && s.tree_refresh != nullptr) s.tree_refresh();
    return true;
}

// What the comparison with the held copy gave.
enum class Changed {
    kNotApplied,   // the cache is untouched: the copy is to be merged whole
    kApplied,      // merged; the new copy's layout is in *layout
    kAppliedLost,  // merged, but the cache no longer follows a copy's entries
};

// Merges only the entries of the new copy that differ from the held one. Entries wholly inside the
// common beginning or the common end of the two texts are the same bytes in both, and the merge
// of a whole copy leaves such an entry untouched: its long id, description digest and server
// fields are those the cached entry already took from the held copy. The common ends are had in
// whole blocks through the held copy's block digests, or byte by byte within its first or last
// block (text_digests::same_front). Only the entries between are parsed, from the new text alone,
// and merged over the cached entries the held copy had there, which is the whole merge as long as
// they all sort below the first entry of the common end; otherwise, or for any text the scan does
// not follow, nothing is done here. *same_blocks receives the whole blocks of the common beginning
// and of the common end. own, when given, holds the new text's digests, taken as it was decrypted.
Changed merge_changed_entries(const char* text, size_t length, CatalogLayout* layout, int refresh,
                              size_t same_blocks[2], const text_digests::BlockDigests* own) {
    State& s = state();
    const HeldCatalog& held = s.held_catalog;
    const CatalogLayout& old = held.layout;
    const size_t n = old.packs.size();
    if (n != s.packs.size() || n >= UINT32_MAX) return Changed::kNotApplied;
    const size_t shorter = std::min(held.length, length);
    // The end is looked for as far as the shorter text goes, then kept clear of the beginning; any
    // end of a common end is one too. With the new text's digests at hand only they are compared;
    // else the two ends are digested at once, the common end on a helper: together they read the
    // text about once.
    size_t same_start = 0, longest_end = 0;
    if (own != nullptr) {
        same_start = text_digests::same_front(held.digests, text, shorter, own);
        longest_end = text_digests::same_back(held.digests, text + length, shorter, own);
    } else {
        WorkBehind helper;
        helper.start([&longest_end, &held, text, length, shorter] {
            longest_end = text_digests::same_back(held.digests, text + length, shorter);
        });
        same_start = text_digests::same_front(held.digests, text, shorter);
        helper.wait();
    }
    same_blocks[0] = same_start / text_digests::kBlock;
    same_blocks[1] = 0;
    const size_t whole_blocks = length / text_digests::kBlock * text_digests::kBlock;
    if (length == held.length && same_start >= whole_blocks &&
        text_digests::tail_of(text, length) == held.digests.tail) {
        // The same copy again: the merge would change nothing.
        same_blocks[1] = held.digests.back.size();
        const IndexPatch none{0, 0, 0};
        *layout = old;
        return after_merge(refresh, &none) ? Changed::kApplied : Changed::kAppliedLost;
    }
    const size_t same_end = std::min(longest_end, shorter - same_start);
    same_blocks[1] = same_end / text_digests::kBlock;
    const size_t old_tail = held.length - same_end;  // where the common end begins in the old text

    // The first entry not wholly in the common beginning, and the first wholly in the common end.
    const auto begin = old.packs.begin();
    const size_t i0 = static_cast<size_t>(
        std::partition_point(begin, old.packs.end(),
                             [&](const CatalogSpan& span) { return span.end <= same_start; }) -
        begin);
    const size_t i1 = static_cast<size_t>(
        std::partition_point(begin, old.packs.end(),
                             [&](const CatalogSpan& span) { return span.start < old_tail; }) -
        begin);
    const size_t from = i0 > 0 ? old.packs[i0 - 1].end : old.content;
    const size_t old_to = i1 < n ? old.packs[i1].start : old.close;
    if (from > same_start || old_to < old_tail || i1 < i0) return Changed::kNotApplied;
    const size_t to = length - (held.length - old_to);  // the same place in the new text

    // The new text's children between: parsed one by one exactly as the parser takes them.
    std::vector<CatalogSpan> children;
    if (!catalog_layout_scan_children(text, length, from, to, &children))
        return Changed::kNotApplied;
    // A document element left without any child is the parser's to read.
    if (children.empty() && i0 == 0 && i1 == n) return Changed::kNotApplied;
    std::string joined = "<vaulto_catalog>";
    uint32_t count = 0;
    {
        xml scratch;
        scratch.set_sensitive();
        for (const CatalogSpan& child : children) {
            const char* end = nullptr;
            if (scratch.parse_buffer(nullptr, text + child.start, child.end - child.start, &end) !=
                    0 ||
                end != text + child.end)
                return Changed::kNotApplied;
            if (!child.pack) continue;
            joined.append(text + child.start, child.end - child.start);
            ++count;
        }
    }
    joined += "</vaulto_catalog>";
    xml window;
    window.set_sensitive();
    const int loaded = window.load_buffer(nullptr, joined.data(), joined.size());
    secure_zero(joined.data(), joined.size());
    uint32_t parsed = 0;
    if (loaded != 0 || (count != 0 && window.count(0, kPack, &parsed) != 0) || parsed != count)
        return Changed::kNotApplied;

    xml& d = doc();
    xml::cursor_id c = xml::kNoCursor;
    if (d.open_cursor(&c, 0, kCatalogPath) != 0) return Changed::kNotApplied;
    CursorGuard guard(&d, c);
    if (i1 < n) {
        // The whole merge pairs the first entry of the common end with itself only when every
        // entry before it, on both sides, sorts below it.
        xml::cursor_id after = xml::kNoCursor;
        if (d.duplicate_cursor(&after, c) != 0) return Changed::kNotApplied;
        CursorGuard after_guard(&d, after);
        if (d.go_to(after, kPack, static_cast<uint32_t>(i1)) != 0) return Changed::kNotApplied;
        const LongId limit = long_id_at(d, after);
        if (i1 > i0) {
            if (d.go_to(c, kPack, static_cast<uint32_t>(i0)) != 0) return Changed::kNotApplied;
            for (size_t k = i0; k < i1; ++k) {
                if (compare_long_ids(long_id_at(d, c), limit) >= 0) return Changed::kNotApplied;
                if (k + 1 < i1 && d.next(c, kPack) != 0) return Changed::kNotApplied;
            }
        }
        if (count != 0 && window.first(0, kPack) == 0) {
            do {
                if (compare_long_ids(long_id_at(window, 0), limit) >= 0)
                    return Changed::kNotApplied;
            } while (window.next(0, kPack) == 0);
        }
    }
    if (i0 < n && d.go_to(c, kPack, static_cast<uint32_t>(i0)) != 0) return Changed::kNotApplied;

    const bool merged = merge_entries(d, c, static_cast<uint32_t>(i1 - i0), i1 < n, &window);
    if (!merged) {
        (void)after_merge(refresh, nullptr);
        return Changed::kAppliedLost;
    }
    // The new copy's entries: the held ones before, those just scanned, the held ones after,
    // moved by the change of length. They are made in the held layout's own list, which the new
    // copy takes over (a list made anew would cost fresh memory at the session's first change).
    HugeList<CatalogSpan>& spans = s.held_catalog.layout.packs;
    for (size_t k = i1; k < n; ++k) {
        // Modulo 2^64: moves the spans back when the text grew shorter.
        spans[k].start = spans[k].start - held.length + length;
        spans[k].end = spans[k].end - held.length + length;
    }
    spans.erase(spans.begin() + static_cast<ptrdiff_t>(i0),
                spans.begin() + static_cast<ptrdiff_t>(i1));
    std::vector<CatalogSpan> scanned;
    scanned.reserve(count);
    for (const CatalogSpan& child : children)
        if (child.pack) scanned.push_back(child);
    spans.insert(spans.begin() + static_cast<ptrdiff_t>(i0), scanned.begin(), scanned.end());
    layout->content = old.content;
    layout->close = old.close - held.length + length;
    layout->packs = std::move(spans);
    const IndexPatch patch{static_cast<uint32_t>(i0), static_cast<uint32_t>(i1 - i0), count};
    return after_merge(refresh, &patch) ? Changed::kApplied : Changed::kAppliedLost;
}

// The attachment through the protected-file loader, merged whole.
void load_and_merge(const char16_t* file, int refresh) {
    xml incoming;
    if (incoming.load_from_encrypted_file(nullptr, file, "vaulto_catalog", nullptr) != 0) return;
    merge_catalog(&incoming, refresh);
}

}  // namespace

namespace detail {

void merge_catalog(xml* incoming, int refresh) {
    state().held_catalog.forget();
    if (merge_whole(incoming) != Merged::kNothing) (void)after_merge(refresh, nullptr);
}

void receive_catalog(const char16_t* file, int refresh) {
    State& s = state();
    HeldCatalog& held = s.held_catalog;
    // The copy is decrypted into the block the process keeps for large working areas, the one
    // the server's save of the catalog has just given back, and the block is given back again
    // afterwards: only the copy's layout and digests are held.
    struct {
        uint8_t* data = nullptr;
        size_t size = 0;
    } buffer;
    BlockLease lease(buffer.data, buffer.size);
    const uint8_t* plain = nullptr;
    size_t plain_length = 0;
    // The copy's block digests are taken on a helper while it is decrypted; what is made of a copy
    // that then fails its check goes with it.
    text_digests::Arriving arriving;
    Crypt::PlainArriving digest_arriving;
    if (text_digests::ready())
        digest_arriving = [&arriving](const uint8_t* bytes, size_t ready, size_t whole) {
            arriving.take(reinterpret_cast<const char*>(bytes), ready, whole);
        };
    // Anything but an encrypted catalog (another wrapper, another document, a damaged file) goes
    // the loader's way, which also traces why it failed.
    if (Crypt::decrypt_to_buffer(file, nullptr, &buffer.data, &buffer.size, &plain, &plain_length,
                                 digest_arriving) != 0) {
        load_and_merge(file, refresh);
        return;
    }
    const char* text = reinterpret_cast<const char*>(plain);
    // The parser reads up to the first NUL; digests taken past one are of another text.
    const size_t length = strnlen(text, plain_length);
    text_digests::BlockDigests* own = arriving.whole(length) ? &arriving.digests() : nullptr;
    // The new copy begins like the held one up to the first entry at least: the same document
    // element, which the scan below checks for a copy merged whole.
    if (slot_cursor(kCatalog) != xml::kNoCursor && s.held_catalog.held()) {
        CatalogLayout changed;
        size_t same_blocks[2] = {0, 0};
        const Changed result =
            merge_changed_entries(text, length, &changed, refresh, same_blocks, own);
        if (result == Changed::kApplied) {
            ++s.catalog_windows;
            (void)held.take(text, length, std::move(changed), same_blocks[0], same_blocks[1], own);
            return;
        }
        if (result == Changed::kAppliedLost) {
            held.forget();
            return;
        }
    }
    CatalogLayout layout;
    bool scanned = false;
    Merged merged = Merged::kNothing;
    if (slot_cursor(kCatalog) == xml::kNoCursor) {
        // The first copy after a login is parsed straight into the cache, the text ending at its
        // first NUL, once its document element is found to be a vault catalog. Where its entries
        // stand is scanned meanwhile on a helper, which only reads the text: the copy is held
        // only when the scan follows it.
        if (!xml_text_root_is(text, "vaulto_catalog")) {
            load_and_merge(file, refresh);
            return;
        }
        held.forget();
        WorkBehind scan;
        scan.start([text, length, &layout, &scanned] {
            scanned = catalog_layout_scan(text, length, &layout);
        });
        merged = take_first_copy(text);
    } else {
        if (!catalog_layout_scan(text, length, &layout)) {
            load_and_merge(file, refresh);
            return;
        }
        scanned = true;
        held.forget();
        xml incoming;
        incoming.set_sensitive();
        if (incoming.load_buffer(nullptr, text, length) != 0) return;
        merged = merge_whole(&incoming);
    }
    if (merged == Merged::kNothing || !after_merge(refresh, nullptr)) return;
    // The cache now follows this copy's entries.
    if (scanned && merged == Merged::kComplete && s.packs.size() == layout.packs.size()) {
        (void)held.take(text, length, std::move(layout), 0, 0, own);
    }
}

void open_cache(const char* vaulto_login_name) {
    State& s = state();
    for (SlotState& slot : s.slots) slot = SlotState();
    s.admin_open = false;
    clear_index();
    s.held_catalog.forget();
    xml& d = doc();
    // Fails only without memory: every slot then stays closed and every call refuses.
    (void)d.create(nullptr, "DataMan");
    (void)d.set_text(0, "DataMan/cur_vaulto/vaulto/vaulto_login_name", vaulto_login_name);
    open_slot(kCurVaulto, 0, "DataMan/cur_vaulto/vaulto");
}

void close_cache() {
    State& s = state();
    for (SlotState& slot : s.slots) slot = SlotState();
    s.admin_open = false;
    s.listed_pack_id[0] = 0;
    s.document.clear();
    clear_index();
    s.held_catalog.forget();
    // The block the last copy was decrypted into goes with the session, wiped.
    large_block_drop();
    s.logged_in = false;
    clear_vaulto_key();
    Config::clear_password();
}

}  // namespace detail

namespace {

// --- Attachments --------------------------------------------------------------------------------

void apply_attachment(const char* type, const char16_t* file, int refresh) {
    if (strcmp(type, "vaulto_key") == 0) {
        read_key_attachment(file);
        return;
    }
    if (strcmp(type, "vaulto_catalog") == 0) {
        receive_catalog(file, refresh);
        return;
    }
    struct Kind {
        const char* type;
        const char* root;
    } const kinds[] = {{"vaulto", "vaulto"},
                       {"user", "user"},
                       {"user_rights", "rights"},
                       {"login_list", "user"},
                       {"store_catalog", "store_catalog"}};
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
        if (strcmp(type, k.type) == 0) kind = &k;
    if (kind == nullptr) return;
    xml incoming;
    if (incoming.load_from_encrypted_file(nullptr, file, kind->root, nullptr) != 0) return;
    if (kind == &kinds[0]) {
        merge_record(kVaultoRule, &incoming, refresh);
    } else if (kind == &kinds[1]) {
        merge_record(kUserRule, &incoming, refresh);
    } else if (kind == &kinds[2]) {
        merge_record(kRightsRule, &incoming, refresh);
    } else if (kind == &kinds[3]) {
        replace_list("DataMan/cur_user/login_list", &incoming, "user", "login", "server_time",
                     XML_SORT_DESCENDING);
    } else {
        replace_list("DataMan/admin/store_catalog", &incoming, "store_catalog", "store", "store_id",
                     XML_SORT_ASCENDING);
    }
}

void apply_attachments(xml* response, int refresh) {
    xml::cursor_id c = xml::kNoCursor;
    if (response->duplicate_cursor(&c, 0) != 0) return;
    CursorGuard guard(response, c);
    if (response->first(c, "Envelope/Body/attachment") != 0) return;
    do {
        char type[32] = {};
        const char* name = nullptr;
        if (response->get_text(c, "Envelope/Body/attachment/type", type, sizeof type) != 0 ||
            response->get_text_ptr(c, "Envelope/Body/attachment/file_name", &name) != 0 ||
            name == nullptr)
            continue;
        // Only a file of the program's own temporary folder is read.
        char16_t file[kPathCapacity];
        if (Message::attachment_file(name, file, kPathCapacity) != 0) continue;
        apply_attachment(type, file, refresh);
    } while (response->next(c, "Envelope/Body/attachment") == 0);
}

}  // namespace

// --- Interface ----------------------------------------------------------------------------------

void set_tree_refresh(TreeRefresh refresh) {
    state().tree_refresh = refresh;
}

void set_progress_callback(ProgressCallback callback) {
    state().progress = callback;
}

ProgressCallback get_progress_callback() {
    return state().progress;
}

xml* document() {
    return &doc();
}

bool is_logged_in() {
    return state().logged_in;
}

int64_t server_time_offset() {
    return state().server_time_offset;
}

bool is_server_started() {
    return state().server_started;
}

bool is_request_under_way() {
    return Message::busy != 0;
}

uint64_t descriptions_decrypted() {
    return state().decrypted;
}

void process_response(xml* response, int refresh) {
    if (response == nullptr || !response->is_open(0)) return;
    WaitCursor wait;
    KeepLastError keep;
    show_messages(response);
    // What a refused answer brings describes no change that happened; only the catalog sent
    // with a folder path the client's tree no longer has is the current one.
    int32_t code = 0;
    if (response->get_int(0, "Envelope/Body/return/code", &code) != 0) code = ERR_ERROR;
    if (code != 0 && code != static_cast<int32_t>(ERR_DIRECTORY_NOT_IN_VAULTO)) return;
    if (doc().is_open(0)) apply_attachments(response, refresh);
}

}  // namespace DataMan
