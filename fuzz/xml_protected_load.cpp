// Protected XML files (catalogs, key files, Settings.dat, attachments) are read from containers
// and from other sessions. Loading any file must fail cleanly or give a document, leave the
// document cleared on failure and leave no temporary file behind.
//
// The input is shaped (fuzz/shaped_file.h) under the fuzz password, so that the fuzzer reaches
// the inner document and the compress wrapper; bit 1 of the first byte set, the loader expects
// the root "Registry".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "codecs/xml_protected.h"
#include "fuzz/shaped_file.h"

namespace {

constexpr char kKey[] = "fuzz password";
constexpr uint8_t kShapeRegistry = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::u16string file = fuzz_private_path("file");
    if (size == 0) return 0;
    (void)file_delete(file.c_str());
    if (!write_shaped_file(file.c_str(), data, size, kKey)) return 0;
    xml doc;
    const char* root = (data[0] & kShapeRegistry) != 0 ? "Registry" : nullptr;
    if (doc.load_from_encrypted_file(nullptr, file.c_str(), root, kKey) != 0 && doc.is_open(0))
        __builtin_trap();
    return 0;
}
