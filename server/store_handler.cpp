// The store catalog, mirrored reads and writes, space accounting and ids.
#include "server/store_handler.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "codecs/compress.h"
#include "codecs/crypt.h"
#include "codecs/settings.h"
#include "codecs/sha1.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/time_helpers.h"
#include "foundation/trace_log.h"
#include "foundation/work_behind.h"
#include "server/catalog_scan.h"
#include "server/container_handler.h"
#include "server/document_files.h"
#include "server/log_module.h"
#include "server/pack_header.h"
#include "server/store_internal.h"
#include "server/store_support.h"
#include "server/store_versions.h"
#include "server/stored_form.h"

namespace {
void note_main_containers();

// The ids taken (take_id) since the counter was last kept (keep_ids): the first and the last
// counter value issued.
bool g_ids_unkept = false;
uint32_t g_first_unkept = 0;
uint32_t g_last_unkept = 0;
}  // namespace

namespace store_internal {

xml g_catalog("StoreCatalog", 0);

uint64_t get_u64(xml::cursor_id id, const char* path) {
    KeepLastError keep;
    char text[32];
    uint64_t value = 0;
    if (g_catalog.get_text(id, path, text, sizeof text) == 0 && text[0] != '-')
        value = strtoull(text, nullptr, 10);
    return value;
}

int64_t get_i64(xml::cursor_id id, const char* path) {
    KeepLastError keep;
    char text[32];
    int64_t value = 0;
    if (g_catalog.get_text(id, path, text, sizeof text) == 0) value = strtoll(text, nullptr, 10);
    return value;
}

int set_u64(xml::cursor_id id, const char* path, uint64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%" PRIu64, value);
    return g_catalog.set_text(id, path, text);
}

int set_i64(xml::cursor_id id, const char* path, int64_t value) {
    char text[24];
    snprintf(text, sizeof text, "%" PRId64, value);
    return g_catalog.set_text(id, path, text);
}

bool is_primary(xml::cursor_id container) {
    KeepLastError keep;
    char text[8];
    bool primary = g_catalog.get_text(container, "container/primary", text, sizeof text) == 0 &&
                   strcmp(text, "yes") == 0;
    return primary;
}

uint32_t store_count() {
    KeepLastError keep;
    uint32_t n = 0;
    if (g_catalog.is_open(0)) (void)g_catalog.count(0, "store_catalog/store", &n);  // none: 0
    return n;
}

uint32_t container_count(xml::cursor_id store) {
    KeepLastError keep;
    uint32_t n = 0;
    (void)g_catalog.count(store, "store/container", &n);  // none: 0
    return n;
}

bool open_store_at(uint32_t index, Cursor& out) {
    out.close();
    return g_catalog.go_to(0, "store_catalog/store", index) == 0 &&
           g_catalog.open_cursor(&out.id, 0, "store_catalog/store") == 0;
}

bool open_store(const char* store_id, Cursor& out) {
    out.close();
    if (store_id == nullptr || store_id[0] == 0 || !g_catalog.is_open(0)) return false;
    KeepLastError keep;
    bool ok = g_catalog.find(0, "store_catalog/store", "store_id", store_id) == 0 &&
              g_catalog.open_cursor(&out.id, 0, "store_catalog/store") == 0;
    return ok;
}

bool open_container_at(xml::cursor_id store, uint32_t index, Cursor& out) {
    out.close();
    return g_catalog.go_to(store, "store/container", index) == 0 &&
           g_catalog.open_cursor(&out.id, store, "store/container") == 0;
}

void each_container(const std::function<void(xml::cursor_id)>& visit) {
    uint32_t stores = store_count();
    for (uint32_t s = 0; s < stores; ++s) {
        Cursor store;
        if (!open_store_at(s, store)) continue;
        uint32_t n = container_count(store.id);
        for (uint32_t i = 0; i < n; ++i) {
            Cursor c;
            if (open_container_at(store.id, i, c)) visit(c.id);
        }
    }
}

void each_container_folder(const std::function<void(xml::cursor_id, const char16_t*)>& visit) {
    KeepLastError keep;
    each_container([&](xml::cursor_id container) {
        char16_t folder[kPathCapacity];
        if (ContainerHandler::get_container_folder(&g_catalog, container, folder) == 0 &&
            folder[0] != 0)
            visit(container, folder);
    });
}

void read_store_id(xml::cursor_id store, char out[3]) {
    KeepLastError keep;
    if (g_catalog.get_text(store, "store/store_id", out, 3) != 0) out[0] = 0;
}

int open_mirror_set(xml::cursor_id store, MirrorSet& set) {
    uint32_t n = container_count(store);
    int primary = -1;
    for (uint32_t i = 0; i < n && primary < 0; ++i) {
        Cursor c;
        if (open_container_at(store, i, c) && is_primary(c.id)) primary = static_cast<int>(i);
    }
    uint32_t take = std::min<uint32_t>(n, kMirrorMax);
    for (uint32_t i = 0; i < take; ++i) {
        uint32_t position = i;
        // The primary is always written: it takes the last place when it stands further back.
        if (i == take - 1 && primary >= static_cast<int>(take)) position = primary;
        Cursor c;
        if (!open_container_at(store, position, c)) return fail(ERR_BAD_DATA);
        set.ids[set.count] = c.release();
        set.positions[set.count] = position;
        if (static_cast<int>(position) == primary) set.primary = static_cast<int>(set.count);
        ++set.count;
    }
    return 0;
}

void MirrorSet::close() {
    for (uint32_t i = 0; i < count; ++i) g_catalog.close_cursor(ids[i]);
    count = 0;
    primary = -1;
}

bool store_id_of(const char16_t* store_name, char out[3]) {
    out[0] = 0;
    char16_t name[kPathCapacity];
    KeepLastError keep;
    if (path_split(store_name, nullptr, name, nullptr) != 0) return false;
    size_t n = wstring_length(name);
    if (n < 2) return false;
    for (int i = 0; i < 2; ++i) {
        char16_t c = name[n - 2 + i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z'))) return false;
        out[i] = static_cast<char>(c);
    }
    out[2] = 0;
    return true;
}

int save_to_store() {
    XmlPlainText text;
    if (xml_plain_text(&g_catalog, 0, &text) != 0) return 1;
    if (store_text_save(text, u"store-catalog-00.dat", XML_SAVE_ENCRYPTED) != 0) return 1;
    note_main_containers();
    return 0;
}

int check_change_containers(const MirrorSet* set) {
    Cursor store;
    if (open_store("00", store)) {
        uint32_t n = container_count(store.id);
        for (uint32_t i = 0; i < n; ++i) {
            Cursor c;
            if (open_container_at(store.id, i, c) && is_primary(c.id) &&
                ContainerHandler::check_identity(&g_catalog, c.id) != 0)
                return 1;
        }
    }
    if (set != nullptr)
        for (uint32_t i = 0; i < set->count; ++i)
            if (ContainerHandler::check_identity(&g_catalog, set->ids[i]) != 0) return 1;
    return 0;
}

void write_primary_setting(xml::cursor_id container) {
    char16_t path[kPathCapacity];
    KeepLastError keep;
    if (g_catalog.get_wtext(container, "container/path", path, kPathCapacity) == 0)
        store_setting_write("PrimaryContainer", path, false);
}

}  // namespace store_internal

using namespace store_internal;

namespace {

constexpr int64_t kMiB = 1048576;
// Spreads consecutive counter values over the id space.
constexpr uint32_t kIdSpread = 0x5A3C96E1;
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
uint64_t g_space_needed = 0;  // what the last put refused for want of room lacked, in MiB

// Books a change of the store's stored bytes: the byte remainder absorbs it and whole MiB move
// between the remainder and free_space.
void book(xml::cursor_id store, int64_t delta) {
    int64_t free_space =
        static_cast<int64_t>(std::min<uint64_t>(get_u64(store, "store/free_space"), INT64_MAX / 2));
    int64_t under = get_i64(store, "store/undersize") + delta;
    bool free_changed = false;
    if (under > kMiB) {
        free_space -= under / kMiB;
        under %= kMiB;
        free_changed = true;
    } else if (under < -kMiB) {
        int64_t v = -under;
        free_space += v / kMiB;
        int64_t r = v % kMiB;
        if (r > 0) {
            free_space += 1;
            under = kMiB - r;
        } else {
            under = 0;
        }
        free_changed = true;
    }
    if (free_changed)
        set_u64(store, "store/free_space", static_cast<uint64_t>(std::max<int64_t>(free_space, 0)));
    set_i64(store, "store/undersize", under);
}

void count_error(xml::cursor_id container, const char* field) {
    KeepLastError keep;
    set_u64(container, field, get_u64(container, field) + 1);
}

// A copy fetched from a container is good when it can be read and, for a crypt file (known by
// its name, never by the copy's first bytes, which may be what was lost), its checksum holds.
int fetch(xml::cursor_id container, const char16_t* local, const char16_t* store_name) {
    if (ContainerHandler::get_container_file(local, &g_catalog, container, store_name) != 0)
        return 1;
    if (store_file_is_crypt(store_name) && store_verify_file(local) != 0) return 1;
    return 0;
}

// What one copy's header says, read without the rest of the file.
struct CopyHead {
    bool present = false;     // the container holds a file of that name
    bool sound = false;       // a sound crypt header of the file's size
    std::string sum;          // its 28 checksum characters
    std::string info;         // a pack's encrypted description ("" when it has none)
    uint64_t generation = 0;  // a document's generation (0: none)
};

CopyHead read_copy_head(xml::cursor_id container, const char16_t* store_name, bool pack) {
    KeepLastError keep;
    CopyHead head;
    // Most headers are short; a pack's description may make its header up to the whole first
    // chunk, where every crypt header lies, which is read only when the header goes on.
    for (size_t capacity : {size_t{8192}, Crypt::kChunkSize}) {
        std::vector<uint8_t> buffer(capacity);
        size_t length = 0;
        uint64_t size = 0;
        if (ContainerHandler::read_container_file_head(
                &g_catalog, container, store_name, buffer.data(), capacity, &length, &size) != 0) {
            head.present =
                ContainerHandler::container_file_exists(&g_catalog, container, store_name);
            return head;
        }
        head.present = true;
        if (length == 0) return head;
        CryptHeader header;
        if (Crypt::parse_header(buffer.data(), length, size, &header) == 0) {
            head.sound = true;
            head.sum.assign(reinterpret_cast<const char*>(buffer.data()) + header.checksum_offset,
                            kSha1TextLength);
            head.generation = header.generation;
            note_generation(header.generation);
            PackHeader described;
            if (pack && pack_header_parse(buffer.data(), length, size, &described) == 0)
                head.info = std::move(described.pack_info);
            return head;
        }
        static constexpr char kEnd[] = "</crypt>";
        if (length == size || memmem(buffer.data(), length, kEnd, sizeof kEnd - 1) != nullptr)
            return head;
    }
    return head;
}

// Texts of the notes on a file's copies.
constexpr uint32_t kTextStoredFileDamaged = 27386;
constexpr uint32_t kTextStoredCopiesDiffer = 27387;
constexpr uint32_t kTextOlderCopyReplaced = 27960;
constexpr uint32_t kTextUnvouchedCopyReplaced = 27961;
constexpr uint32_t kTextDamagedCopyReplaced = 27962;

// The highest generation the store has issued or found on a copy since it was opened.
uint64_t g_generation = 0;
// The folders of the containers found, since the store was opened, without a document's copy or
// with one older than another container's: they missed changes (container_missed_changes).
std::set<std::u16string> g_behind;

bool store_name_is_pack(const char16_t* store_name) {
    size_t n = wstring_length(store_name);
    return n > 4 && store_name[n - 4] == u'.' && (store_name[n - 3] | 32) == u'p' &&
           (store_name[n - 2] | 32) == u'c' && (store_name[n - 1] | 32) == u'k';
}

// Notes made while nothing records them (the store opens before the trace and the activity log
// run), kept for tell_held_notes; the first few only.
std::vector<std::string> g_held_notes;
constexpr size_t kHeldNotesMax = 64;

void note_line(const char* line) {
    if (!trace_enabled()) {
        if (g_held_notes.size() < kHeldNotesMax) g_held_notes.emplace_back(line);
        return;
    }
    trace_error("StoreHandler", "%s", line);
    LogModule::log_text("StoreHandler", nullptr, nullptr, "%s", line);
}

void note_copies(uint32_t text, const char16_t* store_name) {
    note_line(wstring_to_utf8(text_format(text, store_name, nullptr)));
}

// A folder with '/' separators and no trailing separator into out (kPathCapacity); false for an
// empty one.
bool normal_folder(const char16_t* raw, char16_t* out) {
    if (raw == nullptr || raw[0] == 0 || path_join(out, raw)[0] == 0) return false;
    size_t n = wstring_length(out);
    while (n > 1 && out[n - 1] == u'/') out[--n] = 0;
    return true;
}

// A folder the configuration names (its UTF-8 text), normalised.
bool config_folder(const char* text, char16_t* out) {
    char16_t raw[kPathCapacity];
    utf8_to_utf16(text, strlen(text), raw, kPathCapacity);
    return normal_folder(raw, out);
}

bool equal_paths_nocase(const char16_t* a, const char16_t* b) {
    for (;; ++a, ++b) {
        char16_t x = *a, y = *b;
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
        if (x == 0) return true;
    }
}

}  // namespace

namespace store_internal {

bool is_program_folder(const char16_t* folder) {
    char16_t configured[kPathCapacity], given[kPathCapacity];
    return config_folder(Config::get("main_store/container[primary=yes]/path"), configured) &&
           normal_folder(folder, given) && equal_paths_nocase(configured, given);
}

}  // namespace store_internal

namespace {

// The settings value that names the main store's containers, so that a start whose primary
// copy of the catalog is lost or damaged finds another copy: their folders joined by '|', a
// character no valid path holds.
constexpr char kContainersSetting[] = "MainContainers";

// The generation of the catalog copy load_first_catalog took.
uint64_t g_catalog_generation = 0;

// The generation of the catalog copy in a container folder (0: none, or no sound header).
uint64_t catalog_generation(const char16_t* folder) {
    KeepLastError keep;
    char16_t path[kPathCapacity];
    FileGuard file;
    uint64_t size = 0;
    uint8_t head[4096];
    CryptHeader header;
    if (DirContainerHandler::make_file_name(u"store-catalog-00.dat", kPathCapacity, path, folder) ==
            nullptr ||
        file_open(file.out(), path, FILE_OPEN_READ) != 0 || file_length(file.get(), &size) != 0 ||
        size == 0)
        return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
    if (file_read(file.get(), head, n) != 0 || Crypt::parse_header(head, n, size, &header) != 0)
        return 0;
    return header.generation;
}

}  // namespace

namespace store_internal {

uint64_t loaded_catalog_generation() {
    return g_catalog_generation;
}

int load_first_catalog(const char16_t* primary) {
    std::vector<std::u16string> folders{primary};
    std::vector<char16_t> listed(8 * kPathCapacity);
    // Only a primary container that is there is compared with the others: a folder that is
    // missing altogether is no store to start from.
    bool noted = false;
    {
        KeepLastError keep;
        noted = dir_exists(primary) &&
                store_setting_read(kContainersSetting, listed.data(), listed.size(), false) == 0;
    }
    const auto add_folder = [&](const std::u16string& folder) {
        char16_t normal[kPathCapacity];
        if (!normal_folder(folder.c_str(), normal)) return false;
        for (const std::u16string& known : folders) {
            char16_t other[kPathCapacity];
            if (normal_folder(known.c_str(), other) && equal_paths_nocase(normal, other))
                return false;
        }
        folders.emplace_back(normal);
        return true;
    };
    if (noted) {
        std::u16string all(listed.data());
        for (size_t at = 0; at <= all.size();) {
            size_t bar = all.find(u'|', at);
            if (bar == std::u16string::npos) bar = all.size();
            if (bar > at) add_folder(all.substr(at, bar - at));
            at = bar + 1;
        }
    }
    // Every copy is compared, whether or not the primary's loads: the newest copy that loads is
    // the catalog (the primary's among equals), and the start then writes it into every
    // container. An older copy in the program's folder (the drive put back from a backup) must
    // never be taken over a mirror's newer one. The catalog taken may name containers the
    // settings did not: their copies are compared too.
    uint32_t first_error = 0;
    bool present = false;
    uint64_t loaded = 0;
    size_t loaded_from = folders.size();
    // Each round that goes again has named a folder more, so the rounds end.
    for (bool again = true; again;) {
        again = false;
        std::vector<std::pair<uint64_t, size_t>> ranked;
        for (size_t i = 0; i < folders.size(); ++i)
            ranked.emplace_back(catalog_generation(folders[i].c_str()), i);
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        first_error = 0;
        for (const auto& [generation, i] : ranked) {
            char16_t path[kPathCapacity];
            bool named = DirContainerHandler::make_file_name(u"store-catalog-00.dat", kPathCapacity,
                                                             path, folders[i].c_str()) != nullptr;
            if (named) {
                KeepLastError keep;
                present = present || file_exists(path);
            }
            if (named && StoreHandler::load_catalog(path) == 0) {
                loaded = generation;
                loaded_from = i;
                break;
            }
            if (first_error == 0) first_error = last_error != 0 ? last_error : ERR_NOT_EXIST;
        }
        if (loaded_from == folders.size() || !dir_exists(primary)) break;
        // Containers of the main store that only the catalog taken names: when one holds a newer
        // copy, the round begins again with it.
        bool newer = false;
        Cursor store;
        if (open_store("00", store)) {
            for (uint32_t i = 1; i < container_count(store.id); ++i) {
                Cursor c;
                char16_t raw[kPathCapacity];
                if (!open_container_at(store.id, i, c) ||
                    g_catalog.get_wtext(c.id, "container/path", raw, kPathCapacity) != 0)
                    continue;
                if (add_folder(raw) && catalog_generation(folders.back().c_str()) > loaded)
                    newer = true;
            }
        }
        if (newer) {
            loaded_from = folders.size();
            again = true;
        }
    }
    if (loaded_from == folders.size()) {
        g_catalog.clear();
        if (present) note_copies(kTextStoredFileDamaged, u"store-catalog-00.dat");
        return fail(first_error != 0 ? first_error : ERR_NOT_EXIST);
    }
    g_catalog_generation = loaded;
    note_generation(loaded);
    if (loaded_from != 0)
        trace_error("StoreHandler", "Store catalog taken from %s",
                    wstring_to_utf8(folders[loaded_from].c_str()));
    // The ledger of every container named so far: a catalog older than its last write is taken
    // only as the policy allows (the start asks).
    const std::string uid = StoreHandler::store_uid();
    for (const std::u16string& folder : folders) versions_read_folder(folder.c_str(), uid);
    versions_read_settings(uid);
    char16_t path[kPathCapacity];
    if (DirContainerHandler::make_file_name(u"store-catalog-00.dat", kPathCapacity, path,
                                            folders[loaded_from].c_str()) == nullptr)
        path[0] = 0;
    if (!versions_older_copy_allowed(u"store-catalog-00.dat", loaded, path)) {
        const uint32_t error = last_error;
        g_catalog.clear();
        return fail(error);
    }
    return 0;
}

}  // namespace store_internal

namespace {

// Keeps the settings value of the main store's containers up to date.
void note_main_containers() {
    Cursor store;
    if (!open_store("00", store)) return;
    std::u16string all;
    uint32_t n = container_count(store.id);
    for (uint32_t i = 0; i < n; ++i) {
        Cursor c;
        char16_t path[kPathCapacity];
        if (!open_container_at(store.id, i, c) ||
            g_catalog.get_wtext(c.id, "container/path", path, kPathCapacity) != 0 || path[0] == 0)
            continue;
        if (!all.empty()) all += u'|';
        all += path;
    }
    if (all.size() >= 8 * kPathCapacity) return;
    KeepLastError keep;
    std::vector<char16_t> noted(8 * kPathCapacity);
    if (store_setting_read(kContainersSetting, noted.data(), noted.size(), false) != 0 ||
        all != noted.data())
        store_setting_write(kContainersSetting, all.c_str(), false);
}

// Closes the opened replacements and deletes them from their containers.
void abandon(MirrorSet& set, ContainerFile** files, const char16_t* temp) {
    KeepLastError keep;
    for (uint32_t i = 0; i < set.count; ++i) {
        if (files[i] == nullptr) continue;
        ContainerHandler::close_container_file(files[i]);
        files[i] = nullptr;
        ContainerHandler::delete_container_file(&g_catalog, set.ids[i], temp);
    }
}

void trace_write_error(const char* store_id, uint32_t position, const char16_t* name) {
    trace_error("StoreHandler", "Write error (store id=%s, container=%u, store file name=%s)",
                store_id, position, wstring_to_utf8(name));
}

}  // namespace

namespace store_internal {

TempPath::~TempPath() {
    if (path[0] != 0) {
        KeepLastError keep;
        // Best effort: a destructor has nobody to tell.
        (void)file_delete(path);
    }
}

bool copies_agree(const xml::cursor_id* containers, size_t count, const char16_t* store_name,
                  std::string* agreed) {
    std::string sum;
    uint64_t generation = 0;
    for (size_t k = 0; k < count; ++k) {
        CopyHead head = read_copy_head(containers[k], store_name, false);
        if (!head.sound || (k > 0 && head.sum != sum)) return false;
        sum = std::move(head.sum);
        generation = head.generation;
    }
    // Copies alike that are older than the document's last write are no clean case: the newest
    // copies are lost everywhere, which choose_copy tells.
    if (!store_name_is_pack(store_name) && generation < versions_document(store_name)) return false;
    if (agreed != nullptr) *agreed = std::move(sum);
    return true;
}

void note_generation(uint64_t generation) {
    g_generation = std::max(g_generation, generation);
}

uint64_t generation_now() {
    return g_generation;
}

void remember_behind(xml::cursor_id container) {
    KeepLastError keep;
    char16_t folder[kPathCapacity];
    if (g_catalog.get_wtext(container, "container/path", folder, kPathCapacity) == 0)
        g_behind.insert(folder);
}

bool container_missed_changes(xml::cursor_id container) {
    KeepLastError keep;
    char16_t folder[kPathCapacity];
    return g_catalog.get_wtext(container, "container/path", folder, kPathCapacity) == 0 &&
           g_behind.count(folder) != 0;
}

void note_replaced_copy(uint32_t text, xml::cursor_id container, const char16_t* store_name) {
    KeepLastError keep;
    char16_t folder[kPathCapacity];
    if (g_catalog.get_wtext(container, "container/path", folder, kPathCapacity) != 0) folder[0] = 0;
    note_line(wstring_to_utf8(text_format(text, store_name, folder)));
}

bool verified_copy_elsewhere(xml::cursor_id container, const xml::cursor_id* others, size_t count,
                             const char16_t* store_name) {
    KeepLastError keep;
    const CopyHead own = read_copy_head(container, store_name, false);
    TempPath spare;
    if (!spare.make()) return false;
    // The same file first: a copy whose header carries the container's checksum, once it verifies.
    std::vector<size_t> differing;
    for (size_t k = 0; k < count; ++k) {
        const CopyHead head = read_copy_head(others[k], store_name, false);
        if (!head.sound) continue;
        if (own.sound && head.sum != own.sum) {
            differing.push_back(k);
            continue;
        }
        if (fetch(others[k], spare.path, store_name) == 0) return true;
    }
    // Another content stands in only for a copy that is no sound copy itself.
    if (differing.empty() || fetch(container, spare.path, store_name) == 0) return false;
    for (size_t k : differing)
        if (fetch(others[k], spare.path, store_name) == 0) return true;
    return false;
}

int choose_copy(const xml::cursor_id* containers, size_t count, int primary,
                const char16_t* store_name, const StoreHandler::PackVouch* vouch, bool verify_all,
                const char16_t* local, CopyChoice& out) {
    out = CopyChoice();
    const bool pack = store_name_is_pack(store_name);
    // A pack whose catalog entry names its content is served from a copy of that content or not
    // at all; an entry of an older catalog names only a description, which decides only between
    // verified copies that differ (a renamed pack's header keeps its first description).
    const std::string* vouched_sum =
        pack && vouch != nullptr && !vouch->content_sum.empty() ? &vouch->content_sum : nullptr;
    const char* vouched_info =
        pack && vouch != nullptr && vouched_sum == nullptr && !vouch->description.empty()
            ? vouch->description.c_str()
            : nullptr;
    std::vector<CopyHead> heads(count);
    for (size_t k = 0; k < count; ++k) heads[k] = read_copy_head(containers[k], store_name, pack);
    std::vector<int> order;
    if (primary >= 0 && static_cast<size_t>(primary) < count) order.push_back(primary);
    for (size_t k = 0; k < count; ++k)
        if (static_cast<int>(k) != primary) order.push_back(static_cast<int>(k));

    // Copies are fetched only when their header is sound and they may be served: the others
    // cannot verify or lose anyway.
    auto eligible = [&](int k) {
        return heads[k].sound && (vouched_sum == nullptr || heads[k].sum == *vouched_sum);
    };
    // The newest first; among copies of one generation (every pack's), the order of trying.
    std::vector<int> ranked;
    for (int k : order)
        if (eligible(k)) ranked.push_back(k);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&](int a, int b) { return heads[a].generation > heads[b].generation; });

