#include "ui/frame_commands.h"

#include <QPointer>
#include <QWidget>

#include <vector>

#include "client/data_man.h"
#include "client/keys.h"
#include "codecs/pack_file.h"
#include "codecs/xml_protected.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/win_helpers.h"
#include "foundation/xml.h"
#include "ui/create_pack_dlg.h"
#include "ui/folder_dialogs.h"
#include "ui/language_dlg.h"
#include "ui/login_dialogs.h"
#include "ui/main_frame.h"
#include "ui/pack_details_dlg.h"
#include "ui/pack_open.h"
#include "ui/pack_properties_dlg.h"
#include "ui/pass_dialogs.h"
#include "ui/password_file_dlg.h"
#include "ui/progress.h"
#include "ui/qt_text.h"
#include "ui/search_dlg.h"
#include "ui/settings_dlg.h"
#include "ui/vault_views.h"

namespace {

constexpr uint32_t kTextCantCreateDirectory = 10508;
constexpr uint32_t kTextNotEnoughSpace = 10315;
constexpr uint32_t kTextExportPrompt = 26915;
constexpr uint64_t kMiB = 1048576;
// Room kept free beyond the pack itself, in MiB.
constexpr uint64_t kSpareMiB = 8;
constexpr size_t kSubtypeCapacity = 21;

FreeSpaceQuery& free_space_query() {
    static FreeSpaceQuery query;
    return query;
}

// Disables the main window for the life of a command and then enables and raises it again,
// whichever way the command ends.
class MainWindowOff {
public:
    explicit MainWindowOff(QWidget* window) : window_(window) {
        if (window_) window_->setEnabled(false);
    }
    ~MainWindowOff() {
        if (!window_) return;
        window_->setEnabled(true);
        window_->raise();
        window_->activateWindow();
    }
    MainWindowOff(const MainWindowOff&) = delete;
    MainWindowOff& operator=(const MainWindowOff&) = delete;

private:
    QPointer<QWidget> window_;
};

void show_cant_create(const char16_t* path) {
    hook_message_box(text_format(kTextCantCreateDirectory, path, nullptr), MessageButtons::Ok,
                     MessageIcon::Error);
}

// Whether `bytes` in whole MiB plus the spare room stays below the free space of the file
// system holding `path`. A space that cannot be read counts as none.
bool room_for(uint64_t bytes, const char16_t* path) {
    uint64_t free_mib = 0;
    const uint32_t saved = last_error;
    const FreeSpaceQuery& query = free_space_query();
    const int result = query ? query(path, &free_mib) : disk_space(path, nullptr, &free_mib);
    last_error = saved;
    if (result != 0) return false;
    return bytes / kMiB + kSpareMiB < free_mib;
}

int refuse_for_space(const char16_t* path) {
    hook_message_box(text_format(kTextNotEnoughSpace, path, nullptr), MessageButtons::Ok,
                     MessageIcon::Error);
    return fail(ERR_NOT_ENOUGH_SPACE);
}

// The stored names (UTF-8) of the selected pack's members of those indexes and the sum of
// their sizes. 0 / error code.
int selected_pack_members(const std::vector<uint32_t>& indexes, std::vector<std::string>& names,
                          uint64_t& size) {
    names.clear();
    size = 0;
    char16_t name[kPathCapacity];
    for (uint32_t index : indexes) {
        if (DataMan::open_sel_file(index) != 0) return 1;
        uint64_t member_size = 0;
        const int named = DataMan::get_sel_file_full_name(name, kPathCapacity);
        const uint32_t saved = last_error;
        if (named == 0 && DataMan::get_sel_file_size(&member_size) != 0) member_size = 0;
        last_error = saved;
        DataMan::close_sel_file();
        if (named != 0) return 1;
        names.emplace_back(wstring_to_utf8(name));
        size += member_size;
    }
    return 0;
}

QString selected_pack_subtype() {
    char16_t subtype[kSubtypeCapacity] = {};
    const uint32_t saved = last_error;
    if (DataMan::get_sel_pack_subtype(subtype, kSubtypeCapacity) != 0) subtype[0] = 0;
    last_error = saved;
    return qs(subtype);
}

void OnNewFile(CMainFrame* frame) {
    char16_t path[kPathCapacity] = {};
    if (win_open_file_dialog(path, kPathCapacity, nullptr, false) != 0) return;
    new_file_pack(frame, qs(path));
}

void OnExport(CMainFrame* frame) {
    CFolderDialog dialog(tx(kTextExportPrompt), QString(), frame);
    if (dialog.DoModal() != 1 || dialog.folder().isEmpty()) return;
    export_selected_pack(frame, dialog.folder());
}

void OnChangeLanguage(CMainFrame* frame) {
    CLanguageDlg dialog(nullptr);
    if (dialog.exec() == QDialog::Accepted) frame->UpdateTexts();
}

template <typename Dialog>
void run_parentless() {
    Dialog dialog(nullptr);
    dialog.exec();
}

}  // namespace

