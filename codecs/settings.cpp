/*
 * Keeps each setting as a text element inside one encrypted XML document on disk, and reads or
 * writes one value per call. Every call works out the value's element path (settings_value_path)
 * and the file's path (settings_file_path), loads the whole file with load_settings, and then
 * reads with fetch_value or changes the value and saves the whole file again with store_value. The
 * public writers turn their input into UTF-8 or compact XML text, and encrypt it, before
 * store_value. The readers decrypt and parse what fetch_value returns. A pin made by
 * settings_pin_folder is shared state that store_value checks before each save, so writes fail
 * once the pinned folder has been replaced.
 */
#include "codecs/settings.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/crypt.h"
#include "codecs/xml_protected.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"

namespace {

// Used both as the document's root when the file is loaded or created, and as the first segment of
// every value path.
constexpr char kRoot[] = "Registry";
constexpr char kDefaultKeyPath[] = "Software\\Kelmarant Kft\\stickVaulto\\Settings";
constexpr char16_t kSettingsRelative[] = u"stickVaultoContainer/Settings.dat";

// An empty string means the default path beside the program; settings_set_file_path fills it with
// at most kPathMax characters.
char16_t g_file_override[kPathCapacity];

// The folder pinned by settings_pin_folder ("" when none), what it was then, and the store's
// judgement of it (settings_set_folder_check).
std::u16string g_pinned;
FolderIdentity g_pinned_identity;
bool (*g_folder_check)(const char16_t* folder) = nullptr;

// The folder of the settings file, '/'-separated.
bool folder_of(const char16_t* file, char16_t* out) {
    // Under the guard, failures of the path helpers leave last_error as the caller had it; a false
    // result only means the folder is unknown.
    KeepLastError keep;
    char16_t joined[kPathCapacity];
    // Both the pin and each later check take the folder through this function, so the string
    // comparison in pinned_folder_holds compares paths in the same form.
    return path_join(joined, file)[0] != 0 && path_split(joined, out) == 0 && out[0] != 0;
}

// False when the file lies in the pinned folder's path and that is another folder now.
bool pinned_folder_holds(const char16_t* file) {
    // With nothing pinned, every write goes ahead.
    if (g_pinned.empty()) return true;
    char16_t folder[kPathCapacity];
    // A file outside the pinned folder, such as one set by settings_set_file_path elsewhere, or
    // one whose folder cannot be worked out, is not held back.
    if (!folder_of(file, folder) || g_pinned != folder) return true;
    KeepLastError keep;
    // A set check replaces the device and folder number comparison entirely.
    if (g_folder_check != nullptr) return g_folder_check(folder);
    FolderIdentity now;
    // dir_identity fails when the folder is gone, so a missing folder also refuses the write.
    return dir_identity(folder, &now) == 0 && now == g_pinned_identity;
}

// The settings document as the file holds it, or an empty one when the file cannot be read.
void load_settings(xml& doc, const char16_t* file) {
    KeepLastError keep;
    // Any load failure starts from an empty document, so the next save replaces the unreadable
    // file with one that holds only the value being written.
    if (doc.load_from_encrypted_file(nullptr, file, kRoot, nullptr) != 0)
        (void)doc.create(nullptr, kRoot);  // fails only without memory: the document stays empty
}

// Sets the value (or removes it for null) and saves the whole file.
int store_value(const char* value_name, uint32_t hive, const char* key_path, const char* value) {
    char path[xml::kMaxPathLength + 1];
    if (settings_value_path(value_name, hive, key_path, path, sizeof path) != 0) return 1;
    char16_t file[kPathCapacity];
    if (settings_file_path(file, kPathCapacity) != 0) return 1;
    // A drive pulled leaves an empty folder at its path: a new file there would be written on
    // the computer's own disk and lost to the drive.
    if (!pinned_folder_holds(file)) return fail(ERR_CONTAINER_GONE);
    xml doc;
    load_settings(doc, file);
    // A null value removes the element; any other value replaces its text.
    const int changed = value != nullptr ? doc.set_text(0, path, value) : doc.remove(0, path);
    if (changed != 0) return 1;
    // The whole document is encrypted with the built-in key (null key) and written back.
    if (doc.save(0, file, XML_SAVE_ENCRYPTED, nullptr) != 0) return 1;
    // The owner's alone, as every file of the store; a file an older run left readable to
    // others is mended at its next write.
    return file_make_private(file);
}

// A heap copy (free()) of the value's text, at most kSettingsValueMax characters; null when the
// value is missing or empty.
int fetch_value(const char* value_name, uint32_t hive, const char* key_path, char** out) {
    *out = nullptr;
    char path[xml::kMaxPathLength + 1];
    if (settings_value_path(value_name, hive, key_path, path, sizeof path) != 0) return 1;
    char16_t file[kPathCapacity];
    if (settings_file_path(file, kPathCapacity) != 0) return 1;
    xml doc;
    load_settings(doc, file);
    const char* text = nullptr;
    bool found = false;
    {
        KeepLastError keep;  // a missing value is no failure
        found = doc.get_text_ptr(0, path, &text) == 0;
    }
    if (!found || text == nullptr || text[0] == 0) return 0;
    // The cut counts UTF-16 characters: a four-byte UTF-8 sequence is two of them.
    size_t length = 0;
    size_t units = 0;
    while (text[length] != 0) {
        const uint8_t lead = static_cast<uint8_t>(text[length]);
        // Classifies by lead byte. For example, "é" (C3 A9) takes 2 bytes and counts 1 unit, while
        // a four-byte emoji takes 4 bytes and counts 2 units, as a UTF-16 surrogate pair.
        const size_t step = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t need = step == 4 ? 2 : 1;
        // Stops before a character that would pass the limit, so a cut never splits one. With
        // 65535 units taken, a four-byte character that needs 2 more ends the copy there.
        if (units + need > kSettingsValueMax) break;
        size_t taken = 1;
        while (taken < step && text[length + taken] != 0) ++taken;
        length += taken;
        units += need;
    }
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) return fail(ERR_MEMORY);
    memcpy(copy, text, length);
    copy[length] = 0;
    *out = copy;
    return 0;
}

}  // namespace