    enum State { kUnknown, kGood, kBad };
    std::vector<State> state(count, kUnknown);
    auto verified_into = [&](int k, const char16_t* path) {
        KeepLastError keep;
        bool good = heads[k].sound && fetch(containers[k], path, store_name) == 0;
        state[k] = good ? kGood : kBad;
        return good;
    };
    auto refuse = [&](uint32_t text) {
        {
            KeepLastError keep;
            // Never hand on a copy that is not the one chosen.
            (void)file_delete(local);
            note_copies(text, store_name);
        }
        return fail(ERR_FILE_CORRUPT);
    };

    int first = -1;
    for (int k : ranked)
        if (verified_into(k, local)) {
            first = k;
            break;
        }
    if (first < 0 &&
        std::none_of(heads.begin(), heads.end(), [](const CopyHead& h) { return h.present; })) {
        // No container holds the file at all: nothing is damaged.
        {
            KeepLastError keep;
            (void)file_delete(local);
        }
        return fail(ERR_NOT_EXIST);
    }
    // No copy that may be served verifies: a copy of another content (an old version of a pack)
    // is no stand-in for it, and nothing is written over anything.
    if (first < 0) return refuse(kTextStoredFileDamaged);

    // Every other copy is the same file, a failed one, one that lost (older, or not vouched), or
    // a verified one of the same rank that differs.
    TempPath spare;
    std::vector<int> differing;
    for (int k : order) {
        if (k == first || state[k] == kBad) continue;
        if (!heads[k].sound) {
            state[k] = kBad;
            continue;
        }
        if (!eligible(k)) continue;
        bool same = heads[k].sum == heads[first].sum;
        if (same && !verify_all) {
            state[k] = kGood;
            continue;
        }
        if (!same && heads[k].generation < heads[first].generation) continue;
        if (spare.path[0] == 0 && !spare.make()) {
            // Without room to look at it, the copy is neither taken nor replaced.
            state[k] = kGood;
            if (!same) differing.push_back(k);
            continue;
        }
        if (verified_into(k, spare.path) && !same) differing.push_back(k);
    }

