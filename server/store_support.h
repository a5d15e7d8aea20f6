// The storage code's narrow doors to three services it shares with the rest of the program:
// document files in their protected forms, the two storage values of the settings file, and the
// checksum test of crypt files. The store catalog, the activity log and the consistency check
// reach them only through these functions, so each can be switched in one place.
//
// Functions return 0 for success and 1 for failure with last_error set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/xml.h"

// Saves the element at the cursor's root to path in the given XmlSaveMode with the built-in key.
int store_save_document(xml* doc, xml::cursor_id id, const char16_t* path, uint32_t mode);
// Loads a document file of any save mode, checking that its document element is expected_root
// when that is given (ERR_BAD_DATA otherwise; the document is then empty).
int store_load_document(xml* doc, const char16_t* path, const char* expected_root);
// The text of the document a file of any save mode holds, not parsed (xml_protected_text): a
// new heap block the caller wipes and frees (free_wiped).
int store_document_text(const char16_t* path, uint8_t** out, size_t* length);

// The settings values of the storage code: "PackId" (kept encrypted) and "PrimaryContainer"
// (kept plain), in the settings file. A missing value reads as "".
int store_setting_write(const char* name, const char16_t* value, bool encrypt);
int store_setting_read(const char* name, char16_t* out, size_t capacity, bool encrypted);

// True when a store file of that name is a crypt file, whatever its copies hold: packs (".pck"),
// the authentication database (".adb"), vault catalogs (".vto"), key files (".vtk"), the store
// catalog, the user state table and the settings file. A copy of such a file that is no sound
// crypt file is damaged, also when its first bytes are lost.
bool store_file_is_crypt(const char16_t* store_name);
// 0 when the crypt file's checksum is right (Crypt::verify_file; nothing is decrypted).
int store_verify_file(const char16_t* path);
