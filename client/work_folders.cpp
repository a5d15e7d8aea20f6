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
constexpr uint32_t kTextPackChanged = 27975;
constexpr uint32_t kTextPackGoneLive = 27976;
constexpr uint32_t kTextDiscardForGood = 27977;
constexpr uint32_t kTextStoreNewFiles = 27978;
constexpr uint32_t kTextLeftOut = 27979;
constexpr uint32_t kTextDamagedRecord = 27980;
constexpr uint32_t kTextOfferPackChanged = 27981;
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


std::u16string lines_of(const std::vector<std::u16string>& files) {
    std::u16string out;
    for (const std::u16string& f : files) out += (out.empty() ? u"" : u"\n") + f;
    return out;
}

std::u16string local_time_text(FILETIME t) {
    if (t == 0) return u"?";
    FILETIME local = t;
    time_to_local(&local);
    return string_to_wide(time_format(local, "date shorttime"));
}

bool wildcard(const std::u16string& name, const char16_t* pattern) {
    return wstring_match(name.c_str(), pattern);
}

// Every entry below folder that is not a folder, by full path; links and special files come with
// kind 2 (never followed), regular files with 1.
void walk_folder(const std::u16string& folder,
                 std::vector<std::pair<std::u16string, int>>& out) {
    std::vector<std::u16string> names;
    if (dir_list_names(folder.c_str(), names) != 0) return;
    for (const std::u16string& path : names) {
        const std::string native = wstring_to_utf8(path.c_str());
        if (native_is_regular_file(native.c_str())) {
            out.emplace_back(path, 1);
            continue;
        }
        // A folder of its own (not a link to one) holds entries listed in their turn.
        std::string real;
        const size_t cut = native.rfind('/');
        std::string parent_real;
        if (native_path_kind(path.c_str()) == 1 && native_real_path(native.c_str(), real) &&
            cut != std::string::npos &&
            native_real_path(native.substr(0, cut).c_str(), parent_real) &&
            real == parent_real + native.substr(cut))
            continue;
        out.emplace_back(path, 2);
    }
}

}  // namespace

namespace WorkFolders {

bool is_editor_side_file(const std::u16string& name) {
    if (name.empty()) return false;
    if (name.back() == u'~') return true;                                   // backups
    if (wildcard(name, u".~lock.*#") || wildcard(name, u"#*#")) return true;  // locks, autosaves
    if (name.size() > 2 && name[0] == u'.' && name[1] == u'#') return true;  // lock links
    return name.size() > 5 && name[0] == u'.' && wildcard(name, u".*.swp");  // swap files
}

int sort_folder(const std::u16string& folder, const std::vector<std::string>& member_names,
                FolderFiles& out) {
    out = FolderFiles{};
    if (!dir_exists(folder.c_str())) return fail(ERR_NOT_EXIST);
    std::vector<std::pair<std::u16string, int>> entries;
    walk_folder(folder, entries);
    for (const auto& [path, kind] : entries) {
        if (kind != 1) {
            out.left_out.push_back(path);
            continue;
        }
        const std::string relative = wstring_to_utf8(path.c_str() + folder.size() + 1);
        bool member = false;
        for (const std::string& m : member_names) member = member || m == relative;
        if (member)
            out.members.push_back(path);
        else if (!is_editor_side_file(path_file_name(path.c_str())))
            out.added.push_back(path);
    }
    return 0;
}

std::vector<std::u16string> files_to_store(const std::u16string& folder,
                                           const std::vector<std::string>& member_names,
                                           const std::u16string& title,
                                           std::vector<std::u16string>* left_out) {
    FolderFiles sorted;
    {
        KeepLastError keep;
        (void)sort_folder(folder, member_names, sorted);
    }
    if (left_out != nullptr) *left_out = sorted.left_out;
    std::vector<std::u16string> files = sorted.members;
    if (!sorted.added.empty() &&
        hook_message_box(text_format(kTextStoreNewFiles, title.c_str(), lines_of(sorted.added).c_str()),
                         MessageButtons::YesNoDefaultNo, MessageIcon::Question) == MessageAnswer::Yes)
        files.insert(files.end(), sorted.added.begin(), sorted.added.end());
    return files;
}

void tell_left_out(const std::u16string& title, const std::vector<std::u16string>& left_out) {
    if (left_out.empty()) return;
    hook_message_box(text_format(kTextLeftOut, title.c_str(), lines_of(left_out).c_str()),
                     MessageButtons::Ok, MessageIcon::Warning);
}

PackNow pack_now(const WorkRecord& record) {
    PackNow now;
    now.title = PackJobs::current_title(record.pack, &now.exists);
    if (!now.exists) return now;
    std::string sum;
    const uint32_t saved = last_error;
    const std::string id = wstring_to_utf8(record.pack.pack_id.c_str());
    if (DataMan::get_pack_version_by_id(id.c_str(), &sum, &now.changed_on) != 0) sum.clear();
    last_error = saved;
    now.changed = sum != record.base;
    return now;
}

bool discard_after_asking(PackWorkFolder& folder, const std::vector<std::u16string>& files) {
    if (hook_message_box(text_format(kTextDiscardForGood, lines_of(files).c_str(), nullptr),
                         MessageButtons::YesNoDefaultNo,
                         MessageIcon::Warning) != MessageAnswer::Yes)
        return false;
    folder.discard();
    return true;
}

EditFate before_store(PackWorkFolder& folder, const std::vector<std::u16string>& files) {
    const PackNow now = pack_now(folder.record());
    if (now.exists && !now.changed) return EditFate::Store;
    std::u16string text;
    if (now.exists) {
        const std::u16string when = local_time_text(now.changed_on);
        const TextArg args[] = {TextArg::of(now.title.c_str()), TextArg::of(when.c_str()),
                                TextArg::of(lines_of(files).c_str())};
        text = text_format_args(kTextPackChanged, args, 3);
    } else {
        text = text_format(kTextPackGoneLive, now.title.c_str(), lines_of(files).c_str());
    }
    char16_t chosen[kPathCapacity] = {};
    switch (hook_recover_edit(text.c_str(), now.exists ? StoreOffer::NotDefault : StoreOffer::None,
                              chosen, kPathCapacity)) {
        case RecoverAnswer::Store:
            return now.exists ? EditFate::Store : EditFate::Kept;
        case RecoverAnswer::SaveToFolder:
            if (chosen[0] == 0 || save_to_folder(files, chosen) != 0) return EditFate::Kept;
            folder.discard();
            return EditFate::Settled;
        case RecoverAnswer::Discard:
            return discard_after_asking(folder, files) ? EditFate::Settled : EditFate::Kept;
        case RecoverAnswer::Later:
            break;
    }
    return EditFate::Kept;
}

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
    const std::string vault = DataMan::get_store_uid();
    for (const auto& [path, folder] : entries_of(temp)) {
        if (folder || !ends_with(path, u".work")) continue;
        LeftFolder left;
        left.folder = path.substr(0, path.size() - 5);
        if (!dir_exists(left.folder.c_str())) {
            (void)file_delete(path.c_str());
            continue;
        }
        if (read_record(path, left.record) != 0) {
            // Nothing of it is trusted: every file of its folder is the user's to keep or not.
            left.damaged = true;
            std::vector<std::pair<std::u16string, int>> entries;
            walk_folder(left.folder, entries);
            for (const auto& [file, kind] : entries)
                if (kind == 1) left.changed.push_back(file);
            out.push_back(std::move(left));
            continue;
        }
        if (left.record.run == work_run_id()) continue;
        // Another vault's edit (every vault of a desktop user shares the temporary folder) is
        // that vault's to offer; one whose vault cannot be told is never stored anywhere.
        if (!left.record.vault.empty() && !vault.empty() && left.record.vault != vault) continue;
        for (const WorkRecord::Member& m : left.record.members) {
            char16_t file[kPathCapacity];
            if (path_join(file, left.folder.c_str(), string_to_wide(m.name.c_str()))[0] == 0)
                continue;
            const std::string now = work_file_digest(file);
            if (!now.empty() && now != m.handed && now != m.stored) left.changed.push_back(file);
            // Something planted in a member's place is never followed nor stored.
            if (now.empty() && native_path_kind(file) != 0) left.left_out.push_back(file);
        }
        out.push_back(std::move(left));
    }
    return out;
}

