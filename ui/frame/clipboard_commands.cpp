#include "ui/frame/clipboard_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <string>

#include "client/data_man.h"
#include "client/pack_jobs.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"
#include "ui/frame/main_frame.h"
#include "ui/frame/main_frame_commands.h"
#include "ui/frame/settings_dlg.h"
#include "ui/frame/show_clipboard_dlg.h"
#include "ui/packs/create_pack_dlg.h"
#include "ui/packs/progress_dlg.h"
#include "ui/views/pack_data_source.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr uint32_t kCut = 20210;
constexpr uint32_t kCopy = 20216;
constexpr uint32_t kPaste = 20211;
constexpr uint32_t kShowClipboard = 20217;
constexpr uint32_t kTextCollectionTooBig = 26910;
constexpr char kKdeCutMime[] = "application/x-kde-cutselection";

QString sel_pack_id() {
    char16_t id[DataMan::kPackIdSize] = {};
    if (!DataMan::is_sel_pack_open()) return QString();
    // No selected pack is an empty id, not a failure.
    {
        KeepLastError keep;
        (void)DataMan::get_sel_pack_id(id, DataMan::kPackIdSize);
    }
    return qs(id);
}

// Collects the dropped names: folders and existing files, a web page with its companion folder.
// Names a pack cannot hold are left out and named in one message. False when one of them is too
// big for a pack (its message was shown) or nothing is left.
bool collect(const QList<QString>& names, PackSourceList& sources, QString& title) {
    bool too_big = false;
    for (const QString& name : names) {
        const QFileInfo info(name);
        const std::u16string path = to_u16(name);
        PackSourceList::Added added = PackSourceList::Added::Missing;
        if (info.isDir())
            added = sources.add_folder(path);
        else if (info.exists())
            added = sources.add_file(path);
        if (added == PackSourceList::Added::TooBig) {
            too_big = true;
            break;
        }
        if (added == PackSourceList::Added::Yes && title.isEmpty()) title = info.fileName();
    }
    report_refused(sources);
    if (too_big || sources.entries().empty()) return false;
    if (sources.total_size() >= kPackTotalLimit) {
        hook_message_box(text_get(kTextCollectionTooBig), MessageButtons::Ok, MessageIcon::Warning);
        return false;
    }
    return true;
}

// Removes the sources of a move. Each entry is one dropped name (or a page's companion folder).
void delete_sources(const PackSourceList& sources) {
    // Best effort: the packed copy is stored, so a source that cannot be removed just stays.
    KeepLastError keep;
    for (const PackSourceList::Entry& e : sources.entries()) {
        if (e.folder)
            (void)dir_delete_tree(e.full_name.c_str());
        else
            (void)file_delete(e.full_name.c_str());
    }
}

}  // namespace

bool is_vault_item(const QMimeData* data) {
    return data != nullptr && data->hasFormat(QLatin1String(CMainFrame::kClipboardFormat));
}

bool has_file_list(const QMimeData* data) {
    return data != nullptr && (data->hasUrls() || data->hasFormat(QLatin1String(kCopiedFilesMime)));
}

namespace {

// What the formats alone tell; no data is asked for.
DropSnapshot offered(const QMimeData* data) {
    DropSnapshot snapshot;
    snapshot.vault_item = is_vault_item(data);
    snapshot.has_files = has_file_list(data);
    return snapshot;
}

}  // namespace