    int winner = first;
    if (!differing.empty()) {
        // The vault catalog vouches for the pack whose description it holds, when that is one
        // content among the verified copies.
        int match = -1;
        bool several = false;
        if (vouched_info != nullptr) {
            differing.push_back(first);
            for (int k : differing) {
                if (heads[k].info != vouched_info) continue;
                if (match < 0)
                    match = k;
                else if (heads[match].sum != heads[k].sum)
                    several = true;
            }
        }
        if (match < 0 || several) {
            out.undecided = true;
            if (first != primary) return refuse(kTextStoredFileDamaged);
            note_copies(kTextStoredCopiesDiffer, store_name);
            out.source = primary;
            return 0;
        }
        winner = match;
        if (heads[winner].sum != heads[first].sum &&
            fetch(containers[winner], local, store_name) != 0)
            return refuse(kTextStoredFileDamaged);
    }
    // A document whose best verified copy is older than its last write: the newer copies are all
    // lost or damaged, and this one is served only as the ledger's policy allows.
    bool write_over = true;
    if (!pack) {
        char16_t path[kPathCapacity];
        {
            KeepLastError keep;
            if (ContainerHandler::get_container_file_path(&g_catalog, containers[winner],
                                                          store_name, path) != 0)
                path[0] = 0;
        }
        if (!versions_older_copy_allowed(store_name, heads[winner].generation, path, &write_over)) {
            KeepLastError keep;
            (void)file_delete(local);  // never hand on a copy that may not be served
            return 1;
        }
    }
    out.source = winner;
    if (!write_over) return 0;
    for (int k : order) {
        if (k == winner || (state[k] == kGood && heads[k].sum == heads[winner].sum)) continue;
        out.repair.push_back(k);
        if (!store_name_is_pack(store_name) &&
            (!heads[k].present ||
             (heads[k].sound && heads[k].generation < heads[winner].generation)))
            remember_behind(containers[k]);
        // A copy that is there and failed, or that only lost, is told of: it held what the store
        // no longer stands by.
        if (state[k] == kBad || !heads[k].sound) {
            if (heads[k].present)
                note_replaced_copy(kTextDamagedCopyReplaced, containers[k], store_name);
            continue;
        }
        if (!eligible(k))
            note_replaced_copy(kTextUnvouchedCopyReplaced, containers[k], store_name);
        else if (heads[k].generation < heads[winner].generation)
            note_replaced_copy(kTextOlderCopyReplaced, containers[k], store_name);
    }
    return 0;
}

