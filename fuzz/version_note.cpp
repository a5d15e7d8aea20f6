// A container's version note is read from whatever folder stands at a container's path, and the
// settings file keeps one too: any bytes must be refused or read within bounds, and a note that is
// accepted must be the very text the writer makes of the ledger it holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/seeds.h"
#include "server/container_handler.h"
#include "server/store_versions.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::vector<std::string> seeds;
    for (int i = 0; i < 3; ++i) {
        char store[kContainerUidSize], container[kContainerUidSize], other[kContainerUidSize];
        if (container_random_uid(store) != 0 || container_random_uid(container) != 0 ||
            container_random_uid(other) != 0)
            __builtin_trap();
        store_internal::VersionLedger ledger;
        ledger.stamp = 40 + static_cast<uint64_t>(i);
        ledger.documents[u"store-catalog-00.dat"] = 38;
        ledger.documents[u"stickVaulto-00.vto"] = 40;
        if (i > 0) ledger.documents[u"anna-00.vtk"] = 7;
        ledger.containers[container] = 40;
        ledger.containers[other] = 31;
        if (i == 2) ledger.checked = u"abc12345-01.pck";
        seeds.push_back(store_internal::version_note_text(store, container, ledger));
    }
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only the bytes given: the reader must not look past them.
    std::vector<char> bytes(data, data + size);
    std::string store, container;
    store_internal::VersionLedger ledger;
    if (!store_internal::parse_version_note(std::string_view(bytes.data(), bytes.size()), store,
                                            container, ledger))
        return 0;
    if (store_internal::version_note_text(store, container, ledger) !=
        std::string(bytes.begin(), bytes.end()))
        abort();
    return 0;
}
