// Checks arbitrary bytes as a compress file: header parsing, checksum text and digest. Then the
// checksum is made right, so that the fuzzer also reaches the header fields behind it and the
// decoders on the engine's streams: restoring the file must either write exactly the size the
// header announces or fail with a code for damaged data, leaving no output behind.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/compress.h"
#include "codecs/compress_stream.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "fuzz/compress_checksum.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"

namespace {

// The restored file's path in the program's temporary folder, one per process.
const char16_t* output_path() {
    static char16_t path[kPathCapacity];
    if (path[0] == 0) {
        char16_t temp[kPathCapacity];
        const std::string name = "fuzz_compress_out_" + std::to_string(getpid());
        const std::u16string wide(name.begin(), name.end());
        if (temp_system_path(temp, kPathCapacity) != 0) __builtin_trap();
        path_join(path, temp, wide.c_str());
        if (path[0] == 0) __builtin_trap();
    }
    return path;
}

bool write_range(int fd, const uint8_t* data, size_t size) {
    return ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
}

}  // namespace

// Sound compress files, one per method, so that the fuzzer starts past the checksum and reaches
// every decoder.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    char16_t temp[kPathCapacity], input[kPathCapacity], packed[kPathCapacity];
    const std::string pid = std::to_string(getpid());
    if (temp_system_path(temp, kPathCapacity) != 0) __builtin_trap();
    path_join(input, temp, (u"fuzz_compress_in_" + std::u16string(pid.begin(), pid.end())).c_str());
    path_join(packed, temp,
              (u"fuzz_compress_seed_" + std::u16string(pid.begin(), pid.end())).c_str());
    // Long and repetitive enough that every method keeps its own output.
    std::string text;
    for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i % 9) + " of some text\n";
    if (file_write_all(input, text.data(), text.size()) != 0) __builtin_trap();
    std::vector<std::string> seeds;
    for (uint32_t type : {COMPRESS_STORED, COMPRESS_PPMD, COMPRESS_LZSS, COMPRESS_LZARI}) {
        if (Compress::compress_file(input, packed, u"a.txt", nullptr, type) != 0) __builtin_trap();
        seeds.push_back(file_bytes(packed));
    }
    (void)file_delete(input);
    (void)file_delete(packed);
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("compress_read_header", 0);
    if (fd < 0 || size > (1u << 22)) return 0;
    if (!write_range(fd, data, size)) return 0;
    if (compress_input.open_range(fd, 0, static_cast<uint32_t>(size)) != 0) return 0;
    CompressHeader header;
    if (compress_input.read_header(&header, nullptr) == 0) {
        // The payload that follows must be readable to its end.
        while (compress_input.get_byte() >= 0) {
        }
        if (compress_input.failed()) abort();
    }
    compress_input.close();

    // The same bytes with the digest the checksum text should hold.
    std::vector<uint8_t> fixed(data, data + size);
    if (!make_compress_checksum_right(fixed.data(), fixed.size())) return 0;
    if (!write_range(fd, fixed.data(), fixed.size())) return 0;

    // The same file held in memory: a stored member is taken where it lies, and must agree
    // with the stream reader below. An exact-size copy, so that a read past it is caught.
    bool stored = false;
    const uint8_t* member = nullptr;
    uint32_t member_size = 0;
    const std::unique_ptr<uint8_t[]> held(new uint8_t[fixed.size() + 1]);
    std::memcpy(held.get(), fixed.data(), fixed.size());
    const int in_memory =
        Compress::stored_member(held.get(), fixed.size(), &stored, &member, &member_size);
    if (in_memory == 0 && stored &&
        (member < held.get() || member + member_size > held.get() + fixed.size()))
        abort();
    // Its digest taken as the bytes come in, in pieces, checks the same.
    {
        StoredMemberDigest taken;
        const size_t piece = 1 + size % 4093;
        for (size_t ready = 0; ready < fixed.size();) {
            ready = std::min(fixed.size(), ready + piece);
            taken.take(held.get(), ready, fixed.size());
        }
        bool also_stored = false;
        const uint8_t* also_member = nullptr;
        uint32_t also_size = 0;
        if (Compress::stored_member(held.get(), fixed.size(), &also_stored, &also_member,
                                    &also_size, taken.digest(fixed.size())) != in_memory ||
            also_stored != stored || also_member != member || also_size != member_size)
            abort();
    }

    const char16_t* out = output_path();
    last_error = 0;
    if (Compress::decompress_range(fd, 0, static_cast<uint32_t>(size), out, nullptr) == 0) {
        if (stored &&
            (in_memory != 0 || file_bytes(out) != std::string(member, member + member_size)))
            abort();
        uint64_t restored = 0;
        if (file_size(out, &restored) != 0 || compress_input.open_range(fd, 0, size) != 0 ||
            compress_input.read_header(&header, nullptr) != 0 || restored != header.size)
            abort();
        compress_input.close();
        (void)file_delete(out);
    } else {
        if (stored && in_memory == 0) abort();
        if (last_error != ERR_BAD_DATA && last_error != ERR_CHECKSUM && last_error != ERR_MEMORY &&
            last_error != ERR_SYNTAX && last_error != ERR_BUFFER_LENGTH)
            abort();
        if (file_exists(out)) abort();
    }
    if (compress_input.mode() != 0 || compress_output.mode() != 0) abort();
    return 0;
}
