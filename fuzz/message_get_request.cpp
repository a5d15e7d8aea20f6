// A request frame comes from a file the server did not write itself. The reader must refuse any
// frame it cannot take without reading or allocating beyond what the file holds, and whatever it
// accepts must be an Envelope that names a command. The trace dump of a refused frame (masking
// included) runs whether tracing is on or not.
//
// Seeds: the frames the client's poster writes for a real server while the client's own
// commands log in, fill the vault (with attachments) and ask for the log.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/xml.h"
#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"
#include "server/message.h"

namespace {

std::u16string u16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

const std::string& folder() {
    static const std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/request_fuzz_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) abort();
        return pattern;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) != nullptr)
        fuzz_write_seeds(*argc, *argv, fuzz_store::request_frames());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request_path = folder() + "/request";
    const std::string response_path = folder() + "/response";
    FILE* f = fopen(request_path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    fclose(fopen(response_path.c_str(), "wb"));

    FileGuard in, out;
    if (file_open(in.out(), u16(request_path).c_str(), 0) != 0 ||
        file_open(out.out(), u16(response_path).c_str(), 0) != 0)
        abort();
    if (file_socket_bind(in.get(), out.get()) != 0) abort();
    xml request;
    if (Message::get_request(0, &request) == 0) {
        char root[16];
        uint32_t commands = 0;
        if (request.root_name(0, root, sizeof(root)) != 0 || strcmp(root, "Envelope") != 0 ||
            request.count(0, "Envelope/Header/request/command", &commands) != 0 || commands == 0)
            abort();
    } else if (last_error != ERR_READ && last_error != ERR_BAD_HTTP_HEADER &&
               last_error != ERR_BAD_SOAP_ENVELOPE) {
        abort();
    }
    file_socket_unbind();
    return 0;
}
