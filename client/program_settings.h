// The user's settings as the program keeps them: named values of the settings file beside the
// store (codecs/settings.h), each a text or a document, under the current user's default key
// and encrypted with the built-in key. The windows read and write their settings only here.
//
// Functions return 0 for success and 1 for failure with last_error set, as the settings file's
// own functions do. User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/xml.h"

namespace ProgramSettings {

// The folder of the running program, without a trailing '/'.
int program_folder(char16_t* out, size_t capacity);
// Uses the settings file at path from now on (the container folder's Settings.dat); null or
// empty goes back to the default beside the program.
int use_file(const char16_t* path);
// The path of the settings file in use.
int file_path(char16_t* out, size_t capacity);

// What Exit tells when the settings in use could not be kept for the next start: what is lost
// (the language chosen in this session that never reached the drive, or else the settings as
// such, whose copy saved before stays) and where (the folder of the settings file), then why,
// as far as the failed write's code tells: the drive or folder no longer there, full or
// read-only.
std::u16string unsaved_message(bool chosen_language_lost, uint32_t cause);

// A text value into buffer (capacity characters, cut and terminated); a missing value gives "".
int read_text(const char* name, char16_t* buffer, size_t capacity);
// Stores the text; a null or empty text removes the value.
int write_text(const char* name, const char16_t* text);
// A document value (see settings_read_document for a missing value, a foreign root and a value
// that does not parse).
int read_document(const char* name, xml* document, const char* expected_root);
// Stores the compact form of the document's root.
int write_document(const char* name, xml* document);

// A program the user chose for viewing files: its command line, a template that win_run
// completes with the file, and its name.
struct ViewCommand {
    std::u16string command_line;
    std::u16string name;
};
// The longest command line and name kept, in characters.
constexpr size_t kViewCommandLineMax = 1151;
constexpr size_t kViewCommandNameMax = 259;

// The stored view commands (document value "Commands", root commands) in their order. An entry
// without a command line, or with one longer than kViewCommandLineMax, is left out; a longer
// name is cut, one that cannot be read is empty. A missing or unreadable value gives none
// (last_error set).
std::vector<ViewCommand> read_view_commands();
// Stores the commands in that order. None: the stored value stays as it is, and 0.
int write_view_commands(const std::vector<ViewCommand>& commands);

}  // namespace ProgramSettings
