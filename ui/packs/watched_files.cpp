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

void WatchedFiles::watch(const WatchedPack& pack, PackWorkFolder&& folder,
                         const std::u16string& member, const FileStamp& stored,
                         const FileStamp& failed) {
    Entry e;
    e.pack = pack;
    e.folder = std::move(folder);
    e.member = member;
    e.stored = stored;
    e.failed = failed;
    // seen and checked start empty: the first polls compare whatever the file holds by then.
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
        const Look now = look_of(e.member);
        const bool settled = now == e.seen;
        e.seen = now;
        if (!now.exists || !settled || now == e.checked) {
            ++i;
            continue;
        }
        e.checked = now;
        const FileStamp stamp = FileStamp::of(e.member.c_str());
        if (stamp == e.failed || !holds_edit(e.folder, stamp, e.stored)) {
            ++i;
            continue;
        }
        switch (store_edit(window, e.folder, e.member)) {
            case EditStore::Stored:
                e.stored = stamp;
                break;
            case EditStore::Failed:
            case EditStore::Kept:
                e.failed = stamp;
                break;
            case EditStore::Settled:
                // Saved elsewhere or discarded: nothing of it is left to watch.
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
                e.failed = now;
                return false;
            }
            e.folder.discard();
        } else if (result == EditStore::Stored) {
            e.folder.stored_now();
        }
        // Kept (Later): the folder stays with its record, and the next login offers it.
        if (result == EditStore::Kept) e.folder.keep();
        entries_.erase(entries_.begin());
    }
    return true;
}

WatchedFiles& watched_files() {
    static WatchedFiles registry;
    return registry;
}