int settings_program_folder(char16_t* out, size_t capacity) {
    return program_folder(out, capacity);
}

int settings_pin_folder() {
    // Cleared first, so a failure below leaves nothing pinned.
    g_pinned.clear();
    char16_t file[kPathCapacity], folder[kPathCapacity];
    FolderIdentity identity;
    if (settings_file_path(file, kPathCapacity) != 0) return 1;
    if (!folder_of(file, folder) || dir_identity(folder, &identity) != 0)
        return fail(ERR_NOT_EXIST);
    g_pinned = folder;
    g_pinned_identity = identity;
    return 0;
}

void settings_follow_folder(const char16_t* folder) {
    char16_t joined[kPathCapacity];
    KeepLastError keep;
    FolderIdentity identity;
    // Does nothing when no pin is set, when the folder is null, or when the folder cannot be
    // joined into a path.
    if (g_pinned.empty() || folder == nullptr || path_join(joined, folder)[0] == 0) return;
    size_t n = wstring_length(joined);
    while (n > 1 && joined[n - 1] == u'/') joined[--n] = 0;
    // The identity is taken over only for the pinned folder, and only when it can be read;
    // otherwise the old identity stays and writes keep failing.
    if (g_pinned == joined && dir_identity(joined, &identity) == 0) g_pinned_identity = identity;
}

void settings_set_folder_check(bool (*check)(const char16_t* folder)) {
    g_folder_check = check;
}

void settings_unpin_folder() {
    g_pinned.clear();
}

int settings_set_file_path(const char16_t* path) {
    // Null or empty clears the override, and settings_file_path goes back to the program's folder.
    if (path == nullptr || path[0] == 0) {
        g_file_override[0] = 0;
        return 0;
    }
    if (wstring_length(path) > kPathMax) return fail(ERR_BAD_PARAMETER);
    wstring_copy(g_file_override, kPathCapacity, path);
    return 0;
}

int settings_file_path(char16_t* out, size_t capacity) {
    // out is cleared at once, so any later failure leaves it as "".
    if (out == nullptr || capacity == 0) return fail(ERR_BUFFER_LENGTH);
    out[0] = 0;
    if (g_file_override[0] != 0) {
        // Needs one more character than the length, for the terminator.
        if (wstring_length(g_file_override) >= capacity) return fail(ERR_BUFFER_LENGTH);
        wstring_copy(out, capacity, g_file_override);
        return 0;
    }
    char16_t folder[kPathCapacity];
    if (settings_program_folder(folder, kPathCapacity) != 0) return 1;
    char16_t joined[kPathCapacity];
    path_join(joined, folder, kSettingsRelative);
    // path_join leaves an empty result when the joined path cannot be formed.
    if (joined[0] == 0) return 1;
    if (wstring_length(joined) >= capacity) return fail(ERR_BUFFER_LENGTH);
    wstring_copy(out, capacity, joined);
    return 0;
}

int settings_value_path(const char* value_name, uint32_t hive, const char* key_path, char* out,
                        size_t size) {
    if (out == nullptr || size == 0) return fail(ERR_BUFFER_LENGTH);
    out[0] = 0;
    if (value_name == nullptr) return fail(ERR_BAD_PARAMETER);
    const char* parts[] = {
        kRoot, hive == SETTINGS_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER",
        key_path != nullptr ? key_path : kDefaultKeyPath, value_name};
    size_t n = 0;
    for (size_t p = 0; p < 4; ++p) {
        if (p != 0) {
            // Each write keeps one slot free for the terminating NUL.
            if (n + 1 >= size) return fail(ERR_BUFFER_LENGTH);
            out[n++] = '/';
        }
        for (const char* s = parts[p]; *s != 0; ++s) {
            if (n + 1 >= size) {
                out[0] = 0;
                return fail(ERR_BUFFER_LENGTH);
            }
            const char c = *s;
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '/';
            // A backslash becomes '/', and other bytes outside letters, digits and '/' become '_'.
            // Value "Theme", hive 0 and key path "App\Prefs v2" give
            // "Registry/HKEY_CURRENT_USER/App/Prefs_v2/Theme".
            out[n++] = c == '\\' ? '/' : keep ? c : '_';
        }
    }
    out[n] = 0;
    return 0;
}

