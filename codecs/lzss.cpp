#include "codecs/lzss.h"

#include "codecs/compress_stream.h"

namespace {

auto item_position(ProgressCallback callback) {
    return [callback](uint32_t done) {
        return progress_report(callback, ItemPosition, nullptr, progress_bytes(done));
    };
}

}  // namespace

LzResult lzss_encode(ProgressCallback callback) {
    return lzss_encode(compress_input, compress_output,
                       static_cast<uint32_t>(compress_input.size()), item_position(callback));
}

LzResult lzss_decode(uint32_t count, ProgressCallback callback) {
    return lzss_decode(compress_input, compress_output, count, item_position(callback));
}
