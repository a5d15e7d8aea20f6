/*
 * Runs the Create pack dialog and words the warnings about what its collection refused. The dialog
 * owns a PackSourceList: every add or delete changes it, then RefillList redraws the rows,
 * UpdateStatus the count and size line and OnChangeTitle the Delete and OK buttons. Refused names
 * and left-out folder entries wait in the list until report_refused shows them in one warning and
 * takes them. accept checks the title and names, writes the filelist document and stores the pack;
 * only a built pack closes the dialog and is then shown in the vault views.
 */
#include "ui/packs/create_pack_dlg.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "client/data_man.h"
#include "client/pack_jobs.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/win_helpers.h"
#include "foundation/xml.h"
#include "ui/packs/folder_dialog.h"
#include "ui/packs/progress_dlg.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/dialog_parts.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

// Text table ids; the last four name the kind of a left-out entry.
constexpr uint32_t kTextRefusedNames = 27730;
constexpr uint32_t kTextMoreNames = 27731;
constexpr uint32_t kTextLeftOut = 27733;
constexpr uint32_t kTextFolderLink = 27734;
constexpr uint32_t kTextDanglingLink = 27735;
constexpr uint32_t kTextEmptyFolder = 27736;
constexpr uint32_t kTextSpecialFile = 27737;
// How many refused names the message lists, and how long each may be there.
constexpr qsizetype kShownNames = 10;
constexpr qsizetype kShownNameChars = 160;

// Empty until a folder is first chosen, and shared by every Create pack dialog for the rest of the
// run.
QString last_added_folder;  // the folder dialog's start folder next time

}  // namespace

QString locale_number(uint64_t value) {
    char digits[32], out[64];
    // Any 64-bit count has at most 20 digits, so 32 chars hold it; 1234567 goes in as the plain
    // digits and string_locale_number groups them into out.
    snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    return QString::fromUtf8(string_locale_number(digits, out, sizeof out));
}

// --- The collection ----------------------------------------------------------------------------

namespace {

// At most kShownNames names, each cut in the middle to kShownNameChars, then how many more.
QString name_lines(const QStringList& names) {
    QStringList lines;
    for (qsizetype i = 0; i < names.size() && i < kShownNames; ++i) {
        QString name = names[i];
        if (name.size() > kShownNameChars) {
            // Cut in the middle, where a long path says least; never inside a surrogate pair.
            qsizetype head = kShownNameChars / 2;
            // With 160 chars, head starts at 80; if char 79 opens a surrogate pair, head drops to
            // 79 so the pair is not split.
            if (name[head - 1].isHighSurrogate()) --head;
            // One char is kept for the ellipsis: a 300-char name keeps 80 from the start, the
            // ellipsis and 79 from the end, 160 in all.
            qsizetype tail = kShownNameChars - head - 1;
            // If the first char kept from the end is the low half of a pair, it is dropped,
            // leaving one char fewer.
            if (name[name.size() - tail].isLowSurrogate()) --tail;
            name = name.left(head) + QChar(0x2026) + name.right(tail);
        }
        lines << name;
    }
    // With 13 names, ten lines are listed and one more line counts the 3 not shown.
    if (names.size() > kShownNames)
        lines << qs(
            text_format_int(kTextMoreNames, static_cast<int32_t>(names.size() - kShownNames), 0));
    return lines.join(u'\n');
}

uint32_t left_out_kind_text(DirSkipKind kind) {
    switch (kind) {
        case DirSkipKind::FolderLink:
            return kTextFolderLink;
        case DirSkipKind::DanglingLink:
            return kTextDanglingLink;
        case DirSkipKind::EmptyFolder:
            return kTextEmptyFolder;
        case DirSkipKind::Special:
            break;
    }
    // Special, and any value outside the named kinds, reads as a special file.
    return kTextSpecialFile;
}

}  // namespace

QString refused_names_message(const QStringList& names) {
    return qs(text_format(kTextRefusedNames, to_u16(name_lines(names)).c_str(), nullptr));
}

QString left_out_message(const std::vector<DirSkip>& left_out) {
    QStringList names;
    // Each entry reads as its path with its kind in brackets, then goes through the same ten-name
    // cut as refused names.
    for (const DirSkip& skip : left_out)
        names << qs(skip.path) + QStringLiteral(" (") + tx(left_out_kind_text(skip.kind)) +
                     QLatin1Char(')');
    return qs(text_format(kTextLeftOut, to_u16(name_lines(names)).c_str(), nullptr));
}