DropSnapshot take_snapshot(const QMimeData* data) {
    DropSnapshot snapshot = offered(data);
    if (data == nullptr) return snapshot;
    if (const auto* ours = qobject_cast<const CPackDataSource*>(data)) {
        snapshot.effect = ours->cut() ? Qt::MoveAction : Qt::CopyAction;
        return snapshot;
    }
    if (snapshot.vault_item) return snapshot;
    if (data->hasFormat(QLatin1String(kCopiedFilesMime))) {
        snapshot.paths = parse_copied_files(data->data(QLatin1String(kCopiedFilesMime)),
                                            &snapshot.effect, &snapshot.refused);
        return snapshot;
    }
    if (data->hasUrls()) {
        QString path;
        for (const QUrl& url : data->urls()) {
            if (local_file_path(url, &path))
                snapshot.paths.append(path);
            else
                snapshot.refused.append(url.toString());
        }
        if (data->hasFormat(QLatin1String(kKdeCutMime)))
            snapshot.effect = data->data(QLatin1String(kKdeCutMime)).startsWith('1')
                                  ? Qt::MoveAction
                                  : Qt::CopyAction;
    }
    return snapshot;
}

QString current_dir_id() {
    char16_t id[DataMan::kPathMax] = {};
    {
        // No current folder is the root's empty id.
        KeepLastError keep;
        (void)DataMan::get_cur_dir_id(id, DataMan::kPathMax);
    }
    return qs(id);
}

PasteKind paste_kind(const DropSnapshot& snapshot, const QString& item_kind) {
    if (snapshot.vault_item) {
        if (item_kind == QLatin1String("pack")) return PasteKind::Pack;
        if (item_kind == QLatin1String("folder")) return PasteKind::Folder;
        return PasteKind::Nothing;
    }
    if (snapshot.has_files) return PasteKind::Files;
    return PasteKind::Nothing;
}

void fill_clipboard_state(const CMainFrame& frame, CommandState& state) {
    const QClipboard* clipboard = QApplication::clipboard();
    const QMimeData* data = clipboard != nullptr ? clipboard->mimeData() : nullptr;
    const DropSnapshot formats = offered(data);
    const PasteKind kind = paste_kind(formats, frame.clipboard_item_kind);
    state.clipboard_has_files =
        kind == PasteKind::Files || (kind == PasteKind::Pack && formats.has_files);
    state.clipboard_has_item = kind == PasteKind::Pack || kind == PasteKind::Folder;
    state.clipboard_folder_is_above = false;
    if (kind == PasteKind::Folder) {
        // A folder cannot go into itself or anywhere below itself.
        char16_t path[DataMan::kPathMax] = {};
        {
            // No current folder is the root's empty path.
            KeepLastError keep;
            (void)DataMan::get_cur_dir_path(path, DataMan::kPathMax);
        }
        state.clipboard_folder_is_above = qs(path).contains(frame.clipboard_item_id);
    }
}

bool PackDroppedFiles(const DropSnapshot& snapshot, const QString& dir_id, Qt::DropAction effect) {
    if (snapshot.vault_item) return false;
    if (!snapshot.refused.isEmpty()) {
        // Part of a list cannot be trusted to name what the user meant: none of it is taken,
        // and after a cut none of it is deleted.
        // A few of them, each cut short, are enough to show what was meant.
        QList<QString> shown = snapshot.refused.mid(0, 10);
        for (QString& item : shown)
            if (item.size() > 200) item = item.left(200) + QStringLiteral("...");
        if (snapshot.refused.size() > shown.size()) shown.append(QStringLiteral("..."));
        const std::u16string items = to_u16(shown.join(QLatin1Char('\n')));
        hook_message_box(text_format(27992, items.c_str(), nullptr), MessageButtons::Ok,
                         MessageIcon::Warning);
        return false;
    }
    if (snapshot.paths.isEmpty()) return false;
    WaitCursor wait;
    PackSourceList sources;
    QString title;
    const bool collected = collect(snapshot.paths, sources, title);
    wait.restore();
    if (!collected) return false;
    xml filelist;
    if (sources.write_filelist(&filelist, to_u16(title), PackJobs::default_compress_method()) != 0)
        return false;
    ProgressRunGuard run(nullptr, kProgressPacking);
    // One file alone is shown and opened as a file; a folder or a page with its companion is a
    // pack of several.
    const bool one_file = sources.entries().size() == 1 && !sources.entries()[0].folder;
    const std::u16string dir = to_u16(dir_id);
    std::u16string id;
    if (PackJobs::store_new_pack(&filelist, dir.c_str(), one_file ? u"file" : nullptr,
                                 progress_callback, nullptr, &id) != 0)
        return false;
    vault_views_show_new_pack(qs(id));
    if ((effect & Qt::MoveAction) != 0) delete_sources(sources);
    return true;
}

