#include "ui/views/search_dlg.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStringView>
#include <QVBoxLayout>

#include <algorithm>

#include "client/data_man.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/text_table.h"
#include "ui/app/qt_hooks.h"
#include "ui/frame/main_frame.h"
#include "ui/packs/file_list_dlg.h"
#include "ui/views/name_order.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

// Buffers of the catalog walk, in characters with the terminator.
constexpr size_t kIdSize = DataMan::kPackIdSize;
constexpr size_t kTypeSize = 21;
constexpr size_t kTitleSize = DataMan::kTitleMax + 1;
constexpr size_t kEntryPathSize = DataMan::kPathMax + 1;
constexpr size_t kPathWithNamesSize = 513;

// Column titles of the results list, in column order, with their widths.
constexpr uint32_t kColumnTexts[] = {27468, 27469, 27470, 27471};
constexpr int kColumnWidths[] = {100, 150, 100, 150};

// Closes the listed pack and listed file on every way out of a step of the walk.
struct ListedPackGuard {
    ~ListedPackGuard() { DataMan::close_listed_pack(); }
};
struct ListedFileGuard {
    ~ListedFileGuard() { DataMan::close_listed_file(); }
};

// A getter's text; a value the entry lacks reads as empty.
template <typename Getter>
QStringView read(Getter getter, char16_t* buffer, size_t capacity) {
    buffer[0] = 0;
    if (getter(buffer, capacity) != 0) buffer[0] = 0;
    return QStringView(buffer);
}

// The id of the directory holding a pack: the last component of its path, empty at the top.
QString holder_of(QStringView path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return (cut < 0 ? path : path.mid(cut + 1)).toString();
}

}  // namespace

bool search_matches(const QString& text, const QString& what, bool match_case) {
    if (what.isEmpty()) return false;
    return QStringView(text).contains(what, match_case ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

QList<SearchHit> search_catalog(const QString& what, bool match_case) {
    QList<SearchHit> hits;
    uint32_t count = 0;
    if (what.isEmpty() || DataMan::get_pack_count(&count) != 0) return hits;
    const Qt::CaseSensitivity cs = match_case ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const auto matches = [&what, cs](QStringView text) { return text.contains(what, cs); };
    // The file_path of every row so far: a member folder already listed is not listed again.
    QSet<QString> listed_folders;

    char16_t id[kIdSize], type[kTypeSize], title[kTitleSize], path[kEntryPathSize];
    char16_t subtype[kTypeSize], names[kPathWithNamesSize];
    char16_t folder_name[kPathCapacity], folder[kPathCapacity], name[kPathCapacity];
    // The listed-pack cursor walks the catalog once, each step at constant cost.
    for (uint32_t i = 0; i < count; ++i) {
        if (DataMan::open_listed_pack(i) != 0) break;
        ListedPackGuard pack_guard;
        const QStringView entry_id = read(DataMan::get_listed_pack_id, id, kIdSize);
        const bool is_pack = read(DataMan::get_listed_pack_type, type, kTypeSize) == u"pack";
        const QStringView entry_title = read(DataMan::get_listed_pack_title, title, kTitleSize);
        SearchHit base;
        if (is_pack) {
            base.pack_title = entry_title.toString();
            base.pack_dir_id = holder_of(read(DataMan::get_listed_pack_path, path, kEntryPathSize));
            base.pack_id = entry_id.toString();
        } else {
            base.pack_dir_id = entry_id.toString();
        }
        // The path with names costs a lookup per level: only rows need it.
        bool named = false;
        const auto row = [&]() -> SearchHit& {
            if (!named) {
                base.path_with_names =
                    read(DataMan::get_listed_pack_path_with_names, names, kPathWithNamesSize)
                        .toString();
                named = true;
            }
            hits.append(base);
            return hits.back();
        };
        if (matches(entry_title)) row();

        uint32_t files = 0;
        if (!is_pack || !read(DataMan::get_listed_pack_subtype, subtype, kTypeSize).isEmpty() ||
            DataMan::get_listed_pack_file_count(&files) != 0)
            continue;
        for (uint32_t f = 0; f < files; ++f) {
            if (DataMan::open_listed_file(f) != 0) break;
            ListedFileGuard file_guard;
            const QStringView inner =
                read(DataMan::get_listed_file_folder_name, folder_name, kPathCapacity);
            const QStringView folder_path =
                read(DataMan::get_listed_file_folder, folder, kPathCapacity);
            if (matches(inner)) {
                const QString key = folder_path.toString();
                if (!listed_folders.contains(key)) {
                    listed_folders.insert(key);
                    row().file_path = key;
                }
            }
            const QStringView member = read(DataMan::get_listed_file_name, name, kPathCapacity);
            if (matches(member)) {
                SearchHit& hit = row();
                hit.file_path = folder_path.toString();
                hit.file_name = member.toString();
                listed_folders.insert(hit.file_path);
            }
        }
    }
    // The catalog's order follows ids, which mean nothing to the reader: the rows go by their
    // names, column by column, as the list shows them.
    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
        int r = compare_name_paths(a.path_with_names, b.path_with_names);
        if (r == 0) r = compare_names(a.pack_title, b.pack_title);
        if (r == 0) r = compare_name_paths(a.file_path, b.file_path);
        if (r == 0) r = compare_names(a.file_name, b.file_name);
        return r < 0;
    });
    return hits;
}

