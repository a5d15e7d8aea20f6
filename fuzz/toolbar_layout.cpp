// Reads arbitrary bytes as a stored tool bar layout. Whatever is read must be at most four tool
// bars, must write out, and must read back the same (a loaded layout is already in order and
// numbered, so writing and reading it again changes nothing).
//
// Seeds: the built-in layout and one changed by the customise dialog's editing operations, as
// their writer stores them (compact) and in the pretty form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/xml.h"
#include "fuzz/seeds.h"
#include "ui/frame/toolbar_layout.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    ToolbarLayout built_in = ToolbarLayout::from_table(DefaultToolbarLayout);
    ToolbarLayout changed = built_in;
    if (!changed.add_toolbar() || !changed.add(changed.toolbars.size() - 1, 20205) ||
        !changed.add(0, kSeparatorId) || !changed.set_has_text(0, 0, true) ||
        !changed.move_down(0, 0))
        __builtin_trap();
    std::vector<std::string> seeds;
    for (const ToolbarLayout* layout : {&built_in, &changed}) {
        for (uint32_t form : {XML_COMPACT, XML_PRETTY}) {
            xml doc;
            char* text = nullptr;
            if (layout->to_document(doc) != 0 || doc.to_string(0, nullptr, &text, form) != 0)
                __builtin_trap();
            seeds.emplace_back(text);
            free(text);
        }
    }
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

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
