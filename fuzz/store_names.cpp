// Store file names arrive in requests (pack ids): a name the store accepts must land inside its
// container's hashed folders, and every other name must be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/file_helpers.h"
#include "server/container_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string name(size / 2, u'\0');
    if (!name.empty()) memcpy(name.data(), data, name.size() * 2);
    name.resize(std::char_traits<char16_t>::length(name.c_str()));  // up to the first NUL
    char16_t out[kPathCapacity];
    const char16_t* made =
        DirContainerHandler::make_file_name(name.c_str(), kPathCapacity, out, u"/c");
    if (!store_file_name_is_valid(name.c_str())) {
        if (made != nullptr) abort();
        return 0;
    }
    if (made == nullptr) return 0;  // too long for a path
    std::u16string path(made);
    if (path.rfind(u"/c/", 0) != 0 || path.find(u"/..") != std::u16string::npos ||
        path.find(u"/./") != std::u16string::npos || path.size() < name.size() + 3 ||
        path.compare(path.size() - name.size(), name.size(), name) != 0)
        abort();
    // Three folders and the name: exactly four separators after the container.
    size_t separators = 0;
    for (char16_t c : path.substr(2)) separators += c == u'/';
    if (separators != 4) abort();
    return 0;
}
