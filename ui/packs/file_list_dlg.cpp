#include "ui/packs/file_list_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScopedValueRollback>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "client/data_man.h"
#include "client/pack_jobs.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"
#include "ui/frame/frame_commands.h"
#include "ui/frame/translated_menu_bar.h"
#include "ui/packs/create_pack_dlg.h"
#include "ui/packs/folder_dialog.h"
#include "ui/packs/progress_dlg.h"
#include "ui/packs/view_command_dlg.h"
#include "ui/packs/watched_files.h"
#include "ui/views/name_order.h"
#include "ui/widgets/custom_controls.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"
#include "ui/widgets/text_binding.h"

namespace {

constexpr uint32_t kTextTitle = 27241;
constexpr uint32_t kTextName = 27245;
constexpr uint32_t kTextSize = 27246;
constexpr uint32_t kTextDate = 27247;
constexpr uint32_t kTextSummary = 27248;
constexpr uint32_t kCommandExport = 27250;
constexpr uint32_t kCommandClose = 27252;
constexpr uint32_t kCommandView = 27253;
constexpr uint32_t kTextSelectExportFolder = 26915;
constexpr uint32_t kTextFileNotExist = 10511;
constexpr uint32_t kTextDirectoryNotExist = 10512;
constexpr uint32_t kTextDiscardUnstoredFiles = 27712;

// Where a tree item keeps the index of its folder in the map (-1: the root).
constexpr int kFolderRole = Qt::UserRole;
// Where a row keeps the index of its member.
constexpr int kMemberRole = Qt::UserRole;

size_t last_separator(const std::u16string& s) {
    const size_t slash = s.rfind(u'/');
    const size_t back = s.rfind(u'\\');
    if (slash == std::u16string::npos) return back;
    if (back == std::u16string::npos) return slash;
    return std::max(slash, back);
}

void tell(uint32_t id, const std::u16string& argument) {
    hook_message_box(text_format(id, argument.c_str(), nullptr), MessageButtons::Ok,
                     MessageIcon::Error);
}

}  // namespace

// --- The member list -------------------------------------------------------------------------

std::u16string member_folder(const std::u16string& stored) {
    const size_t cut = last_separator(stored);
    return cut == std::u16string::npos ? std::u16string() : stored.substr(0, cut);
}

int read_selected_pack_members(std::vector<PackMember>& out) {
    out.clear();
    uint32_t count = 0;
    if (DataMan::get_sel_pack_file_count(&count) != 0) return 1;
    out.reserve(count);
    char16_t buffer[kPathCapacity];
    for (uint32_t i = 0; i < count; ++i) {
        if (DataMan::open_sel_file(i) != 0) return 1;
        PackMember m;
        if (DataMan::get_sel_file_full_name(buffer, kPathCapacity) != 0) {
            DataMan::close_sel_file();
            return 1;
        }
        m.stored = buffer;
        {
            KeepLastError keep;
            if (DataMan::get_sel_file_size(&m.size) != 0) m.size = 0;
            if (DataMan::get_sel_file_datetime(&m.time) != 0) m.time = 0;
        }
        DataMan::close_sel_file();
        const size_t cut = last_separator(m.stored);
        m.folder = cut == std::u16string::npos ? std::u16string() : m.stored.substr(0, cut);
        m.name = cut == std::u16string::npos ? m.stored : m.stored.substr(cut + 1);
        out.push_back(std::move(m));
    }
    return 0;
}

std::vector<PackFolder> pack_folder_map(const std::vector<PackMember>& members) {
    std::vector<std::u16string> paths;
    std::unordered_map<std::u16string, int> seen;
    for (const PackMember& m : members) {
        std::u16string folder = m.folder;
        // Up to the first folder the map has, so every folder is walked once.
        while (!folder.empty() && seen.emplace(folder, 0).second) {
            paths.push_back(folder);
            folder = member_folder(folder);
        }
    }
    std::vector<QString> keys;
    keys.reserve(paths.size());
    for (const std::u16string& p : paths) keys.push_back(qs(p));
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = compare_name_paths(keys[a], keys[b]);
        return c != 0 ? c < 0 : keys[a] < keys[b];
    });
    std::vector<PackFolder> map;
    map.reserve(paths.size());
    for (size_t i : order) {
        PackFolder f;
        f.path = paths[i];
        const size_t cut = last_separator(f.path);
        f.name = cut == std::u16string::npos ? f.path : f.path.substr(cut + 1);
        seen[f.path] = static_cast<int>(map.size());
        map.push_back(std::move(f));
    }
    for (PackFolder& f : map) {
        const std::u16string parent = member_folder(f.path);
        f.parent = parent.empty() ? -1 : seen[parent];
    }
    return map;
}

