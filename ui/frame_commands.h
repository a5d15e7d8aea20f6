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
#include <functional>
#include <vector>

class CMainFrame;
class QWidget;

void install_frame_commands(CMainFrame* frame);

// New file: the one file becomes one pack in the current folder, titled with its name and
// compressed by the default method of the settings. A saved web page takes its companion folder
// along (an ordinary pack then, else subtype "file"). 0 when the pack was handed to the server
// (the data manager shows its own refusals); 1 when the path names no file, a file was too big
// for a pack (the message was shown) or the build failed.
int new_file_pack(QWidget* main_window, const QString& path);

// Downloads the selected pack and unpacks it into the existing folder, inside an unpacking
// progress run: every member under its stored name, or only the members of the given indexes
// (in the pack's order of files), each straight into the folder under its file name. Both the
// program's temporary file system and the folder's need the room the export takes (the pack's
// stored size, and the size of the files written) plus 8 MiB, in whole MiB; otherwise
// "Not enough space" names the folder concerned and last_error is ERR_NOT_ENOUGH_SPACE. An
// existing file is replaced only when the user says so (the run's replace question). The
// downloaded pack file is deleted whatever happens. A password record (subtype
// "password_file") is written out as readable XML. 0 on success, 1 on failure (the step that
// failed has said why).
int ExportPack(const QString& folder, QWidget* parent = nullptr,
               const std::vector<uint32_t>& members = {});

// The folder an export goes to: an existing one is used as it is, a missing one is created with
// its parents; a file of that name, or a folder that cannot be made, is refused with "Can't
// create directory". 0 when the folder is there.
int make_export_folder(const QString& folder);
// Export of the whole pack, or of the members of those indexes, into the folder the user chose
// (make_export_folder). The window is disabled for the export. 0 on success.
int export_selected_pack(QWidget* main_window, const QString& folder,
                         const std::vector<uint32_t>& members = {});

// The free space (whole MiB) of the file system holding a path; 0 on success. Replaceable for
// tests; an empty query restores disk_space.
using FreeSpaceQuery = std::function<int(const char16_t* path, uint64_t* free_mib)>;
void export_set_free_space_query(FreeSpaceQuery query);

// What Pack open does with a pack of that subtype.
enum class PackOpenKind {
    File,          // one file, opened with its program
    PasswordFile,  // a password record in its dialog
    Details,       // anything else: the pack details dialog
};
PackOpenKind pack_open_kind(const QString& subtype);
// Pack open of the selected pack by its subtype. 0 when the pack was shown.
int open_selected_pack(QWidget* main_window);
