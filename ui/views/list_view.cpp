#include "ui/views/list_view.h"

#include <QContextMenuEvent>
#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/data_man.h"
#include "client/program_settings.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"
#include "ui/frame/main_frame.h"
#include "ui/views/label_edit_delegate.h"
#include "ui/views/name_order.h"
#include "ui/views/vault_drag_drop.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/custom_controls.h"
#include "ui/widgets/dialog_parts.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr const char* kStateName = "ListViewState";
constexpr int kCaptionHeight = 25;
constexpr uint32_t kColumnText[CeVaultoListView::kColumnCount] = {27302, 27304, 27303, 27305};
constexpr int kColumnWidth[CeVaultoListView::kColumnCount] = {200, 100, 85, 150};
// The pack commands of the context menu, 0 for a separator.
constexpr std::initializer_list<uint32_t> kMenuCommands = {
    20202, 20203, 20204, 0, 20205, 20206, 0, 20210, 20216, 20211, 0, 20208, 20209, 0, 20215};

// A cursor of a document that is closed on every way out.
class CursorGuard {
public:
    explicit CursorGuard(xml* doc) : doc_(doc) {}
    ~CursorGuard() {
        if (id_ != xml::kNoCursor) doc_->close_cursor(id_);
    }
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;
    // A cursor on the catalog entry at that index, from the data manager.
    int open_entry(uint32_t index) { return DataMan::open_catalog_entry(index, &id_); }
    xml::cursor_id id() const { return id_; }

private:
    xml* doc_;
    xml::cursor_id id_ = xml::kNoCursor;
};

const char* text_of(xml* doc, xml::cursor_id c, const char* path) {
    const char* text = nullptr;
    if (doc->get_text_ptr(c, path, &text) != 0) return nullptr;
    return text;
}

// One listed pack with its sort keys; a key the catalog lacks sorts after every present one.
struct Row {
    uint32_t index = 0;
    QString id;
    QString title;
    std::string created_on;
    std::string created_by;
    uint64_t size = 0;
    bool has_title = false, has_date = false, has_size = false, has_owner = false;
    int image = 0;
};

int compare_text(const std::string& a, const std::string& b) {
    return QString::compare(QString::fromUtf8(a), QString::fromUtf8(b), Qt::CaseInsensitive);
}

// -1, 0 or 1 by the column's key, absent keys last.
int compare_rows(const Row& a, const Row& b, int column) {
    auto absent = [](bool has_a, bool has_b) { return has_a == has_b ? 0 : has_a ? -1 : 1; };
    switch (column) {
        case CeVaultoListView::kDate:
            if (int r = absent(a.has_date, b.has_date); r != 0 || !a.has_date) return r;
            return compare_text(a.created_on, b.created_on);
        case CeVaultoListView::kSize:
            if (int r = absent(a.has_size, b.has_size); r != 0 || !a.has_size) return r;
            return a.size < b.size ? -1 : a.size > b.size ? 1 : 0;
        case CeVaultoListView::kOwner:
            if (int r = absent(a.has_owner, b.has_owner); r != 0 || !a.has_owner) return r;
            return compare_names(QString::fromUtf8(a.created_by), QString::fromUtf8(b.created_by));
        default:
            if (int r = absent(a.has_title, b.has_title); r != 0 || !a.has_title) return r;
            return compare_names(a.title, b.title);
    }
}

// user_id -> "login (name)" of the vault's members that have both.
QHash<QString, QString> owner_names() {
    QHash<QString, QString> owners;
    xml users;
    if (DataMan::get_cur_vaulto_user_list(&users) != 0) return owners;
    if (users.first(0, "user_list/user") != 0) return owners;
    do {
        char id[64] = {};
        char16_t name[41] = {}, wlogin[17] = {};
        if (users.get_text(0, "user_list/user/user_id", id, sizeof id) != 0) continue;
        // A member without both names is left out just below.
        (void)users.get_wtext(0, "user_list/user/user_login_name", wlogin, 17);
        (void)users.get_wtext(0, "user_list/user/user_name", name, 41);
        if (wlogin[0] == 0 || name[0] == 0) continue;
        owners.insert(QString::fromUtf8(id),
                      qs(wlogin) + QStringLiteral(" (") + qs(name) + QStringLiteral(")"));
    } while (users.next(0, "user_list/user") == 0);
    return owners;
}

