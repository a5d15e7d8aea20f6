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

EditStore store_edit(QWidget* window, PackWorkFolder& folder, const std::u16string& member) {
    const WorkRecord& record = folder.record();
    std::vector<std::u16string> files;
    std::vector<std::u16string> left_out;
    std::vector<std::u16string> order;
    const std::u16string title = PackJobs::current_title(record.pack);
    if (record.whole) {
        files = WorkFolders::files_to_store(folder.path(), record.files, title, &left_out);
        for (const std::string& f : record.files) order.push_back(string_to_wide(f.c_str()));
    } else {
        files.push_back(member);
    }
    std::vector<std::u16string> named = record.whole ? files : std::vector<std::u16string>{member};
    switch (WorkFolders::before_store(folder, named)) {
        case WorkFolders::EditFate::Store:
            break;
        case WorkFolders::EditFate::Kept:
            return EditStore::Kept;
        case WorkFolders::EditFate::Settled:
            return EditStore::Settled;
    }
    int result;
    {
        // A failure is told once below, naming the file and the cause.
        DataMan::HeldErrorBox held_box;
        ProgressRunGuard run(window, kProgressPacking);
        const WatchedPack pack = record.pack;
        result = record.whole ? PackJobs::replace_pack_from_files(pack, folder.path(), files, order,
                                                                  progress_callback)
                              : PackJobs::write_back_member(pack, member.c_str(), progress_callback);
    }
    if (result == 0) {
        folder.stored_now();
        WorkFolders::tell_left_out(title, left_out);
        return EditStore::Stored;
    }
    const uint32_t error = last_error;
    if (error == ERR_PACK_NOT_IN_VAULTO || !WorkFolders::pack_now(record).exists) {
        // Deleted meanwhile (by another session): it can never be stored, only saved elsewhere.
        const WorkFolders::EditFate fate = WorkFolders::before_store(folder, named);
        return fate == WorkFolders::EditFate::Settled ? EditStore::Settled : EditStore::Kept;
    }
    // A member that is no regular file (a link planted in its place) is never stored.
    if (!record.whole && error == ERR_BAD_PARAMETER) {
        WorkFolders::tell_left_out(title, {member});
        return EditStore::Failed;
    }
    show_write_back_failed(member.c_str(), error);
    return EditStore::Failed;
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