CSearchDlg::CSearchDlg(CMainFrame* frame, SearchGoTo go_to, SearchShowMember show_member)
    : QDialog(frame),
      frame_(frame),
      go_to_(std::move(go_to)),
      show_member_(std::move(show_member)) {
    setObjectName(QStringLiteral("27460"));
    // Modeless beside the main window, and gone when closed: the next Find makes a new one.
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    if (!show_member_)
        show_member_ = [](QWidget* parent, const QString& folder, const QString& file) {
            run_pack_details(parent, folder, file);
        };

    text_label_ = new QLabel(this);
    text_label_->setObjectName(QStringLiteral("27461"));
    text_ = new QLineEdit(this);
    text_->setObjectName(QStringLiteral("27462"));
    text_->setMaxLength(kSearchTextMax);
    text_label_->setBuddy(text_);
    match_case_ = new QCheckBox(this);
    match_case_->setObjectName(QStringLiteral("27463"));
    start_ = new QPushButton(this);
    start_->setObjectName(QStringLiteral("27464"));
    start_->setDefault(true);
    start_->setAutoDefault(true);
    start_->setEnabled(false);
    results_label_ = new QLabel(this);
    results_label_->setObjectName(QStringLiteral("27465"));
    list_ = new CFileListCtrl(this);
    list_->setObjectName(QStringLiteral("27466"));
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setColumnCount(4);
    for (int c = 0; c < 4; ++c) list_->setColumnWidth(c, kColumnWidths[c]);
    list_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->header()->setStretchLastSection(false);
    // Grid lines between the cells, as a report list draws them.
    list_->setStyleSheet(
        QStringLiteral("QTreeView::item { border-right: 1px solid palette(mid); "
                       "border-bottom: 1px solid palette(mid); }"));
    results_label_->setBuddy(list_);
    go_to_button_ = new QPushButton(this);
    go_to_button_->setObjectName(QStringLiteral("27467"));
    go_to_button_->setAutoDefault(false);
    go_to_button_->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    auto* search_row = new QHBoxLayout;
    search_row->addWidget(text_label_);
    search_row->addWidget(text_, 1);
    search_row->addWidget(start_);
    layout->addLayout(search_row);
    layout->addWidget(match_case_);
    layout->addWidget(results_label_);
    layout->addWidget(list_, 1);
    auto* go_row = new QHBoxLayout;
    go_row->addStretch(1);
    go_row->addWidget(go_to_button_);
    layout->addLayout(go_row);
    resize(560, 360);

    connect(text_, &QLineEdit::textChanged, this, [this] { OnChangeText(); });
    connect(start_, &QPushButton::clicked, this, &CSearchDlg::OnStartSearch);
    connect(go_to_button_, &QPushButton::clicked, this, &CSearchDlg::OnGoTo);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { OnItemChangedResults(); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnGoTo(); });
    UpdateTexts();
}

