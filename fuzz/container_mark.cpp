// A container's mark is read from whatever folder stands at a container's path, which may be a
// foreign or damaged disk: any bytes must be refused or read within bounds, and a mark that is
// accepted must be the very text the writer makes of the identities it names.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/seeds.h"
#include "server/container_handler.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::vector<std::string> seeds;
    for (int i = 0; i < 3; ++i) {
        char store[kContainerUidSize], container[kContainerUidSize];
        if (container_random_uid(store) != 0 || container_random_uid(container) != 0)
            __builtin_trap();
        seeds.push_back(container_mark_text(store, container));
    }
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only the bytes given: the reader must not look past them.
    std::vector<char> bytes(data, data + size);
    char store[kContainerUidSize], container[kContainerUidSize];
    if (!container_mark_parse(bytes.data(), bytes.size(), store, container)) return 0;
    if (container_mark_text(store, container) != std::string(bytes.begin(), bytes.end())) abort();
    return 0;
}
