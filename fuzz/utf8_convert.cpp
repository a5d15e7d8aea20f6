// Converting arbitrary bytes must stay inside every buffer, and valid text must survive the round
// trip through UTF-16 unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/string_helpers.h"
#include "fuzz/seeds.h"

// Seeds: the UTF-8 the program's converter writes for names of one, two, three and four bytes a
// character (a surrogate pair), and a text with a NUL inside.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    std::vector<std::string> seeds;
    for (const char16_t* wide :
         {u"stickVaulto", u"K\u00e9pek \u0150sz", u"\u20ac \u6587\u66f8", u"\U0001F5C2 folder"}) {
        const size_t units = std::char_traits<char16_t>::length(wide);
        std::string text(utf16_to_utf8(wide, units, nullptr, 0) + 1, '\0');
        text.resize(utf16_to_utf8(wide, units, text.data(), text.size()));
        seeds.push_back(text);
    }
    seeds.push_back(seeds[1] + '\0' + seeds[3]);
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t needed = utf8_to_utf16(text, size, nullptr, 0);
    if (needed > size) std::abort();

    // Exact-size buffers, then every short size of a small prefix.
    std::vector<char16_t> wide(needed + 1);
    if (utf8_to_utf16(text, size, wide.data(), wide.size()) != needed) std::abort();
    for (size_t cap = 0; cap <= needed && cap < 16; ++cap) {
        std::vector<char16_t> small(cap);
        size_t w = utf8_to_utf16(text, size, small.empty() ? nullptr : small.data(), cap);
        if (cap != 0 && w >= cap) std::abort();
    }

    size_t back_needed = utf16_to_utf8(wide.data(), needed, nullptr, 0);
    if (back_needed > 3 * needed) std::abort();
    std::vector<char> back(back_needed + 1);
    if (utf16_to_utf8(wide.data(), needed, back.data(), back.size()) != back_needed) std::abort();
    if (utf8_is_valid(text, size) &&
        (back_needed != size || std::memcmp(back.data(), text, size) != 0))
        std::abort();
    if (!utf8_is_valid(back.data(), back_needed)) std::abort();

    // The scratch-ring forms read up to the first NUL.
    std::vector<char> terminated(text, text + size);
    terminated.push_back(0);
    const char16_t* w = string_to_wide(terminated.data());
    const char* n = wstring_to_utf8(w);
    if (std::strlen(n) > 3 * wstring_length(w)) std::abort();

    // Reading the bytes as UTF-16 units exercises lone and paired surrogates.
    std::vector<char16_t> units(size / 2 + 1, 0);
    std::memcpy(units.data(), data, size / 2 * 2);
    const char* u8 = wstring_to_utf8(units.data());
    if (!utf8_is_valid(u8, std::strlen(u8))) std::abort();
    return 0;
}
