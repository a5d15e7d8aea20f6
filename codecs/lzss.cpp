/*
 * Runs the 9-bit LZSS coder on the engine's shared compress_input and compress_output streams,
 * turning the callback into item-position progress reports.
 */
#include "codecs/lzss.h"

#include "codecs/compress_stream.h"

LzResult lzss_encode(ProgressCallback callback) {
    return lzss_encode(compress_input, compress_output,
                       static_cast<uint32_t>(compress_input.size()),
                       progress_item_position(callback));
}

LzResult lzss_decode(uint32_t count, ProgressCallback callback) {
    return lzss_decode(compress_input, compress_output, count, progress_item_position(callback));
}
