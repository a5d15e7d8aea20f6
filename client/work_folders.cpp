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
constexpr uint32_t kTextUserFiles = 27721;
constexpr uint32_t kTextUserFilesNoStore = 27722;
constexpr uint32_t kTextOneFilePack = 27723;
constexpr uint32_t kTextSaved = 27724;
constexpr uint32_t kTextNotSaved = 27725;
constexpr uint32_t kTextUserFilesPackChanged = 27726;
constexpr uint32_t kTextPackChanged = 27975;
constexpr uint32_t kTextPackGoneLive = 27976;
constexpr uint32_t kTextDiscardForGood = 27977;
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

// The name of a file below a folder relative to it ("" for a file elsewhere).
std::u16string below(const std::u16string& folder, const std::u16string& file) {
    if (file.size() <= folder.size() + 1 || file.compare(0, folder.size(), folder) != 0 ||
        file[folder.size()] != u'/')
        return {};
    return file.substr(folder.size() + 1);
}

int run_job(const WorkFolders::JobRunner& run, const std::function<int(ProgressCallback)>& job) {
    return run ? run(job) : job(nullptr);
}

// Stores files below a held folder into its pack: a whole folder's as the pack anew, else the
// one member; the version sent is noted in the record first.
int store_files(PackWorkFolder& folder, const std::vector<std::u16string>& files,
                ProgressCallback callback) {
    const WorkRecord record = folder.record();
    const PackJobs::VersionNote note = [&folder, &files](const std::string& sum) {
        folder.note_storing(sum, files);
    };
    if (!record.whole) {
        if (files.size() != 1) return fail(ERR_BAD_PARAMETER);
        return PackJobs::write_back_member(record.pack, files.front().c_str(), callback, note);
    }
    std::vector<std::u16string> order;
    for (const std::string& f : record.files) order.push_back(string_to_wide(f.c_str()));
    return PackJobs::replace_pack_from_files(record.pack, folder.path(), files, order, callback,
                                             note);
}

// A whole folder's members as they lie in it now, and what is never stored.
std::vector<std::u16string> members_now(const PackWorkFolder& folder,
                                        std::vector<std::u16string>* left_out) {
    WorkFolderFiles sorted;
    {
        KeepLastError keep;
        (void)sort_work_folder(folder.path(), folder.record().files, sorted);
    }
    if (left_out != nullptr) *left_out = sorted.left_out;
    return sorted.members;
}

// Whether a whole folder still holds every member of its pack: only then can the pack be made
// anew from it without losing one.
bool holds_every_member(const PackWorkFolder& folder) {
    if (!folder.record().whole || folder.record().files.empty()) return false;
    return members_now(folder, nullptr).size() == folder.record().files.size();
}

}  // namespace

