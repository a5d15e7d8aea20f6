// The administration of stores and containers: stores and containers added, removed, renamed,
// and the primary container moved. Each change of the catalog ends with the figures brought up
// to date and the catalog saved; one the save does not take is undone in memory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"
#include "server/container_handler.h"
#include "server/store_handler.h"
#include "server/store_internal.h"
#include "server/store_support.h"

using namespace store_internal;

namespace {

constexpr size_t kNameMax = 64;  // characters of a store or container name

bool find_container(xml::cursor_id store, const char* container_id, Cursor& out, uint32_t* index) {
    if (container_id == nullptr || container_id[0] == 0) return false;
    uint32_t n = container_count(store);
    for (uint32_t i = 0; i < n; ++i) {
        char id[20];
        if (!open_container_at(store, i, out)) return false;
        if (g_catalog.get_attribute(out.id, "container/__id__", id, sizeof id) == 0 &&
            strcmp(id, container_id) == 0) {
            if (index != nullptr) *index = i;
            return true;
        }
    }
    out.close();
    return false;
}

// The program runs from the main store's primary container, and its start refuses a store whose
// primary is another: that mark stays with the program's own container.
bool may_be_main_primary(xml::cursor_id container) {
    char16_t path[kPathCapacity];
    return g_catalog.get_wtext(container, "container/path", path, kPathCapacity) == 0 &&
           is_program_folder(path);
}

int renumber_containers(xml::cursor_id store) {
    uint32_t n = container_count(store);
    for (uint32_t i = 0; i < n; ++i) {
        Cursor c;
        char id[12];
        snprintf(id, sizeof id, "%u", i);
        if (open_container_at(store, i, c) &&
            g_catalog.set_attribute(c.id, "container/__id__", id) != 0)
            return 1;
    }
    return 0;
}

// The end of a change of the catalog: the figures brought up to date and the catalog saved;
// not 0 when it could not be saved.
int refresh_and_save() {
    {
        KeepLastError keep;
        StoreHandler::refresh_statistics();
    }
    return StoreHandler::save_catalog();
}

// The catalog in memory as the store holds it when a change fails on the way: kept in its text
// form at the start, put back unless the change was saved (kept()).
class CatalogKept {
public:
    CatalogKept() {
        char* text = nullptr;
        if (g_catalog.to_string(0, nullptr, &text, XML_COMPACT) == 0 && text != nullptr)
            text_ = text;
        free(text);
    }
    ~CatalogKept() {
        if (done_ || text_.empty()) return;
        KeepLastError keep;
        if (g_catalog.parse(nullptr, text_.c_str()) != 0)
            fatal_error("StoreHandler", "the store catalog cannot be put back");
    }
    CatalogKept(const CatalogKept&) = delete;
    CatalogKept& operator=(const CatalogKept&) = delete;
    // True when the text could be taken (else the change must not begin).
    bool held() const { return !text_.empty(); }
    void kept() { done_ = true; }

private:
    std::string text_;
    bool done_ = false;
};

const char* today_text() {
    return time_format(*time_today());
}

// Copies the fields of a container record given from outside into the catalog record at c.
bool fill_container(xml::cursor_id c, xml* document, xml::cursor_id source, bool primary) {
    char16_t path[kPathCapacity];
    char text[kNameMax * 4 + 1];
    if (document->get_wtext(source, "container/path", path, kPathCapacity) != 0 ||
        !path_is_valid(path))
        return false;
    char type[17];
    if (document->get_attribute(source, "container/type", type, sizeof type) == 0 && type[0] != 0 &&
        g_catalog.set_attribute(c, "container/type", type) != 0)
        return false;
    if (document->get_text(source, "container/name", text, sizeof text) == 0 && text[0] != 0 &&
        g_catalog.set_text(c, "container/name", string_cut_utf8(text, kNameMax).c_str()) != 0)
        return false;
    return g_catalog.set_wtext(c, "container/path", path) == 0 &&
           (!primary || g_catalog.set_text(c, "container/primary", "yes") == 0) &&
           g_catalog.set_text(c, "container/created_on", today_text()) == 0;
}

// Gives a container just made its identity and writes its mark into its new folder, before
// anything else goes there. A store without an identity yet (one of an older build, before its
// first start) marks none: its first start marks every container that holds its files.
bool mark_new_container(xml::cursor_id c) {
    if (StoreHandler::store_uid()[0] == 0) return true;
    char uid[kContainerUidSize];
    return container_random_uid(uid) == 0 &&
           g_catalog.set_text(c, "container/container_uid", uid) == 0 &&
           ContainerHandler::write_container_mark(&g_catalog, c) == 0;
}

// True when every file of the container (apart from copies in progress) has a copy elsewhere in
// the store: for a crypt file at its place, a verified copy of the same file; for anything else, a
// file of the same size at the same place.
bool copies_elsewhere(xml::cursor_id store, uint32_t index) {
    Cursor doomed;
    Listing doomed_listing;
    const std::vector<Listed>& files = doomed_listing.files;
    if (!open_container_at(store, index, doomed)) return false;
    if (!list_container_places(doomed.id, doomed_listing, false)) {
        char16_t folder[kPathCapacity], raw[kPathCapacity];
        // A container folder that is gone holds nothing to lose.
        return g_catalog.get_wtext(doomed.id, "container/path", raw, kPathCapacity) == 0 &&
               path_join(folder, raw)[0] != 0 && !file_exists(folder);
    }
    std::deque<Cursor> cursors;
    std::vector<xml::cursor_id> ids;
    std::vector<Listing> others;
    uint32_t n = container_count(store);
    for (uint32_t i = 0; i < n; ++i) {
        if (i == index) continue;
        Cursor& c = cursors.emplace_back();
        Listing list;
        if (open_container_at(store, i, c) && list_container_places(c.id, list, false)) {
            ids.push_back(c.id);
            others.push_back(std::move(list));
        }
    }
    for (const Listed& f : files) {
        const std::u16string_view name = f.name_view();
        if (!name.empty() && name.back() == u'$') continue;
        if (store_file_name_is_valid(f.name()) && store_file_is_crypt(f.name()) &&
            f.place == relative_place(name)) {
            // A copy of the same size may be damaged or stale: only one that verifies counts.
            if (!verified_copy_elsewhere(doomed.id, ids.data(), ids.size(), f.name())) return false;
            continue;
        }
        bool kept = false;
        for (const Listing& other : others) {
            const std::vector<Listed>& list = other.files;
            auto it =
                std::lower_bound(list.begin(), list.end(), f, [](const Listed& a, const Listed& b) {
                    return compare_names(a.place, b.place) < 0;
                });
            kept = it != list.end() && it->place == f.place && it->size == f.size;
            if (kept) break;
        }
        if (!kept) return false;
    }
    return true;
}

}  // namespace