QString date_text(const std::string& stored) {
    if (stored.empty()) return {};
    FILETIME t{};
    time_parse(stored.c_str(), &t);
    return local_date_time(t);
}

QString size_text(const Row& row) {
    if (!row.has_size) return {};
    char text[64] = {};
    string_locale_int64(static_cast<int64_t>(row.size), text, sizeof text);
    return QString::fromUtf8(text);
}

const QIcon& row_icon(int image) {
    static const QIcon icons[] = {QIcon(QStringLiteral(":/icons/package-x-generic.svg")),
                                  QIcon(QStringLiteral(":/icons/dialog-password.svg")),
                                  QIcon(QStringLiteral(":/icons/insert-text.svg"))};
    return icons[image];
}

}  // namespace

CeVaultoListView::CeVaultoListView(CMainFrame* frame, QWidget* parent)
    : QWidget(parent), frame_(frame) {
    caption_ = new CCaptionLabel(this);
    caption_->setFixedHeight(kCaptionHeight);
    list_ = new CFileListCtrl(this);
    list_->setColumnCount(kColumnCount);
    for (int c = 0; c < kColumnCount; ++c) list_->setColumnWidth(c, kColumnWidth[c]);
    list_->headerItem()->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
    list_->header()->setSectionsClickable(true);
    list_->header()->setSortIndicatorShown(true);
    // The owner, last, takes the room the window has to spare: a long name is not cut beside
    // empty space.
    list_->header()->setStretchLastSection(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setItemDelegate(new CLabelEditDelegate(
        [this](const QModelIndex& index, const QString& text) { OnEndLabelEdit(index, text); },
        this, DataMan::kTitleMax));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(caption_);
    layout->addWidget(list_);

    if (ProgramSettings::read_document(kStateName, &state_, kStateName) != 0 || !state_.is_open(0))
        (void)state_.create(nullptr, kStateName);  // only memory can fail; defaults then
    UpdateColumnTitles();
    show_sort_arrow();

    connect(list_, &QTreeWidget::itemSelectionChanged, this, &CeVaultoListView::OnSelectionChanged);
    connect(list_->header(), &QHeaderView::sectionClicked, this, &CeVaultoListView::OnColumnClick);
    // A double click or Enter on a row opens its pack.
    connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
        if (item != nullptr && frame_ != nullptr) frame_->run_command(20206);
    });
    install_list_drag_drop(this, frame);
}

CeVaultoListView::~CeVaultoListView() {
    remember_selected_pack();
    ProgramSettings::write_document(kStateName, &state_);
}

int CeVaultoListView::sort_by() {
    int32_t column = 0;
    // The view's state only remembers the user's choice: a value that cannot be stored leaves
    // the default in use.
    if (state_.get_int(0, "ListViewState/sort_by", &column) != 0) {
        (void)state_.set_int(0, "ListViewState/sort_by", 0);
        column = 0;
    }
    return column >= 0 && column < kColumnCount ? column : 0;
}

bool CeVaultoListView::sort_ascending() {
    char text[8] = {};
    if (state_.get_text(0, "ListViewState/sort_down", text, sizeof text) != 0) {
        (void)state_.set_text(0, "ListViewState/sort_down", "yes");  // as in sort_by
        return true;
    }
    return std::strcmp(text, "no") != 0;
}

bool CeVaultoListView::has_selection() const {
    return !list_->selectedItems().isEmpty();
}