namespace WorkFolders {

SaveReport copy_to_folder(const std::u16string& work_folder,
                          const std::vector<std::u16string>& files, const char16_t* target) {
    SaveReport report;
    report.target = target != nullptr ? target : u"";
    for (const std::u16string& file : files) {
        std::u16string name = below(work_folder, file);
        if (name.empty()) name = path_file_name(file.c_str());
        char16_t path[kPathCapacity] = {};
        uint32_t failed = 0;
        if (target == nullptr || path_join(path, target, name.c_str())[0] == 0) {
            failed = ERR_BAD_PARAMETER;
        } else {
            const uint32_t saved_error = last_error;
            // A member's folders inside the pack are made inside the target too.
            const std::u16string full = path;
            const std::u16string parent = full.substr(0, full.rfind(u'/'));
            if (!dir_exists(parent.c_str()) && dir_create(parent.c_str()) != 0)
                failed = last_error;
            else if (native_path_kind(path) != 0 && !hook_confirm_replace(path))
                failed = ERR_CANCELLED;
            else if (file_copy(file.c_str(), path) != 0)
                failed = last_error;
            if (failed == 0) last_error = saved_error;
        }
        if (failed == 0) {
            report.saved.push_back(file);
            report.saved_as.push_back(path);
            continue;
        }
        report.error = failed;
        std::u16string line = path[0] != 0 ? std::u16string(path) : file;
        // A declined replace needs no cause; anything else says what stood in the way.
        if (failed != ERR_CANCELLED) line += u" (" + std::u16string(text_get(failed)) + u")";
        report.not_saved.push_back(line);
    }
    return report;
}

int tell_saved(const SaveReport& report) {
    std::u16string text;
    const char16_t* where = report.target.c_str();
    if (!report.saved_as.empty())
        text = text_format(kTextSaved, where, lines_of(report.saved_as).c_str());
    if (!report.not_saved.empty())
        text += std::u16string(text.empty() ? u"" : u"\n") +
                text_format(kTextNotSaved, where, lines_of(report.not_saved).c_str());
    if (!text.empty())
        hook_message_box(
            text.c_str(), MessageButtons::Ok,
            report.not_saved.empty() ? MessageIcon::Information : MessageIcon::Warning);
    return report.not_saved.empty() ? 0 : fail(report.error);
}

int save_to_folder(const std::u16string& work_folder, const std::vector<std::u16string>& files,
                   const char16_t* target, std::vector<std::u16string>* saved) {
    const SaveReport report = copy_to_folder(work_folder, files, target);
    if (saved != nullptr) *saved = report.saved;
    return tell_saved(report);
}

namespace {

// The Save to a folder of an answer: the copies are made in a job of their own (the replace
// question is that run's), what was done is told once the run is over, and the files saved
// leave the work folder. Settled when all were saved.
EditFate save_named(PackWorkFolder& folder, const std::vector<std::u16string>& files,
                    const char16_t* chosen, const JobRunner& run) {
    if (chosen == nullptr || chosen[0] == 0) return EditFate::Kept;
    SaveReport report;
    (void)run_job(run, [&](ProgressCallback) {
        report = copy_to_folder(folder.path(), files, chosen);
        return report.not_saved.empty() ? 0 : 1;
    });
    folder.drop(report.saved);
    return tell_saved(report) == 0 ? EditFate::Settled : EditFate::Kept;
}

// The answers that keep files out of the pack: Save to a folder, Discard (asked once more), and
// Later, which leaves them where they are.
EditFate keep_out(RecoverAnswer answer, PackWorkFolder& folder,
                  const std::vector<std::u16string>& files, const char16_t* chosen,
                  const JobRunner& run) {
    if (answer == RecoverAnswer::SaveToFolder) return save_named(folder, files, chosen, run);
    if (answer == RecoverAnswer::Discard && discard_after_asking(folder, files))
        return EditFate::Settled;
    return EditFate::Kept;
}

}  // namespace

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
    // A version this folder sent itself (its answer lost on the way) is no newer content.
    now.changed = sum != record.base && (record.pending.empty() || sum != record.pending);
    return now;
}

bool discard_after_asking(PackWorkFolder& folder, const std::vector<std::u16string>& files) {
    if (hook_message_box(text_format(kTextDiscardForGood, lines_of(files).c_str(), nullptr),
                         MessageButtons::YesNoDefaultNo,
                         MessageIcon::Warning) != MessageAnswer::Yes)
        return false;
    folder.drop(files);
    return true;
}

EditFate before_store(PackWorkFolder& folder, const std::vector<std::u16string>& files,
                      const JobRunner& run) {
    const PackNow now = pack_now(folder.record());
    if (now.exists && !now.changed) return EditFate::Store;
    std::u16string text;
    // Kept for as long as the arguments point into it.
    const std::u16string names = lines_of(files);
    if (now.exists) {
        const std::u16string when = local_time_text(now.changed_on);
        const TextArg args[] = {TextArg::of(now.title.c_str()), TextArg::of(when.c_str()),
                                TextArg::of(names.c_str())};
        text = text_format_args(kTextPackChanged, args, 3);
    } else {
        text = text_format(kTextPackGoneLive, now.title.c_str(), names.c_str());
    }
    char16_t chosen[kPathCapacity] = {};
    const RecoverAnswer answer =
        hook_recover_edit(text.c_str(), now.exists ? StoreOffer::NotDefault : StoreOffer::None,
                          chosen, kPathCapacity);
    if (answer == RecoverAnswer::Store) return now.exists ? EditFate::Store : EditFate::Kept;
    return keep_out(answer, folder, files, chosen, run);
}

