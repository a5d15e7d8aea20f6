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

#include <vector>

namespace {

void raise_window(QWidget* window) {
    if (window == nullptr) return;
    window->raise();
    window->activateWindow();
}

}  // namespace

WorkFolders::JobRunner progress_job_runner(QWidget* window) {
    return [window](const std::function<int(ProgressCallback)>& job) {
        ProgressRunGuard run(window, kProgressPacking);
        return job(progress_callback);
    };
}

EditStore store_edit(QWidget* window, PackWorkFolder& folder, const std::u16string& member) {
    return WorkFolders::store_edit(folder, member, progress_job_runner(window));
}

WorkFolders::EditFate end_work_folder(QWidget* window, PackWorkFolder& folder) {
    return WorkFolders::end_work_folder(folder, progress_job_runner(window));
}

int recover_left_edits(QWidget* main_window) {
    return WorkFolders::recover(progress_job_runner(main_window));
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
    WatchedFiles& registry = watched != nullptr ? *watched : watched_files();
    WatchedPack pack;
    if (selected_watched_pack(pack) != 0) return 1;
    PackWorkFolder folder;
    std::u16string member;
    FileStamp stored;
    // One work folder per pack: a file still watched is shown again where it is, with what the
    // pack holds of it, so two folders never compete for one pack.
    const bool reused = registry.take(pack.pack_id, folder, member, stored);
    if (!reused) {
        if (unpack_selected_pack(main_window, folder) != 0) return 1;
        char16_t name[kPathCapacity] = {};
        if (DataMan::open_sel_file(0) != 0) return 1;
        const int named = DataMan::get_sel_file_full_name(name, kPathCapacity);
        DataMan::close_sel_file();
        if (named != 0 || folder.member_path(wstring_to_utf8(name), member) != 0) return 1;
        stored = FileStamp{};
    }

    const std::u16string command =
        choose ? choose(member.c_str()) : member_open_command(member.c_str());
    if (command.empty()) {
        // The file stays as it was: watched again when it was, else its folder goes.
        if (reused) registry.watch(pack, std::move(folder), member, stored);
        return 1;
    }
    EditStore stored_how = EditStore::Stored;
    const FileStamp in_pack = stored;
    const PackWorkFolder::Outcome outcome = folder.view(
        member, command,
        [main_window, &folder, &stored_how](const char16_t* changed) {
            stored_how = store_edit(main_window, folder, changed);
            return stored_how == EditStore::Stored || stored_how == EditStore::Settled ? 0 : 1;
        },
        kQuickViewerExitMs, &stored, reused ? &in_pack : nullptr);
    raise_window(main_window);
    // Still held after the viewer is done: the user saved files of their own beside the file.
    if (outcome == PackWorkFolder::Outcome::Unchanged ||
        outcome == PackWorkFolder::Outcome::WrittenBack)
        end_work_folder(main_window, folder);
    if (outcome == PackWorkFolder::Outcome::NotFinished ||
        outcome == PackWorkFolder::Outcome::WriteBackFailed) {
        // The user goes on with the file (a program that handed it to a running copy of itself),
        // or its change was not stored: either way it must not go with the temporary folder.
        // A change not stored is not tried again before it changes once more.
        const FileStamp failed = outcome == PackWorkFolder::Outcome::WriteBackFailed
                                     ? FileStamp::of(member.c_str())
                                     : FileStamp{};
        registry.watch(pack, std::move(folder), member, stored, failed);
    }
    const bool failed = (outcome == PackWorkFolder::Outcome::WriteBackFailed &&
                         stored_how == EditStore::Failed) ||
                        outcome == PackWorkFolder::Outcome::ViewerFailed;
    return failed ? 1 : 0;
}
