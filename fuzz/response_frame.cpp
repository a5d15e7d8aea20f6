// The client reads the server's answer back from a response file. Whatever the file holds, the
// reader must take at most the envelope its header announces, never read past the file, and give
// either an Envelope document or a failure for damaged data with the response left empty.
//
// Seeds: the frames a real server on an installed store writes for a login and for a refusal.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/xml.h"
#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"
#include "server/message.h"

namespace {

bool write_range(int fd, const void* data, size_t size) {
    return ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
}

// The frame the server writes for the response document.
std::string frame_of(xml* response) {
    const int request = memfd_create("request", 0);
    const int answer = memfd_create("response", 0);
    std::string bytes;
    if (request >= 0 && answer >= 0 && file_socket_bind(request, answer) == 0 &&
        Message::send_response(0, response) == 0) {
        uint64_t length = 0;
        (void)file_length(answer, &length);
        bytes.resize(length);
        if (pread(answer, bytes.data(), length, 0) != static_cast<ssize_t>(length)) bytes.clear();
    }
    file_socket_unbind();
    close(request);
    close(answer);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    fuzz_store::install();
    if (server_start() != 0) __builtin_trap();
    xml request, response;
    std::string seeds[2];
    if (fuzz_store::login(&request, &response) != 0) __builtin_trap();
    seeds[0] = frame_of(&response);
    fuzz_store::logout();
    Message::free_request(&request, &response);
    Message::new_request(&request, "get_vaulto_catalog");  // without a session: refused
    Message::send_request(&request, &response, nullptr);
    seeds[1] = frame_of(&response);
    Message::free_request(&request, &response);
    server_stop();
    if (seeds[0].empty() || seeds[1].empty()) __builtin_trap();
    fuzz_write_seeds(*argc, *argv, {seeds[0], seeds[1]});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("response_frame", 0);
    if (fd < 0 || !write_range(fd, data, size)) return 0;
    xml response;
    (void)response.create(nullptr, "Stale");  // what an earlier answer left must never survive
    uint64_t length = 0;
    last_error = 0;
    if (read_response_frame(fd, &response, &length) == 0) {
        char root[16] = {};
        if (length == 0 || length + 4 > size || response.root_name(0, root, sizeof root) != 0 ||
            strcmp(root, "Envelope") != 0)
            abort();
    } else if (response.is_open(0) || last_error != ERR_BAD_DATA) {
        abort();
    }
    return 0;
}
