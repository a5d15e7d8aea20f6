#include "ui/packs/watched_files.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QWidget>

#include "client/data_man.h"
#include "client/work_folders.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "ui/packs/progress_dlg.h"

#include <cstddef>

namespace {

// Holds the registry while one of its operations may open dialogs and pump events, so that a
// timer tick in between does not start a second one.
class BusyGuard {
public:
    explicit BusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyGuard() { flag_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& flag_;
};

// Whether a label of the window is being edited in place: disabling the window for a progress
// run would end the edit and hand over half a name.
bool editing_in_place(const QWidget* window) {
    const QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || window == nullptr || !window->isAncestorOf(focus)) return false;
    for (const QWidget* w = focus->parentWidget(); w != nullptr; w = w->parentWidget())
        if (const auto* view = qobject_cast<const QAbstractItemView*>(w))
            return focus != view->viewport();
    return false;
}

}  // namespace

bool write_back_must_wait(const QWidget* window) {
    return progress_direction() != kProgressNone || QApplication::activeModalWidget() != nullptr ||
           (window != nullptr && !window->isEnabled());
}

WatchedFiles::Look WatchedFiles::look_of(const std::u16string& path) {
    Look look;
    FileInfo info;
    {
        KeepLastError keep;
        if (file_info(path.c_str(), &info) == 0 && (info.attributes & FILE_ATTR_DIRECTORY) == 0) {
            look.exists = true;
            look.time = info.write_time;
            look.size = info.size;
        }
    }
    return look;
}

std::vector<std::u16string> WatchedFiles::watched_paths(const Entry& e) {
    std::vector<std::u16string> paths{e.member};
    if (!e.folder.record().whole) return paths;
    for (const WorkRecord::Member& m : e.folder.record().members) {
        std::u16string path;
        if (e.folder.member_path(m.name.c_str(), path) != 0 || path == e.member) continue;
        paths.push_back(path);
    }
    return paths;
}

std::vector<FileStamp> WatchedFiles::stamps_of(const Entry& e) {
    std::vector<FileStamp> stamps;
    for (const std::u16string& path : watched_paths(e))
        stamps.push_back(FileStamp::of(path.c_str()));
    return stamps;
}

void WatchedFiles::watch(const WatchedPack& pack, PackWorkFolder&& folder,
                         const std::u16string& member, const FileStamp& stored,
                         const FileStamp& failed) {
    Entry e;
    e.pack = pack;
    e.folder = std::move(folder);
    e.member = member;
    e.stored = stored;
    // The other files of the folder as they are now: unchanged since storing failed.
    if (failed.exists) {
        e.failed = stamps_of(e);
        e.failed.front() = failed;
    }
    // seen and checked start empty: the first polls compare whatever the files hold by then.
    entries_.push_back(std::move(e));
}

std::vector<std::u16string> WatchedFiles::members() const {
    std::vector<std::u16string> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.member);
    return out;
}

bool WatchedFiles::take(const std::u16string& pack_id, PackWorkFolder& folder,
                        std::u16string& member, FileStamp& stored) {
    if (busy_) return false;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->pack.pack_id != pack_id) continue;
        folder = std::move(it->folder);
        member = it->member;
        stored = it->stored;
        entries_.erase(it);
        return true;
    }
    return false;
}

namespace {

// Whether a watched folder holds an edit its pack does not: the watched file differs from what
// was stored, or (a whole pack's folder) another handed-out file does.
bool holds_edit(const PackWorkFolder& folder, const FileStamp& now, const FileStamp& stored) {
    if (now.exists && !(now == stored)) return true;
    return folder.record().whole && !folder.unchanged();
}

}  // namespace

void WatchedFiles::poll(QWidget* window) {
    if (entries_.empty() || busy_ || write_back_must_wait(window) || editing_in_place(window) ||
        !DataMan::is_logged_in())
        return;
    BusyGuard busy(busy_);
    for (size_t i = 0; i < entries_.size();) {
        Entry& e = entries_[i];
        std::vector<Look> now;
        bool any = false;
        for (const std::u16string& path : watched_paths(e)) {
            now.push_back(look_of(path));
            any = any || now.back().exists;
        }
        const bool settled = now == e.seen;
        e.seen = now;
        if (!any || !settled || now == e.checked) {
            ++i;
            continue;
        }
        e.checked = now;
        const std::vector<FileStamp> stamps = stamps_of(e);
        if (stamps == e.failed || !holds_edit(e.folder, stamps.front(), e.stored)) {
            ++i;
            continue;
        }
        switch (store_edit(window, e.folder, e.member)) {
            case EditStore::Stored:
                e.stored = stamps.front();
                e.failed.clear();
                break;
            case EditStore::Failed:
            case EditStore::Kept:
                e.failed = stamps;
                break;
            case EditStore::Settled:
                // Saved elsewhere or discarded: nothing of it is left to watch, but files of the
                // user's own may still lie beside it.
                end_work_folder(window, e.folder);
                entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
        }
        ++i;
    }
}

bool WatchedFiles::settle(QWidget* window) {
    if (busy_) return false;
    BusyGuard busy(busy_);
    while (!entries_.empty()) {
        Entry& e = entries_.front();
        const FileStamp now = FileStamp::of(e.member.c_str());
        // A file as the pack holds it, or one that is gone, has nothing to lose.
        const EditStore result =
            holds_edit(e.folder, now, e.stored) ? store_edit(window, e.folder, e.member)
                                                : EditStore::Stored;
        if (result == EditStore::Failed) {
            if (!ask_discard_unstored(e.member)) {
                e.failed = stamps_of(e);
                return false;
            }
            e.folder.drop(e.folder.record().whole ? e.folder.changed_members()
                                                  : std::vector<std::u16string>{e.member});
        } else if (result == EditStore::Stored) {
            e.folder.stored_now();
        }
        // Kept (Later): the folder stays with its record, and the next login offers it. Else
        // the user's own files in it are asked about before it goes.
        if (result == EditStore::Kept)
            e.folder.keep();
        else
            end_work_folder(window, e.folder);
        entries_.erase(entries_.begin());
    }
    return true;
}

WatchedFiles& watched_files() {
    static WatchedFiles registry;
    return registry;
}
