/*
 * Opens a single-file pack for viewing: the selected pack's id, compression and title are
 * recorded, the pack is downloaded and unpacked into a work folder named after its id, and its
 * member 0 is run with a viewer command. Changes the viewer makes are written back by building a
 * new one-file pack with the recorded compression and replacing the stored pack by id. When the
 * viewer has not finished or the write-back failed, the work folder is handed to the watched files
 * instead of being dropped with the local object.
 */
#include "ui/pack_open.h"

#include <QWidget>

#include "client/data_man.h"
#include "client/keys.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"
#include "ui/create_pack_dlg.h"
#include "ui/pack_work_folder.h"
#include "ui/progress.h"
#include "ui/watched_files.h"

namespace {

constexpr uint32_t kTextCantCreateDirectory = 10508;

void raise_window(QWidget* window) {
    if (window == nullptr) return;
    window->raise();
    window->activateWindow();
}

}  // namespace

int selected_watched_pack(WatchedPack& out) {
    char16_t id[DataMan::kPathMax] = {};
    // An empty id counts as no selected pack.
    if (DataMan::get_sel_pack_id(id, DataMan::kPathMax) != 0 || id[0] == 0) return 1;
    out.pack_id = id;
    const uint32_t saved = last_error;
    // Compression falls back to 1 and the title may stay empty; these reads are best effort, so
    // last_error is restored afterwards.
    if (DataMan::get_sel_pack_compress(&out.compress) != 0) out.compress = 1;
    char16_t title[DataMan::kTitleMax + 1] = {};
    DataMan::get_sel_pack_title(title, DataMan::kTitleMax + 1);
    out.title = title;
    last_error = saved;
    return 0;
}

int replace_pack_with_member(QWidget* main_window, const WatchedPack& pack,
                             const char16_t* member) {
    WaitCursor wait;
    char16_t target[kPathCapacity];
    if (temp_file_name(target, kPathCapacity) != 0) return 1;
    TempFileGuard guard(target);
    char16_t title[DataMan::kTitleMax + 1] = {};
    const uint32_t saved = last_error;
    const std::string id = wstring_to_utf8(pack.pack_id.c_str());
    // The pack's current title is preferred; the one recorded at opening is used when the lookup
    // fails or gives an empty title.
    if (DataMan::get_pack_title_by_id(id.c_str(), title, DataMan::kTitleMax + 1) != 0 ||
        title[0] == 0)
        wstring_copy(title, DataMan::kTitleMax + 1, pack.title.c_str());
    last_error = saved;
    xml filelist;
    xml::cursor_id c = xml::kNoCursor;
    // The file list holds the title, the compression and exactly one file entry naming the changed
    // member; any failing step abandons the write-back.
    if (filelist.create(&c, "filelist") != 0 || filelist.set_wtext(c, "filelist/title", title) ||
        filelist.set_uint(c, "filelist/compress", pack.compress) ||
        filelist.append(c, "filelist/file") ||
        filelist.set_wtext(c, "filelist/file/fullfilename", member))
        return 1;
    filelist.close_cursor(c);
    DataMan::set_progress_callback(progress_callback);
    ProgressRunGuard run(main_window, kProgressPacking);
    if (!CCreatePackDlg::BuildPackFile(target, &filelist)) return 1;
    // Uses the id recorded when the pack was opened, not the current selection.
    return DataMan::replace_pack_by_id(pack.pack_id.c_str(), target) == 0 ? 0 : 1;
}

int unpack_selected_pack(QWidget* main_window, PackWorkFolder& folder) {
    char16_t id[DataMan::kPathMax] = {};
    if (DataMan::get_sel_pack_id(id, DataMan::kPathMax) != 0) return 1;
    if (folder.create(id) != 0) {
        char16_t temp[kPathCapacity] = {};
        // Only for the message, which names the temporary folder joined with the pack id.
        temp_get_dir(temp, kPathCapacity);
        hook_message_box(
            text_format(kTextCantCreateDirectory, path_join(nullptr, temp, id), nullptr),
            MessageButtons::Ok, MessageIcon::Error);
        return 1;
    }
    DataMan::set_progress_callback(progress_callback);
    int result = 1;
    {
        // Scoped so the progress run ends before the window is raised.
        ProgressRunGuard run(main_window, kProgressUnpacking);
        char16_t pack[kPathCapacity];
        if (DataMan::get_pack(pack, kPathCapacity) == 0) {
            char key[DataMan::kVaultoKeySize] = {};
            if (DataMan::get_vaulto_key(key, sizeof key) != 0) {
                // Without a key nothing is unpacked, and the downloaded pack is deleted here.
                file_delete(pack);
            } else {
                result = folder.unpack(pack, key, progress_callback);
                secure_zero(key, sizeof key);
            }
        }
    }
    raise_window(main_window);
    return result == 0 ? 0 : 1;
}

int open_selected_file_pack(QWidget* main_window, const ViewerChooser& choose,
                            WatchedFiles* watched) {
    WatchedPack pack;
    if (selected_watched_pack(pack) != 0) return 1;
    PackWorkFolder folder;
    if (unpack_selected_pack(main_window, folder) != 0) return 1;

    char16_t name[kPathCapacity] = {};
    // Index 0: the pack's one member file.
    if (DataMan::open_sel_file(0) != 0) return 1;
    const int named = DataMan::get_sel_file_full_name(name, kPathCapacity);
    DataMan::close_sel_file();
    std::u16string member;
    // Maps the member's stored name to its path inside the work folder.
    if (named != 0 || folder.member_path(wstring_to_utf8(name), member) != 0) return 1;

    // A given chooser replaces member_open_command in picking the program.
    const std::u16string command =
        choose ? choose(member.c_str()) : member_open_command(member.c_str());
    if (command.empty()) return 1;
    FileStamp stored;
    // The callback writes each changed file back; stored receives the file's stamp, used when it
    // is watched afterwards.
    const PackWorkFolder::Outcome outcome = folder.view(
        member, command,
        [main_window, &pack](const char16_t* changed) {
            return replace_pack_with_member(main_window, pack, changed);
        },
        kQuickViewerExitMs, &stored);
    raise_window(main_window);
    if (outcome == PackWorkFolder::Outcome::NotFinished ||
        outcome == PackWorkFolder::Outcome::WriteBackFailed) {
        // The user goes on with the file (a program that handed it to a running copy of itself),
        // or its change could not be stored: either way it must not go with the temporary folder.
        const FileStamp failed = outcome == PackWorkFolder::Outcome::WriteBackFailed
                                     ? FileStamp::of(member.c_str())
                                     : FileStamp{};
        (watched != nullptr ? *watched : watched_files())
            .watch(pack, std::move(folder), member, stored, failed);
    }
    // Only a failed write-back or viewer gives 1; an unfinished viewer gives 0 while the file
    // stays watched.
    return outcome == PackWorkFolder::Outcome::WriteBackFailed ||
                   outcome == PackWorkFolder::Outcome::ViewerFailed
               ? 1
               : 0;
}