QString pack_details_summary(uint32_t files, uint32_t folders, uint64_t files_size,
                             uint64_t pack_size) {
    auto megabytes = [](uint64_t bytes) {
        return std::max(0.1, static_cast<double>(bytes) / 1048576.0);
    };
    const TextArg args[] = {TextArg::of(files), TextArg::of(folders),
                            TextArg::of(megabytes(files_size)), TextArg::of(megabytes(pack_size))};
    return qs(text_format_args(kTextSummary, args, 4));
}

// --- The dialog ------------------------------------------------------------------------------

CFileListDlg::CFileListDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("27241"));
    setSizeGripEnabled(true);

    menu_bar_ = new CTranslatedMenuBar(this);
    menu_bar_->setObjectName(QStringLiteral("27242"));
    auto add_command = [this](QMenu* menu, uint32_t id) {
        auto* action = new QAction(this);
        action->setObjectName(QString::number(id));
        menu->addAction(action);
        commands_[id] = action;
        return action;
    };
    QMenu* file_menu = menu_bar_->add_placeholder_menu(QStringLiteral("?File"));
    connect(add_command(file_menu, kCommandClose), &QAction::triggered, this, &QDialog::accept);
    QMenu* actions_menu = menu_bar_->add_placeholder_menu(QStringLiteral("?Actions"));
    connect(add_command(actions_menu, kCommandExport), &QAction::triggered, this,
            &CFileListDlg::OnExport);
    connect(add_command(actions_menu, kCommandView), &QAction::triggered, this,
            &CFileListDlg::OnViewFile);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("27244"));
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(true);
    tree_->setFixedWidth(180);
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { OnTreeSelection(item); });

    list_ = new CFileListCtrl(this);
    list_->setObjectName(QStringLiteral("27243"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setColumnCount(3);
    list_->header()->setSectionsClickable(true);
    list_->setColumnWidth(0, 190);
    // A whole date and time in the font at hand, never cut to "10:...".
    const QFontMetrics metrics(list_->font());
    list_->setColumnWidth(
        1, std::max(100, metrics.horizontalAdvance(QStringLiteral("00/00/00 00:00 PM")) + 16));
    list_->setColumnWidth(2, 100);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, &CFileListDlg::UpdateViewCommand);
    // Activation is a double click or Enter on the chosen member.
    connect(list_, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { ViewFile(list_->indexOfTopLevelItem(item)); });

    status_bar_ = new CFileListStatusBar(this);
    status_bar_->setObjectName(QStringLiteral("59393"));
    status_text_ = new QLabel(status_bar_);
    status_bar_->addWidget(status_text_, 1);

    auto* panes = new QHBoxLayout;
    panes->setContentsMargins(2, 2, 2, 2);
    panes->addWidget(tree_);
    panes->addWidget(list_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menu_bar_);
    layout->addLayout(panes, 1);
    layout->addWidget(status_bar_);

    UpdateTexts();
    UpdateViewCommand();
    // The tree and all three columns without scrolling sideways.
    resize(std::max(600, 180 + 190 + list_->columnWidth(1) + 100 + 40), 400);
}

CFileListDlg::~CFileListDlg() = default;

QAction* CFileListDlg::command(uint32_t id) const {
    const auto it = commands_.find(id);
    return it == commands_.end() ? nullptr : it->second;
}

void CFileListDlg::SetStartFolder(const QString& folder) {
    requested_folder_ = folder.left(1024);
}

