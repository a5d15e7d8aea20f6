#include "client/vault_install.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/init_data.h"
#include "client/keys.h"
#include "codecs/settings.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"
#include "server/container_handler.h"
#include "server/store_handler.h"

namespace {

constexpr char16_t kSettingsName[] = u"Settings.dat";
constexpr char16_t kProbeName[] = u"container.check";
// The settings file held aside for the time of the installation (see the header). The
// installer makes only new container folders, so the folder goes while the file is held.
class SettingsAside {
public:
    explicit SettingsAside(const char16_t* container) : container_(container) {
        path_join(file_, container, kSettingsName);
        if (!container_holds_only_settings(container)) return;
        char* data = nullptr;
        size_t length = 0;
        if (file_read_all(file_, &data, &length) != 0) return;
        data_.assign(data, length);
        free(data);
        if (file_delete(file_) != 0 || dir_remove(container) != 0) {
            held_ = true;
            restore();
            return;
        }
        held_ = true;
    }
    ~SettingsAside() { restore(); }
    SettingsAside(const SettingsAside&) = delete;
    SettingsAside& operator=(const SettingsAside&) = delete;

    // Writes the file back (once), making the folder when it is gone.
    void restore() {
        if (!held_) return;
        held_ = false;
        KeepLastError keep;
        // Best effort: a folder that cannot be made fails the write, and a settings file that
        // cannot be written back leaves the program with its default settings.
        if (!dir_exists(container_.c_str())) (void)dir_create(container_.c_str());
        (void)file_write_all(file_, data_.data(), data_.size());
    }

private:
    std::u16string container_;
    char16_t file_[kPathCapacity] = {};
    std::string data_;
    bool held_ = false;
};

// Writes "container.check" into the folder (made when missing) and deletes it again.
bool probe_folder(const char16_t* folder) {
    char16_t probe[kPathCapacity];
    if (path_join(probe, folder, kProbeName)[0] == 0) return false;
    (void)file_delete(probe);  // a probe that stays is caught below
    FileHandle h = kInvalidFile;
    if (file_exists(probe) || file_create(&h, probe) != 0) return false;
    file_close(&h);
    return file_delete(probe) == 0 && !file_exists(probe);
}

// Overwrites a text value of the document in place.
void wipe_value(xml* doc, const char* path) {
    const char* value = nullptr;
    if (doc->get_text_ptr(0, path, &value) == 0 && value != nullptr)
        explicit_bzero(const_cast<char*>(value), strlen(value));
}

// The secrets of one installation, wiped on every way out.
struct Secrets {
    char16_t key[DataMan::kVaultoKeySize] = {};
    char key8[DataMan::kVaultoKeySize] = {};
    std::vector<char> password8;
    explicit Secrets(const char16_t* password) {
        // Every UTF-16 unit takes at most three bytes of UTF-8.
        const size_t length = wstring_length(password);
        password8.assign(length * 3 + 1, '\0');
        utf16_to_utf8(password, length, password8.data(), password8.size());
    }
    Secrets(const Secrets&) = delete;
    Secrets& operator=(const Secrets&) = delete;
    ~Secrets() {
        explicit_bzero(key, sizeof key);
        explicit_bzero(key8, sizeof key8);
        explicit_bzero(password8.data(), password8.size());
    }
};

// The message of a failed step; its error stays the result's.
int refuse(const char16_t* text, MessageIcon icon = MessageIcon::None) {
    const uint32_t error = last_error != 0 ? last_error : ERR_OPERATION_FAILED;
    hook_message_box(text, MessageButtons::Ok, icon);
    return fail(error);
}

// The init document of the store: the holder's vault, the first user and the one container.
int build_init(xml* init, const char16_t* holder, const char16_t* login, const char* password,
               const char16_t* home, const char16_t* container, const char* stamp) {
    if (init->create(nullptr, "init") != 0 ||
        init->set_wtext(0, "init/holder/holder_name", holder) != 0 ||
        init->set_wtext(0, "init/program/home_dir", home) != 0 ||
        init->set_text(0, "init/program_name", kVaultProgramName) != 0 ||
        init->set_text(0, "init/authent_database/vaultos/vaulto/vaulto_id", kVaultProgramName) !=
            0 ||
        init->set_text(0, "init/authent_database/vaultos/vaulto/vaulto_login_name",
                       kVaultProgramName) != 0 ||
        init->set_wtext(0, "init/authent_database/vaultos/vaulto/client/name", holder) != 0 ||
        init->set_attribute(0, "init/authent_database/vaultos/vaulto/client/client_type",
                            "person") != 0 ||
        init->set_wtext(0, "init/authent_database/users/user/name", holder) != 0 ||
        init->set_text(0, "init/authent_database/users/user/vaulto/vaulto_id", kVaultProgramName) !=
            0 ||
        init->set_wtext(0, "init/authent_database/users/user/user_id", login) != 0 ||
        init->set_wtext(0, "init/authent_database/users/user/user_login_name", login) != 0 ||
        init->set_text(0, "init/authent_database/users/user/authentication/password", password) !=
            0 ||
        init->set_text(0, "init/store_catalog/store/store_id", "00") != 0 ||
        init->set_wtext(0, "init/store_catalog/store/container/path", container) != 0 ||
        init->set_text(0, "init/store_catalog/store/container/primary", "yes") != 0 ||
        init->set_text(0, "init/vaulto_catalog/vaulto_id", kVaultProgramName) != 0 ||
        init->set_text(0, "init/vaulto_catalog/vaulto_key_stamp", stamp) != 0)
        return 1;
    return 0;
}

// The first user's key file, put into the new store with Config filled for it. False after
// showing 27372 (with the drive named when it is full).
bool store_key_file(const char16_t* holder, const char16_t* login, const char16_t* password,
                    const char16_t* key, const char16_t* container) {
    bool complete = false;
    char16_t key_file[kPathCapacity] = {};
    if (temp_file_name(key_file, kPathCapacity) != 0) return false;
    TempFileGuard key_file_guard(key_file);
    if (DataMan::create_key_file(u"stickVaulto", key_file, key, password) != 0) return false;
    Config::create_default(kVaultProgramName, kVaultProgramName, holder, container);
    if (StoreHandler::init() == 0) {
        const std::u16string name = std::u16string(login) + u"-00.vtk";
        complete = StoreHandler::put_store_file(key_file, name.c_str()) == 0;
    }
    {
        KeepLastError keep;
        // The key file is in the store now: its temporary copy goes at once (the guard tries
        // again should this fail).
        (void)file_delete(key_file);
        // A store taken back leaves nothing beside its folder either.
        if (!complete) StoreHandler::drop_reserves();
        StoreHandler::end();
    }
    if (!complete) {
        // A drive without room for the store is named, so that the user knows what to free, and
        // one that refused the write, so that the user knows what to check.
        std::u16string text = text_get(27372);
        if (last_error == ERR_DISK_FULL)
            text += u"\n\n" + std::u16string(text_format(10315, container, nullptr));
        else if (last_error == ERR_CONTAINER_FAILED)
            text += u"\n\n" + std::u16string(text_format(27959, container, nullptr));
        refuse(text.c_str());
    }
    return complete;
}

}  // namespace

