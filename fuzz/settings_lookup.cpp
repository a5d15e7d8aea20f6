// Settings.dat lies beside the store, where anything may replace it. Looking a value up in any
// file must give a terminated text inside the caller's buffer (empty after a failure), and a
// document value must come back with the root the caller expects or fail.
//
// The input is shaped (fuzz/shaped_file.h) under the built-in key, as the program saves the file.
// Every value the program keeps is looked up, the texts into a short and a full-size buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/settings.h"
#include "foundation/file_helpers.h"
#include "foundation/xml.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"

namespace {

struct TextValue {
    const char* name;
    bool encrypted;
};
const TextValue kTexts[] = {{"DefaultPath", true}, {"Language", true},         {"Color", true},
                            {"progress", true},    {"PackId", true},           {"PrimaryContainer", false}};

struct DocumentValue {
    const char* name;
    const char* root;
};
const DocumentValue kDocuments[] = {{"Settings", "Settings"},
                                    {"Customize", "Customize"},
                                    {"Commands", "commands"},
                                    {"ListViewState", "ListViewState"},
                                    {"TreeViewState", "TreeViewState"},
                                    {"Login", "login_profile"}};

const std::u16string& settings_file() {
    static const std::u16string file = [] {
        std::u16string made = fuzz_private_path("Settings.dat");
        if (settings_set_file_path(made.c_str()) != 0) __builtin_trap();
        return made;
    }();
    return file;
}

void check_text(const TextValue& value, size_t capacity) {
    std::vector<char16_t> buffer(capacity, u'x');
    const int result = settings_read_string(value.name, buffer.data(), capacity, 0, nullptr,
                                            value.encrypted);
    if (std::find(buffer.begin(), buffer.end(), u'\0') == buffer.end()) abort();
    if (result != 0 && buffer[0] != 0) abort();
}

void check_document(const DocumentValue& value) {
    xml doc;
    (void)doc.create(nullptr, "untouched");
    const int result = settings_read_document(value.name, &doc, value.root);
    char root[64] = {};
    (void)doc.root_name(0, root, sizeof root);
    if (result == 0 && strcmp(root, value.root) != 0) abort();
    if (result != 0 && strcmp(root, "untouched") != 0 && strcmp(root, value.root) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const std::u16string& file = settings_file();
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    // The values as the program writes them.
    xml settings, login;
    (void)settings.parse(nullptr,
                         "<Settings><compress>1</compress><language>hun</language></Settings>");
    (void)login.parse(nullptr,
                      "<login_profile><vaulto_login_name>stickVaulto</vaulto_login_name>"
                      "<user_login_name>anna</user_login_name></login_profile>");
    if (settings_write_string("Language", u"hun") != 0 ||
        settings_write_string("DefaultPath", u"/home/anna/K\u00e9pek") != 0 ||
        settings_write_string("PackId", u"101") != 0 ||
        settings_write_string("PrimaryContainer", u"/media/stick/stickVaultoContainer", 0,
                              nullptr, false) != 0 ||
        settings_write_document("Settings", &settings) != 0 ||
        settings_write_document("Login", &login) != 0)
        __builtin_trap();
    write_document_seeds(*argc, *argv, file.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string& file = settings_file();
    (void)file_delete(file.c_str());
    if (!write_shaped_file(file.c_str(), data, size, nullptr)) return 0;
    for (const TextValue& value : kTexts) {
        check_text(value, 16);
        check_text(value, 1024);
    }
    for (const DocumentValue& value : kDocuments) check_document(value);
    return 0;
}