int store_left_edit(const LeftFolder& left, ProgressCallback callback) {
    if (left.changed.empty() || left.damaged) return fail(ERR_BAD_PARAMETER);
    // A folder handed out for one member holds one changed file. A record that says otherwise
    // was not written by this program: storing one file of several would lose the others.
    if (!left.record.whole && left.changed.size() != 1) return fail(ERR_BAD_DATA);
    if (!left.record.whole)
        return PackJobs::write_back_member(left.record.pack, left.changed.front().c_str(),
                                           callback);
    const std::u16string title = PackJobs::current_title(left.record.pack);
    std::vector<std::u16string> left_out;
    const std::vector<std::u16string> files =
        files_to_store(left.folder, left.record.files, title, &left_out);
    std::vector<std::u16string> order;
    for (const std::string& f : left.record.files) order.push_back(string_to_wide(f.c_str()));
    const int result =
        PackJobs::replace_pack_from_files(left.record.pack, left.folder, files, order, callback);
    if (result == 0) tell_left_out(title, left_out);
    return result;
}

int recover(const StoreLeftEdit& store) {
    int result = 0;
    const std::string vault = DataMan::get_store_uid();
    for (LeftFolder& left : left_by_ended_runs()) {
        PackWorkFolder held;
        held.adopt(left.folder, left.record);
        const std::u16string pack_title = PackJobs::current_title(left.record.pack);
        tell_left_out(pack_title, left.left_out);
        if (left.changed.empty() && !left.damaged) {
            held.remove();
            continue;
        }
        const std::u16string files = lines_of(left.changed);
        std::u16string text;
        StoreOffer offer = StoreOffer::None;
        bool exists = false;
        if (left.damaged) {
            text = text_format(kTextDamagedRecord, left.folder.c_str(), files.c_str());
        } else {
            const PackNow now = pack_now(left.record);
            exists = now.exists;
            text = text_format(kTextRecoverEdits, now.title.c_str(), files.c_str());
            if (!now.exists) {
                text += std::u16string(u"\n") + text_get(kTextRecoverPackGone);
            } else if (left.record.vault != vault) {
                // Made where the vault's identity was unknown: the pack of that id may be
                // another vault's.
            } else if (now.changed) {
                text += std::u16string(u"\n") +
                        text_format(kTextOfferPackChanged,
                                    local_time_text(now.changed_on).c_str(), nullptr);
                offer = StoreOffer::NotDefault;
            } else {
                offer = StoreOffer::Default;
            }
        }
        char16_t chosen[kPathCapacity] = {};
        const RecoverAnswer answer = hook_recover_edit(text.c_str(), offer, chosen, kPathCapacity);
        int done = 1;
        switch (answer) {
            case RecoverAnswer::Later:
                break;
            case RecoverAnswer::Discard:
                if (discard_after_asking(held, left.changed)) done = 0;
                break;
            case RecoverAnswer::Store: {
                if (offer == StoreOffer::None || !exists) break;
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
