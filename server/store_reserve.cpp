// The room each container keeps for a delete on a full drive: a file beside the container folder
// (never inside it, so the container's figures, its copies and its checks do not see it). A
// delete must write the vault catalog again, and the change record, before it frees anything;
// on a drive with no byte left those writes fail and the one way to make room would be shut.
// The reserve is let go only when such a write fails for want of room inside a change that
// frees room, and is made again at the next start that finds room for it.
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

// The reserve of every container of every store, as paths.
std::vector<std::u16string> reserve_paths() {
    std::vector<std::u16string> paths;
    each_container_folder([&](xml::cursor_id, const char16_t* folder) {
        std::u16string path(folder);
        while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\'))
            path.pop_back();
        paths.push_back(path + u".reserve");
    });
    return paths;
}

}  // namespace

namespace store_internal {

void keep_reserves() {
    KeepLastError keep;
    std::vector<char> zeros;
    for (const std::u16string& path : reserve_paths()) {
        uint64_t size = 0;
        if (file_exists(path.c_str()) && file_size(path.c_str(), &size) == 0 &&
            size == kReserveBytes)
            continue;
        if (zeros.empty()) zeros.assign(kReserveBytes, 0);
        FileGuard file;
        // A drive without room for it keeps none: a later start tries again.
        bool made = file_create(file.out(), path.c_str()) == 0 &&
                    file_write(file.get(), zeros.data(), zeros.size()) == 0 &&
                    file_sync(file.get()) == 0;
        {
            FileHandle h = *file.out();
            *file.out() = kInvalidFile;
            file_close(&h);
        }
        if (!made) (void)file_delete(path.c_str());
    }
}

bool release_reserves() {
    KeepLastError keep;
    bool released = false;
    for (const std::u16string& path : reserve_paths())
        if (file_exists(path.c_str()) && file_delete(path.c_str()) == 0) released = true;
    return released;
}

}  // namespace store_internal
