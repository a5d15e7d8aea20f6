// Store file names arrive in requests (pack ids): a name the store accepts must land inside its
// container's hashed folders, and every other name must be refused.
//
// Seeds: the names of the files an installed store holds once the client's own commands filled
// its vault, and a pack name of an id of a secondary store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/file_helpers.h"
#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"
#include "server/container_handler.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    const fuzz_store::Store& store = fuzz_store::install();
    if (server_start() != 0) __builtin_trap();
    fuzz_store::fill_vault();
    server_stop();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store.container))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    char id[16];
    StoreHandler::id_text(4711, 37, id);
    names.push_back(std::string(id) + ".pck");
    std::vector<std::string> seeds;
    for (const std::string& name : names) {
        const std::u16string wide = string_to_wide(name.c_str());
        seeds.emplace_back(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    }
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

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