void book_file_change(const char16_t* store_name, int64_t delta) {
    char store_id[3];
    Cursor store;
    if (delta != 0 && store_id_of(store_name, store_id) && open_store(store_id, store))
        book(store.id, delta);
}

void count_write_error(xml::cursor_id container, const char* store_id, uint32_t position,
                       const char16_t* store_name) {
    count_error(container, "container/write_errors");
    trace_write_error(store_id, position, store_name);
}

}  // namespace store_internal

namespace StoreHandler {

xml* catalog() {
    return &g_catalog;
}

const char* store_uid() {
    static char uid[kStoreUidSize] = {};
    uid[0] = 0;
    if (g_catalog.get_text(0, "store_catalog/store_uid", uid, sizeof(uid)) != 0) uid[0] = 0;
    return uid;
}

void store_id_text(int number, char out[3]) {
    if (number < 0 || number > 1295) number = 0;
    out[0] = kDigits[number / 36];
    out[1] = kDigits[number % 36];
    out[2] = 0;
}

int store_id_number(const char* id) {
    if (id == nullptr || id[0] == 0 || id[1] == 0 || id[2] != 0) return -1;
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        const char* at = strchr(kDigits, id[i]);
        if (at == nullptr || id[i] == 0) return -1;
        value = value * 36 + static_cast<int>(at - kDigits);
    }
    return value;
}

int load_catalog(const char16_t* path) {
    return store_load_document(&g_catalog, path, "store_catalog");
}

}  // namespace StoreHandler

namespace {

// The containers of the store that holds a file about to be read into local_path.
int reading_set(const char16_t* local_path, const char16_t* store_name, MirrorSet& set) {
    if (!store_file_name_is_valid(store_name) || local_path == nullptr)
        return fail(ERR_BAD_PARAMETER);
    char store_id[3];
    Cursor store;
    if (!store_id_of(store_name, store_id) || !open_store(store_id, store))
        return fail(ERR_UNDEFINED_STORE_ID);
    if (open_mirror_set(store.id, set) != 0) return 1;
    return set.count == 0 ? fail(ERR_NOT_EXIST) : 0;
}

}  // namespace

namespace StoreHandler {

int get_store_file(const char16_t* local_path, const char16_t* store_name, const PackVouch* vouch) {
    MirrorSet set;
    if (reading_set(local_path, store_name, set) != 0) return 1;
    if (store_file_is_crypt(store_name)) {
        CopyChoice choice;
        int rc = choose_copy(set.ids, set.count, set.primary, store_name, vouch, false, local_path,
                             choice);
        if (set.primary >= 0 && (rc != 0 || std::find(choice.repair.begin(), choice.repair.end(),
                                                      set.primary) != choice.repair.end()))
            count_error(set.ids[set.primary], "container/read_errors");
        if (rc != 0) return 1;
        // Only a verified copy is written, and only over copies that failed or lost.
        for (int k : choice.repair) {
            ContainerWatch watch;
            watch.watch(set.ids[k], store_name);
            ContainerHandler::put_container_file(local_path, &g_catalog, set.ids[k], store_name);
        }
        return 0;
    }
    if (set.primary >= 0) {
        if (fetch(set.ids[set.primary], local_path, store_name) == 0) return 0;
        count_error(set.ids[set.primary], "container/read_errors");
    }
    int source = -1;
    uint32_t error = last_error;
    // The primary was just tried: a file is not read twice to fail twice.
    for (uint32_t i = 0; i < set.count && source < 0; ++i) {
        if (static_cast<int>(i) == set.primary) continue;
        if (fetch(set.ids[i], local_path, store_name) == 0)
            source = static_cast<int>(i);
        else
            error = last_error;
    }
    if (source < 0) {
        (void)file_delete(local_path);  // never hand on a damaged copy
        return fail(error);
    }
    for (uint32_t i = 0; i < set.count; ++i) {
        if (static_cast<int>(i) == source) continue;
        ContainerWatch watch;
        watch.watch(set.ids[i], store_name);
        ContainerHandler::put_container_file(local_path, &g_catalog, set.ids[i], store_name);
    }
    return 0;
}

int lend_store_file(const char16_t* local_path, const char16_t* store_name,
                    const PackVouch* vouch) {
    MirrorSet set;
    if (reading_set(local_path, store_name, set) != 0) return 1;
    std::string agreed;
    if (set.primary >= 0 && store_file_is_crypt(store_name) &&
        copies_agree(set.ids, set.count, store_name, &agreed) &&
        (vouch == nullptr || vouch->content_sum.empty() || vouch->content_sum == agreed)) {
        KeepLastError keep;
        if (ContainerHandler::lend_container_file(local_path, &g_catalog, set.ids[set.primary],
                                                  store_name) == 0)
            return 0;
        // Best effort: the full read below makes the file anew.
        (void)file_delete(local_path);
    }
    return get_store_file(local_path, store_name, vouch);
}

uint64_t space_needed() {
    return g_space_needed;
}

}  // namespace StoreHandler

namespace {

// Where a mirrored write takes its bytes from: a local file, read chunk by chunk, a block in
// memory, handed out where it lies, or a stored form still being made (stored_form.h), whose
// bytes are handed out as they become final.
struct PutSource {
    const char16_t* path = nullptr;  // the local file, or null for the bytes in memory
    const uint8_t* data = nullptr;
    uint64_t size = 0;  // the file's size, as found before the write (0 when unreadable)
    // The checksum a crypt file in memory carries in its header, which the change record takes
    // in place of a digest of the whole file; null when the record needs that digest. A form's is
    // final only once the form is complete.
    const uint8_t* crypt_sum = nullptr;
    StoredForm* form = nullptr;  // the form being made, or null
    FileGuard file;

