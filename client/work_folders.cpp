#include "client/work_folders.h"

#include <cstdlib>

#include "client/data_man.h"
#include "client/pack_jobs.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"

namespace {

constexpr uint32_t kTextRecoverEdits = 27713;
constexpr uint32_t kTextRecoverPackGone = 27714;
constexpr uint32_t kTextWriteBackFailed = 27720;
constexpr uint32_t kTextCantCreateFile = 10507;
// A record is a few lines per handed-out file.
constexpr uint64_t kRecordMax = 1 << 20;

bool ends_with(const std::u16string& s, const std::u16string& tail) {
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Every entry of a folder (full paths), with whether it is a folder.
std::vector<std::pair<std::u16string, bool>> entries_of(const char16_t* folder) {
    std::vector<std::pair<std::u16string, bool>> out;
    DirEnumGuard e;
    if (dir_open(e.out(), folder) != 0) return out;
    char16_t full[kPathCapacity];
    FileInfo info;
    for (;;) {
        const int r = dir_next(e.get(), full, &info);
        if (r != 0 && last_error == ERR_NO_DATA) break;
        if (r != 0) continue;  // a name the program cannot address stays
        out.emplace_back(full, (info.attributes & FILE_ATTR_DIRECTORY) != 0);
    }
    return out;
}

int read_record(const std::u16string& path, WorkRecord& out) {
    char* data = nullptr;
    size_t size = 0;
    if (file_read_all(path.c_str(), &data, &size, kRecordMax) != 0) return 1;
    const int result = work_record_parse(data, size, out);
    free(data);
    return result;
}

// Copies the files into the folder under their file names; an existing file is replaced only
// when the user says so.
int save_to_folder(const std::vector<std::u16string>& files, const char16_t* folder) {
    for (const std::u16string& file : files) {
        char16_t target[kPathCapacity];
        if (path_join(target, folder, path_file_name(file.c_str()))[0] == 0) return 1;
        if (file_exists(target) && !hook_confirm_replace(target)) return fail(ERR_CANCELLED);
        if (file_copy(file.c_str(), target) != 0) {
            const uint32_t error = last_error;
            hook_message_box(text_format(kTextCantCreateFile, target, nullptr), MessageButtons::Ok,
                             MessageIcon::Error);
            return fail(error);
        }
    }
    return 0;
}

}  // namespace

namespace WorkFolders {

void clear_temp_keeping_work(const char16_t* temp_folder) {
    if (temp_folder == nullptr || temp_folder[0] == 0) return;
    KeepLastError keep;
    // Names the program cannot address (a replacement's new file) go through the system's own.
    char16_t current[kPathCapacity] = {};
    if (temp_get_dir(current, kPathCapacity) == 0 && std::u16string(current) == temp_folder)
        (void)temp_clear_leftovers();
    const auto entries = entries_of(temp_folder);
    auto listed = [&](const std::u16string& path, bool folder) {
        for (const auto& [p, f] : entries)
            if (p == path && f == folder) return true;
        return false;
    };
    for (const auto& [path, folder] : entries) {
        // A work folder with its record, and the record of an existing folder, stay.
        if (folder ? listed(work_record_path(path), false)
                   : ends_with(path, u".work") && listed(path.substr(0, path.size() - 5), true))
            continue;
        // Best effort: what cannot be cleared stays.
        if (folder)
            (void)dir_delete_temp(path.c_str());
        else
            (void)file_delete(path.c_str());
    }
}

std::vector<LeftFolder> left_by_ended_runs() {
    std::vector<LeftFolder> out;
    char16_t temp[kPathCapacity];
    if (temp_get_dir(temp, kPathCapacity) != 0) return out;
    KeepLastError keep;
    for (const auto& [path, folder] : entries_of(temp)) {
        if (folder || !ends_with(path, u".work")) continue;
        LeftFolder left;
        if (read_record(path, left.record) != 0) continue;
        if (left.record.run == work_run_id()) continue;
        left.folder = path.substr(0, path.size() - 5);
        if (!dir_exists(left.folder.c_str())) {
            (void)file_delete(path.c_str());
            continue;
        }
        for (const WorkRecord::Member& m : left.record.members) {
            char16_t file[kPathCapacity];
            if (path_join(file, left.folder.c_str(), string_to_wide(m.name.c_str()))[0] == 0)
                continue;
            const std::string now = work_file_digest(file);
            if (!now.empty() && now != m.handed && now != m.stored) left.changed.push_back(file);
        }
        out.push_back(std::move(left));
    }
    return out;
}

int store_left_edit(const LeftFolder& left, ProgressCallback callback) {
    if (left.changed.empty()) return fail(ERR_BAD_PARAMETER);
    // A folder handed out for one member holds one changed file. A record that says otherwise
    // was not written by this program: storing one file of several would lose the others.
    if (!left.record.whole && left.changed.size() != 1) return fail(ERR_BAD_DATA);
    return left.record.whole
               ? PackJobs::replace_pack_from_folder(left.record.pack, left.folder, callback)
               : PackJobs::write_back_member(left.record.pack, left.changed.front().c_str(),
                                             callback);
}

int recover(const StoreLeftEdit& store) {
    int result = 0;
    for (LeftFolder& left : left_by_ended_runs()) {
        PackWorkFolder held;
        held.adopt(left.folder, left.record);
        if (left.changed.empty()) {
            held.remove();
            continue;
        }
        bool exists = false;
        const std::u16string title = PackJobs::current_title(left.record.pack, &exists);
        std::u16string files;
        for (const std::u16string& f : left.changed) files += (files.empty() ? u"" : u"\n") + f;
        std::u16string text = text_format(kTextRecoverEdits, title.c_str(), files.c_str());
        if (!exists) text += std::u16string(u"\n") + text_get(kTextRecoverPackGone);
        char16_t chosen[kPathCapacity] = {};
        const RecoverAnswer answer = hook_recover_edit(text.c_str(), exists, chosen, kPathCapacity);
        int done = 1;
        switch (answer) {
            case RecoverAnswer::Later:
                break;
            case RecoverAnswer::Discard:
                held.discard();
                done = 0;
                break;
            case RecoverAnswer::Store: {
                if (!exists) break;
                // The failure is told once below, with its cause.
                DataMan::HeldErrorBox held_box;
                done = store ? store(left) : store_left_edit(left, nullptr);
                if (done == 0) {
                    held.stored_now();
                    held.remove();
                } else {
                    show_write_back_failed(left.changed.front().c_str(), last_error);
                }
                break;
            }
            case RecoverAnswer::SaveToFolder:
                done = chosen[0] != 0 ? save_to_folder(left.changed, chosen) : 1;
                if (done == 0) held.discard();
                break;
        }
        if (done != 0) {
            held.keep();
            result = 1;
        }
    }
    return result;
}

void tidy() {
    char16_t temp[kPathCapacity];
    if (temp_get_dir(temp, kPathCapacity) != 0) return;
    KeepLastError keep;
    for (const auto& [path, folder] : entries_of(temp)) {
        if (folder || !ends_with(path, u".work")) continue;
        WorkRecord record;
        if (read_record(path, record) != 0 || record.run != work_run_id()) continue;
        PackWorkFolder held;
        held.adopt(path.substr(0, path.size() - 5), record);
        held.remove();  // a changed folder stays for the next run
    }
}

}  // namespace WorkFolders

void show_write_back_failed(const char16_t* file, uint32_t error) {
    // "Not enough space" names a disc of its own: the plain "Disk full" says it here.
    if (error == ERR_NOT_ENOUGH_SPACE) error = ERR_DISK_FULL;
    // The server's refusal tells its cause best (how much room the store needs); a failure
    // that never reached it is told by its error's own text.
    std::u16string cause = DataMan::held_error_cause();
    if (cause.empty())
        cause = text_get(error != 0 ? error : static_cast<uint32_t>(ERR_OPERATION_FAILED));
    hook_message_box(text_format(kTextWriteBackFailed, file, cause.c_str()), MessageButtons::Ok,
                     MessageIcon::Warning);
}
