#include "foundation/config.h"

#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"

namespace {

constexpr const char* kEmpty = "";

// The module folders, in document order: module name and folder name under the home folder.
struct ModuleFolder {
    const char* name;
    const char16_t* folder;
};
constexpr ModuleFolder kModules[] = {
    {"Log", u"Log"},         {"Store", u"Control"}, {"Authent", u"Control"},
    {"Control", u"Control"}, {"State", u"State"},
};

// Copies what a login field keeps of source; the rest of the field is zeroed so no older value
// lingers.
void copy_login_field(char* field, const char* source) {
    const size_t n = Config::login_length(source);
    secure_zero(field, Config::kLoginFieldSize);
    memcpy(field, source, n);
}

void copy_out(char* out, const char* field) {
    if (out != nullptr) memcpy(out, field, Config::kLoginFieldSize);
}

}  // namespace

Config Config::instance_;

Config::Config() : document_(0u) {}

Config::~Config() {
    document_.clear();
    secure_zero(vault_login_name_, sizeof vault_login_name_);
    secure_zero(user_login_name_, sizeof user_login_name_);
    secure_zero(user_id_, sizeof user_id_);
    secure_zero(password_, sizeof password_);
}

int Config::create_default(const char* program_name, const char* home_name,
                           const char16_t* holder_name, const char16_t* container_path) {
    xml& doc = instance_.document_;
    if (doc.create(nullptr, "Config") != 0) return 1;

    char16_t system_temp[kPathCapacity];
    int result = temp_system_path(system_temp, kPathCapacity);
    uint32_t error = last_error;
    char16_t home[kPathCapacity] = {};
    if (result == 0) path_join(home, system_temp, string_to_wide(home_name));
    char16_t temp_dir[kPathCapacity];
    if (temp_get_dir(temp_dir, kPathCapacity) != 0) temp_dir[0] = 0;

    if (doc.set_text(0, "Config/program/name", program_name) != 0 ||
        doc.set_wtext(0, "Config/program/home_dir", home) != 0 ||
        doc.set_wtext(0, "Config/program/temp_dir", temp_dir) != 0 ||
        doc.set_wtext(0, "Config/holder/holder_name", holder_name) != 0 ||
        doc.set_text(0, "Config/main_store/store_id", "00") != 0 ||
        doc.set_wtext(0, "Config/main_store/container/path", container_path) != 0 ||
        doc.set_text(0, "Config/main_store/container/primary", "yes") != 0)
        return 1;
    for (const ModuleFolder& m : kModules) {
        char16_t folder[kPathCapacity] = {};
        if (home[0] != 0) path_join(folder, home, m.folder);
        // append leaves cursor 0 on the new module, so the plain paths below reach it.
        if (doc.append(0, "Config/module") != 0 ||
            doc.set_text(0, "Config/module/name", m.name) != 0 ||
            doc.set_wtext(0, "Config/module/home_dir", folder) != 0)
            return 1;
    }
    if (home[0] != 0) {
        for (const char16_t* folder : {u"Log", u"Control", u"State"}) {
            char16_t path[kPathCapacity];
            // A folder that is there already is just as good; one that cannot be made fails
            // when its module writes into it.
            if (path_join(path, home, folder)[0] != 0) (void)dir_create(path);
        }
    }
    if (result != 0) return fail(error);
    return 0;
}

void Config::remove_empty_folders() {
    if (!is_filled()) return;
    const uint32_t saved = last_error;
    const auto remove_if_empty = [](const char* folder) {
        char16_t path[kPathCapacity] = {};
        if (utf8_to_utf16(folder, strlen(folder), path, kPathCapacity) > 0)
            (void)dir_remove(path);  // a folder still in use stays
    };
    // Several modules share a folder; a second removal of it finds nothing and is fine.
    for (const ModuleFolder& m : kModules) remove_if_empty(get("module[name=%s]/home_dir", m.name));
    remove_if_empty(get("program/home_dir"));
    last_error = saved;
}

const char* Config::get(const char* format, ...) {
    xml& doc = instance_.document_;
    if (!doc.is_open(0)) fatal_error("Config", "Invalid config...");
    if (format == nullptr) return kEmpty;
    va_list args;
    va_start(args, format);
    const char* path = xml::vformat_path(format, args);
    va_end(args);
    if (path == xml::kRefusedPath) return kEmpty;
    constexpr char kPrefix[] = "Config/";
    // Prefix and path stay within the document's path limit; a longer one is refused by it.
    char full[xml::kMaxPathLength + sizeof kPrefix];
    memcpy(full, kPrefix, sizeof kPrefix - 1);
    string_copy(full + sizeof kPrefix - 1, sizeof full - (sizeof kPrefix - 1), path);
    const char* text = nullptr;
    if (doc.get_text_ptr(0, full, &text) != 0 || text == nullptr) return kEmpty;
    return text;
}

size_t Config::login_length(const char* text) {
    if (text == nullptr) return 0;
    return utf8_prefix_for_units(text, strlen(text), kLoginLength);
}

bool Config::is_filled() {
    return instance_.document_.is_open(0);
}

void Config::set_login(const char* vault_login_name, const char* user_login_name,
                       const char* user_id, const char* password) {
    Config& c = instance_;
    if (vault_login_name != nullptr) copy_login_field(c.vault_login_name_, vault_login_name);
    if (user_login_name != nullptr) copy_login_field(c.user_login_name_, user_login_name);
    if (user_id != nullptr) copy_login_field(c.user_id_, user_id);
    if (password != nullptr) copy_login_field(c.password_, password);
}

void Config::get_login(char* vault_login_name, char* user_login_name, char* user_id,
                       char* password) {
    const Config& c = instance_;
    copy_out(vault_login_name, c.vault_login_name_);
    copy_out(user_login_name, c.user_login_name_);
    copy_out(user_id, c.user_id_);
    copy_out(password, c.password_);
}

void Config::clear_password() {
    secure_zero(instance_.password_, sizeof instance_.password_);
}