    // What the trace names as the source.
    const char* label() const { return path != nullptr ? wstring_to_utf8(path) : "(memory)"; }
    int open() { return path != nullptr ? file_open(file.out(), path, FILE_OPEN_READ) : 0; }
    // The next n bytes: read into buffer (a file), or where they lie (memory).
    int next(uint8_t* buffer, uint64_t done, size_t n, const uint8_t** out) {
        if (path == nullptr) {
            if (form != nullptr) form->await(done + n);
            *out = data + done;
            return 0;
        }
        *out = buffer;
        return file_read(file.get(), buffer, n);
    }
};

int put_from(PutSource& source, const char16_t* store_name);

// What a new content's crypt header says of it: its checksum text and its generation (both
// empty for a file that is no crypt file, or whose header lies beyond the bytes given).
struct NewHead {
    std::string sum;
    uint64_t generation = 0;
};

NewHead new_head(const uint8_t* bytes, size_t length, uint64_t size) {
    KeepLastError keep;
    NewHead head;
    CryptHeader header;
    if (bytes != nullptr && Crypt::parse_header(bytes, length, size, &header) == 0) {
        head.sum.assign(reinterpret_cast<const char*>(bytes) + header.checksum_offset,
                        kSha1TextLength);
        head.generation = header.generation;
    }
    return head;
}

// One mirrored write under way: the store the file belongs to, its mirror set, and the "-$"
// copies open in its containers. A step that fails notes the container it failed in (failed;
// set.count when it was the source, or none).
struct MirrorWrite {
    char store_id[3] = {};
    Cursor store;
    MirrorSet set;
    char16_t temp[kStoreNameMax + 3] = {};
    ContainerFile* files[kMirrorMax] = {};
    uint32_t failed = 0;
    uint64_t old_size = 0;  // the primary's copy of the file before the write (0: none)
};

// Booking room: finds the file's store and its mirror set, makes sure every container of it is
// still the store's, and refuses the write when the store has no room for it (ERR_DISK_FULL, with
// what it lacks noted for space_needed). A change that leaves the store smaller than it was (a
// delete with its catalog written again) is never refused for want of room: it is the way to make
// room. Any other write counts its whole new size, also over an older file, because both are on
// the disk until the end, together with what the rest of the change adds. *frees_room tells
// whether the write leaves the store smaller.
int book_room(const PutSource& source, const char16_t* store_name, MirrorWrite& w,
              bool* frees_room) {
    if (!store_id_of(store_name, w.store_id) || !open_store(w.store_id, w.store))
        return fail(ERR_UNDEFINED_STORE_ID);
    if (open_mirror_set(w.store.id, w.set) != 0) return 1;
    if (w.set.count == 0) return fail(ERR_NOT_EXIST);
    // A container that is no longer there (its drive pulled, an empty folder left at its path)
    // gets nothing, and neither does any other: the change fails before a byte is written.
    if (check_change_containers(&w.set) != 0) return 1;
    if (w.set.primary >= 0) {
        KeepLastError keep;
        if (ContainerHandler::get_container_file_size(&g_catalog, w.set.ids[w.set.primary],
                                                      store_name, &w.old_size) != 0)
            w.old_size = 0;
    }
    // Signed 64-bit throughout, each term held far below the limit: a negative remainder, a
    // damaged catalog value or a huge file never wraps.
    constexpr int64_t kLimit = INT64_C(1) << 61;
    const int64_t rest =
        std::clamp<int64_t>(pending_growth(w.store_id, store_name), -kLimit, kLimit);
    const int64_t new_bytes = static_cast<int64_t>(std::min<uint64_t>(source.size, kLimit));
    const bool frees =
        new_bytes - static_cast<int64_t>(std::min<uint64_t>(w.old_size, kLimit)) + rest < 0;
    *frees_room = frees;
    uint64_t free_space = 0;
    int64_t whole = 0;
    const xml::cursor_id store = w.store.id;
    auto measure = [&] {
        free_space = get_u64(store, "store/free_space");
        int64_t under = get_i64(store, "store/undersize");
        int64_t need = std::clamp<int64_t>(under, -kLimit, kLimit) + new_bytes + rest + (kMiB - 1);
        whole = need > 0 && !frees ? need / kMiB : 0;
    };
    measure();
    // The booked figure only follows the store's own changes. Before refusing, the drives are
    // measured again: room made there since (files deleted by another program) is the store's.
    if (static_cast<uint64_t>(whole) > free_space) {
        settle_store(store);
        measure();
    }
    if (static_cast<uint64_t>(whole) <= free_space) return 0;
    trace_info("StoreHandler::put_store_file",
               "Store full!! pcLocalFileName=%s pcStoreShortFileName=%s uFileSize=%" PRIu64
               " uStoreFreeSpace=%" PRIu64,
               source.label(), wstring_to_utf8(store_name), source.size, free_space);
    g_space_needed = static_cast<uint64_t>(whole) - free_space;
    last_error = ERR_DISK_FULL;
    char label[64];
    snprintf(label, sizeof label, "Store full (%s) -- store_catalog=", w.store_id);
    trace_error_document("StoreHandler", label, &g_catalog, 0, nullptr);
    return fail(ERR_DISK_FULL);
}

// Writing the mirrors: opens the "-$" copy of the file in every container of the mirror set and
// writes every byte of the source into each as it comes (one chunk of at most 1 MiB read once and
// written to every container; bytes in memory where they lie, a form's as they become final),
// hashing them for the change record unless the source's crypt checksum stands for them. A file's
// crypt header is read off its first chunk (a form's once it is complete).
int write_mirrors(PutSource& source, MirrorWrite& w, Sha1Context* sha, NewHead* head) {
    w.failed = w.set.count;
    for (uint32_t i = 0; i < w.set.count; ++i) {
        if (ContainerHandler::open_container_file(&w.files[i], &g_catalog, w.set.ids[i], w.temp) !=
            0) {
            w.failed = i;
            return 1;
        }
    }
    if (source.open() != 0) return 1;
    const uint64_t size = source.size;
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, kMiB));
    std::unique_ptr<uint8_t, decltype(&free)> buffer(
        chunk != 0 && source.path != nullptr ? static_cast<uint8_t*>(malloc(chunk)) : nullptr,
        &free);
    if (chunk != 0 && source.path != nullptr && buffer == nullptr) return fail(ERR_MEMORY);
    for (uint64_t done = 0; done < size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, chunk));
        const uint8_t* bytes = nullptr;
        if (source.next(buffer.get(), done, n, &bytes) != 0) return 1;
        if (source.crypt_sum == nullptr) sha1_update(sha, bytes, n);
        if (done == 0 && source.path != nullptr) *head = new_head(bytes, n, size);
        for (uint32_t i = 0; i < w.set.count; ++i) {
            if (ContainerHandler::write_container_file(w.files[i], bytes, n) != 0 ||
                ContainerHandler::flush_container_file(w.files[i]) != 0) {
                w.failed = i;
                return 1;
            }
        }
        done += n;
    }
    return 0;
}

// Patching the tail: for a form, every byte but the patch region is in the copies; the disk takes
// the bulk (each copy's writeback started, then each synced ahead on a helper) while the form is
// completed here, and the patch region then goes into every copy. Data the disk refused fails the
// write as the final sync would have. Then every copy is synced: that sync is the one that counts,
// until the change names the copies nothing trusts them.
int patch_tail(PutSource& source, MirrorWrite& w) {
    if (source.form != nullptr) {
        for (uint32_t i = 0; i < w.set.count; ++i) {
            if (ContainerHandler::flush_container_file(w.files[i], true) != 0) {
                w.failed = i;
                return 1;
            }
        }
        uint32_t ahead[kMirrorMax] = {};
        WorkBehind syncing;
        syncing.start([&w, &ahead] {
            for (uint32_t i = 0; i < w.set.count; ++i)
                ahead[i] = ContainerHandler::sync_container_ahead(w.files[i]);
        });
        StoredForm& form = *source.form;
        form.complete();
        syncing.wait();
        for (uint32_t i = 0; i < w.set.count; ++i) {
            if (ahead[i] != 0) {
                w.failed = i;
                return fail(ahead[i]);
            }
        }
        for (uint32_t i = 0; i < w.set.count; ++i) {
            if (form.patch_size() != 0 &&
                ContainerHandler::rewrite_container_file(w.files[i], form.patch_offset(),
                                                         form.data() + form.patch_offset(),
                                                         form.patch_size()) != 0) {
                w.failed = i;
                return 1;
            }
        }
    }
    for (uint32_t i = 0; i < w.set.count; ++i) {
        if (ContainerHandler::sync_container_file(w.files[i]) != 0) {
            w.failed = i;
            return 1;
        }
    }
    return 0;
}

// One try of the mirrored write: room booked, the mirrors written, the tail patched, and the
// copies named in the open change, which puts them in place at its commit. *frees_room tells
// whether the write leaves the store smaller.
int put_once(PutSource& source, const char16_t* store_name, bool* frees_room) {
    g_space_needed = 0;
    if (!change_open()) {
        StoreHandler::Change change;
        if (put_from(source, store_name) != 0) return 1;
        return change.commit();
    }
    MirrorWrite w;
    if (book_room(source, store_name, w, frees_room) != 0) return 1;
    // Every way this write ends, the containers' statistics follow what it left there.
    ContainerWatch watches[kMirrorMax];
    for (uint32_t i = 0; i < w.set.count; ++i) watches[i].watch(w.set.ids[i], store_name);
    const size_t name_length = wstring_length(store_name);
    memcpy(w.temp, store_name, name_length * sizeof(char16_t));
    memcpy(w.temp + name_length, u"-$", 3 * sizeof(char16_t));

    Sha1Context sha;
    sha1_init(&sha);
    NewHead head;
    if (write_mirrors(source, w, &sha, &head) != 0 || patch_tail(source, w) != 0) {
        {
            KeepLastError keep;
            if (w.failed < w.set.count) {
                count_error(w.set.ids[w.failed], "container/write_errors");
                trace_write_error(w.store_id, w.set.positions[w.failed], w.temp);
            }
            abandon(w.set, w.files, w.temp);
        }
        // A container that went away or refused the write is told as such, whichever step met
        // it first; a source that could not be read is not the containers' doing.
        return w.failed < w.set.count ? container_failed(&w.set, w.set.ids[w.failed]) : 1;
    }
    for (uint32_t i = 0; i < w.set.count; ++i) {
        ContainerHandler::close_container_file(w.files[i]);
        w.files[i] = nullptr;
    }

    // The copies go into place when the change is committed.
    uint8_t digest[kSha1DigestSize];
    sha1_final(&sha, digest);
    const bool by_sum = source.crypt_sum != nullptr;
    if (source.path == nullptr)
        head = new_head(source.data,
                        static_cast<size_t>(std::min<uint64_t>(source.size, Crypt::kChunkSize)),
                        source.size);
    change_write(store_name, by_sum ? source.crypt_sum : digest,
                 static_cast<int64_t>(source.size) - static_cast<int64_t>(w.old_size), by_sum,
                 head.sum, head.generation);
    return 0;
}

