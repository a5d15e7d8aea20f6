// Arbitrary formats and arguments for the placeholder formatter: the first byte picks the kinds
// of two arguments and the buffer size, the bytes up to the first NUL are the format and the rest
// is a UTF-16 string argument.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/text_table.h"
#include "fuzz/seeds.h"

// Seeds: the program's own texts with placeholders, in both languages, with string, integer and
// real arguments and buffers short and long.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    std::vector<std::string> seeds;
    const char16_t argument[] = u"K\u00e9pek";
    const std::string units(reinterpret_cast<const char*>(argument), sizeof argument - 2);
    size_t found = 0;
    for (size_t i = 0; i < text_table_size && found < 12; ++i) {
        const char* text = text_table[i].text[found % kLanguageCount];
        if (text == nullptr || std::strchr(text, '%') == nullptr) continue;
        // Kinds of the two arguments (string, integer, real, null) and the buffer size.
        const uint8_t control = static_cast<uint8_t>((found % 4) | ((found / 2 % 4) << 2) |
                                                     ((found % 3 == 0 ? 15 : 1) << 4));
        seeds.push_back(std::string(1, static_cast<char>(control)) + text + '\0' + units);
        ++found;
    }
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t format_size = nul != nullptr ? static_cast<size_t>(nul - data) : size;
    std::string format(reinterpret_cast<const char*>(data), format_size);
    std::u16string string;
    for (size_t i = format_size + 1; i + 1 < size; i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c != 0) string.push_back(c);
    }

    TextArg args[2];
    for (int i = 0; i < 2; ++i) {
        switch ((control >> (2 * i)) & 3) {
            case 0:
                args[i] = TextArg::of(string.c_str());
                break;
            case 1:
                args[i] = TextArg::of(static_cast<int64_t>(format_size) - 1000 * control);
                break;
            case 2:
                args[i] = TextArg::of(static_cast<double>(control) * 1e300 / (format_size + 1));
                break;
            default:
                args[i] = TextArg::of(static_cast<const char16_t*>(nullptr));
                break;
        }
    }
    std::vector<char16_t> out(1 + (control >> 4) * 37);
    size_t n = text_format_to(out.data(), out.size(), format.c_str(), args, (control >> 4) % 3);
    if (n >= out.size() || out[n] != 0) __builtin_trap();
    return 0;
}
