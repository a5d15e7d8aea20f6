#include "client/program_settings.h"

#include "codecs/settings.h"

namespace ProgramSettings {

int program_folder(char16_t* out, size_t capacity) {
    return settings_program_folder(out, capacity);
}

int use_file(const char16_t* path) {
    return settings_set_file_path(path);
}

int read_text(const char* name, char16_t* buffer, size_t capacity) {
    return settings_read_string(name, buffer, capacity);
}

int write_text(const char* name, const char16_t* text) {
    return settings_write_string(name, text);
}

int read_document(const char* name, xml* document, const char* expected_root) {
    return settings_read_document(name, document, expected_root);
}

int write_document(const char* name, xml* document) {
    return settings_write_document(name, document);
}

}  // namespace ProgramSettings
