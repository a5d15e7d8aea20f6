// The room each container keeps for a delete on a full drive. A delete must write the vault
// catalog again, and the change record, before it frees anything; on a drive with no byte left
// those writes fail and the one way to make room would be shut. The reserve is let go only when
// such a write fails for want of room inside a change that frees room, and is made again by the
// next change (or start) that finds room for it; a container added meanwhile gets its own the
// same way.
//
// It is a file at the root of the container folder (kReserveName), never beside it: a drive
// mounted on the container folder would otherwise keep the room on the drive above the mount
// point, where a delete on the full drive gains nothing by it. Listings pass it over (it is the
// store's bookkeeping, as the mark is), so the container's figures, copies and checks never see
// it; it is made and let go only in a folder that is still the store's container.
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "server/container_handler.h"
#include "server/store_internal.h"

using namespace store_internal;

namespace {

// Enough for a vault catalog of a few thousand packs written again beside the old one, with
// the change record.
constexpr size_t kReserveBytes = 1048576;
constexpr size_t kMiB = 1048576;

// The reserves were made since the store was opened: from then on every change begins by
// making those that are missing.
bool g_kept = false;

// The reserve of a container into out (kPathCapacity); false when the folder is no longer the
// store's container, where nothing is made or deleted.
bool reserve_path(xml::cursor_id container, const char16_t* folder, char16_t* out) {
    return ContainerHandler::check_identity(&g_catalog, container) == 0 &&
           path_join(out, folder, kReserveName)[0] != 0;
}

// Where builds before kept the reserve: a file beside the folder, named after it. It goes once
// the reserve is inside; only a file that is that reserve byte for byte is taken for it.
void drop_old_reserve(const char16_t* folder) {
    std::u16string path(folder);
    while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
    path += u".reserve";
    uint64_t size = 0;
    if (!file_exists(path.c_str()) || file_size(path.c_str(), &size) != 0 || size != kReserveBytes)
        return;
    char* bytes = nullptr;
    size_t length = 0;
    if (file_read_all(path.c_str(), &bytes, &length, kReserveBytes) != 0) return;
    bool zeros = length == kReserveBytes;
    for (size_t i = 0; zeros && i < length; ++i) zeros = bytes[i] == 0;
    free(bytes);
    // Best effort: an old reserve left only takes room beside the store.
    if (zeros) (void)file_delete(path.c_str());
}

// Makes the reserve of every container that is the store's and has none, where its drive has
// room.
void make_missing() {
    std::vector<char> zeros;
    each_container_folder([&](xml::cursor_id container, const char16_t* folder) {
        char16_t path[kPathCapacity];
        uint64_t size = 0, free_mib = 0;
        if (!reserve_path(container, folder, path) ||
            (file_size(path, &size) == 0 && size == kReserveBytes))
            return;
        // A drive without room for it keeps none: a later change or start tries again.
        if (disk_space(folder, nullptr, &free_mib) == 0 && free_mib < 2 * kReserveBytes / kMiB)
            return;
        if (zeros.empty()) zeros.assign(kReserveBytes, 0);
        FileGuard file;
        bool made = file_create_private(file.out(), path) == 0 &&
                    file_write(file.get(), zeros.data(), zeros.size()) == 0 &&
                    file_sync(file.get()) == 0;
        {
            FileHandle h = *file.out();
            *file.out() = kInvalidFile;
            file_close(&h);
        }
        if (!made) (void)file_delete_freeing(path);
    });
}

}  // namespace

namespace store_internal {

void keep_reserves() {
    KeepLastError keep;
    each_container_folder([](xml::cursor_id, const char16_t* folder) { drop_old_reserve(folder); });
    make_missing();
    g_kept = true;
}

void renew_reserves() {
    if (!g_kept) return;
    KeepLastError keep;
    make_missing();
}

void forget_reserves() {
    g_kept = false;
}

bool release_reserves() {
    KeepLastError keep;
    bool released = false;
    each_container_folder([&](xml::cursor_id container, const char16_t* folder) {
        char16_t path[kPathCapacity];
        // The room must be free when this returns: the write that needs it is tried at once.
        if (reserve_path(container, folder, path) && file_exists(path) &&
            file_delete_freeing(path) == 0)
            released = true;
    });
    return released;
}

}  // namespace store_internal