void clear_clipboard_item(CMainFrame* frame) {
    frame->clipboard_item_id.clear();
    frame->clipboard_item_kind.clear();
    QClipboard* clipboard = QApplication::clipboard();
    if (clipboard != nullptr) clipboard->clear();
}

bool FillDataSource(CMainFrame* frame, bool cut) {
    const CommandState state = frame->command_state();
    QString id;
    QString kind;
    CPackDataSource* source = nullptr;
    if (state.tree_focus) {
        id = current_dir_id();
        kind = QStringLiteral("folder");
        source = new CPackDataSource(frame, QString(), cut);
    } else if (state.list_focus) {
        id = sel_pack_id();
        kind = QStringLiteral("pack");
        if (id.isEmpty()) return false;
        source = new CPackDataSource(frame, id, cut);
        // Exported now: a file manager may paste long after the pack left the list.
        source->RenderFileDrop();
    } else {
        return false;
    }
    frame->clipboard_item_id = id;
    frame->clipboard_item_kind = kind;
    QApplication::clipboard()->setMimeData(source);
    return true;
}

void OnPaste(CMainFrame* frame) {
    // Everything below works from this one read of the clipboard.
    const QClipboard* clipboard = QApplication::clipboard();
    const DropSnapshot snapshot =
        take_snapshot(clipboard != nullptr ? clipboard->mimeData() : nullptr);
    const Qt::DropAction effect = snapshot.effect;
    const bool move = (effect & Qt::MoveAction) != 0;
    const std::u16string item = to_u16(frame->clipboard_item_id);
    switch (paste_kind(snapshot, frame->clipboard_item_kind)) {
        case PasteKind::Files:
            // The files named on the clipboard are gone after a move.
            if (PackDroppedFiles(snapshot, current_dir_id(), effect) && move)
                clear_clipboard_item(frame);
            break;
        case PasteKind::Pack:
            if (move) {
                if (DataMan::move_pack_to_cur_dir(item.c_str()) == 0) clear_clipboard_item(frame);
            } else if ((effect & Qt::CopyAction) != 0) {
                // The clipboard stays, so the pack can be pasted again.
                // A failure has shown its box (or the pack is there already); nothing to undo.
                (void)DataMan::copy_pack_to_cur_dir(item.c_str());
            }
            break;
        case PasteKind::Folder:
            // A folder is only ever moved.
            if (move &&
                DataMan::move_directory(item.c_str(), to_u16(current_dir_id()).c_str()) == 0)
                clear_clipboard_item(frame);
            break;
        case PasteKind::Nothing:
            break;
    }
}

void install_clipboard_commands(CMainFrame* frame) {
    // The window also follows every change of the clipboard; these commands change more than
    // the clipboard (the vault item, the current folder's packs), so they refresh as well.
    frame->set_command_handler(kCut, [frame] {
        FillDataSource(frame, true);
        frame->UpdateCommandStates();
    });
    frame->set_command_handler(kCopy, [frame] {
        FillDataSource(frame, false);
        frame->UpdateCommandStates();
    });
    frame->set_command_handler(kPaste, [frame] {
        OnPaste(frame);
        frame->UpdateCommandStates();
    });
    frame->set_command_handler(kShowClipboard, [frame] {
        CShowClipboardDlg dialog(
            [frame] {
                return VaultClipboardItem{frame->clipboard_item_id, frame->clipboard_item_kind};
            },
            frame);
        dialog.exec();
    });
}
