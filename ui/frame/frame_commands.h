// The main window's commands that act on the data manager's selected pack and current folder
// without needing the views themselves: New pack, New file, New password file, Export, Pack open,
// Properties, Find, Change password, Login info, Change language, Settings, Exit.
//
// The work of each command is a plain function that tests call directly; the handlers only ask
// the user (file and folder choosers) and hand over. Every command that moves a pack disables
// the main window while it runs and enables and raises it again on every way out.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class CMainFrame;
class QWidget;

void install_frame_commands(CMainFrame* frame);

// New file: the one file becomes one pack in the current folder (PackJobs::store_new_pack),
// titled with its name and compressed by the default method of the settings. A saved web page takes
// its companion folder along (an ordinary pack then, else subtype "file"). 0 when the pack was
// handed to the server (the data manager shows its own refusals); 1 when the path names no file, a
// file was too big for a pack (the message was shown) or the build failed.
int new_file_pack(QWidget* main_window, const QString& path);

// Export of the selected pack into the existing folder (PackJobs::export_selected_pack: the room
// checks, the replace question, the password record made readable) inside an unpacking progress
// run owned by parent. 0 on success, 1 on failure (the step that failed has said why).
int ExportPack(const QString& folder, QWidget* parent = nullptr,
               const std::vector<uint32_t>& members = {});

// Export of the whole pack, or of the members of those indexes, into the folder the user chose
// (PackJobs::make_export_folder). The window is disabled for the export. 0 on success.
int export_selected_pack(QWidget* main_window, const QString& folder,
                         const std::vector<uint32_t>& members = {});

// What Pack open does with a pack of that subtype.
enum class PackOpenKind {
    File,          // one file, opened with its program
    PasswordFile,  // a password record in its dialog
    Details,       // anything else: the pack details dialog
};
PackOpenKind pack_open_kind(const QString& subtype);
// Pack open of the selected pack by its subtype. 0 when the pack was shown.
int open_selected_pack(QWidget* main_window);