bool report_refused(PackSourceList& sources) {
    // The lists are taken, not only read, so a second call with nothing new shows nothing and
    // returns false.
    if (sources.refused().empty() && sources.left_out().empty()) return false;
    QStringList parts;
    if (!sources.refused().empty()) {
        QStringList names;
        for (const std::u16string& name : sources.take_refused()) names << qs(name);
        parts << refused_names_message(names);
    }
    if (!sources.left_out().empty()) parts << left_out_message(sources.take_left_out());
    // When both kinds are present the two messages share one box, a blank line apart.
    const std::u16string text = to_u16(parts.join(QStringLiteral("\n\n")));
    hook_message_box(text.c_str(), MessageButtons::Ok, MessageIcon::Warning);
    return true;
}

// --- The dialog --------------------------------------------------------------------------------

CCreatePackDlg::CCreatePackDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("26900");
    setWindowTitle(tx(26900));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tx(26901), this));
    title_ = new QLineEdit(this);
    title_->setObjectName("26903");
    dialog_limit_length(title_, static_cast<int>(kPackTitleMax));
    layout->addWidget(title_);
    layout->addWidget(new QLabel(tx(26902), this));
    list_ = new CFileListCtrl(this);
    list_->setObjectName("26904");
    list_->setRootIsDecorated(false);
    list_->setColumnCount(3);
    list_->setHeaderLabels({tx(26912), tx(26913), tx(26914)});
    list_->header()->setSectionsClickable(false);
    list_->setColumnWidth(0, 170);
    // Sizes of files up to hundreds of gigabytes show whole.
    const int size_width = std::max(
        80, list_->fontMetrics().horizontalAdvance(QStringLiteral("000,000,000,000")) + 12);
    list_->setColumnWidth(1, size_width);
    list_->setColumnWidth(2, 120);
    list_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    // Wide enough for the three columns without scrolling sideways.
    list_->setMinimumWidth(170 + size_width + 120 + list_->verticalScrollBar()->sizeHint().width() +
                           2 * list_->frameWidth());
    layout->addWidget(list_);
    status_ = new QLineEdit(this);
    status_->setObjectName("26905");
    status_->setReadOnly(true);
    // A summary to read, not a field to visit.
    status_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    delete_ = new QPushButton(tx(26906), this);
    delete_->setObjectName("26906");
    auto* add_dir = new QPushButton(tx(26907), this);
    add_dir->setObjectName("26907");
    auto* add_file = new QPushButton(tx(26908), this);
    add_file->setObjectName("26908");
    buttons->addWidget(delete_);
    buttons->addWidget(add_dir);
    buttons->addWidget(add_file);
    layout->addLayout(buttons);
    layout->addWidget(new QLabel(tx(26916), this));
    compression_ = new QComboBox(this);
    compression_->setObjectName("26917");
    compression_->addItems({tx(27601), tx(27602), tx(27604)});
    // The combo index is the method number accept hands to write_filelist, so the items must stay
    // in the builder's order.
    compression_->setCurrentIndex(PackJobs::default_compress_method());
    layout->addWidget(compression_);
    const DialogButtons bottom = dialog_buttons(this, true);
    ok_ = bottom.ok;
    ok_->setText(tx(27000));
    bottom.cancel->setText(tx(27001));
    layout->addLayout(bottom.row);

    // Title edits and selection changes share OnChangeTitle, which sets both Delete and OK.
    connect(title_, &QLineEdit::textChanged, this, [this] { OnChangeTitle(); });
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { OnChangeTitle(); });
    connect(delete_, &QPushButton::clicked, this, [this] { delete_selected(); });
    connect(add_dir, &QPushButton::clicked, this, [this] { OnAddDirectory(); });
    connect(add_file, &QPushButton::clicked, this, [this] { OnAddFile(); });
    // Keep the session alive while the user collects files.
    DataMan::ping();
    UpdateStatus();
    OnChangeTitle();
}

void CCreatePackDlg::add_files(const QStringList& paths) {
    WaitCursor wait;
    for (const QString& path : paths) {
        // The over-limit warning comes once, on the path that crosses the limit: if the third of
        // five paths crosses it, the fourth and fifth add silently.
        const bool was_over = sources_.over_limit();
        // A path not added skips the redraw and the warning.
        if (sources_.add_file(to_u16(path)) != PackSourceList::Added::Yes) continue;
        RefillList();
        UpdateStatus();
        OnChangeTitle();
        if (!was_over && sources_.over_limit()) {
            wait.restore();
            hook_message_box(text_get(26910), MessageButtons::Ok, MessageIcon::Warning);
        }
    }
    wait.restore();
    report_refused(sources_);
}

void CCreatePackDlg::add_directory(const QString& path) {
    if (path.isEmpty()) return;
    if (sources_.add_folder(to_u16(path)) != PackSourceList::Added::Yes) {
        report_refused(sources_);
        return;
    }
    RefillList();
    UpdateStatus();
    OnChangeTitle();
    // The folder is taken; what the pack has no place for in it (links to folders or to
    // nothing, empty folders, special files) is named now, as it is never said again.
    report_refused(sources_);
    // Unlike add_files, the warning follows every folder taken while the collection is over the
    // limit, even if it already was.
    if (sources_.over_limit())
        hook_message_box(text_get(26910), MessageButtons::Ok, MessageIcon::Warning);
}