// The mirrored write of put_store_file and put_store_bytes (see there). A write that leaves the
// store smaller (a delete's catalog) and still finds no room on the drive lets go of the reserve
// kept beside the containers for it and is tried once more: a delete is the way to make room.
// (Bytes still being made stay in memory whole, so the second try reads them again as the
// first did.)
int put_from(PutSource& source, const char16_t* store_name) {
    bool frees = false;
    if (put_once(source, store_name, &frees) == 0) return 0;
    if (!frees || last_error != ERR_DISK_FULL || !release_reserves()) return 1;
    return put_once(source, store_name, &frees);
}

}  // namespace

namespace StoreHandler {

uint64_t new_generation(const char16_t* store_name) {
    KeepLastError keep;
    if (g_catalog.is_open(0)) note_generation(get_u64(0, "store_catalog/change_counter"));
    char store_id[3];
    Cursor store;
    MirrorSet set;
    // Every copy the write will replace is looked at: none may outrank the new one.
    if (store_file_name_is_valid(store_name) && store_id_of(store_name, store_id) &&
        open_store(store_id, store) && open_mirror_set(store.id, set) == 0) {
        for (uint32_t i = 0; i < set.count; ++i)
            (void)read_copy_head(set.ids[i], store_name, false);  // notes its generation
    }
    ++g_generation;
    if (g_catalog.is_open(0)) (void)set_u64(0, "store_catalog/change_counter", g_generation);
    return g_generation;
}

// Documents from this size on are read into pages of their own (see read_store_text), and a
// document file this large is stored as it is given, without a generation.
constexpr uint64_t kLargeDocument = 32 * 1048576;

int put_store_file(const char16_t* local_path, const char16_t* store_name) {
    g_space_needed = 0;
    if (!store_file_name_is_valid(store_name) || local_path == nullptr)
        return fail(ERR_BAD_PARAMETER);
    if (store_file_is_crypt(store_name) && !store_name_is_pack(store_name)) {
        // A document made elsewhere (a key file) takes its generation here; one that is no sound
        // crypt file is stored as it is, and its copies are then damaged like any other.
        std::vector<uint8_t> bytes;
        CryptImage image;
        bool stamped = false;
        {
            KeepLastError keep;
            FileGuard file;
            uint64_t size = 0;
            stamped = file_open(file.out(), local_path, FILE_OPEN_READ) == 0 &&
                      file_length(file.get(), &size) == 0 && size > 0 && size < kLargeDocument;
            if (stamped) {
                bytes.resize(static_cast<size_t>(size));
                stamped = file_read(file.get(), bytes.data(), bytes.size()) == 0 &&
                          Crypt::stamp_generation(bytes.data(), bytes.size(),
                                                  new_generation(store_name), &image) == 0;
            }
        }
        if (stamped) return put_store_bytes(image.data, image.size, store_name, image.digest);
    }
    PutSource source;
    source.path = local_path;
    {
        KeepLastError keep;
        if (file_size(local_path, &source.size) != 0) source.size = 0;
    }
    return put_from(source, store_name);
}

int put_store_bytes(const void* data, uint64_t size, const char16_t* store_name,
                    const uint8_t* crypt_sum) {
    g_space_needed = 0;
    if (!store_file_name_is_valid(store_name) || (data == nullptr && size != 0))
        return fail(ERR_BAD_PARAMETER);
    PutSource source;
    source.data = static_cast<const uint8_t*>(data);
    source.size = size;
    source.crypt_sum = crypt_sum;
    return put_from(source, store_name);
}

int put_store_form(StoredForm& form, const char16_t* store_name) {
    g_space_needed = 0;
    struct Completed {
        StoredForm& form;
        ~Completed() { form.complete(); }
    } completed{form};
    if (!store_file_name_is_valid(store_name) || !form.begun() || form.data() == nullptr ||
        form.patch_offset() > form.size() || form.patch_size() > form.size() - form.patch_offset())
        return fail(ERR_BAD_PARAMETER);
    PutSource source;
    source.data = form.data();
    source.size = form.size();
    source.crypt_sum = form.crypt_sum();
    source.form = &form;
    return put_from(source, store_name);
}

int delete_store_file(const char16_t* store_name) {
    if (!store_file_name_is_valid(store_name)) return fail(ERR_BAD_PARAMETER);
    if (!change_open()) {
        Change change;
        delete_store_file(store_name);
        KeepLastError keep;
        change.commit();
        return 0;
    }
    char store_id[3];
    Cursor store;
    if (!store_id_of(store_name, store_id) || !open_store(store_id, store)) return 0;
    KeepLastError keep;
    uint64_t size = 0;
    uint32_t n = container_count(store.id);
    for (uint32_t i = 0; i < n; ++i) {
        Cursor c;
        if (open_container_at(store.id, i, c) && is_primary(c.id) &&
            ContainerHandler::get_container_file_size(&g_catalog, c.id, store_name, &size) != 0)
            size = 0;
    }
    change_delete(store_name, -static_cast<int64_t>(size));
    return 0;
}

void StoreText::release() {
    if (from_heap) {
        free_wiped(buffer, capacity);
    } else if (buffer != nullptr) {
        secure_zero(buffer, written != 0 && written < capacity ? written : capacity);
        large_block_keep(buffer, capacity);
    }
    text = nullptr;
    length = 0;
    buffer = nullptr;
    capacity = 0;
    written = 0;
    from_heap = false;
}

bool read_store_text(const char16_t* store_name, StoreText* out) {
    KeepLastError keep;
    out->text = nullptr;
    out->length = 0;
    if (!store_file_name_is_valid(store_name) || !store_file_is_crypt(store_name)) return false;
    char store_id[3];
    Cursor store;
    MirrorSet set;
    char16_t path[kPathCapacity];
    if (!store_id_of(store_name, store_id) || !open_store(store_id, store) ||
        open_mirror_set(store.id, set) != 0 || set.primary < 0 ||
        !copies_agree(set.ids, set.count, store_name) ||
        ContainerHandler::get_container_file_path(&g_catalog, set.ids[set.primary], store_name,
                                                  path) != 0)
        return false;
    // A large document is read into the kept block (StoreText), in huge pages where the system
    // has them; a smaller one into a heap block, whose memory the parse or the serialisation that
    // follows takes again already mapped.
    const uint8_t* plain = nullptr;
    size_t length = 0;
    uint64_t size = 0;
    if (file_size(path, &size) != 0) return false;
    // A stored member's digest is taken on a helper as the plain text comes, beside the file's
    // own hash, so the member is not read once more to be checked.
    StoredMemberDigest member_digest;
    if (size >= kLargeDocument) {
        if (out->buffer == nullptr) out->buffer = large_block_take(&out->capacity);
        const Crypt::PlainArriving arriving = [&member_digest](const uint8_t* bytes, size_t ready,
                                                               size_t whole) {
            member_digest.take(bytes, ready, whole);
        };
        if (Crypt::decrypt_to_buffer(path, nullptr, &out->buffer, &out->capacity, &plain, &length,
                                     arriving) != 0)
            return false;
        // The plain data and the NUL after it; the header before it.
        out->written = static_cast<size_t>(plain - out->buffer) + length + 1;
    } else {
        out->from_heap = true;
        if (Crypt::decrypt_to_memory(path, nullptr, &out->buffer, &length) != 0) return false;
        out->capacity = length + 1;
        plain = out->buffer;
    }
    const char* text = reinterpret_cast<const char*>(plain);
    if (xml_text_root_is(text, "compress")) {
        // A stored member is taken where it lies; another method is the loader's to restore.
        bool stored = false;
        const uint8_t* member = nullptr;
        uint32_t member_size = 0;
        if (Compress::stored_member(plain, length, &stored, &member, &member_size,
                                    member_digest.digest(length)) != 0 ||
            !stored || member < plain || member + member_size > plain + length)
            return false;
        // The text ends with the member (the plain data is followed by a NUL in the buffer).
        out->buffer[member + member_size - out->buffer] = 0;
        text = reinterpret_cast<const char*>(member);
        length = member_size;
    }
    out->text = text;
    // The parser reads up to the first NUL.
    out->length = strnlen(text, length);
    return true;
}

int get_store_file_size(const char16_t* store_name, uint64_t* size) {
    if (size != nullptr) *size = 0;
    if (!store_file_name_is_valid(store_name)) return fail(ERR_BAD_PARAMETER);
    char store_id[3];
    Cursor store;
    if (!store_id_of(store_name, store_id) || !open_store(store_id, store))
        return fail(ERR_UNDEFINED_STORE_ID);
    MirrorSet set;
    if (open_mirror_set(store.id, set) != 0) return 1;
    if (set.primary < 0) return fail(ERR_NOT_EXIST);
    return ContainerHandler::get_container_file_size(&g_catalog, set.ids[set.primary], store_name,
                                                     size);
}

bool store_file_exists(const char16_t* store_name) {
    KeepLastError keep;
    char store_id[3];
    Cursor store;
    MirrorSet set;
    bool exists =
        store_file_name_is_valid(store_name) && store_id_of(store_name, store_id) &&
        open_store(store_id, store) && open_mirror_set(store.id, set) == 0 && set.primary >= 0 &&
        ContainerHandler::container_file_exists(&g_catalog, set.ids[set.primary], store_name);
    return exists;
}

int refresh_statistics() {
    if (!g_catalog.is_open(0)) return fail(ERR_NO_INIT);
    WaitCursor wait;  // every container is listed
    each_container(count_container);
    settle_statistics();
    return 0;
}

void settle_statistics() {
    uint32_t stores = store_count();
    for (uint32_t s = 0; s < stores; ++s) {
        Cursor store;
        if (open_store_at(s, store)) settle_store(store.id);
    }
}

int write_catalog_file(char16_t* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    settle_statistics();
    if (temp_file_name(out, capacity) != 0) return 1;
    return store_save_document(&g_catalog, 0, out, XML_SAVE_ENCRYPTED);
}

int save_catalog() {
    if (!g_catalog.is_open(0)) return fail(ERR_NO_INIT);
    settle_statistics();
    return save_to_store();
}

int sync_pack_id_counter() {
    if (!g_catalog.is_open(0)) return fail(ERR_NO_INIT);
    char16_t text[32];
    uint64_t setting = 0;
    if (store_setting_read("PackId", text, 32, true) == 0) {
        const char* narrow = wstring_to_utf8(text);
        if (narrow[0] >= '0' && narrow[0] <= '9') setting = strtoull(narrow, nullptr, 10);
    }
    uint64_t counter = std::max(std::min<uint64_t>(setting, UINT32_MAX),
                                get_u64(0, "store_catalog/pack_id_counter"));
    if (set_u64(0, "store_catalog/pack_id_counter", counter) != 0) return 1;
    char number[24];
    snprintf(number, sizeof number, "%" PRIu64, counter);
    KeepLastError keep;
    store_setting_write("PackId", string_to_wide(number), true);
    return 0;
}

int take_id(char* out, int store_number) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (store_number < kNoStore || store_number > 1295) return fail(ERR_BAD_PARAMETER);
    if (!g_catalog.is_open(0)) return fail(ERR_NO_INIT);
    uint64_t counter = get_u64(0, "store_catalog/pack_id_counter");
    // Past the last value the ids would begin again and name files that exist.
    if (counter >= UINT32_MAX) return fail(ERR_OPERATION_FAILED);
    uint32_t n = static_cast<uint32_t>(counter);
    // A counter left behind would hand out this id again, over the file that gets it now.
    if (set_u64(0, "store_catalog/pack_id_counter", n + 1ULL) != 0) return 1;
    if (!g_ids_unkept) g_first_unkept = n;
    g_ids_unkept = true;
    g_last_unkept = n;

