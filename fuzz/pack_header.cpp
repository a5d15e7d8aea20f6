// The beginning of a pack file arrives from a client: the header reader must take only a sound
// crypt header with a short owner and a description of the base64 alphabet, and read nothing
// outside the bytes it is given.
//
// Seeds: pack files the client's pack builder makes, with short and long titles and contents.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"
#include "server/pack_header.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    std::vector<std::string> seeds;
    const std::string long_title(300, 'T');
    for (const char* title : {"Terv", "Sz\xc3\xa1ml\xc3\xa1k 2026", long_title.c_str()}) {
        const std::u16string pack = fuzz_store::make_pack(title, std::string(title) + " content\n");
        seeds.push_back(file_bytes(pack.c_str()));
        (void)file_delete(pack.c_str());
    }
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the given bytes, so that a read past them is caught.
    std::vector<uint8_t> bytes(data, data + size);
    // The whole file, and a file longer than the window the reader sees.
    for (uint64_t file_size : {uint64_t{size}, uint64_t{size} + 16}) {
        PackHeader header;
        if (pack_header_parse(bytes.data(), bytes.size(), file_size, &header) != 0) continue;
        size_t owner = strnlen(header.owner, kOwnerSize);
        if (owner == 0 || owner >= kOwnerSize) abort();
        if (!header.pack_info.empty() &&
            !pack_description_is_valid(header.pack_info.data(), header.pack_info.size()))
            abort();
    }
    return 0;
}
