// Pack files come from the store and from other users' attachments. The reader must refuse any
// damaged or hostile pack (traversal names, member lengths past the body, missing terminators)
// without writing outside its target folder or reading past what is there.
//
// The first input byte chooses the shape: odd, the rest is the pack file as it stands (the crypt
// header reader); even, the rest is a description text, a NUL and a body, which are encrypted
// into a sound pack first, so the fuzzer reaches the description and the body. Each pack is read
// whole and then for chosen members.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/crypt.h"
#include "codecs/pack_file.h"
#include "foundation/file_helpers.h"
#include "foundation/string_helpers.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"

namespace {

constexpr char kKey[] = "FUZZ2345678ABCDEFGHJKLMNPQRSTUVW";

struct Paths {
    char16_t body[kPathCapacity];
    char16_t pack[kPathCapacity];
    char16_t out[kPathCapacity];
};

// The process id goes into every name, so that runs side by side keep to their own files.
std::u16string named(const char16_t* base, const char16_t* extension = u"") {
    const std::string pid = std::to_string(getpid());
    return std::u16string(base) + u"_" + std::u16string(pid.begin(), pid.end()) + extension;
}

const Paths& paths() {
    static const Paths p = [] {
        Paths made = {};
        char16_t temp[kPathCapacity];
        if (temp_system_path(temp, kPathCapacity) != 0) __builtin_trap();
        path_join(made.body, temp, named(u"fuzz_pack_body").c_str());
        path_join(made.pack, temp, named(u"fuzz_pack", u".pck").c_str());
        path_join(made.out, temp, named(u"fuzz_pack_out").c_str());
        return made;
    }();
    return p;
}

}  // namespace

// Sound packs of two members, one in a folder, one per compression method, so that the fuzzer
// starts past the checksum and reaches the description, the body and every decoder.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const Paths& p = paths();
    const std::u16string a = named(u"fuzz_pack_a", u".txt"), b = named(u"fuzz_pack_b", u".txt");
    char16_t temp[kPathCapacity], a_path[kPathCapacity], b_path[kPathCapacity];
    if (temp_system_path(temp, kPathCapacity) != 0) __builtin_trap();
    path_join(a_path, temp, a.c_str());
    path_join(b_path, temp, b.c_str());
    // Long and repetitive enough that every method keeps its own output.
    std::string text;
    for (int i = 0; i < 60; ++i) text += "line " + std::to_string(i % 9) + " of a member\n";
    if (file_write_all(a_path, text.data(), text.size()) != 0 ||
        file_write_all(b_path, "b", 1) != 0)
        __builtin_trap();
    std::vector<std::string> seeds;
    for (uint32_t type : {COMPRESS_STORED, COMPRESS_PPMD, COMPRESS_LZSS, COMPRESS_LZARI}) {
        PackFile pack;
        if (pack.create(p.pack, "a title", "fuzz", kKey) != 0 ||
            pack.add_file(a_path, u"a.txt", nullptr, type) != 0 ||
            pack.add_file(b_path, u"folder/b.txt", nullptr, type) != 0 ||
            pack.finish(type, nullptr) != 0)
            __builtin_trap();
        seeds.push_back(shaped_seed(1, file_bytes(p.pack)));
    }
    (void)file_delete(a_path);
    (void)file_delete(b_path);
    (void)file_delete(p.pack);
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Paths& p = paths();
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    if ((data[0] & 1) != 0) {
        if (file_write_all(p.pack, rest, length) != 0) return 0;
    } else {
        const char* nul = static_cast<const char*>(memchr(rest, 0, length));
        const size_t text_length = nul != nullptr ? static_cast<size_t>(nul - rest) : length;
        const std::string description(rest, text_length);
        const size_t body_start = nul != nullptr ? text_length + 1 : length;
        if (file_write_all(p.body, rest + body_start, length - body_start) != 0) return 0;
        char* encrypted = nullptr;
        if (Crypt::encrypt_string(description.c_str(), &encrypted, kKey) != 0) return 0;
        const int made = Crypt::encrypt_file(p.body, p.pack, kKey, encrypted, "fuzz", nullptr);
        free(encrypted);
        if (made != 0) return 0;
    }
    PackFile reader;
    char16_t first[kPathCapacity];
    // A fuzzed pack may well be refused: the run looks for crashes and for files written outside.
    (void)reader.extract(p.pack, p.out, kKey, nullptr, first);
    (void)dir_delete_temp(p.out);
    // Once more for chosen members, written under their file names alone: the pack's own first
    // name (when it has one) and a name it may not hold.
    std::vector<std::string> chosen = {"a.txt"};
    // The entry is a packed record: its field is read by value, never bound to a reference.
    if (reader.first_entry() != nullptr) {
        const char* name = reader.first_entry()->stored_name;
        chosen.emplace_back(name);
    }
    PackFile again;
    (void)again.extract(p.pack, p.out, kKey, nullptr, first, &chosen);
    (void)dir_delete_temp(p.out);
    return 0;
}
