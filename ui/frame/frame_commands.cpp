/*
 * Registers the main window's pack, search, language, settings and account commands, each under
 * its command id, on the frame. Each handler only asks the user for a file or folder and then
 * calls a plain function that does the work. Commands that store or export a pack disable the main
 * window through the MainWindowOff guard for as long as they run. They also hold a progress run
 * for that time.
 */
#include "ui/frame/frame_commands.h"

#include <QPointer>
#include <QWidget>

#include <vector>

#include "client/data_man.h"
#include "client/pack_jobs.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/win_helpers.h"
#include "foundation/xml.h"
#include "ui/app/login_dialogs.h"
#include "ui/app/pass_dialogs.h"
#include "ui/frame/language_dlg.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/settings_dlg.h"
#include "ui/packs/create_pack_dlg.h"
#include "ui/packs/file_list_dlg.h"
#include "ui/packs/folder_dialog.h"
#include "ui/packs/pack_open.h"
#include "ui/packs/pack_properties_dlg.h"
#include "ui/packs/password_file_dlg.h"
#include "ui/packs/progress_dlg.h"
#include "ui/views/search_dlg.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/qt_text.h"

namespace {

// The text id for the export folder chooser's prompt.
constexpr uint32_t kTextExportPrompt = 26915;
// The size of the subtype buffer in characters; the last character is kept for the terminator.
constexpr size_t kSubtypeCapacity = 21;

// Disables the main window for the life of a command and then enables and raises it again,
// whichever way the command ends.
class MainWindowOff {
public:
    // A null window makes both the constructor and the destructor do nothing.
    explicit MainWindowOff(QWidget* window) : window_(window) {
        if (window_) window_->setEnabled(false);
    }
    ~MainWindowOff() {
        if (!window_) return;
        window_->setEnabled(true);
        window_->raise();
        window_->activateWindow();
    }
    // Copying is blocked, so only one guard ever enables and raises the window.
    MainWindowOff(const MainWindowOff&) = delete;
    MainWindowOff& operator=(const MainWindowOff&) = delete;

private:
    // A guarded pointer, so the destructor skips the work when the window was destroyed while the
    // command ran.
    QPointer<QWidget> window_;
};

QString selected_pack_subtype() {
    char16_t subtype[kSubtypeCapacity] = {};
    {
        // The braces end the KeepLastError scope right after the query. On a failed query the
        // buffer is cut to empty, and pack_open_kind then gives Details.
        KeepLastError keep;
        if (DataMan::get_sel_pack_subtype(subtype, kSubtypeCapacity) != 0) subtype[0] = 0;
    }
    return qs(subtype);
}

void OnNewFile(CMainFrame* frame) {
    char16_t path[kPathCapacity] = {};
    // A non-zero result (a cancel or a failure) stops the command before anything is built.
    if (win_open_file_dialog(path, kPathCapacity, nullptr, false) != 0) return;
    new_file_pack(frame, qs(path));
}

void OnExport(CMainFrame* frame) {
    CFolderDialog dialog(tx(kTextExportPrompt), QString(), frame, true);
    // The export goes ahead only when the chooser returns 1 and names a folder.
    if (dialog.DoModal() != 1 || dialog.folder().isEmpty()) return;
    export_selected_pack(frame, dialog.folder());
}

void OnChangeLanguage(CMainFrame* frame) {
    // The dialog has no parent. The frame relabels itself only when the dialog is accepted, and
    // CLanguageDlg accepts only when the language really changed.
    CLanguageDlg dialog(nullptr);
    if (dialog.exec() == QDialog::Accepted) frame->UpdateTexts();
}

template <typename Dialog>
void run_parentless() {
    // Runs the given dialog type modally with no parent and ignores its result.
    Dialog dialog(nullptr);
    dialog.exec();
}

}  // namespace

