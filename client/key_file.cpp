// Key files: the vault key protected by a user's password.
#include <cstring>

#include "client/keys.h"
#include "codecs/crypt.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/time_helpers.h"
#include "foundation/xml.h"

namespace DataMan {

namespace {

constexpr const char* kRoot = "KeyFile";
constexpr uint32_t kTextCantCreateKeyFile = 16103;

// The file a key-file path names: path itself, or the file named after the login inside it.
int key_file_path(const char16_t* vault_login_name, const char16_t* path, bool is_folder,
                  char16_t* out) {
    if (!is_folder) {
        if (wstring_length(path) > kPathMax) return fail(ERR_BAD_PARAMETER);
        wstring_copy(out, kPathCapacity, path);
        return 0;
    }
    char16_t name[kPathCapacity];
    wstring_copy(name, kPathCapacity, vault_login_name);
    wstring_append(name, kPathCapacity, kKeyFileExtension);
    path_join(out, path, name);
    return out[0] == 0 ? 1 : 0;
}

// Wipes a buffer of secret text when it goes out of scope.
template <size_t N>
struct SecretBuffer {
    char text[N] = {};
    ~SecretBuffer() { secure_zero(text, N); }
};

}  // namespace

int read_key_file(const char16_t* vault_login_name, const char16_t* path, const char* password,
                  char* buffer, size_t size) {
    if (buffer != nullptr && size != 0) buffer[0] = 0;
    if (buffer == nullptr || size <= kVaultoKeyLength || path == nullptr ||
        vault_login_name == nullptr)
        return fail(ERR_BAD_PARAMETER);
    // An empty password would select the built-in key, which protects nothing.
    if (password == nullptr || password[0] == 0) return fail(ERR_BAD_PARAMETER);

    char16_t file[kPathCapacity];
    if (key_file_path(vault_login_name, path, dir_exists(path), file) != 0) return 1;
    if (!file_exists(file)) return fail(ERR_NOT_EXIST);

    // Only a crypt file under the password holds a key: a plain document would hand any password
    // whatever key it names.
    if (Crypt::verify_file(file) != 0) return fail(ERR_BAD_DATA);
    xml doc;
    doc.set_sensitive();
    if (doc.load_from_encrypted_file(nullptr, file, kRoot, password) != 0) return 1;

    char login[kPathCapacity * 3];
    utf16_to_utf8(vault_login_name, wstring_length(vault_login_name), login, sizeof login);
    const char* stored_login = nullptr;
    if (doc.get_text_ptr(0, "KeyFile/vaulto_login_name", &stored_login) != 0 ||
        stored_login == nullptr || strcmp(stored_login, login) != 0) {
        doc.clear();
        return fail(ERR_BAD_PARAMETER);
    }

    // Room for two units more than a key, to tell a longer text from a key: a text cut to fit
    // loses at most the one unit of a surrogate pair that no longer fits, so it still reads as
    // longer than a key (with one unit of room, 32 characters and a pair would read as a key).
    char16_t masked[kVaultoKeySize + 2] = {};
    const int read = doc.get_wtext(0, "KeyFile/key", masked, sizeof masked / sizeof masked[0]);
    doc.clear();
    if (read != 0) return 1;
    if (wstring_length(masked) != kVaultoKeyLength) {
        secure_zero(masked, sizeof masked);
        return fail(ERR_BAD_DATA);
    }
    SecretBuffer<kVaultoKeySize> key;
    bool sound = true;
    for (size_t i = 0; i < kVaultoKeyLength; ++i) {
        key.text[i] = static_cast<char>(static_cast<uint8_t>(masked[i] & 0xFF) ^ kKeyMask);
        sound = sound && key.text[i] != 0;
    }
    secure_zero(masked, sizeof masked);
    if (!sound) return fail(ERR_BAD_DATA);
    memcpy(buffer, key.text, kVaultoKeySize);
    return 0;
}

int write_key_file(const char* key, const char16_t* vault_login_name, const char16_t* path,
                   const char* password) {
    if (vault_login_name == nullptr || vault_login_name[0] == 0 || key == nullptr ||
        strnlen(key, kVaultoKeySize) != kVaultoKeyLength || path == nullptr)
        return fail(ERR_BAD_PARAMETER);
    // An empty password would select the built-in key, which protects nothing.
    if (password == nullptr || password[0] == 0) return fail(ERR_BAD_PARAMETER);

    char16_t masked[kVaultoKeySize];
    for (size_t i = 0; i < kVaultoKeyLength; ++i) {
        const uint8_t byte = static_cast<uint8_t>(key[i]) ^ kKeyMask;
        if (byte == 0) {
            secure_zero(masked, sizeof masked);
            return fail(ERR_BAD_PARAMETER);
        }
        masked[i] = byte;
    }
    masked[kVaultoKeyLength] = 0;

    xml doc;
    doc.set_sensitive();
    char created[32];
    time_format(*time_now(), created, sizeof created);
    int result = doc.create(nullptr, kRoot);
    if (result == 0) result = doc.set_text(0, "KeyFile/created_on", created);
    if (result == 0) result = doc.set_wtext(0, "KeyFile/vaulto_login_name", vault_login_name);
    if (result == 0) result = doc.set_wtext(0, "KeyFile/key", masked);
    secure_zero(masked, sizeof masked);
    if (result == 0) result = doc.save(0, path, XML_SAVE_ENCRYPTED, password);
    doc.clear();
    if (result != 0) return 1;
    KeepLastError keep;
    (void)file_set_attributes(path, FILE_ATTR_READONLY);  // a failure leaves a usable key file
    return 0;
}

int create_key_file(const char16_t* vault_login_name, const char16_t* path, const char16_t* key,
                    const char16_t* password) {
    if (vault_login_name == nullptr || vault_login_name[0] == 0 || key == nullptr ||
        wstring_length(key) != kVaultoKeyLength || path == nullptr) {
        hook_message_box(text_get(ERR_OPERATION_FAILED), MessageButtons::Ok);
        return fail(ERR_BAD_PARAMETER);
    }
    // A folder: no '.' at all, or a separator after the last one.
    const char16_t* last_dot = nullptr;
    for (const char16_t* p = path; *p != 0; ++p)
        if (*p == u'.') last_dot = p;
    bool is_folder = last_dot == nullptr;
    for (const char16_t* p = last_dot; p != nullptr && *p != 0; ++p)
        if (*p == u'/' || *p == u'\\') is_folder = true;

    char16_t file[kPathCapacity] = {};
    int result = key_file_path(vault_login_name, path, is_folder, file);
    if (result == 0) {
        SecretBuffer<kVaultoKeyLength * 3 + 1> key_utf8;
        SecretBuffer<kPathCapacity * 3> password_utf8;
        utf16_to_utf8(key, kVaultoKeyLength, key_utf8.text, sizeof key_utf8.text);
        utf16_to_utf8(password, wstring_length(password), password_utf8.text,
                      sizeof password_utf8.text);
        // A password is what a login keeps of it, so the new key file opens at login.
        password_utf8.text[Config::login_length(password_utf8.text)] = 0;
        result = write_key_file(key_utf8.text, vault_login_name, file, password_utf8.text);
    }
    if (result == 0) return 0;
    if (last_error == ERR_CREATE)
        hook_message_box(text_format(kTextCantCreateKeyFile, file[0] != 0 ? file : path, nullptr),
                         MessageButtons::Ok);
    else
        hook_message_box(text_get(ERR_OPERATION_FAILED), MessageButtons::Ok);
    return fail(ERR_BAD_DATA);
}

}  // namespace DataMan