namespace StoreHandler {

int new_store(xml* document) {
    if (!g_catalog.is_open(0)) return fail(ERR_NO_INIT);
    CatalogKept before;
    if (!before.held()) return fail(ERR_MEMORY);
    if (document == nullptr || !document->is_open(0)) return fail(ERR_INCOMPLETE_MESSAGE);
    char root[8], size_text[24];
    uint32_t containers = 0;
    if (document->root_name(0, root, sizeof root) != 0 || strcmp(root, "store") != 0 ||
        document->count(0, "store/container", &containers) != 0 || containers == 0 ||
        document->get_text(0, "store/store_size", size_text, sizeof size_text) != 0)
        return fail(ERR_INCOMPLETE_MESSAGE);
    char* end = nullptr;
    unsigned long long size = strtoull(size_text, &end, 10);
    if (size_text[0] < '0' || size_text[0] > '9' || *end != 0 || size < 5 || size > 1048576)
        return fail(ERR_INCOMPLETE_MESSAGE);
    for (uint32_t i = 0; i < containers; ++i) {
        char16_t path[kPathCapacity];
        if (document->go_to(0, "store/container", i) != 0 ||
            document->get_wtext(0, "store/container/path", path, kPathCapacity) != 0 ||
            !path_is_valid(path))
            return fail(ERR_INCOMPLETE_MESSAGE);
    }

    // The smallest store number no store uses.
    std::vector<bool> used(1296, false);
    uint32_t stores = store_count();
    for (uint32_t s = 0; s < stores; ++s) {
        Cursor store;
        char id[3];
        if (!open_store_at(s, store)) continue;
        read_store_id(store.id, id);
        int number = store_id_number(id);
        if (number >= 0) used[number] = true;
    }
    int number = 1;
    while (number < 1296 && used[number]) ++number;
    if (number == 1296) return fail(ERR_OPERATION_FAILED);
    char id[3];
    store_id_text(number, id);

    Cursor store;
    if (g_catalog.append(0, "store_catalog/store") != 0 ||
        g_catalog.open_cursor(&store.id, 0, "store_catalog/store") != 0)
        return 1;
    char name[kNameMax * 4 + 1];
    bool named = document->get_text(0, "store/name", name, sizeof name) == 0 && name[0] != 0;
    bool ok = g_catalog.set_text(store.id, "store/store_id", id) == 0 &&
              (!named || g_catalog.set_text(store.id, "store/name",
                                            string_cut_utf8(name, kNameMax).c_str()) == 0) &&
              g_catalog.set_text(store.id, "store/created_on", today_text()) == 0 &&
              set_u64(store.id, "store/store_size", size) == 0 &&
              set_u64(store.id, "store/given_size", size) == 0 &&
              set_i64(store.id, "store/undersize", 0) == 0 &&
              set_u64(store.id, "store/free_space", 0) == 0;
    for (uint32_t i = 0; ok && i < containers; ++i) {
        Cursor c;
        xml::cursor_id source = xml::kNoCursor;
        ok = document->go_to(0, "store/container", i) == 0 &&
             document->open_cursor(&source, 0, "store/container") == 0;
        ok = ok && g_catalog.append(store.id, "store/container") == 0 &&
             g_catalog.open_cursor(&c.id, store.id, "store/container") == 0;
        // A new store's first container is its primary.
        ok = ok && fill_container(c.id, document, source, i == 0);
        if (source != xml::kNoCursor) document->close_cursor(source);
        ok = ok && ContainerHandler::create_container(&g_catalog, c.id) == 0 &&
             mark_new_container(c.id);
        char number_text[12];
        snprintf(number_text, sizeof number_text, "%u", i);
        ok = ok && g_catalog.set_attribute(c.id, "container/__id__", number_text) == 0;
    }
    if (!ok) {
        // No half-made store stays in the catalog.
        KeepLastError keep;
        store.close();
        if (g_catalog.find(0, "store_catalog/store", "store_id", id) == 0)
            (void)g_catalog.remove(0, "store_catalog/store");  // best effort, the failure is told
        return fail(ERR_CREATE);
    }
    if (refresh_and_save() != 0) {
        // A store the catalog never kept: its new folders go again.
        KeepLastError keep;
        for (uint32_t i = 0; i < containers; ++i) {
            Cursor c;
            if (open_container_at(store.id, i, c))
                (void)ContainerHandler::delete_container(&g_catalog, c.id);
        }
        return 1;
    }
    before.kept();
    return 0;
}

int delete_store(const char* store_id) {
    CatalogKept before;
    if (!before.held()) return fail(ERR_MEMORY);
    Cursor store;
    if (!open_store(store_id, store)) return fail(ERR_UNDEFINED_STORE_ID);
    // Nothing of the store may be lost: no container may hold a file.
    uint32_t n = container_count(store.id);
    for (uint32_t i = 0; i < n; ++i) {
        Cursor c;
        Listing listing;
        if (!open_container_at(store.id, i, c)) return fail(ERR_DELETE);
        if (list_container_places(c.id, listing, false)) {
            if (!listing.files.empty()) return fail(ERR_DELETE);
            continue;
        }
        char16_t folder[kPathCapacity], raw[kPathCapacity];
        if (g_catalog.get_wtext(c.id, "container/path", raw, kPathCapacity) != 0 ||
            path_join(folder, raw)[0] == 0 || file_exists(folder))
            return fail(ERR_DELETE);
    }
    for (uint32_t i = 0; i < n; ++i) {
        Cursor c;
        if (open_container_at(store.id, i, c)) ContainerHandler::delete_container(&g_catalog, c.id);
    }
    store.close();
    if (g_catalog.find(0, "store_catalog/store", "store_id", store_id) == 0 &&
        g_catalog.remove(0, "store_catalog/store") != 0)
        return 1;
    if (refresh_and_save() != 0) return 1;
    before.kept();
    return 0;
}

int rename_store(const char* store_id, const char* name) {
    CatalogKept before;
    if (!before.held()) return fail(ERR_MEMORY);
    Cursor store;
    if (!open_store(store_id, store)) return fail(ERR_UNDEFINED_STORE_ID);
    if (g_catalog.set_text(store.id, "store/name",
                           string_cut_utf8(name != nullptr ? name : "", kNameMax).c_str()) != 0)
        return 1;
    if (refresh_and_save() != 0) return 1;
    before.kept();
    return 0;
}

int new_container(const char* store_id, xml* document) {
    char16_t path[kPathCapacity];
    if (document == nullptr || !document->is_open(0) ||
        document->get_wtext(0, "container/path", path, kPathCapacity) != 0 || path[0] == 0)
        return fail(ERR_INCOMPLETE_MESSAGE);
    CatalogKept before;
    if (!before.held()) return fail(ERR_MEMORY);
    Cursor store;
    if (!open_store(store_id, store)) return fail(ERR_UNDEFINED_STORE_ID);
    if (!path_is_valid(path)) return fail(ERR_CREATE);
    Cursor c;
    if (g_catalog.append(store.id, "store/container") != 0 ||
        g_catalog.open_cursor(&c.id, store.id, "store/container") != 0)
        return 1;
    if (g_catalog.set_attribute(c.id, "container/__id__", "0") != 0 ||
        !fill_container(c.id, document, 0, false) || renumber_containers(store.id) != 0 ||
        ContainerHandler::create_container(&g_catalog, c.id) != 0) {
        // Best effort: the failure is told.
        c.close();
        (void)g_catalog.remove(store.id, "store/container");
        (void)renumber_containers(store.id);
        return fail(ERR_CREATE);
    }
    if (!mark_new_container(c.id)) {
        // The folder was made just now and holds at most the mark's copy: it goes again.
        char16_t folder[kPathCapacity];
        if (ContainerHandler::get_container_folder(&g_catalog, c.id, folder) == 0)
            (void)DirContainerHandler::delete_tree(folder);  // best effort, the failure is told
        c.close();
        (void)g_catalog.remove(store.id, "store/container");
        (void)renumber_containers(store.id);
        return fail(ERR_CREATE);
    }
    // Fill it from the primary (the first container when none is marked).
    uint32_t n = container_count(store.id);
    Cursor source;
    for (uint32_t i = 0; i + 1 < n; ++i) {
        Cursor probe;
        if (open_container_at(store.id, i, probe) && is_primary(probe.id)) {
            source.id = probe.release();
            break;
        }
    }
    if (source.id == xml::kNoCursor) open_container_at(store.id, 0, source);
    // A mirror that does not hold the whole store, or that the catalog never kept, is none:
    // its folder goes again.
    if ((source.id != xml::kNoCursor &&
         ContainerHandler::copy_container(&g_catalog, source.id, c.id) != 0) ||
        refresh_and_save() != 0) {
        KeepLastError keep;
        (void)ContainerHandler::delete_container(&g_catalog, c.id);
        return 1;
    }
    before.kept();
    return 0;
}

int delete_container(const char* store_id, const char* container_id) {
    CatalogKept before;
    if (!before.held()) return fail(ERR_MEMORY);
    Cursor store;
    if (!open_store(store_id, store)) return fail(ERR_UNDEFINED_STORE_ID);
    if (container_count(store.id) <= 1) return fail(ERR_CONTAINER_NOT_DELETABLE);
    Cursor c;
    uint32_t index = 0;
    if (!find_container(store.id, container_id, c, &index)) return fail(ERR_UNDEFINED_CONTAINER_ID);
    bool was_primary = is_primary(c.id);
    char id[3];
    read_store_id(store.id, id);
    // The first remaining container would become the main store's primary.
    if (was_primary && strcmp(id, "00") == 0) {
        Cursor next;
        if (!open_container_at(store.id, index == 0 ? 1 : 0, next) || !may_be_main_primary(next.id))
            return fail(ERR_OPERATION_FAILED);
    }
    // The folder goes with everything in it, so nothing may be there that the store keeps
    // nowhere else.
    if (!copies_elsewhere(store.id, index)) return fail(ERR_DELETE);
    // Its folder is deleted below only when it is the container (its mark says so): a folder
    // that merely stands at its path (an empty mount point, another drive) is left alone.
    const bool ours =
        StoreHandler::store_uid()[0] == 0 ||
        ContainerHandler::container_identity(&g_catalog, c.id) == ContainerIdentity::Ours;
    // The folder goes only once the catalog without it is saved: a catalog that still lists it
    // must still find it.
    xml gone("DeletedContainer", 0);
    if (gone.create(nullptr, "container") != 0 ||
        gone.copy_from(0, "container", &g_catalog, c.id, "container") != 0)
        return 1;
    c.close();
    // Without the cursor on the container that went, the removal would take another.
    if (g_catalog.go_to(store.id, "store/container", index) != 0 ||
        g_catalog.remove(store.id, "store/container") != 0)
        return 1;
    Cursor first;
    if (was_primary && open_container_at(store.id, 0, first) &&
        g_catalog.set_text(first.id, "container/primary", "yes") != 0)
        return 1;
    if (refresh_and_save() != 0) return 1;
    before.kept();
    // The setting follows the saved catalog, never a change that was not kept.
    if (first.id != xml::kNoCursor && strcmp(id, "00") == 0) write_primary_setting(first.id);
    // What stays of the folder when it cannot be deleted is no part of the store any more.
    if (ours) (void)ContainerHandler::delete_container(&gone, 0);
    return 0;
}

int rename_container(const char* store_id, const char* container_id, const char* name) {
    CatalogKept before;
    if (!before.held()) return fail(ERR_MEMORY);
    Cursor store, c;
    if (!open_store(store_id, store)) return fail(ERR_UNDEFINED_STORE_ID);
    if (!find_container(store.id, container_id, c, nullptr))
        return fail(ERR_UNDEFINED_CONTAINER_ID);
    if (g_catalog.set_text(c.id, "container/name",
                           string_cut_utf8(name != nullptr ? name : "", kNameMax).c_str()) != 0)
        return 1;
    if (refresh_and_save() != 0) return 1;
    before.kept();
    return 0;
}

int set_primary_container(const char* store_id, const char* container_id) {
    CatalogKept before;
    if (!before.held()) return fail(ERR_MEMORY);
    Cursor store, c;
    if (!open_store(store_id, store)) return fail(ERR_UNDEFINED_STORE_ID);
    if (!find_container(store.id, container_id, c, nullptr))
        return fail(ERR_UNDEFINED_CONTAINER_ID);
    char id[3];
    read_store_id(store.id, id);
    const bool moved = !is_primary(c.id);
    if (strcmp(id, "00") == 0 && moved && !may_be_main_primary(c.id))
        return fail(ERR_OPERATION_FAILED);
    if (moved) {
        uint32_t n = container_count(store.id);
        for (uint32_t i = 0; i < n; ++i) {
            Cursor other;
            if (open_container_at(store.id, i, other) && is_primary(other.id) &&
                g_catalog.remove(other.id, "container/primary") != 0)
                return 1;
        }
        if (g_catalog.set_text(c.id, "container/primary", "yes") != 0) return 1;
    }
    if (refresh_and_save() != 0) return 1;
    before.kept();
    // The setting follows the saved catalog, never a change that was not kept.
    if (moved && strcmp(id, "00") == 0) write_primary_setting(c.id);
    return 0;
}

}  // namespace StoreHandler
