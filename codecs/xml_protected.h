// Protected XML files: the xml members save, load_from_encrypted_file and import_file, which
// write a document in one of the four XmlSaveMode forms and read any of them back. They are
// declared with the xml class (foundation/xml.h) and defined here, on top of the crypt and
// compress formats they wrap the document in.
//
//   mode 0  the pretty text
//   mode 1  a compress file of the stored method whose payload is the mode 0 text
//   mode 2  a crypt file (the key string, or the built-in key when none) of the mode 0 text
//   mode 3  a crypt file of the mode 1 file
//
// Saving replaces the target only once the new file is complete; the plain text it encrypts
// passes through a temporary file of the program's private temporary folder (created 0600),
// deleted before the call returns. Loading decrypts and unwraps in memory only (anonymous
// in-memory files stand in for the engine's files), wipes every buffer that held the plain text,
// and marks a document read from an encrypted file sensitive (xml::set_sensitive), so that its
// texts are wiped when they are dropped.
//
// xml::save (id, path, mode, key): writes the cursor's root in the mode's form. ERR_BAD_PARAMETER
//   for a null path; otherwise the code of the failing save, compress or encrypt step.
// xml::load_from_encrypted_file (out, path, expected root, key): loads a file of any mode,
//   peeling off a crypt and then a compress wrapper, and checks the innermost document element's
//   local name against the expected root (when given): ERR_BAD_DATA when it differs. A failure
//   always leaves the document cleared.
// xml::import_file (id, path, file, expected root, key): loads the file as above into a
//   temporary document and appends a copy of its document element under the path.
#pragma once

#include "foundation/xml.h"

// The module name of the loader's trace lines.
inline constexpr const char* kXmlProtectedModule = "xml::load_from_encrypted_file";
// The block size of import_file's temporary document.
inline constexpr uint32_t kXmlImportBlockSize = 8192;

// The text of the document a protected file of any mode holds, peeled as
// xml::load_from_encrypted_file peels it, without parsing it: a new heap block of *length bytes
// (a NUL follows them) in *out, which the caller wipes and frees (free_wiped). The errors of the
// decrypt and decompress steps; *out null after a failure.
[[nodiscard]] int xml_protected_text(const char16_t* file_path, const char* key, uint8_t** out,
                                     size_t* length);
