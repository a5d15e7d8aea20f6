// Protected XML files (catalogs, key files, Settings.dat, attachments) are read from containers
// and from other sessions. Loading any file must fail cleanly or give a document, leave the
// document cleared on failure and leave no temporary file behind.
//
// The input is shaped (fuzz/shaped_file.h) under the fuzz password, so that the fuzzer reaches
// the inner document and the compress wrapper; bit 1 of the first byte set, the loader expects
// the root "Registry".
//
// Seeds: the documents of an installed store whose vault the client's own commands filled and a
// settings file, saved by the documents' writer under the fuzz password in every protected form,
// and their texts for the harness to wrap.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/settings.h"
#include "codecs/xml_protected.h"
#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"

namespace {

constexpr char kKey[] = "fuzz password";
constexpr uint8_t kShapeRegistry = 2;

// A settings file of a few values, as its writer saves it.
std::string settings_text() {
    const std::u16string file = fuzz_private_path("Settings.dat");
    xml login;
    if (settings_set_file_path(file.c_str()) != 0 ||
        login.parse(nullptr,
                    "<login_profile><user_login_name>anna</user_login_name>"
                    "</login_profile>") != 0 ||
        settings_write_string("Language", u"hun") != 0 ||
        settings_write_string("DefaultPath", u"/home/anna/K\u00e9pek") != 0 ||
        settings_write_document("Login", &login) != 0)
        __builtin_trap();
    return document_text(file.c_str(), nullptr);
}

std::vector<std::string> make_seeds() {
    std::vector<std::string> seeds;
    const std::u16string saved = fuzz_private_path("saved");
    for (const std::string& text : fuzz_store::filled_documents()) {
        xml doc;
        if (doc.parse(nullptr, text.c_str()) != 0) __builtin_trap();
        for (uint32_t mode : {XML_SAVE_ENCRYPTED, XML_SAVE_COMPRESSED_ENCRYPTED}) {
            if (doc.save(0, saved.c_str(), mode, kKey) != 0) __builtin_trap();
            seeds.push_back(shaped_seed(0, file_bytes(saved.c_str())));
        }
        seeds.push_back(shaped_seed(kShapeEncrypt | kShapeCompress, text));
    }
    const std::string settings = settings_text();
    if (settings.empty()) __builtin_trap();
    seeds.push_back(shaped_seed(kShapeEncrypt | kShapeRegistry, settings));
    seeds.push_back(shaped_seed(kShapeEncrypt | kShapeCompress | kShapeRegistry, settings));
    (void)file_delete(saved.c_str());
    return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) != nullptr) fuzz_write_seeds(*argc, *argv, make_seeds());
    return 0;
}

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
