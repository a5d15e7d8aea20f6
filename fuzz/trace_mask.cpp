// Text handed to the trace log may be any markup from outside (requests, documents): masking it
// must never read or write past its buffers, and text without markup passes unchanged.
//
// Seeds: the request frames the client's poster writes for a real server (a login's password
// code among them), for output buffers short and long.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/trace_log.h"
#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    std::vector<std::string> seeds;
    uint8_t size = 7;
    for (const std::string& frame : fuzz_store::request_frames()) {
        seeds.push_back(std::string(1, static_cast<char>(size)) + frame.substr(0, kRequestDumpMax));
        size = static_cast<uint8_t>(size * 5 + 3);
    }
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the output size, so that cuts are reached too.
    size_t out_size = 1 + data[0] * 4;
    auto text = std::unique_ptr<char[]>(new char[size]);
    memcpy(text.get(), data + 1, size - 1);
    text[size - 1] = 0;
    auto out = std::unique_ptr<char[]>(new char[out_size]);
    trace_mask_secrets(text.get(), out.get(), out_size);
    size_t length = strnlen(out.get(), out_size);
    if (length >= out_size) abort();
    if (strchr(text.get(), '<') == nullptr && strncmp(out.get(), text.get(), length) != 0) abort();
    if (strchr(text.get(), '<') == nullptr && length < out_size - 1 && length != strlen(text.get()))
        abort();
    return 0;
}
