#include "ui/views/tree_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "client/data_man.h"
#include "client/program_settings.h"
#include "foundation/last_error.h"
#include "foundation/text_table.h"
#include "ui/frame/main_frame.h"
#include "ui/views/label_edit_delegate.h"
#include "ui/views/list_view.h"
#include "ui/views/name_order.h"
#include "ui/views/vault_drag_drop.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/custom_controls.h"
#include "ui/widgets/dialog_parts.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr const char* kStateName = "TreeViewState";
constexpr int kCaptionHeight = 25;
constexpr int kStatusHeight = 19;
constexpr int kLoginNameMax = 16;
// The folder commands of the context menu, 0 for a separator (a folder is never copied).
constexpr std::initializer_list<uint32_t> kMenuCommands = {20201, 0,     20210, 20211,
                                                           0,     20208, 20209, 20215};

// Folder items sort by their names in the order of the interface language.
class FolderItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        return compare_names(text(0), other.text(0)) < 0;
    }
};

const QIcon& folder_icon() {
    static const QIcon icon = [] {
        QIcon i;
        QStyle* style = QApplication::style();
        i.addPixmap(style->standardIcon(QStyle::SP_DirClosedIcon).pixmap(16, 16), QIcon::Normal);
        i.addPixmap(style->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16), QIcon::Selected);
        return i;
    }();
    return icon;
}

}  // namespace

CeVaultoTreeView::CeVaultoTreeView(CMainFrame* frame, QWidget* parent)
    : QWidget(parent), frame_(frame) {
    caption_ = new CCaptionLabel(this);
    caption_->setFixedHeight(kCaptionHeight);
    caption_->SetText(QStringLiteral("stickVaulto"));
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setItemDelegate(new CLabelEditDelegate(
        [this](const QModelIndex&, const QString& text) { OnEndLabelEdit(text); }, this,
        DataMan::kTitleMax));
    status_ = new QLabel(this);
    status_->setFixedHeight(kStatusHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(caption_);
    layout->addWidget(tree_);
    layout->addWidget(status_);

    // A missing value leaves the state empty: nothing open, the root current.
    ProgramSettings::read_document(kStateName, &state_, kStateName);

    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &CeVaultoTreeView::OnSelChanged);
    connect(tree_, &QTreeWidget::itemExpanded, this, &CeVaultoTreeView::sort_children);
    install_tree_drag_drop(this, frame);
}

CeVaultoTreeView::~CeVaultoTreeView() {
    if (root_ != nullptr) SaveState();
    if (state_.is_open(0)) ProgramSettings::write_document(kStateName, &state_);
}

QTreeWidgetItem* CeVaultoTreeView::item_of(const QString& dir_id) const {
    if (dir_id.isEmpty()) return root_;
    return items_.value(dir_id, nullptr);
}

QString CeVaultoTreeView::dir_id_of(const QTreeWidgetItem* item) {
    return item != nullptr ? item->data(0, kIdRole).toString() : QString();
}

QString CeVaultoTreeView::long_id_of(const QTreeWidgetItem* item) {
    return item != nullptr ? item->data(0, kLongIdRole).toString() : QString();
}

void CeVaultoTreeView::sort_children(QTreeWidgetItem* item) {
    if (item != nullptr) item->sortChildren(0, Qt::AscendingOrder);
}

void CeVaultoTreeView::Refresh() {
    Build();
    RestoreState();
    UpdateStatus();
}

void CeVaultoTreeView::Build() {
    building_ = true;
    if (root_ != nullptr) SaveState();
    xml map;
    // No map (or no memory for an empty one) shows the root alone.
    if (DataMan::get_tree_view_map(&map) != 0) (void)map.create(nullptr, "TreeViewMap");
    tree_->clear();
    root_ = nullptr;
    nodes_.clear();
    items_.clear();

    char16_t login[kLoginNameMax + 1] = {};
    // Without a login the root is shown without a name.
    (void)DataMan::get_cur_user_login_name(login, kLoginNameMax + 1);
    root_ = new FolderItem(tree_, QStringList(qs(login)));
    root_->setIcon(0, folder_icon());
    root_->setData(0, kIdRole, QString());
    root_->setData(0, kLongIdRole, QString());

    // The catalog lists a parent before its children, so every parent is already here.
    QHash<QString, QTreeWidgetItem*> by_long_id;
    if (map.first(0, "TreeViewMap/Node") == 0) {
        do {
            char16_t id[DataMan::kPackIdSize] = {}, path[DataMan::kPathMax] = {};
            char16_t long_id[DataMan::kPathMax + DataMan::kPackIdSize] = {};
            char16_t name[DataMan::kTitleMax + 1] = {};
            // A field the map lacks is empty: such a node still shows, below the root.
            (void)map.get_wtext(0, "TreeViewMap/Node/pack_id", id, DataMan::kPackIdSize);
            (void)map.get_wtext(0, "TreeViewMap/Node/path", path, DataMan::kPathMax);
            (void)map.get_wtext(0, "TreeViewMap/Node/pack_long_id", long_id,
                                DataMan::kPathMax + DataMan::kPackIdSize);
            (void)map.get_wtext(0, "TreeViewMap/Node/name", name, DataMan::kTitleMax + 1);
            const QString parent_path = qs(path);
            QTreeWidgetItem* parent =
                parent_path == QStringLiteral("/") ? root_ : by_long_id.value(parent_path);
            // A folder whose parent is missing from the catalog still shows, at the top.
            if (parent == nullptr) parent = root_;
            auto* item = new FolderItem(parent, QStringList(qs(name)));
            item->setIcon(0, folder_icon());
            item->setData(0, kIdRole, qs(id));
            item->setData(0, kLongIdRole, qs(long_id));
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            nodes_.append(item);
            items_.insert(qs(id), item);
            by_long_id.insert(qs(long_id), item);
        } while (map.next(0, "TreeViewMap/Node") == 0);
    }
    building_ = false;
}