void CeVaultoListView::show_sort_arrow() {
    list_->header()->setSortIndicator(sort_by(),
                                      sort_ascending() ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void CeVaultoListView::UpdateColumnTitles() {
    QStringList titles;
    for (uint32_t id : kColumnText) titles << tx(id);
    list_->setHeaderLabels(titles);
    // A date of the current language's format, with a two-digit day and hour, shows whole.
    TimeParts parts{2026, 12, 0, 28, 22, 58, 0, 0};
    const QString widest = local_date_time(*time_from_parts(&parts));
    const int fit = list_->fontMetrics().horizontalAdvance(widest) + 12;
    if (list_->columnWidth(kDate) < fit) list_->setColumnWidth(kDate, fit);
}

void CeVaultoListView::Fill() {
    filling_ = true;
    list_->clear();
    // A pack of the folder shown before must not stay selected behind an empty selection.
    DataMan::close_sel_pack();

    char16_t wpath[DataMan::kPathMax] = {};
    // No current folder is the root's empty path.
    (void)DataMan::get_cur_dir_path(wpath, DataMan::kPathMax);
    const std::string path = qs(wpath).toStdString();

    // The folder's packs by their catalog index, the index the data manager selects packs by.
    // Each is read through a cursor on its entry; the data manager's catalog cursor stands on
    // the folder's own entry, which comes before the folder's packs, and only walks forward.
    std::vector<uint32_t> indexes;
    // A folder the data manager cannot list shows empty.
    (void)DataMan::get_pack_indexes_by_path(path.c_str(), &indexes);
    std::vector<Row> rows;
    rows.reserve(indexes.size());
    xml* doc = DataMan::document();
    if (doc != nullptr) {
        for (const uint32_t n : indexes) {
            CursorGuard cursor(doc);
            if (cursor.open_entry(n) != 0) continue;
            const xml::cursor_id c = cursor.id();
            Row row;
            row.index = n;
            if (const char* id = text_of(doc, c, "pack/pack_id"))
                row.id = QString::fromUtf8(id);
            if (const char* title = text_of(doc, c, "pack/pack_info/title")) {
                row.title = left_whole(QString::fromUtf8(title), DataMan::kTitleMax);
                row.has_title = true;
            }
            if (const char* on = text_of(doc, c, "pack/created_on")) {
                row.created_on = on;
                row.has_date = true;
            }
            if (const char* by = text_of(doc, c, "pack/created_by")) {
                row.created_by = by;
                row.has_owner = true;
            }
            if (const char* size = text_of(doc, c, "pack/size")) {
                char* end = nullptr;
                row.size = std::strtoull(size, &end, 10);
                row.has_size = true;
            }
            const char* subtype = text_of(doc, c, "pack/pack_subtype");
            if (subtype != nullptr && std::strcmp(subtype, "password_file") == 0)
                row.image = 1;
            else if (subtype != nullptr && std::strcmp(subtype, "file") == 0)
                row.image = 2;
            rows.push_back(std::move(row));
        }
    }

    const int column = sort_by();
    const bool ascending = sort_ascending();
    std::stable_sort(rows.begin(), rows.end(), [column, ascending](const Row& a, const Row& b) {
        return ascending ? compare_rows(a, b, column) < 0 : compare_rows(b, a, column) < 0;
    });
    show_sort_arrow();

    const QHash<QString, QString> owners = owner_names();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const Row& row : rows) {
        auto* item = new QTreeWidgetItem;
        item->setText(kName, row.title);
        item->setIcon(kName, row_icon(row.image));
        item->setData(kName, kIndexRole, row.index);
        item->setData(kName, kIdRole, row.id);
        item->setText(kDate, date_text(row.created_on));
        item->setText(kSize, size_text(row));
        item->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(kOwner, owners.value(QString::fromUtf8(row.created_by)));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        items.append(item);
    }
    list_->addTopLevelItems(items);
    filling_ = false;
}

void CeVaultoListView::RestoreSelection() {
    list_->setFocus();
    if (list_->topLevelItemCount() == 0) {
        DataMan::close_sel_pack();
        return;
    }
    char id[DataMan::kPackIdSize] = {};
    if (state_.get_text(0, "ListViewState/selected_pack_id", id, sizeof id) == 0)
        SelectPack(QString::fromUtf8(id));
}

bool CeVaultoListView::Lists(const QString& pack_id) const {
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->data(kName, kIdRole).toString() == pack_id) return true;
    return false;
}

bool CeVaultoListView::SelectPack(const QString& pack_id) {
    if (pack_id.isEmpty()) {
        list_->clearSelection();
        return true;
    }
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->data(kName, kIdRole).toString() != pack_id) continue;
        list_->setCurrentItem(item);
        item->setSelected(true);
        list_->scrollToItem(item);
        return true;
    }
    list_->clearSelection();
    DataMan::close_sel_pack();
    return false;
}

