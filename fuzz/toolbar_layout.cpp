// Reads arbitrary bytes as a stored tool bar layout. Whatever is read must be at most four tool
// bars, must write out, and must read back the same (a loaded layout is already in order and
// numbered, so writing and reading it again changes nothing).
#include <cstdint>
#include <cstdlib>

#include "foundation/xml.h"
#include "ui/frame/toolbar_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xml doc;
    if (doc.parse_buffer(nullptr, reinterpret_cast<const char*>(data), size) != 0) return 0;
    ToolbarLayout layout;
    if (layout.from_document(doc) != 0) return 0;
    if (layout.toolbars.size() > ToolbarLayout::kMaxToolbars) abort();
    xml out;
    if (layout.to_document(out) != 0) abort();
    ToolbarLayout back;
    if (back.from_document(out) != 0 || !(back == layout)) abort();
    return 0;
}