EditStore store_edit(PackWorkFolder& folder, const std::u16string& member, const JobRunner& run) {
    const WorkRecord record = folder.record();
    std::vector<std::u16string> left_out;
    const std::vector<std::u16string> files =
        record.whole ? members_now(folder, &left_out) : std::vector<std::u16string>{member};
    const std::u16string title = PackJobs::current_title(record.pack);
    switch (before_store(folder, files, run)) {
        case EditFate::Store:
            break;
        case EditFate::Kept:
            return EditStore::Kept;
        case EditFate::Settled:
            return EditStore::Settled;
    }
    int result;
    {
        // A failure is told once below, naming the file and the cause.
        DataMan::HeldErrorBox held_box;
        result = run_job(
            run, [&](ProgressCallback callback) { return store_files(folder, files, callback); });
    }
    if (result == 0) {
        folder.stored_now(record.whole ? &files : nullptr);
        tell_left_out(title, left_out);
        return EditStore::Stored;
    }
    const uint32_t error = last_error;
    if (error == ERR_PACK_NOT_IN_VAULTO || !pack_now(record).exists) {
        // Deleted meanwhile (by another session): it can never be stored, only saved elsewhere.
        const EditFate fate = before_store(folder, files, run);
        return fate == EditFate::Settled ? EditStore::Settled : EditStore::Kept;
    }
    // A member that is no regular file (a link planted in its place) is never stored.
    if (!record.whole && error == ERR_BAD_PARAMETER) {
        tell_left_out(title, {member});
        return EditStore::Failed;
    }
    show_write_back_failed(member.empty() ? folder.path().c_str() : member.c_str(), error);
    return EditStore::Failed;
}

EditFate settle_user_files(PackWorkFolder& folder, const JobRunner& run) {
    const std::vector<std::u16string> files = folder.user_files();
    if (files.empty()) return EditFate::Settled;
    const WorkRecord record = folder.record();
    const PackNow now = pack_now(record);
    // Added, the pack is made anew from the folder: every member must be there as stored, and
    // the pack must be this vault's.
    const bool can_store = now.exists && record.vault == DataMan::get_store_uid() &&
                           holds_every_member(folder) && folder.unchanged();
    const std::u16string names = lines_of(files);
    std::u16string text;
    StoreOffer offer = StoreOffer::None;
    if (can_store) {
        text = text_format(kTextUserFiles, now.title.c_str(), names.c_str());
        offer = StoreOffer::Default;
        if (now.changed) {
            text += std::u16string(u"\n") + text_format(kTextUserFilesPackChanged,
                                                        local_time_text(now.changed_on).c_str(),
                                                        nullptr);
            offer = StoreOffer::NotDefault;
        }
    } else {
        text = text_format(kTextUserFilesNoStore, now.title.c_str(), names.c_str());
        if (!now.exists)
            text += u"\n" + std::u16string(text_get(kTextRecoverPackGone));
        else if (!record.whole)
            text += u"\n" + std::u16string(text_get(kTextOneFilePack));
    }
    char16_t chosen[kPathCapacity] = {};
    const RecoverAnswer answer = hook_recover_edit(text.c_str(), offer, chosen, kPathCapacity);
    switch (answer) {
        case RecoverAnswer::Store: {
            if (!can_store) return EditFate::Kept;
            std::vector<std::u16string> left_out;
            std::vector<std::u16string> all = members_now(folder, &left_out);
            all.insert(all.end(), files.begin(), files.end());
            int result;
            {
                DataMan::HeldErrorBox held_box;
                result = run_job(run, [&](ProgressCallback callback) {
                    return store_files(folder, all, callback);
                });
            }
            if (result == 0) {
                folder.stored_now(&all);
                tell_left_out(now.title, left_out);
                return EditFate::Settled;
            }
            const uint32_t error = last_error;
            // Gone meanwhile: they can only be saved elsewhere now, which is asked at once.
            if (error == ERR_PACK_NOT_IN_VAULTO || !pack_now(record).exists)
                return settle_user_files(folder, run);
            show_write_back_failed(files.front().c_str(), error);
            return EditFate::Kept;
        }
        default:
            return keep_out(answer, folder, files, chosen, run);
    }
}

