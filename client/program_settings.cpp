/*
 * Mostly thin forwards to the settings-file functions, keeping their 0/1 results and last_error.
 * unsaved_message composes the Exit warning from text-table entries and the settings file's
 * folder. The view commands are stored as the document value "Commands": read_view_commands walks
 * its command elements by index, and write_view_commands rebuilds the whole document through one
 * cursor before storing it.
 */
#include "client/program_settings.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "codecs/settings.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"

namespace ProgramSettings {

int program_folder(char16_t* out, size_t capacity) {
    return settings_program_folder(out, capacity);
}

int use_file(const char16_t* path) {
    return settings_set_file_path(path);
}

int file_path(char16_t* out, size_t capacity) {
    return settings_file_path(out, capacity);
}

std::u16string unsaved_message(bool chosen_language_lost, uint32_t cause) {
    char16_t file[kPathCapacity] = {}, folder[kPathCapacity] = {};
    {
        // The path lookups here must not replace the error code the caller is about to report.
        KeepLastError keep;
        // Without its path the folder is named as the empty text; the cause still tells.
        if (file_path(file, kPathCapacity) != 0 || path_split(file, folder) != 0) folder[0] = 0;
    }
    // Entry 28005 names the lost language choice and 28007 the lost settings; both take the folder
    // as their one argument.
    std::u16string message = text_format(chosen_language_lost ? 28005 : 28007, folder, nullptr);
    uint32_t why = 0;
    // A folder that exists no more is checked before disk full or read-only, so a vanished drive
    // is reported as gone whatever code the write gave. An unknown folder (empty text) skips the
    // existence test.
    if (cause == ERR_CONTAINER_GONE || (folder[0] != 0 && !dir_exists(folder)))
        why = 28008;
    else if (cause == ERR_DISK_FULL)
        why = 28009;
    else if (cause == ERR_READ_ONLY_DRIVE)
        why = 28010;
    // With none of the three known causes, the message names only what is lost and where.
    if (why != 0) message += u"\n\n" + std::u16string(text_get(why));
    return message;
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

std::vector<ViewCommand> read_view_commands() {
    std::vector<ViewCommand> commands;
    xml stored;
    uint32_t count = 0;
    // A value that cannot be read, or whose command elements cannot be counted, gives an empty
    // list.
    if (read_document("Commands", &stored, "commands") != 0 ||
        stored.count(0, "commands/command", &count) != 0)
        return commands;
    for (uint32_t i = 0; i < count; ++i) {
        char path[64];
        // Elements are addressed by index from 0 up to count, one path per field.
        snprintf(path, sizeof path, "commands/command[%u]/command_line", i);
        // A line is run as it is read: one longer than the program ever stores is not cut into
        // another command but left out.
        const char* line = nullptr;
        if (stored.get_text_ptr(0, path, &line) != 0 || line == nullptr || line[0] == 0) continue;
        const size_t length = strlen(line);
        // Called with no output, the conversion gives the UTF-16 length, which is tested against
        // the limit before anything is allocated.
        const size_t units = utf8_to_utf16(line, length, nullptr, 0);
        if (units > kViewCommandLineMax) continue;
        ViewCommand command;
        // One unit is added for the terminator the conversion writes; the string is then trimmed
        // to the count the second conversion returns.
        command.command_line.resize(units + 1);
        command.command_line.resize(
            utf8_to_utf16(line, length, command.command_line.data(), units + 1));
        // The name is only shown: a long one is cut.
        char16_t name[kViewCommandNameMax + 1] = {};
        snprintf(path, sizeof path, "commands/command[%u]/name", i);
        // A name that cannot be read leaves the command in with an empty name.
        if (stored.get_wtext(0, path, name, kViewCommandNameMax + 1) != 0) name[0] = 0;
        command.name = name;
        commands.push_back(std::move(command));
    }
    return commands;
}

int write_view_commands(const std::vector<ViewCommand>& commands) {
    // Nothing is written, so an earlier stored list is not replaced by an empty document.
    if (commands.empty()) return 0;
    xml document;
    xml::cursor_id c = xml::kNoCursor;
    if (document.create(&c, "commands") != 0) return 1;
    for (const ViewCommand& command : commands) {
        // The cursor remembers the element append made; the plain paths reach it.
        if (document.append(c, "commands/command") != 0 ||
            document.set_wtext(c, "commands/command/command_line", command.command_line.c_str()) !=
                0 ||
            document.set_text(c, "commands/command/default", "1") != 0 ||
            document.set_wtext(c, "commands/command/name", command.name.c_str()) != 0 ||
            document.set_int(c, "commands/command/icon_index", 0) != 0) {
            // The cursor is closed on the failure path too, before returning 1.
            document.close_cursor(c);
            return 1;
        }
    }
    document.close_cursor(c);
    return write_document("Commands", &document);
}

}  // namespace ProgramSettings
