// Checks arbitrary bytes as a compress file: header parsing, checksum text and digest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/compress_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("compress_read_header", 0);
    if (fd < 0 || size > (1u << 22)) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    if (compress_input.open_range(fd, 0, static_cast<uint32_t>(size)) != 0) return 0;
    CompressHeader header;
    if (compress_input.read_header(&header, nullptr) == 0) {
        // The payload that follows must be readable to its end.
        while (compress_input.get_byte() >= 0) {
        }
        if (compress_input.failed()) abort();
    }
    compress_input.close();
    return 0;
}
