// Container statistics kept as the store changes: counted by listing a container at start and
// by the consistency check, then moved by every write, replace and delete, so that handing out
// the catalog never lists a container.
#include <algorithm>
#include <vector>

#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "server/container_handler.h"
#include "server/store_internal.h"

namespace store_internal {

namespace {

constexpr uint64_t kMiB = 1048576;

uint64_t container_bytes(xml::cursor_id container) {
    return get_u64(container, "container/used_size") * kMiB +
           get_u64(container, "container/undersize");
}

// What one name of the container holds: whether it is there and its size.
struct Seen {
    bool exists = false;
    uint64_t size = 0;
};

Seen look(xml::cursor_id container, const char16_t* store_name) {
    Seen seen;
    KeepLastError keep;
    seen.exists = ContainerHandler::get_container_file_size(&g_catalog, container, store_name,
                                                            &seen.size) == 0;
    if (!seen.exists) seen.size = 0;
    return seen;
}

}  // namespace

void set_container_figures(xml::cursor_id container, uint64_t files, uint64_t bytes) {
    // Whole MiB and the bytes beyond them, so that equal contents give equal figures.
    set_u64(container, "container/no_of_files", files);
    set_u64(container, "container/used_size", bytes / kMiB);
    set_u64(container, "container/undersize", bytes % kMiB);
}

void count_container(xml::cursor_id container) {
    KeepLastError keep;
    uint64_t used = 0, under = 0, files = 0;
    if (ContainerHandler::get_container_info(&g_catalog, container, nullptr, nullptr, &used, &under,
                                             &files) != 0)
        used = under = files = 0;
    set_container_figures(container, files, used * kMiB + under);
}

void book_container(xml::cursor_id container, int64_t files, int64_t bytes) {
    uint64_t n = get_u64(container, "container/no_of_files");
    uint64_t size = container_bytes(container);
    // A figure never drops below nothing, whatever happened beside the store's back.
    n = files < 0 ? n - std::min<uint64_t>(n, static_cast<uint64_t>(-files))
                  : n + static_cast<uint64_t>(files);
    size = bytes < 0 ? size - std::min<uint64_t>(size, static_cast<uint64_t>(-bytes))
                     : size + static_cast<uint64_t>(bytes);
    set_container_figures(container, n, size);
}

void ContainerWatch::watch(xml::cursor_id container, const char16_t* store_name) {
    if (container_ != xml::kNoCursor || store_name == nullptr) return;
    container_ = container;
    size_t n = std::min(wstring_length(store_name), kStoreNameMax);
    std::copy(store_name, store_name + n, name_);
    name_[n] = 0;
    std::copy(name_, name_ + n, temp_);
    temp_[n] = u'-';
    temp_[n + 1] = u'$';
    temp_[n + 2] = 0;
    Seen a = look(container_, name_), b = look(container_, temp_);
    files_ = (a.exists ? 1 : 0) + (b.exists ? 1 : 0);
    bytes_ = static_cast<int64_t>(a.size + b.size);
}

ContainerWatch::~ContainerWatch() {
    if (container_ == xml::kNoCursor) return;
    Seen a = look(container_, name_), b = look(container_, temp_);
    int64_t files = (a.exists ? 1 : 0) + (b.exists ? 1 : 0);
    int64_t bytes = static_cast<int64_t>(a.size + b.size);
    if (files != files_ || bytes != bytes_) {
        KeepLastError keep;
        book_container(container_, files - files_, bytes - bytes_);
    }
}

void settle_store(xml::cursor_id store) {
    KeepLastError keep;
    uint32_t n = container_count(store);
    // Worked out afresh each time from the size the store was given (0: as much as its drives
    // hold), so that room made on a drive, by the store or by anyone else, is the store's again.
    uint64_t size_limit = get_u64(store, "store/given_size");
    bool reached = false;
    uint64_t last_bytes = 0;
    std::vector<uint64_t> free_of;
    for (uint32_t i = 0; i < n; ++i) {
        Cursor c;
        if (!open_container_at(store, i, c)) continue;
        uint64_t total = 0, free_mib = 0;
        bool ok = ContainerHandler::get_container_info(&g_catalog, c.id, &total, &free_mib, nullptr,
                                                       nullptr, nullptr) == 0;
        if (!ok) total = free_mib = 0;
        set_u64(c.id, "container/drive_total_size", total);
        set_u64(c.id, "container/drive_free_size", free_mib);
        // A container that cannot be reached says nothing about the room the store has.
        if (!ok) continue;
        reached = true;
        last_bytes = container_bytes(c.id);
        free_of.push_back(free_mib);
    }
    if (!reached) {
        set_u64(store, "store/free_space", 0);
        return;
    }
    // The store can never hold more than its last container already holds (counted, not taken
    // from an older catalog) plus the room left on the fullest drive.
    uint64_t last_used = last_bytes / kMiB;
    for (uint64_t free_mib : free_of)
        if (size_limit == 0 || size_limit > last_used + free_mib) size_limit = last_used + free_mib;
    set_u64(store, "store/store_size", size_limit);
    set_u64(store, "store/free_space", size_limit > last_used ? size_limit - last_used : 0);
    set_i64(store, "store/undersize", static_cast<int64_t>(last_bytes % kMiB));
}

void adopt_given_sizes() {
    uint32_t stores = store_count();
    for (uint32_t s = 0; s < stores; ++s) {
        Cursor store;
        if (!open_store_at(s, store)) continue;
        uint32_t given = 0;
        KeepLastError keep;
        if (g_catalog.count(store.id, "store/given_size", &given) != 0 || given != 0) continue;
        // Without the field the settling below would count the store as unlimited and its
        // limit would be gone for good at the next save. Should it not be written, the store
        // keeps its size for this run at least: the next start tries again.
        (void)set_u64(store.id, "store/given_size", get_u64(store.id, "store/store_size"));
    }
}

}  // namespace store_internal