EditFate end_work_folder(PackWorkFolder& folder, const JobRunner& run) {
    if (folder.path().empty()) return EditFate::Settled;
    const bool settled = settle_user_files(folder, run) == EditFate::Settled;
    const bool gone = settled && folder.nothing_to_lose();
    // What the user keeps stays with its record: the next login offers it.
    folder.remove();
    return gone ? EditFate::Settled : EditFate::Kept;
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
            WorkFolderFiles sorted;
            (void)sort_work_folder(left.folder, {}, sorted);
            left.changed = sorted.added;
            out.push_back(std::move(left));
            continue;
        }
        if (left.record.run == work_run_id()) continue;
        // Another vault's edit (every vault of a desktop user shares the temporary folder) is
        // that vault's to offer; one whose vault cannot be told is never stored anywhere.
        if (!left.record.vault.empty() && !vault.empty() && left.record.vault != vault) continue;
        // The run may have ended after its store reached the catalog and before it noted so.
        if (left.record.vault == vault &&
            settle_pending_store(left.record, left.folder,
                                 pack_content_sum(left.record.pack.pack_id))) {
            const std::string text = work_record_text(left.record);
            // Best effort: unwritten, the same is found again at the next login.
            (void)file_write_all(path.c_str(), text.data(), text.size());
        }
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

namespace {

// Stores the changed files of a folder left behind into its pack: the whole folder's members
// when it was opened whole, else its one changed member. 0 when stored; the files stored go to
// *stored.
int store_left_edit(PackWorkFolder& held, const LeftFolder& left, ProgressCallback callback,
                    std::vector<std::u16string>* stored) {
    if (left.changed.empty() || left.damaged) return fail(ERR_BAD_PARAMETER);
    // A folder handed out for one member holds one changed file. A record that says otherwise
    // was not written by this program: storing one file of several would lose the others.
    if (!left.record.whole && left.changed.size() != 1) return fail(ERR_BAD_DATA);
    std::vector<std::u16string> left_out;
    *stored = left.record.whole ? members_now(held, &left_out) : left.changed;
    const int result = store_files(held, *stored, callback);
    if (result == 0) tell_left_out(PackJobs::current_title(left.record.pack), left_out);
    return result;
}

}  // namespace

int recover(const JobRunner& run) {
    int result = 0;
    const std::string vault = DataMan::get_store_uid();
    for (LeftFolder& left : left_by_ended_runs()) {
        PackWorkFolder held;
        held.adopt(left.folder, left.record);
        const std::u16string pack_title = PackJobs::current_title(left.record.pack);
        tell_left_out(pack_title, left.left_out);
        if (left.changed.empty() && !left.damaged) {
            // Nothing of the pack's changed: only the user's own files, if any, are asked about.
            if (end_work_folder(held, run) != EditFate::Settled) result = 1;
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
            case RecoverAnswer::Store: {
                if (offer == StoreOffer::None || !exists) break;
                std::vector<std::u16string> stored;
                {
                    // The failure is told once below, with its cause.
                    DataMan::HeldErrorBox held_box;
                    done = run_job(run, [&](ProgressCallback callback) {
                        return store_left_edit(held, left, callback, &stored);
                    });
                }
                if (done == 0)
                    held.stored_now(left.record.whole ? &stored : nullptr);
                else
                    show_write_back_failed(left.changed.front().c_str(), last_error);
                break;
            }
            default:
                done =
                    keep_out(answer, held, left.changed, chosen, run) == EditFate::Settled ? 0 : 1;
                break;
        }
        if (done != 0) {
            held.keep();
            result = 1;
            continue;
        }
        if (end_work_folder(held, run) != EditFate::Settled) result = 1;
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
        held.remove();  // a folder with something to lose stays for the next run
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