int new_file_pack(QWidget* main_window, const QString& path) {
    const std::u16string file = to_u16(path);
    // An empty path gives 1 before any cursor or dialog appears.
    if (file.empty()) return 1;
    WaitCursor wait;
    // The collection of the new-pack dialog refuses a file too big for a pack member, or one
    // whose name a pack cannot hold, with its message, passes over a folder or a missing file,
    // and brings a saved web page's companion folder along.
    PackSourceList sources;
    const PackSourceList::Added added = sources.add_file(file);
    if (!sources.refused().empty() || !sources.left_out().empty()) {
        // The file itself, or the page's companion folder, which then stays out.
        wait.restore();
        report_refused(sources);
    }
    // A refusal is reported and still ends the command with 1.
    if (added != PackSourceList::Added::Yes) return 1;
    xml filelist;
    const QString title = qs(path_file_name(file.c_str()));
    if (sources.write_filelist(&filelist, to_u16(title), PackJobs::default_compress_method()) != 0)
        return 1;

    // The guards are declared in this order, so they are destroyed in reverse: the progress run
    // ends first, and then the window is enabled and raised again on every return below.
    MainWindowOff off(main_window);
    ProgressRunGuard run(main_window, kProgressPacking);
    wait.restore();
    // Only a single entry gives the subtype "file". A file that brings a companion folder has more
    // entries and is stored as an ordinary pack, with a null subtype.
    const char16_t* subtype = sources.entries().size() == 1 ? u"file" : nullptr;
    std::u16string id;
    if (PackJobs::store_new_pack(&filelist, nullptr, subtype, progress_callback, nullptr, &id) != 0)
        return 1;
    // The store fills id with the new pack's identity, and the views are sent to that pack.
    vault_views_show_new_pack(qs(id));
    return 0;
}

int ExportPack(const QString& folder, QWidget* parent, const std::vector<uint32_t>& members) {
    const std::u16string target = to_u16(folder);
    // The progress run lasts for the whole export. The last callback ends the progress display.
    ProgressRunGuard run(parent, kProgressUnpacking);
    return PackJobs::export_selected_pack(target.c_str(), members, progress_callback,
                                          [] { progress_end(); });
}

int export_selected_pack(QWidget* main_window, const QString& folder,
                         const std::vector<uint32_t>& members) {
    // The folder is made before the window is disabled, so a failure here leaves the window as it
    // was.
    if (PackJobs::make_export_folder(to_u16(folder).c_str()) != 0) return 1;
    MainWindowOff off(main_window);
    return ExportPack(folder, main_window, members);
}

PackOpenKind pack_open_kind(const QString& subtype) {
    // The comparisons are exact and case-sensitive. Any other subtype, including an empty one,
    // opens the details dialog.
    if (subtype == QLatin1String("file")) return PackOpenKind::File;
    if (subtype == QLatin1String("password_file")) return PackOpenKind::PasswordFile;
    return PackOpenKind::Details;
}

int open_selected_pack(QWidget* main_window) {
    // Without an open selected pack the command gives 1 and nothing is shown.
    if (!DataMan::is_sel_pack_open()) return 1;
    switch (pack_open_kind(selected_pack_subtype())) {
        case PackOpenKind::File:
            return open_selected_file_pack(main_window);
        case PackOpenKind::PasswordFile:
            return open_selected_password_pack(main_window);
        case PackOpenKind::Details:
            break;
    }
    return run_pack_details(main_window);
}

void install_frame_commands(CMainFrame* frame) {
    // The handlers capture the frame's raw pointer and are stored in that same frame.
    frame->set_command_handler(20202, [frame] {
        CCreatePackDlg dialog(frame);
        dialog.exec();
    });
    frame->set_command_handler(20203, [frame] { OnNewFile(frame); });
    frame->set_command_handler(20204, [frame] { new_password_file(frame); });
    frame->set_command_handler(20205, [frame] { OnExport(frame); });
    frame->set_command_handler(20206, [frame] { open_selected_pack(frame); });
    frame->set_command_handler(20215, [frame] {
        // The pack list's command only: with the tree focused there is no pack to show.
        if (frame->command_state().list_focus) run_pack_properties(frame);
    });
    frame->set_command_handler(20214, [frame] {
        // The search dialog gets a callback that takes a folder id and a pack id and moves the
        // views to them.
        show_search_dialog(frame, [frame](const QString& dir_id, const QString& pack_id) {
            return vault_views_go_to(frame, dir_id, pack_id);
        });
    });
    frame->set_command_handler(27011, [] { run_parentless<CPassModifyDlg>(); });
    frame->set_command_handler(20212, [] { run_parentless<CLoginListDlg>(); });
    frame->set_command_handler(27016, [frame] { OnChangeLanguage(frame); });
    frame->set_command_handler(27017, [] { run_parentless<CSettingsDlg>(); });
    // Customize (27018) and Exit (57665) are the window's own.
}
