/*
 * Finds the command template that opens a work-folder file. The desktop's association for its
 * extension is tried first; otherwise a dialog lets the user pick a program, and an empty result
 * means no choice was made.
 */
#include "ui/pack_work_folder.h"

#include "foundation/last_error.h"
#include "foundation/win_helpers.h"
#include "ui/folder_dialogs.h"
#include "ui/qt_text.h"

namespace {

constexpr size_t kCommandCapacity = 1152;

}  // namespace

std::u16string member_open_command(const char16_t* path) {
    const std::u16string extension = file_name_extension(path);
    if (!extension.empty()) {
        char16_t command[kCommandCapacity + 1] = {};
        // A failed lookup is not this function's error, so the caller's last error is put back
        // after it.
        const uint32_t saved = last_error;
        const int found = win_open_command(command, kCommandCapacity + 1, extension.c_str());
        last_error = saved;
        if (found == 0 && command[0] != 0) return command;
    }
    CGetViewCommandDlg dialog(nullptr);
    if (dialog.exec() != QDialog::Accepted) return {};
    return to_u16(dialog.GetCommandLine());
}