void CFileListDlg::SetStartFile(const QString& file) {
    requested_file_ = file.left(1024);
}

void CFileListDlg::UpdateTexts() {
    for (const auto& [id, action] : commands_) text_set_command(id, action);
    menu_bar_->UpdateCaptions();
    list_->setHeaderLabels({tx(kTextName), tx(kTextDate), tx(kTextSize)});
    list_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    setWindowTitle(tx(kTextTitle) + QStringLiteral(" - '") + title_ + QStringLiteral("'"));
    if (initialised_) {
        summary_ = pack_details_summary(
            static_cast<uint32_t>(members_.size()), static_cast<uint32_t>(folders_.size() + 1),
            [this] {
                uint64_t sum = 0;
                for (const PackMember& m : members_) sum += m.size;
                return sum;
            }(),
            [] {
                uint64_t size = 0;
                KeepLastError keep;
                if (DataMan::get_sel_pack_size(&size) != 0) size = 0;
                return size;
            }());
        status_text_->setText(summary_);
    }
}

void CFileListDlg::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        UpdateTexts();
        ShowFolderFiles();
    }
}

void CFileListDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!initialised_) OnInitDialog();
}

bool CFileListDlg::OnInitDialog() {
    if (initialised_) return true;
    initialised_ = true;
    char16_t title[DataMan::kTitleMax + 1] = {};
    {
        // Neither a missing title nor an unreadable member list is a failure to report.
        KeepLastError keep;
        if (DataMan::get_sel_pack_title(title, DataMan::kTitleMax + 1) != 0) title[0] = 0;
        title_ = qs(title);
        WaitCursor wait;
        if (read_selected_pack_members(members_) != 0) members_.clear();
    }
    BuildFolderMap();
    UpdateTexts();
    // The requested member was looked for once, in the folder shown first.
    requested_file_.clear();
    return true;
}

void CFileListDlg::BuildFolderMap() {
    WaitCursor wait;
    folders_ = pack_folder_map(members_);
    QSignalBlocker block(tree_);
    tree_->clear();
    char16_t root_text[513] = {};
    {
        KeepLastError keep;
        if (DataMan::get_sel_pack_path_with_names(root_text, 513) != 0) root_text[0] = 0;
    }
    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    auto* root = new QTreeWidgetItem(tree_, {qs(root_text)});
    root->setData(0, kFolderRole, -1);
    root->setIcon(0, icon);
    // The folder pane is narrow; a long path of the pack shows whole on hover.
    root->setToolTip(0, root->text(0));
    std::vector<QTreeWidgetItem*> items;
    items.reserve(folders_.size());
    for (size_t i = 0; i < folders_.size(); ++i) {
        const PackFolder& f = folders_[i];
        QTreeWidgetItem* parent = f.parent < 0 ? root : items[static_cast<size_t>(f.parent)];
        auto* item = new QTreeWidgetItem(parent, {qs(f.name)});
        item->setData(0, kFolderRole, static_cast<int>(i));
        item->setIcon(0, icon);
        items.push_back(item);
    }
    root->setExpanded(true);

    QTreeWidgetItem* start = root;
    if (!requested_folder_.isEmpty()) {
        const std::u16string wanted = to_u16(requested_folder_);
        const auto found = std::find_if(folders_.begin(), folders_.end(),
                                        [&](const PackFolder& f) { return f.path == wanted; });
        if (found == folders_.end()) {
            tell(kTextDirectoryNotExist, wanted);
            // The member cannot be in a folder the pack does not hold: one message is enough.
            requested_file_.clear();
        } else {
            start = items[static_cast<size_t>(found - folders_.begin())];
        }
        requested_folder_.clear();
    }
    // Selecting the start item (the root too) fills the list, so a member at the top level is
    // found as well as one in a folder.
    tree_->setCurrentItem(start);
    tree_->scrollToItem(start);
    block.unblock();
    OnTreeSelection(start);
}

void CFileListDlg::OnTreeSelection(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    const int index = item->data(0, kFolderRole).toInt();
    current_folder_ = index < 0 || static_cast<size_t>(index) >= folders_.size()
                          ? QStringLiteral("")
                          : qs(folders_[static_cast<size_t>(index)].path);
    ShowFolderFiles();
}