void CeVaultoTreeView::RestoreState() {
    if (root_ == nullptr) return;
    building_ = true;
    root_->setExpanded(true);
    sort_children(root_);
    if (state_.is_open(0) && state_.first(0, "TreeViewState/expanded_pack_id") == 0) {
        do {
            char id[DataMan::kPackIdSize] = {};
            // An empty id matches no folder.
            (void)state_.get_text(0, "TreeViewState/expanded_pack_id", id, sizeof id);
            if (QTreeWidgetItem* item = items_.value(QString::fromUtf8(id), nullptr)) {
                item->setExpanded(true);
                sort_children(item);
            }
        } while (state_.next(0, "TreeViewState/expanded_pack_id") == 0);
    }
    char selected[DataMan::kPackIdSize] = {};
    // No remembered folder selects the root.
    if (state_.is_open(0))
        (void)state_.get_text(0, "TreeViewState/selected_pack_id", selected, sizeof selected);
    QTreeWidgetItem* item = item_of(QString::fromUtf8(selected));
    if (item == nullptr) item = root_;
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
    building_ = false;
    // The new items always make the current folder anew and refill the list, also when the
    // selection looks the same as before the rebuild.
    OnSelChanged();
}

void CeVaultoTreeView::SaveState() {
    // The state only remembers how the tree looked; what cannot be kept (memory) is shown
    // collapsed or unselected next time. An entry that could not be added is not written over
    // the one before it.
    if (state_.create(nullptr, kStateName) != 0) return;
    for (QTreeWidgetItem* item : nodes_) {
        if (!item->isExpanded()) continue;
        if (state_.append(0, "TreeViewState/expanded_pack_id") != 0 ||
            state_.set_wtext(0, "TreeViewState/expanded_pack_id",
                             to_u16(dir_id_of(item)).c_str()) != 0)
            break;
    }
    char16_t id[DataMan::kPackIdSize] = {};
    // The root's id is empty.
    (void)DataMan::get_cur_dir_id(id, DataMan::kPackIdSize);
    (void)state_.set_wtext(0, "TreeViewState/selected_pack_id", id);
}

void CeVaultoTreeView::OnSelChanged() {
    if (building_) return;
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) return;
    const QString id = dir_id_of(selected.first());
    DataMan::close_cur_dir();
    // These fail only without a catalog (no login) or for a folder gone from it: the list then
    // shows the closed folder empty, which is what there is to show.
    (void)DataMan::set_cur_dir_id(id.toUtf8().constData());
    (void)DataMan::open_cur_dir();
    if (list_ != nullptr) list_->Refresh();
    if (frame_ != nullptr) frame_->UpdateCommandStates();
}

void CeVaultoTreeView::UpdateStatus() {
    uint32_t count = 0;
    double size = 0;
    int32_t percent = -1;
    if (DataMan::get_catalog_usage(&count, &size, &percent) != 0) return;
    const TextArg args[] = {TextArg::of(count), TextArg::of(size)};
    QString text = QStringLiteral(" ") + qs(text_format_args(27310, args, 2));
    if (percent >= 0) text += QStringLiteral(" (%1%)").arg(percent);
    status_->setText(text);
}

int CeVaultoTreeView::NewDirectory() {
    char16_t id[DataMan::kPackIdSize] = {};
    if (int result = DataMan::new_directory(text_get(27311), id, DataMan::kPackIdSize); result != 0)
        return result;
    // The answer has rebuilt the tree already.
    QTreeWidgetItem* item = item_of(qs(id));
    if (item == nullptr || item == root_) return 0;
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
    BeginRename();
    return 0;
}

QLineEdit* CeVaultoTreeView::BeginRename() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr || item == root_) return nullptr;
    tree_->setFocus();
    tree_->scrollToItem(item);
    tree_->editItem(item, 0);
    return qobject_cast<QLineEdit*>(tree_->indexWidget(tree_->indexFromItem(item, 0)));
}

void CeVaultoTreeView::OnEndLabelEdit(const QString& edited) {
    const QString text = left_whole(edited, DataMan::kTitleMax);
    if (text.isEmpty() || !dialog_title_accepted(text)) return;
    // An unreadable title is empty, so the rename is tried and answers itself.
    char16_t title[DataMan::kTitleMax + 1] = {};
    (void)DataMan::get_cur_dir_title(title, DataMan::kTitleMax + 1);
    if (text == qs(title)) return;
    // A refused rename has shown its box, and the item still shows the stored title (the edit
    // never writes into the item).
    (void)DataMan::rename_directory(to_u16(text).c_str());
    tree_->setFocus();
}

bool CeVaultoTreeView::SelectDirectory(const QString& dir_id) {
    QTreeWidgetItem* item = item_of(dir_id);
    if (item == nullptr) return false;
    if (tree_->currentItem() == item && item->isSelected()) {
        // Already current: the list is refilled as after any selection.
        OnSelChanged();
    } else {
        tree_->setCurrentItem(item);
    }
    tree_->scrollToItem(item);
    return true;
}

QMenu* CeVaultoTreeView::CreateContextMenu() {
    return vault_views_command_menu(frame_, kMenuCommands, this);
}

void CeVaultoTreeView::contextMenuEvent(QContextMenuEvent* event) {
    if (!rect().contains(event->pos())) return;
    std::unique_ptr<QMenu> menu(CreateContextMenu());
    menu->exec(event->globalPos());
}

void CeVaultoTreeView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        UpdateStatus();
        caption_->SetText(QStringLiteral("stickVaulto"));
    }
    QWidget::changeEvent(event);
}
