// The settings file, Settings.dat: the user's settings, kept in one encrypted document beside
// the store (in the first container folder, "stickVaultoContainer" next to the program) rather
// than anywhere in the user's home. The document has the root "Registry" and holds each value as
// a text element at
//     Registry/<hive>/<key path>/<value name>
// where the hive is "HKEY_CURRENT_USER" (or "HKEY_LOCAL_MACHINE"), the default key path is
// "Software\Kelmarant Kft\stickVaulto\Settings", every '\' becomes '/' and every other byte that
// is not an ASCII letter, digit or '/' becomes '_'.
//
// A value is a text (stored plain or encrypted with the built-in key) or a document (its compact
// form, always encrypted with the built-in key); an empty value is never stored. The file is
// saved in XmlSaveMode 2 with the built-in key and replaced only once the new file is complete;
// it is the owner's alone (mode 0600).
//
// Every call loads the whole file afresh, reads or changes one value and (for writes) saves the
// whole file again; nothing is cached. A missing, damaged or foreign file reads as an empty
// document, and the next write replaces it with one that holds only the written value.
//
// All functions return 0 for success and 1 for failure with last_error set. User-interface
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/xml.h"

// The hive a value lives under. Every caller of the program uses the current user's.
enum SettingsHive : uint32_t {
    SETTINGS_CURRENT_USER = 0,
    SETTINGS_LOCAL_MACHINE = 1,
};

// The longest value text read back, in UTF-16 characters.
constexpr size_t kSettingsValueMax = 65536;

// The folder of the running program (from the kernel's link to its executable), without a
// trailing '/'. ERR_NOT_EXIST when the link cannot be read, ERR_INVALID_DATA when it is not UTF-8,
// ERR_BUFFER_LENGTH when it does not fit.
int settings_program_folder(char16_t* out, size_t capacity);
// The settings file's path: the program's folder joined with "stickVaultoContainer/Settings.dat",
// unless another file was set. ERR_BUFFER_LENGTH when it does not fit, ERR_NOT_EXIST when the
// program's own path cannot be read.
int settings_file_path(char16_t* out, size_t capacity);
// Uses another file from now on (tests, or a program that keeps its store elsewhere); null or
// empty goes back to the default. ERR_BAD_PARAMETER for a path over 1024 characters.
int settings_set_file_path(const char16_t* path);
// Pins the folder that holds the settings file now (the program's container folder): from now
// on a write whose file lies in a folder of that path that is no longer the same folder (another
// device or folder number, as when the drive that held it is pulled and an empty folder stays at
// its path) fails with ERR_CONTAINER_GONE and writes nothing. Files elsewhere are not affected.
// ERR_NOT_EXIST (nothing pinned) when the folder is not there.
int settings_pin_folder();
// Takes the pinned folder as it is now, when folder is the one pinned: for a drive put back whose
// container the store has recognised by its mark again.
void settings_follow_folder(const char16_t* folder);
// Lets the store judge the pinned folder: while a check is set, a write into the pinned folder
// goes ahead only when the check answers true for it (the folder still holds the store's container
// as the store left it: not another drive, nor an older copy of the drive, that stands at the same
// path under the same device number), and fails with ERR_CONTAINER_GONE otherwise. Null removes
// the check; the folder's device and number decide again.
void settings_set_folder_check(bool (*check)(const char16_t* folder));
// Forgets the pin.
void settings_unpin_folder();
// The element path of a value: "Registry/<hive>/<key path or default>/<value name>" with the
// replacements above, into out. ERR_BAD_PARAMETER for a null value name, ERR_BUFFER_LENGTH when
// it does not fit.
int settings_value_path(const char* value_name, uint32_t hive, const char* key_path, char* out,
                        size_t size);

// Stores the compact form of the document's root, encrypted, as the value.
int settings_write_document(const char* value_name, xml* document, uint32_t hive = 0,
                            const char* key_path = nullptr);
// Stores the text as UTF-8, encrypted when asked; a null or empty text removes the value.
int settings_write_string(const char* value_name, const char16_t* text, uint32_t hive = 0,
                          const char* key_path = nullptr, bool encrypt = true);
// Reads a document value into document. A missing or empty value: 1 with last_error 1, the
// document untouched; a value that does not decrypt: 1, the document untouched. A value that
// parses: 0, but when its root is not expected_root (when given) the document is replaced by an
// empty one with that root. A value that does not parse: 1 with the parser's code, the document
// being replaced by an empty one with the expected root.
int settings_read_document(const char* value_name, xml* document, const char* expected_root,
                           uint32_t hive = 0, const char* key_path = nullptr);
// Reads a text value into buffer (capacity in characters, cut to capacity - 1 and terminated;
// cleared first). A missing or empty value gives "" and 0. An encrypted value that does not
// decrypt: 1.
int settings_read_string(const char* value_name, char16_t* buffer, size_t capacity,
                         uint32_t hive = 0, const char* key_path = nullptr, bool encrypted = true);