void CFileListDlg::ShowFolderFiles() {
    WaitCursor wait;
    list_->setUpdatesEnabled(false);
    list_->clear();
    const std::u16string folder = to_u16(current_folder_);
    const std::u16string wanted = to_u16(requested_file_);
    QList<QTreeWidgetItem*> rows;
    QTreeWidgetItem* hit = nullptr;
    for (size_t i = 0; i < members_.size(); ++i) {
        const PackMember& m = members_[i];
        if (m.folder != folder) continue;
        auto* row = new QTreeWidgetItem;
        row->setText(0, qs(m.name));
        row->setData(0, kMemberRole, static_cast<qulonglong>(i));
        row->setText(1, local_date_time(m.time));
        row->setText(2, locale_number(m.size));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        if (hit == nullptr && !wanted.empty() && m.name == wanted) hit = row;
        rows.append(row);
    }
    list_->addTopLevelItems(rows);
    list_->setUpdatesEnabled(true);
    if (hit != nullptr) {
        list_->setCurrentItem(hit);
        // Scrolled once the list is laid out.
        QTimer::singleShot(0, list_, [list = list_, hit] { list->scrollToItem(hit); });
    } else if (!wanted.empty()) {
        tell(kTextFileNotExist, wanted);
    }
    UpdateViewCommand();
}

void CFileListDlg::UpdateViewCommand() {
    command(kCommandView)->setEnabled(!list_->selectedItems().isEmpty());
}

std::vector<uint32_t> CFileListDlg::selected_members() const {
    std::vector<uint32_t> out;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        if (item->isSelected()) out.push_back(item->data(0, kMemberRole).toUInt());
    }
    return out;
}

void CFileListDlg::enable_after(bool enable) {
    setEnabled(enable);
    if (enable) {
        raise();
        activateWindow();
    }
}

// --- Export ----------------------------------------------------------------------------------

void CFileListDlg::OnExport() {
    CFolderDialog chooser(tx(kTextSelectExportFolder), QString(), this, true);
    if (chooser.DoModal() != 1 || chooser.folder().isEmpty()) return;
    export_to(chooser.folder());
}

int CFileListDlg::export_to(const QString& folder) {
    // The whole pack's export, limited to the chosen members: the same room checks, the same
    // replace question and the same messages for what fails.
    return export_selected_pack(this, folder, selected_members());
}

// --- Viewing ---------------------------------------------------------------------------------

void CFileListDlg::OnViewFile() {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) return;
    int first = list_->topLevelItemCount();
    for (QTreeWidgetItem* item : selected)
        first = std::min(first, list_->indexOfTopLevelItem(item));
    ViewFile(first);
}

bool CFileListDlg::unpack_for_view() {
    if (unpacked_) return true;
    // One work folder per pack: one the user has not finished with is taken up again, with
    // the edits it holds.
    WatchedPack pack;
    std::u16string member;
    FileStamp stored;
    if (selected_watched_pack(pack) == 0 && watched_files().take(pack.pack_id, work_, member, stored)) {
        if (work_.record().whole) {
            unpacked_ = true;
            return true;
        }
        // A one-file folder of the same id is no folder of this pack's kind: it goes back.
        watched_files().watch(pack, std::move(work_), member, stored);
    }
    enable_after(false);
    unpacked_ = unpack_selected_pack(this, work_, true) == 0;
    enable_after(true);
    return unpacked_;
}

