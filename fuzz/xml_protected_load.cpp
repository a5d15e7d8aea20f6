// Protected XML files (catalogs, key files, Settings.dat, attachments) are read from containers
// and from other sessions. Loading any file must fail cleanly or give a document, leave the
// document cleared on failure and leave no temporary file behind.
//
// The first input byte chooses the shape: bit 0 set, the rest is encrypted into a sound crypt
// file first (so the fuzzer reaches the inner document and the compress wrapper); bit 1 set,
// the loader expects the root "Registry"; bit 2 set, a compress checksum in the rest is made
// right first (so that mutations of a compress wrapper get past its digest).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/crypt.h"
#include "codecs/xml_protected.h"
#include "foundation/file_helpers.h"
#include "fuzz/compress_checksum.h"

namespace {

constexpr char kKey[] = "fuzz password";

struct Paths {
    char16_t plain[kPathCapacity];
    char16_t file[kPathCapacity];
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
        path_join(made.plain, temp, named(u"fuzz_xml_plain").c_str());
        path_join(made.file, temp, named(u"fuzz_xml_file").c_str());
        return made;
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Paths& p = paths();
    std::vector<uint8_t> rest(data + 1, data + size);
    rest.reserve(size);  // never a null buffer, also for an empty rest
    if ((data[0] & 4) != 0) make_compress_checksum_right(rest.data(), rest.size());
    if ((data[0] & 1) != 0) {
        if (file_write_all(p.plain, rest.data(), rest.size()) != 0) return 0;
        if (Crypt::encrypt_file(p.plain, p.file, kKey, nullptr, nullptr, nullptr) != 0) return 0;
    } else if (file_write_all(p.file, rest.data(), rest.size()) != 0) {
        return 0;
    }
    xml doc;
    const char* root = (data[0] & 2) != 0 ? "Registry" : nullptr;
    if (doc.load_from_encrypted_file(nullptr, p.file, root, kKey) != 0 && doc.is_open(0))
        __builtin_trap();
    return 0;
}