void export_set_free_space_query(FreeSpaceQuery query) {
    free_space_query() = std::move(query);
}

int new_file_pack(QWidget* main_window, const QString& path) {
    const std::u16string file = to_u16(path);
    if (file.empty()) return 1;
    WaitCursor wait;
    // The collection of the new-pack dialog refuses a file too big for a pack member, or one
    // whose name a pack cannot hold, with its message, passes over a folder or a missing file,
    // and brings a saved web page's companion folder along.
    PackSourceList sources;
    const PackSourceList::Added added = sources.add_file(file);
    if (!sources.refused().isEmpty()) {
        // The file itself, or the page's companion folder, which then stays out.
        wait.restore();
        sources.report_refused();
    }
    if (added != PackSourceList::Added::Yes) return 1;
    xml filelist;
    const QString title = qs(path_file_name(file.c_str()));
    if (sources.write_filelist(&filelist, title, default_compress_method()) != 0) return 1;

    char16_t target[kPathCapacity];
    if (temp_file_name(target, kPathCapacity) != 0) return 1;
    TempFileGuard pack_file(target);
    MainWindowOff off(main_window);
    ProgressRunGuard run(main_window, kProgressPacking);
    wait.restore();
    if (!CCreatePackDlg::BuildPackFile(target, &filelist)) return 1;
    WaitCursor storing;
    const char16_t* subtype = sources.entries().size() == 1 ? u"file" : nullptr;
    return DataMan::new_pack(target, nullptr, subtype) == 0 ? 0 : 1;
}

int ExportPack(const QString& folder, QWidget* parent, const std::vector<uint32_t>& members) {
    const std::u16string target = to_u16(folder);
    uint64_t stored = 0;
    if (DataMan::get_sel_pack_size(&stored) != 0) return 1;
    // The chosen members by their stored names, and the room their files take.
    std::vector<std::string> names;
    uint64_t files = 0;
    if (members.empty()) {
        if (DataMan::get_sel_pack_files_size(&files) != 0) files = 0;
    } else if (selected_pack_members(members, names, files) != 0) {
        return 1;
    }
    char16_t temp[kPathCapacity] = {};
    if (temp_get_dir(temp, kPathCapacity) != 0) return 1;
    if (!room_for(stored, temp)) return refuse_for_space(temp);

    ProgressRunGuard run(parent, kProgressUnpacking);
    DataMan::set_progress_callback(progress_callback);
    char16_t pack[kPathCapacity] = {};
    if (DataMan::get_pack(pack, kPathCapacity) != 0) return 1;
    // The downloaded pack never outlives the export.
    TempFileGuard downloaded(pack);
    if (!room_for(files, target.c_str())) {
        progress_end();
        file_delete(pack);
        return refuse_for_space(target.c_str());
    }
    char key[DataMan::kVaultoKeySize] = {};
    if (DataMan::get_vaulto_key(key, sizeof key) != 0) return 1;
    char16_t first[kPathCapacity] = {};
    int result;
    {
        PackFile reader;
        result = reader.extract(pack, target.c_str(), key, progress_callback, first,
                                members.empty() ? nullptr : &names);
    }
    secure_zero(key, sizeof key);
    const uint32_t saved = last_error;
    file_delete(pack);
    last_error = saved;
    if (first[0] != 0 && selected_pack_subtype() == QLatin1String("password_file")) {
        // The export itself succeeded; a record that does not load stays as unpacked.
        const uint32_t unpack_error = last_error;
        password_record_make_readable(first);
        last_error = unpack_error;
    }
    return result == 0 ? 0 : 1;
}

int make_export_folder(const QString& folder) {
    if (folder.isEmpty()) return 1;
    const std::u16string path = to_u16(folder);
    const uint32_t saved = last_error;
    const bool is_folder = dir_exists(path.c_str());
    if (!is_folder && (file_exists(path.c_str()) || dir_create(path.c_str()) != 0)) {
        last_error = saved;
        show_cant_create(path.c_str());
        return fail(ERR_CREATE);
    }
    return 0;
}

int export_selected_pack(QWidget* main_window, const QString& folder,
                         const std::vector<uint32_t>& members) {
    if (make_export_folder(folder) != 0) return 1;
    MainWindowOff off(main_window);
    return ExportPack(folder, main_window, members);
}

PackOpenKind pack_open_kind(const QString& subtype) {
    if (subtype == QLatin1String("file")) return PackOpenKind::File;
    if (subtype == QLatin1String("password_file")) return PackOpenKind::PasswordFile;
    return PackOpenKind::Details;
}

int open_selected_pack(QWidget* main_window) {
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