    if (store_number == kChooseStore) {
        uint64_t best = 0, main_free = 0;
        int choice = 0;
        uint32_t stores = store_count();
        for (uint32_t s = 0; s < stores; ++s) {
            Cursor store;
            if (!open_store_at(s, store)) continue;
            char id[3];
            read_store_id(store.id, id);
            uint64_t free_space = get_u64(store.id, "store/free_space");
            if (strcmp(id, "00") == 0) {
                main_free = free_space;
            } else if (free_space > best && store_id_number(id) > 0) {
                best = free_space;
                choice = store_id_number(id);
            }
        }
        if (best < 16 && main_free > best) choice = 0;
        store_number = choice;
    }
    id_text(n, store_number, out);
    return 0;
}

void keep_ids() {
    if (!g_ids_unkept) return;
    g_ids_unkept = false;
    KeepLastError keep;
    char number[24];
    snprintf(number, sizeof number, "%" PRIu32, g_last_unkept + 1);
    const bool setting_kept = store_setting_write("PackId", string_to_wide(number), true) == 0;
    // The stored catalog may stay at most 100 ids behind the settings value (it is saved when an
    // id taken is a multiple of 100); without that value it must never be behind, or a later
    // start would issue ids that name existing files.
    const uint64_t next_hundred = (uint64_t{g_first_unkept} + 99) / 100 * 100;
    if (next_hundred <= g_last_unkept || !setting_kept) save_to_store();
}

int new_id(char* out, int store_number) {
    if (take_id(out, store_number) != 0) return 1;
    keep_ids();
    return 0;
}

