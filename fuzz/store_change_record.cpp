// A change record is read back from a container folder, which may sit on a damaged or foreign
// disk: any bytes must be refused or read within bounds, and what is accepted must be written
// back as the very same text.
//
// Seeds: records the store's own writer makes of writes (with a content digest or a crypt
// header's checksum) and deletes of the files a store holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/sha1.h"
#include "fuzz/seeds.h"
#include "server/store_handler.h"
#include "server/store_internal.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    using store_internal::ChangeEntry;
    char id[16];
    StoreHandler::id_text(4711, 0, id);
    const std::string pack = std::string(id) + ".pck";
    std::vector<ChangeEntry> writes;
    for (const char* name : {pack.c_str(), "stickVaulto-00.vto", "store-catalog-00.dat"}) {
        ChangeEntry e{};
        e.op = 'W';
        e.name = std::u16string(name, name + strlen(name));
        sha1_digest(name, strlen(name), e.digest);
        e.delta = name == pack.c_str() ? 1536 : -12;
        e.crypt_sum = name == pack.c_str();
        writes.push_back(e);
    }
    std::vector<ChangeEntry> deletes = {writes[0], writes[1]};
    deletes[0].op = 'D';
    deletes[0].delta = -1536;
    std::vector<std::string> seeds = {store_internal::change_record_text(writes),
                                      store_internal::change_record_text(deletes),
                                      store_internal::change_record_text({writes[2]})};
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The record is read as text with a NUL appended, as file_read_all gives it.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<store_internal::ChangeEntry> entries;
    if (!store_internal::parse_change_record(text.c_str(), entries)) return 0;
    if (store_internal::change_record_text(entries) != text.c_str()) abort();
    return 0;
}