void CCreatePackDlg::delete_selected() {
    const QModelIndex current = list_->currentIndex();
    // Only a row that is both current and selected is removed; its row number is the entry's
    // index, since RefillList adds rows in entries order.
    if (current.isValid() && list_->currentItem()->isSelected()) {
        sources_.remove(static_cast<size_t>(current.row()));
        RefillList();
    }
    UpdateStatus();
    OnChangeTitle();
}

void CCreatePackDlg::OnAddFile() {
    // Room for the multi-select answer; a nonzero answer from the dialog adds nothing.
    std::vector<char16_t> buffer(32768, 0);
    if (win_open_file_dialog(buffer.data(), buffer.size(), nullptr, true) != 0) return;
    // The list form: the folder, then each name, each ended by NUL; a single choice is a path.
    QStringList parts;
    // Parts end at an empty string: dir, a.txt, b.txt then a second NUL give dir/a.txt and
    // dir/b.txt; i moves past each part and its NUL.
    for (size_t i = 0; i < buffer.size() && buffer[i] != 0;) {
        const QString part = qs(&buffer[i]);
        parts << part;
        i += static_cast<size_t>(to_u16(part).size()) + 1;
    }
    QStringList paths;
    if (parts.size() == 1) {
        paths = parts;
    } else {
        for (int i = 1; i < parts.size(); ++i) paths << parts[0] + "/" + parts[i];
    }
    add_files(paths);
}

void CCreatePackDlg::OnAddDirectory() {
    CFolderDialog dialog(tx(26911), last_added_folder, this);
    if (dialog.DoModal() != 1) return;
    // Kept only when the chooser is confirmed, so a cancel leaves the next start folder as it was.
    last_added_folder = dialog.folder();
    add_directory(last_added_folder);
}

void CCreatePackDlg::OnChangeTitle() {
    delete_->setEnabled(list_->currentItem() != nullptr && list_->currentItem()->isSelected());
    // OK follows can_build on the current title and collection, so every keystroke and add
    // rechecks it.
    ok_->setEnabled(sources_.can_build(to_u16(title_->text())));
}

void CCreatePackDlg::RefillList() {
    // The selection survives a redraw by short name; with duplicate names the last matching row
    // becomes current.
    QString selected;
    if (list_->currentItem() != nullptr && list_->currentItem()->isSelected())
        selected = list_->currentItem()->text(0);
    list_->clear();
    for (const PackSourceList::Entry& e : sources_.entries()) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, qs(e.short_name));
        if (!e.folder) item->setText(1, locale_number(e.size));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(2, local_date_time(e.time));
        if (!selected.isEmpty() && item->text(0) == selected) {
            list_->setCurrentItem(item);
            list_->scrollToItem(item);
        }
    }
}

void CCreatePackDlg::UpdateStatus() {
    // The size text is kept in a local so its buffer lives while text_format_args reads it; the
    // line gets the file count and that size.
    const std::u16string size = to_u16(locale_number(sources_.total_size()));
    const TextArg args[] = {TextArg::of(static_cast<int64_t>(sources_.file_count())),
                            TextArg::of(size.c_str())};
    status_->setText(qs(text_format_args(26909, args, 2)));
}

void CCreatePackDlg::accept() {
    // A refused title sends focus back to the field and leaves the dialog open.
    if (!dialog_title_accepted(title_->text())) {
        title_->setFocus();
        return;
    }
    bool names_hold;
    {
        WaitCursor wait;
        names_hold = sources_.check_names();
    }
    if (!names_hold) {
        // The dialog stays, so the user can take the folder out or rename what is named.
        report_refused(sources_);
        return;
    }
    // Disabled while the filelist is written and stored, so no edit reaches the collection
    // meanwhile; enabled again on every way past this point.
    setEnabled(false);
    xml filelist;
    bool built = false;
    std::u16string id;
    // If write_filelist fails the store is skipped, built stays false and the dialog stays open.
    if (sources_.write_filelist(&filelist, to_u16(title_->text()), compression_->currentIndex()) ==
        0) {
        ProgressRunGuard run(this, kProgressPacking);
        // The data manager shows its own errors; the dialog closes whatever the answer.
        PackJobs::store_new_pack(&filelist, nullptr, nullptr, progress_callback, &built, &id);
    }
    setEnabled(true);
    raise();
    activateWindow();
    if (!built) return;
    QDialog::accept();
    // The new pack is shown only after the dialog has closed, by the id the store returned.
    vault_views_show_new_pack(qs(id));
}
