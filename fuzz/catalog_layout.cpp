// Where the scan of a vault catalog's text puts its entries, against the parser. The input is two
// texts separated by the first NUL byte: an earlier copy and a later one. Whenever the scan of a
// text answers, the parser must take the same text as a vault catalog whose pack children are
// exactly the scanned spans, each of which the parser alone reads as one pack element ending at
// the span's end. The later copy's children are then scanned from the end of the earlier copy's
// last entry that lies in the two texts' common beginning; whenever that scan answers, its packs
// must be the whole scan's packs there. Whenever the parser takes the later text, the check of
// its first element's name must agree with the parsed document element's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/catalog_layout.h"
#include "foundation/xml.h"
#include "fuzz/seeds.h"

namespace {

void check_whole(const char* text, size_t length, const CatalogLayout& layout) {
    xml doc;
    char root[32] = {};
    if (doc.load_buffer(nullptr, text, length) != 0 || doc.root_name(0, root, sizeof root) != 0 ||
        strcmp(root, "vaulto_catalog") != 0)
        abort();
    uint32_t count = 0;
    if (doc.count(0, "vaulto_catalog/pack", &count) != 0) count = 0;
    if (count != layout.packs.size()) abort();
    xml one;
    for (const CatalogSpan& span : layout.packs) {
        const char* end = nullptr;
        if (span.start >= span.end || span.end > length ||
            one.parse_buffer(nullptr, text + span.start, span.end - span.start, &end) != 0 ||
            end != text + span.end || one.root_name(0, root, sizeof root) != 0 ||
            strcmp(root, "pack") != 0)
            abort();
    }
    if (layout.close >= length || text[layout.close] != '<' || text[layout.close + 1] != '/')
        abort();
}

// A catalog in the pretty form the server saves, with n entries.
std::string catalog(int n, const char* changed_title) {
    xml doc;
    if (doc.create(nullptr, "vaulto_catalog") != 0 ||
        doc.set_text(0, "vaulto_catalog/vaulto_id", "stickVaulto") != 0)
        __builtin_trap();
    for (int i = 0; i < n; ++i) {
        if (doc.append(0, "vaulto_catalog/pack") != 0 ||
            doc.set_text(0, "vaulto_catalog/pack/pack_id", ("P" + std::to_string(i)).c_str()) !=
                0 ||
            doc.set_text(0, "vaulto_catalog/pack/path", i == 0 ? "/" : "/P0") != 0 ||
            doc.set_text(0, "vaulto_catalog/pack/encrypted_pack_info",
                         i == 1 && changed_title != nullptr ? changed_title : "c2VjcmV0") != 0)
            __builtin_trap();
    }
    char* text = nullptr;
    if (doc.to_string(0, nullptr, &text, XML_PRETTY) != 0) __builtin_trap();
    std::string result(text);
    free(text);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) != nullptr)
        fuzz_write_seeds(*argc, *argv,
                         {catalog(3, nullptr) + '\0' + catalog(4, nullptr),
                          catalog(3, nullptr) + '\0' + catalog(3, "b3RoZXI="),
                          catalog(4, nullptr) + '\0' + catalog(2, nullptr)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string earlier = input.substr(0, split);
    const std::string later = split == std::string::npos ? earlier : input.substr(split + 1);
    const std::string later_text = later.substr(0, strnlen(later.c_str(), later.size()));

    {
        xml doc;
        char root[xml::kMaxNameLength + 1] = {};
        if (doc.parse(nullptr, later_text.c_str()) == 0 &&
            doc.root_name(0, root, sizeof root) == 0 &&
            xml_text_root_is(later_text.c_str(), root) != true)
            abort();
        if (doc.is_open(0) &&
            xml_text_root_is(later_text.c_str(), "pack_info") != (strcmp(root, "pack_info") == 0))
            abort();
    }

    CatalogLayout old_layout, new_layout;
    const bool old_ok = catalog_layout_scan(earlier.data(), earlier.size(), &old_layout);
    if (old_ok) check_whole(earlier.data(), earlier.size(), old_layout);
    const bool new_ok = catalog_layout_scan(later_text.data(), later_text.size(), &new_layout);
    if (new_ok) check_whole(later_text.data(), later_text.size(), new_layout);
    if (!old_ok) return 0;

    // From the end of the last earlier entry inside the common beginning to the new end tag.
    size_t same = 0;
    while (same < earlier.size() && same < later_text.size() && earlier[same] == later_text[same])
        ++same;
    size_t kept = 0;
    while (kept < old_layout.packs.size() && old_layout.packs[kept].end <= same) ++kept;
    const size_t from = kept > 0 ? old_layout.packs[kept - 1].end : old_layout.content;
    if (from > same || !new_ok) return 0;
    std::vector<CatalogSpan> children;
    if (!catalog_layout_scan_children(later_text.data(), later_text.size(), from, new_layout.close,
                                      &children))
        return 0;
    std::vector<CatalogSpan> packs(old_layout.packs.begin(), old_layout.packs.begin() + kept);
    for (const CatalogSpan& child : children)
        if (child.pack) packs.push_back(child);
    if (packs.size() != new_layout.packs.size()) abort();
    for (size_t i = 0; i < packs.size(); ++i)
        if (packs[i].start != new_layout.packs[i].start || packs[i].end != new_layout.packs[i].end)
            abort();
    return 0;
}