void CeVaultoListView::Refresh() {
    Fill();
    RestoreSelection();
    char16_t title[DataMan::kTitleMax + 1] = {};
    // The root has no title: the caption shows empty.
    (void)DataMan::get_cur_dir_title(title, DataMan::kTitleMax + 1);
    caption_->SetText(qs(title));
}

void CeVaultoListView::OnSelectionChanged() {
    if (filling_) return;
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) {
        DataMan::close_sel_pack();
    } else {
        bool ok = false;
        const uint32_t index = selected.first()->data(kName, kIndexRole).toUInt(&ok);
        DataMan::close_sel_pack();
        if (ok && DataMan::select_pack_by_index(index) == 0 && DataMan::open_sel_pack() == 0)
            remember_selected_pack();
    }
    if (frame_ != nullptr) frame_->UpdateCommandStates();
}

void CeVaultoListView::remember_selected_pack() {
    char16_t id[DataMan::kPackIdSize] = {};
    if (DataMan::get_sel_pack_id(id, DataMan::kPackIdSize) == 0 && id[0] != 0)
        // Only a remembered choice: not kept, the first row is selected next time.
        (void)state_.set_wtext(0, "ListViewState/selected_pack_id", id);
}

void CeVaultoListView::OnColumnClick(int column) {
    if (column < 0 || column >= kColumnCount) return;
    // The order lives in the view's state only; failing to store it (memory) leaves the order
    // as it was, which the list then shows.
    if (column == sort_by()) {
        (void)state_.set_text(0, "ListViewState/sort_down", sort_ascending() ? "no" : "yes");
    } else if (state_.set_int(0, "ListViewState/sort_by", column) == 0) {
        (void)state_.set_text(0, "ListViewState/sort_down", "yes");
    }
    remember_selected_pack();
    Fill();
    RestoreSelection();
}

QLineEdit* CeVaultoListView::BeginRename() {
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) return nullptr;
    QTreeWidgetItem* item = selected.first();
    list_->scrollToItem(item);
    list_->editItem(item, kName);
    return qobject_cast<QLineEdit*>(list_->indexWidget(list_->indexFromItem(item, kName)));
}

void CeVaultoListView::OnEndLabelEdit(const QModelIndex&, const QString& edited) {
    const QString text = left_whole(edited, DataMan::kTitleMax);
    if (text.isEmpty() || !dialog_title_accepted(text)) return;
    // A title or id that cannot be read is empty: the rename is then tried and answers itself.
    char16_t title[DataMan::kTitleMax + 1] = {};
    (void)DataMan::get_sel_pack_title(title, DataMan::kTitleMax + 1);
    if (text == qs(title)) return;
    char16_t id[DataMan::kPackIdSize] = {};
    (void)DataMan::get_sel_pack_id(id, DataMan::kPackIdSize);
    // A refused rename has shown its box, and the row still shows the stored title (the edit
    // never writes into the row).
    (void)DataMan::rename_pack(to_u16(text).c_str());
    // The answer's refresh refilled the list; the renamed pack stays the selected row.
    SelectPack(qs(id));
}

QMenu* CeVaultoListView::CreateContextMenu() {
    return vault_views_command_menu(frame_, kMenuCommands, this);
}

void CeVaultoListView::contextMenuEvent(QContextMenuEvent* event) {
    QHeaderView* header = list_->header();
    if (header->isVisible() && header->rect().contains(header->mapFromGlobal(event->globalPos())))
        return;
    if (!rect().contains(event->pos())) return;
    std::unique_ptr<QMenu> menu(CreateContextMenu());
    menu->exec(event->globalPos());
}

void CeVaultoListView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        UpdateColumnTitles();
        // The rows' dates and sizes are written in the language's format: written anew, with
        // the same pack selected and the focus where it was.
        if (list_->topLevelItemCount() > 0) {
            const QList<QTreeWidgetItem*> rows = list_->selectedItems();
            const QString selected =
                rows.isEmpty() ? QString() : rows.first()->data(kName, kIdRole).toString();
            Fill();
            SelectPack(selected);
        }
    }
    QWidget::changeEvent(event);
}