void CSearchDlg::UpdateTexts() {
    setWindowTitle(tx(27460));
    text_label_->setText(tx(27461));
    match_case_->setText(tx(27463));
    start_->setText(tx(27464));
    results_label_->setText(tx(27465));
    go_to_button_->setText(tx(27467));
    QStringList titles;
    for (uint32_t id : kColumnTexts) titles.append(tx(id));
    list_->setHeaderLabels(titles);
    // A title longer than its column's starting width (Hungarian) shows whole.
    for (int c = 0; c < 4; ++c)
        list_->setColumnWidth(c,
                              std::max(list_->columnWidth(c), list_->header()->sectionSizeHint(c)));
}

void CSearchDlg::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange && list_ != nullptr) UpdateTexts();
    QDialog::changeEvent(event);
}

void CSearchDlg::OnChangeText() {
    start_->setEnabled(!text_->text().isEmpty());
}

void CSearchDlg::OnItemChangedResults() {
    go_to_button_->setEnabled(!list_->selectedItems().isEmpty());
}

void CSearchDlg::OnStartSearch() {
    WaitCursor wait;
    list_->clear();
    results_ = search_catalog(text_->text().left(kSearchTextMax), match_case_->isChecked());
    // One batch: the view lays itself out once, however many rows there are.
    QList<QTreeWidgetItem*> rows;
    rows.reserve(results_.size());
    for (const SearchHit& hit : results_)
        rows.append(new QTreeWidgetItem(
            QStringList{hit.path_with_names, hit.pack_title, hit.file_path, hit.file_name}));
    list_->addTopLevelItems(rows);
    // Paths are often longer than the starting widths: widen to the text, within reason.
    for (int c = 0; c < 4; ++c) {
        list_->resizeColumnToContents(c);
        list_->setColumnWidth(
            c, std::clamp(list_->columnWidth(c), kColumnWidths[c], 3 * kColumnWidths[c]));
    }
    OnItemChangedResults();
    if (results_.isEmpty()) {
        wait.restore();
        hook_message_box(text_get(27472), MessageButtons::Ok, MessageIcon::Information, nullptr,
                         window_handle(this));
    }
}

void CSearchDlg::OnGoTo() {
    // The first selected row in the list's order.
    int index = -1;
    for (int i = 0; i < list_->topLevelItemCount() && index < 0; ++i)
        if (list_->topLevelItem(i)->isSelected()) index = i;
    if (index < 0 || index >= results_.size()) return;
    const SearchHit hit = results_[index];
    // The results are those of the search: the catalog may have lost the directory since.
    // The catalog lookup by id refuses an id it does not hold with ERR_BAD_PARAMETER; an entry
    // without a subtype fails with another code and still exists.
    if (!hit.pack_dir_id.isEmpty()) {
        char16_t subtype[kTypeSize];
        if (DataMan::get_pack_subtype_by_id(hit.pack_dir_id.toUtf8().constData(), subtype,
                                            kTypeSize) != 0 &&
            last_error == ERR_BAD_PARAMETER) {
            hook_message_box(text_get(ERR_DIRECTORY_NOT_IN_VAULTO), MessageButtons::Ok,
                             MessageIcon::Warning, nullptr, window_handle(this));
            return;
        }
    }
    if (!go_to_ || !go_to_(hit.pack_dir_id, hit.pack_id)) {
        hook_message_box(text_get(ERR_PACK_NOT_IN_VAULTO), MessageButtons::Ok, MessageIcon::Warning,
                         nullptr, window_handle(this));
        return;
    }
    if (!hit.file_path.isEmpty() || !hit.file_name.isEmpty())
        show_member_(nullptr, hit.file_path, hit.file_name);
}

void CSearchDlg::done(int result) {
    // Closing forgets the dialog; the main frame's next Find makes a new, empty one.
    if (frame_ != nullptr && frame_->search_dialog == this) frame_->OnSearchDialogClosed();
    QDialog::done(result);
}

void show_search_dialog(CMainFrame* frame, SearchGoTo go_to) {
    if (frame == nullptr) return;
    QWidget* dialog = frame->search_dialog;
    if (dialog == nullptr) {
        dialog = new CSearchDlg(frame, std::move(go_to));
        frame->search_dialog = dialog;
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    if (auto* search = qobject_cast<CSearchDlg*>(dialog)) search->text_edit()->setFocus();
}