bool container_holds_only_settings(const char16_t* container) {
    if (!dir_exists(container)) return false;
    DirEnumGuard e;
    if (dir_open(e.out(), container) != 0) return false;
    FileInfo info;
    bool settings = false, others = false;
    while (dir_next(e.get(), nullptr, &info) == 0) {
        if (std::u16string(info.name) == kSettingsName &&
            (info.attributes & FILE_ATTR_DIRECTORY) == 0)
            settings = true;
        else
            others = true;
    }
    return settings && !others;
}

int vault_install(const char16_t* program_folder, const char16_t* holder, const char16_t* login,
                  const char16_t* password, char16_t* container_out, size_t capacity) {
    if (program_folder == nullptr || holder == nullptr || login == nullptr || password == nullptr ||
        container_out == nullptr || capacity == 0)
        return fail(ERR_BAD_PARAMETER);
    char16_t container[kPathCapacity];
    if (path_join(container, program_folder, kVaultContainerName)[0] == 0 ||
        wstring_length(container) >= capacity) {
        last_error = ERR_BUFFER_LENGTH;
        return refuse(text_format(26868, program_folder, nullptr), MessageIcon::Warning);
    }
    SettingsAside settings(container);
    const bool existed = dir_exists(container);
    const bool writable = probe_folder(container);
    // A folder that cannot be removed again is refused by the store's installer, which makes
    // only new container folders.
    if (!existed) (void)dir_remove(container);
    if (!writable) {
        const uint32_t error = last_error != 0 ? last_error : ERR_CREATE;
        if (!existed) DirContainerHandler::delete_tree(container);
        last_error = error;
        return refuse(text_format(26868, program_folder, nullptr), MessageIcon::Warning);
    }

    // The vault key comes first, so that a failure here leaves nothing behind.
    Secrets secrets(password);
    char stamp[DataMan::kDigestSize] = {};
    if (DataMan::new_vaulto_key(secrets.key, DataMan::kVaultoKeySize) != 0)
        return refuse(text_get(10101));
    utf16_to_utf8(secrets.key, DataMan::kVaultoKeyLength, secrets.key8, sizeof secrets.key8);
    // Without its stamp the vault would get no catalog.
    if (DataMan::key_stamp(secrets.key8, kVaultProgramName, stamp, sizeof stamp) != 0)
        return refuse(text_get(10101));

    char16_t system_temp[kPathCapacity], home[kPathCapacity];
    if (temp_system_path(system_temp, kPathCapacity) != 0 ||
        path_join(home, system_temp, u"stickVaulto")[0] == 0)
        return refuse(text_get(27372));

    xml init;
    if (build_init(&init, holder, login, secrets.password8.data(), home, container, stamp) != 0) {
        wipe_value(&init, "init/authent_database/users/user/authentication/password");
        return refuse(text_get(27372));
    }
    const int result = init_data_install(&init);
    const uint32_t error = last_error;
    wipe_value(&init, "init/authent_database/users/user/authentication/password");
    init.clear();
    if (result != 0) return fail(error != 0 ? error : ERR_OPERATION_FAILED);

    // The store stands; from here a failing step takes it back again.
    if (!store_key_file(holder, login, password, secrets.key, container)) {
        const uint32_t failed = last_error;
        DirContainerHandler::delete_tree(container);
        // The store's start pinned the folder that goes now: the folder the settings file comes
        // back into is a new one, and settings written before the next attempt belong there.
        settings_unpin_folder();
        return fail(failed != 0 ? failed : ERR_OPERATION_FAILED);
    }
    settings.restore();
    wstring_copy(container_out, capacity, container);
    return 0;
}