int settings_write_document(const char* value_name, xml* document, uint32_t hive,
                            const char* key_path) {
    if (document == nullptr) return fail(ERR_BAD_PARAMETER);
    char* text = nullptr;
    // Serialises from cursor 0, the whole document, in compact form.
    if (document->to_string(0, nullptr, &text, XML_COMPACT) != 0) return 1;
    char* encrypted = nullptr;
    const int result = Crypt::encrypt_string(text, &encrypted, nullptr);
    // The plain text is wiped before it is freed; only the encrypted form is kept.
    free_wiped(text);
    if (result != 0) return 1;
    const int stored = store_value(value_name, hive, key_path, encrypted);
    free(encrypted);
    return stored;
}

int settings_write_string(const char* value_name, const char16_t* text, uint32_t hive,
                          const char* key_path, bool encrypt) {
    // A null or empty text removes the value, so an empty value is never stored.
    if (text == nullptr || text[0] == 0) return store_value(value_name, hive, key_path, nullptr);
    const size_t units = wstring_length(text);
    // The first call only measures; the second converts into a buffer with room for the NUL.
    const size_t bytes = utf16_to_utf8(text, units, nullptr, 0);
    char* utf8 = static_cast<char*>(malloc(bytes + 1));
    if (utf8 == nullptr) return fail(ERR_MEMORY);
    utf16_to_utf8(text, units, utf8, bytes + 1);
    if (!encrypt) {
        const int stored = store_value(value_name, hive, key_path, utf8);
        free(utf8);
        return stored;
    }
    char* encrypted = nullptr;
    const int result = Crypt::encrypt_string(utf8, &encrypted, nullptr);
    free_wiped(utf8);
    if (result != 0) return 1;
    const int stored = store_value(value_name, hive, key_path, encrypted);
    free(encrypted);
    return stored;
}

int settings_read_document(const char* value_name, xml* document, const char* expected_root,
                           uint32_t hive, const char* key_path) {
    if (document == nullptr) return fail(ERR_BAD_PARAMETER);
    char* stored = nullptr;
    if (fetch_value(value_name, hive, key_path, &stored) != 0) return 1;
    // A missing or empty value fails and leaves the document untouched.
    if (stored == nullptr) return fail(ERR_ERROR);
    char* plain = nullptr;
    const int decrypted = Crypt::decrypt_string(stored, &plain, nullptr);
    free(stored);
    if (decrypted != 0) return 1;

    const int parsed = document->parse(nullptr, plain);
    free_wiped(plain);
    // Captured at once, because root_name and create below may change last_error.
    const uint32_t parse_error = last_error;
    if (parsed == 0) {
        char root[xml::kMaxNameLength + 1] = {};
        if (document->root_name(0, root, sizeof root) != 0) root[0] = 0;
        // Without an expected root, any document that parses is accepted as it is.
        if (expected_root == nullptr || strcmp(root, expected_root) == 0) return 0;
    }
    // Reached both for a wrong root and for a parse failure; either way the caller gets an empty
    // document of the expected root.
    if (expected_root != nullptr)
        (void)document->create(nullptr, expected_root);  // fails only without memory: empty
    else
        document->clear();
    // A document with the wrong root still returns 0, emptied.
    if (parsed == 0) return 0;
    return fail(parse_error);
}

int settings_read_string(const char* value_name, char16_t* buffer, size_t capacity, uint32_t hive,
                         const char* key_path, bool encrypted) {
    if (buffer == nullptr || capacity == 0) return fail(ERR_BUFFER_LENGTH);
    buffer[0] = 0;
    char* stored = nullptr;
    if (fetch_value(value_name, hive, key_path, &stored) != 0) return 1;
    // A missing or empty value reads as "" and succeeds.
    if (stored == nullptr) return 0;
    const char* text = stored;
    char* plain = nullptr;
    if (encrypted) {
        const int decrypted = Crypt::decrypt_string(stored, &plain, nullptr);
        // Set to null after freeing, so the free(stored) below is a no-op on this branch.
        free(stored);
        stored = nullptr;
        if (decrypted != 0) return 1;
        text = plain;
    }
    utf8_to_utf16(text, strlen(text), buffer, capacity);
    free(stored);
    free_wiped(plain);
    return 0;
}