void id_text(uint32_t n, int store_number, char* out) {
    uint32_t v = n ^ ((n >> 4) | (n << 28)) ^ kIdSpread;
    for (int i = 0; i < 3; ++i) {
        out[i] = kDigits[v % 36];
        v /= 36;
    }
    for (int i = 3; i < 8; ++i) {
        out[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out[8] = 0;
    if (store_number != kNoStore) {
        out[8] = '-';
        store_id_text(store_number, out + 9);
    }
}

char* new_user_id(char* out) {
    new_id(out, kNoStore);
    return out;
}

}  // namespace StoreHandler

namespace {

bool is_uid_text(const char* text) {
    size_t n = 0;
    for (; text[n] != 0; ++n)
        if (!((text[n] >= '0' && text[n] <= '9') || (text[n] >= 'a' && text[n] <= 'f')))
            return false;
    return n == StoreHandler::kStoreUidSize - 1;
}

// Whether the container folder holds files of its store (known by their names): what tells a
// container that a build without marks made from a folder that merely stands at its path (an
// empty mount point). Copies in progress count; the store's bookkeeping does not.
bool holds_store_files(xml::cursor_id container, const char* store_id) {
    KeepLastError keep;
    if (strcmp(store_id, "00") == 0 &&
        ContainerHandler::container_file_exists(&g_catalog, container, u"store-catalog-00.dat"))
        return true;
    MemBuf mem(8192);
    DirEntry* first = nullptr;
    if (ContainerHandler::list_container_files(&g_catalog, container, &mem, &first) != 0)
        return false;
    for (const DirEntry* e = first; e != nullptr; e = e->next) {
        char id[3];
        if (store_file_name_is_valid(e->name) && store_id_of(e->name, id) &&
            strcmp(id, store_id) == 0)
            return true;
    }
    return false;
}

// Gives the store its identity and every container record its own, as a store made before
// containers were marked needs them at its first start. A store without an identity takes the
// one its program container's mark names (a first start that marked containers and was then
// cut short before the catalog was saved), else a new one. A record without an identity takes
// the one its folder's sound mark of this store names; a folder without a mark that holds the
// store's files, or that the catalog last counted empty, gets a new identity and its mark. Any
// other folder (an empty one where the catalog counted files: a drive's mount point while the
// drive is away) stays without one and is asked about as missing. ERR_GET when no identity can be
// drawn.
int establish_identity() {
    char uid[StoreHandler::kStoreUidSize];
    {
        KeepLastError keep;
        if (g_catalog.get_text(0, "store_catalog/store_uid", uid, sizeof uid) != 0) uid[0] = 0;
    }
    if (!is_uid_text(uid)) {
        char16_t folder[kPathCapacity];
        char container[kContainerUidSize];
        if (!config_folder(Config::get("main_store/container[primary=yes]/path"), folder) ||
            ContainerHandler::read_container_mark(folder, uid, container) !=
                ContainerIdentity::Ours) {
            if (container_random_uid(uid) != 0) return 1;
        }
        if (g_catalog.set_text(0, "store_catalog/store_uid", uid) != 0) return 1;
        trace_info("StoreHandler", "Store identity given (%s)", uid);
    }
    uint32_t stores = store_count();
    for (uint32_t s = 0; s < stores; ++s) {
        Cursor store;
        if (!open_store_at(s, store)) continue;
        char store_id[3];
        read_store_id(store.id, store_id);
        uint32_t n = container_count(store.id);
        for (uint32_t i = 0; i < n; ++i) {
            Cursor c;
            char own[kContainerUidSize + 1];
            if (!open_container_at(store.id, i, c)) continue;
            {
                KeepLastError keep;
                if (g_catalog.get_text(c.id, "container/container_uid", own, sizeof own) != 0)
                    own[0] = 0;
            }
            if (own[0] != 0) continue;
            char16_t folder[kPathCapacity];
            char marked_store[kContainerUidSize], marked[kContainerUidSize];
            if (ContainerHandler::get_container_folder(&g_catalog, c.id, folder) != 0) continue;
            ContainerIdentity mark =
                ContainerHandler::read_container_mark(folder, marked_store, marked);
            if (mark == ContainerIdentity::Ours && strcmp(marked_store, uid) == 0) {
                if (g_catalog.set_text(c.id, "container/container_uid", marked) != 0) return 1;
                continue;
            }
            // A folder the catalog last counted empty (a store that holds nothing yet) is that
            // store's as it stands: there is nothing in it a drive that is away could hold.
            const bool counted_empty = get_u64(c.id, "container/no_of_files") == 0;
            if (mark != ContainerIdentity::Unmarked ||
                !(holds_store_files(c.id, store_id) ||
                  (counted_empty && ContainerHandler::container_exists(&g_catalog, c.id))))
                continue;
            if (container_random_uid(marked) != 0 ||
                g_catalog.set_text(c.id, "container/container_uid", marked) != 0)
                return 1;
            KeepLastError keep;
            if (ContainerHandler::write_container_mark(&g_catalog, c.id) != 0)
                trace_error("StoreHandler", "Container mark not written (%s)",
                            wstring_to_utf8(folder));
        }
    }
    return 0;
}

}  // namespace

namespace StoreHandler {

int init() {
    g_catalog.clear();
    ContainerHandler::forget_identities();
    versions_forget();
    g_generation = 0;
    g_ids_unkept = false;
    g_behind.clear();
    // A document whose newest copies are all lost is taken in an older copy only once the user
    // has agreed; a No ends the start (ERR_CANCELLED) before anything more is written.
    OlderCopiesPolicy ask(OlderCopies::Ask);
    char16_t folder[kPathCapacity];
    if (!config_folder(Config::get("main_store/container[0]/path"), folder) ||
        load_first_catalog(folder) != 0) {
        uint32_t error = last_error;
        if (error != ERR_CANCELLED)
            hook_message_box(text_get(27379), MessageButtons::Ok, MessageIcon::Error);
        return fail(error != 0 ? error : ERR_NOT_EXIST);
    }
    // A change a crash cut short is completed before anything is read or written; when it
    // wrote the catalog itself, the catalog is read again as the change left it.
    // The store and its containers are known by their identities before anything is written:
    // a container whose folder is not the one the store made gets nothing.
    if (establish_identity() != 0) return 1;
    bool catalog_changed = false;
    recover_changes(&catalog_changed);
    if (catalog_changed && load_first_catalog(folder) != 0) {
        uint32_t error = last_error;
        if (error != ERR_CANCELLED)
            hook_message_box(text_get(27379), MessageButtons::Ok, MessageIcon::Error);
        return fail(error != 0 ? error : ERR_NOT_EXIST);
    }
    if (catalog_changed && establish_identity() != 0) return 1;

    adopt_given_sizes();

    // The program runs from the primary container of the main store and nowhere else.
    {
        char16_t raw[kPathCapacity];
        if (g_catalog.get_wtext(0, "store_catalog/store[store_id=00]/container[primary=yes]/path",
                                raw, kPathCapacity) != 0)
            raw[0] = 0;
        if (!is_program_folder(raw)) return fail(ERR_BAD_DATA);
    }

    // Every container must be there and writable, or be given up by the user.
    uint32_t stores = store_count();
    for (uint32_t s = 0; s < stores; ++s) {
        Cursor store;
        if (!open_store_at(s, store)) continue;
        for (uint32_t i = 0; i < container_count(store.id);) {
            Cursor c;
            if (!open_container_at(store.id, i, c)) break;
            bool removed = false;
            // A folder is the container only when its mark says so: an empty folder where a
            // drive was mounted, or a folder holding another container, is missing.
            for (;;) {
                ContainerIdentity who = ContainerHandler::container_identity(&g_catalog, c.id);
                if (who == ContainerIdentity::Ours &&
                    ContainerHandler::check_container(&g_catalog, c.id) == 0)
                    break;
                char16_t path[kPathCapacity];
                if (g_catalog.get_wtext(c.id, "container/path", path, kPathCapacity) != 0)
                    path[0] = 0;
                const uint32_t text = who == ContainerIdentity::Damaged   ? 27953
                                      : who == ContainerIdentity::Foreign ? 27954
                                                                          : 27377;
                trace_error("StoreHandler", "Container not available (%s, %d)",
                            wstring_to_utf8(path), static_cast<int>(who));
                MessageAnswer answer =
                    hook_message_box(text_format(text, path, nullptr),
                                     MessageButtons::AbortRetryIgnore, MessageIcon::Warning);
                if (answer == MessageAnswer::Retry) {
                    // A drive put back may hold a container of an older build, still unmarked.
                    if (establish_identity() != 0) return 1;
                    continue;
                }
                if (answer == MessageAnswer::Ignore &&
                    hook_message_box(text_format(27378, path, nullptr), MessageButtons::YesNo,
                                     MessageIcon::Question) == MessageAnswer::Yes) {
                    if (g_catalog.remove(store.id, "store/container") != 0) return 1;
                    removed = true;
                    break;
                }
                return fail(ERR_CANCELLED);
            }
            if (!removed) ++i;
        }
    }

    // Every store keeps a primary container; the main store must keep one at all.
    for (uint32_t s = 0; s < stores; ++s) {
        Cursor store;
        if (!open_store_at(s, store)) continue;
        char id[3];
        read_store_id(store.id, id);
        uint32_t n = container_count(store.id);
        if (n == 0) {
            if (strcmp(id, "00") != 0) continue;
            hook_message_box(text_get(27379), MessageButtons::Ok, MessageIcon::Error);
            return fail(ERR_NOT_EXIST);
        }
        bool has_primary = false;
        for (uint32_t i = 0; i < n && !has_primary; ++i) {
            Cursor c;
            has_primary = open_container_at(store.id, i, c) && is_primary(c.id);
        }
        if (has_primary) continue;
        Cursor first;
        if (!open_container_at(store.id, 0, first)) continue;
        if (g_catalog.set_text(first.id, "container/primary", "yes") != 0) return 1;
        if (strcmp(id, "00") == 0) write_primary_setting(first.id);
    }

    // The settings file lies in the program's container folder: from now on it is written only
    // while that folder is the one found here, never into a folder left at its path.
    {
        KeepLastError keep;
        (void)settings_pin_folder();  // without a folder there is nothing to pin
        // ... and it is written only while that folder holds the store's container as this run
        // left it: not another drive, nor an older copy of the drive, under the same number.
        settings_set_folder_check(ContainerHandler::folder_is_current);
    }

    // A container whose note is older than the ledger's word for it missed changes: the check
    // compares its copies whole.
    versions_note_behind();
    // The store's own documents are read once so that a damaged copy is repaired from a good
    // one. The catalog itself is repaired by the save below, which writes it into every
    // container.
    for (const char16_t* document : {u"authent-database-00.adb", u"userstate-table-00.dat"}) {
        KeepLastError keep;
        char16_t temp[kPathCapacity];
        if (temp_file_name(temp, kPathCapacity) == 0) {
            get_store_file(temp, document);
            // Best effort: a temporary copy.
            (void)file_delete(temp);
        }
    }
    if (versions_start_refused()) return fail(ERR_CANCELLED);
    // The statistics are counted once here: the consistency check counts the containers it
    // lists (every store's mirror set), this the others.
    for (uint32_t s = 0; s < stores; ++s) {
        Cursor store;
        MirrorSet set;
        if (!open_store_at(s, store) || open_mirror_set(store.id, set) != 0) continue;
        uint32_t n = container_count(store.id);
        for (uint32_t i = 0; i < n; ++i) {
            Cursor c;
            if (std::find(set.positions, set.positions + set.count, i) ==
                    set.positions + set.count &&
                open_container_at(store.id, i, c))
                count_container(c.id);
        }
    }
    settle_statistics();
    {
        KeepLastError keep;
        save_to_store();
    }
    sync_pack_id_counter();
    int rc = check_consistency(nullptr);
    if (versions_start_refused()) return fail(ERR_CANCELLED);
    keep_reserves();
    settle_statistics();
    // Every container's note now tells the version the start leaves, and so does the settings
    // file.
    versions_write_all(true);
    return rc;
}

void drop_reserves() {
    (void)release_reserves();
}

void tell_held_notes() {
    KeepLastError keep;
    std::vector<std::string> held;
    held.swap(g_held_notes);
    for (const std::string& line : held) note_line(line.c_str());
}

void end() {
    KeepLastError keep;
    if (g_catalog.is_open(0)) versions_write_all(true);
    settings_set_folder_check(nullptr);
    versions_forget();
    g_generation = 0;
    g_held_notes.clear();
    forget_reserves();
    each_container_folder([](xml::cursor_id, const char16_t* folder) {
        for (const char* d = kDigits; *d != 0; ++d) {
            char16_t name[2] = {static_cast<char16_t>(*d), 0};
            char16_t path[kPathCapacity];
            uint32_t attributes = 0;
            if (path_join(path, folder, name)[0] == 0 || !dir_exists(path) ||
                file_get_attributes(path, &attributes) != 0 || (attributes & FILE_ATTR_HIDDEN) != 0)
                continue;
            // Best effort: the marks only hide the folder.
            (void)file_set_attributes(path, attributes | FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM);
        }
    });
    g_catalog.clear();
}

}  // namespace StoreHandler