void CFileListDlg::ViewFile(int row) {
    if (row < 0 || row >= list_->topLevelItemCount()) return;
    const size_t index = list_->topLevelItem(row)->data(0, kMemberRole).toULongLong();
    if (index >= members_.size() || !unpack_for_view()) return;
    const PackMember& m = members_[index];
    std::u16string path;
    // The name comes from the pack: it is checked again before it is joined to the folder.
    if (work_.member_path(wstring_to_utf8(m.stored.c_str()), path) != 0) {
        tell(kTextFileNotExist, m.stored);
        return;
    }
    FileInfo info;
    const uint32_t saved = last_error;
    if (file_info(path.c_str(), &info) != 0 || (info.attributes & FILE_ATTR_DIRECTORY) != 0) {
        last_error = saved;
        tell(kTextFileNotExist, path);
        return;
    }
    const std::u16string command =
        choose_ ? choose_(path.c_str()) : member_open_command(path.c_str());
    if (command.empty()) return;
    // The record knows the file before the viewer has it: an edit outlives a crash.
    FileStamp handed;
    if (work_.hand_out(path, &handed) != 0) {
        tell(kTextFileNotExist, path);
        return;
    }
    ViewerRun run;
    {
        // A close asked for meanwhile (the title bar, Alt+F4) waits for the viewer to end.
        const QScopedValueRollback<bool> viewing(viewing_, true);
        run = run_viewer(path, command, quick_exit_ms_, &handed);
    }
    raise();
    activateWindow();
    if (!run.failed) {
        viewed_[index] = Viewed{run.before, run.handed_on};
        if (run.changed) modified_ = true;
    }
    if (close_asked_) {
        close_asked_ = false;
        done(QDialog::Rejected);
    }
}

std::u16string CFileListDlg::views_finished(FileStamp* before) {
    for (auto& [index, viewed] : viewed_) {
        if (!viewed.handed_on) continue;
        std::u16string path;
        if (work_.member_path(wstring_to_utf8(members_[index].stored.c_str()), path) != 0) continue;
        // The rule the main window follows too: a program that handed its file on may still show
        // it and save it again, changed since or not.
        if (!viewer_finished(true, path)) {
            if (before != nullptr) *before = viewed.before;
            return path;
        }
        viewed.handed_on = false;
    }
    return {};
}

void CFileListDlg::done(int result) {
    if (viewing_) {
        // The window closes once the viewer has ended and its change is stored.
        close_asked_ = true;
        return;
    }
    if (unpacked_ && !work_.path().empty()) {
        FileStamp before;
        const std::u16string open = views_finished(&before);
        if (!open.empty()) {
            // Nothing a program may still have open is deleted: the folder stays watched, and
            // what is saved into it reaches the pack, until the user says so or the program ends.
            const WatchedPack pack = work_.record().pack;
            watched_files().watch(pack, std::move(work_), open, before);
            unpacked_ = false;
            QDialog::done(result);
            return;
        }
        // A file changed after its viewer ended (one handed to a running copy) counts too.
        if (!work_.unchanged()) modified_ = true;
        if (modified_) {
            switch (store_edit(this, work_, std::u16string())) {
                case EditStore::Stored:
                case EditStore::Settled:
                    break;
                case EditStore::Kept:
                    // Later: the folder stays with its record, and the next login offers it.
                    work_.keep();
                    break;
                case EditStore::Failed:
                    // Edits that could not be stored exist nowhere but in the work folder: they
                    // go only when the user says so, and a No keeps the window open to try again.
                    if (!ask_discard_unstored_folder()) return;
                    work_.drop(work_.changed_members());
                    break;
            }
        }
        // Files of the user's own (saved under a new name) are asked about before it goes.
        end_work_folder(this, work_);
        unpacked_ = false;
    }
    QDialog::done(result);
}

void CFileListDlg::closeEvent(QCloseEvent* event) {
    // The title bar, Alt+F4 and the session's end close the window as its own Close does.
    done(QDialog::Rejected);
    if (isVisible())
        event->ignore();
    else
        event->accept();
}

bool CFileListDlg::ask_discard_unstored_folder() {
    return hook_message_box(
               text_format(kTextDiscardUnstoredFiles, to_u16(title_).c_str(), work_.path().c_str()),
               MessageButtons::YesNo, MessageIcon::Warning) == MessageAnswer::Yes;
}

int run_pack_details(QWidget* parent, const QString& start_folder, const QString& start_file) {
    if (!DataMan::is_sel_pack_open()) return 1;
    CFileListDlg dialog(parent);
    dialog.SetStartFolder(start_folder);
    dialog.SetStartFile(start_file);
    dialog.exec();
    return 0;
}
