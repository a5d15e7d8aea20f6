#include "ui/packs/pack_open.h"

#include <QWidget>

#include "client/data_man.h"
#include "client/pack_jobs.h"
#include "client/work_folders.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"
#include "ui/packs/progress_dlg.h"
#include "ui/packs/view_command_dlg.h"
#include "ui/packs/watched_files.h"

namespace {

void raise_window(QWidget* window) {
    if (window == nullptr) return;
    window->raise();
    window->activateWindow();
}

}  // namespace

int replace_pack_with_member(QWidget* main_window, const WatchedPack& pack,
                             const char16_t* member) {
    ProgressRunGuard run(main_window, kProgressPacking);
    return PackJobs::write_back_member(pack, member, progress_callback);
}

int recover_left_edits(QWidget* main_window) {
    return WorkFolders::recover([main_window](const WorkFolders::LeftFolder& left) {
        ProgressRunGuard run(main_window, kProgressPacking);
        return WorkFolders::store_left_edit(left, progress_callback);
    });
}

int unpack_selected_pack(QWidget* main_window, PackWorkFolder& folder, bool whole) {
    int result;
    {
        ProgressRunGuard run(main_window, kProgressUnpacking);
        result = PackJobs::unpack_selected_pack(folder, progress_callback, whole);
    }
    raise_window(main_window);
    return result;
}

int open_selected_file_pack(QWidget* main_window, const ViewerChooser& choose,
                            WatchedFiles* watched) {
    WatchedPack pack;
    if (selected_watched_pack(pack) != 0) return 1;
    PackWorkFolder folder;
    if (unpack_selected_pack(main_window, folder) != 0) return 1;

    char16_t name[kPathCapacity] = {};
    if (DataMan::open_sel_file(0) != 0) return 1;
    const int named = DataMan::get_sel_file_full_name(name, kPathCapacity);
    DataMan::close_sel_file();
    std::u16string member;
    if (named != 0 || folder.member_path(wstring_to_utf8(name), member) != 0) return 1;

    const std::u16string command =
        choose ? choose(member.c_str()) : member_open_command(member.c_str());
    if (command.empty()) return 1;
    FileStamp stored;
    const PackWorkFolder::Outcome outcome = folder.view(
        member, command,
        [main_window, &pack](const char16_t* changed) {
            // A failure is told once below, naming the file and the cause.
            DataMan::HeldErrorBox held_box;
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
        if (outcome == PackWorkFolder::Outcome::WriteBackFailed)
            show_write_back_failed(member.c_str(), last_error);
        (watched != nullptr ? *watched : watched_files())
            .watch(pack, std::move(folder), member, stored, failed);
    }
    return outcome == PackWorkFolder::Outcome::WriteBackFailed ||
                   outcome == PackWorkFolder::Outcome::ViewerFailed
               ? 1
               : 0;
}
