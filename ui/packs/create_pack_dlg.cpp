#include "ui/packs/create_pack_dlg.h"

#include <QComboBox>
#include <QDirIterator>
#include <QFileInfo>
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
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/win_helpers.h"
#include "foundation/xml.h"
#include "ui/packs/folder_dialog.h"
#include "ui/packs/progress_dlg.h"
#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/file_list_ctrl.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr uint32_t kTextFileTooBig = 26918;
constexpr uint32_t kTextFolderTooBig = 26919;
constexpr uint32_t kTextRefusedNames = 27730;
constexpr uint32_t kTextMoreNames = 27731;
// How many refused names the message lists, and how long each may be there.
constexpr qsizetype kShownNames = 10;
constexpr qsizetype kShownNameChars = 160;

void show_message(uint32_t id, const std::u16string& path) {
    hook_message_box(text_format(id, path.c_str(), nullptr), MessageButtons::Ok,
                     MessageIcon::Warning);
}

std::u16string last_component(const std::u16string& path) {
    const char16_t* name = path_file_name(path.c_str());
    return name != nullptr ? std::u16string(name) : path;
}

QString last_added_folder;  // the folder dialog's start folder next time

}  // namespace

QString locale_number(uint64_t value) {
    char digits[32], out[64];
    snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    return QString::fromUtf8(string_locale_number(digits, out, sizeof out));
}

QString local_date_time(FILETIME time) {
    if (!time_is_set(time)) return QString();
    time_to_local(&time);
    char text[64] = {};
    time_format(time, text, sizeof text, "date shorttime");
    return QString::fromUtf8(text);
}

// --- The collection ----------------------------------------------------------------------------

bool pack_path_is_holdable(const QString& path) {
    for (const QChar c : path) {
        const char16_t u = c.unicode();
        if (u == u'/') continue;
        // The file helpers read a backslash as a separator, so inside a name it is one too many.
        if (u == u'\\' || !path_char_is_valid(u)) return false;
    }
    return true;
}

QString refused_names_message(const QStringList& names) {
    QStringList lines;
    for (qsizetype i = 0; i < names.size() && i < kShownNames; ++i) {
        QString name = names[i];
        if (name.size() > kShownNameChars) {
            // Cut in the middle, where a long path says least; never inside a surrogate pair.
            qsizetype head = kShownNameChars / 2;
            if (name[head - 1].isHighSurrogate()) --head;
            qsizetype tail = kShownNameChars - head - 1;
            if (name[name.size() - tail].isLowSurrogate()) --tail;
            name = name.left(head) + QChar(0x2026) + name.right(tail);
        }
        lines << name;
    }
    if (names.size() > kShownNames)
        lines << qs(
            text_format_int(kTextMoreNames, static_cast<int32_t>(names.size() - kShownNames), 0));
    return qs(text_format(kTextRefusedNames, to_u16(lines.join(u'\n')).c_str(), nullptr));
}

void PackSourceList::refuse(const QString& path, const QString& base) {
    // Named from the folder the user picked it in, unless the trouble lies in that folder.
    QString shown = path;
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    if (pack_path_is_holdable(base) && path.startsWith(prefix)) shown = path.mid(prefix.size());
    // A tab or a line break would vanish in the message: its control picture stands for it.
    for (QChar& c : shown) {
        if (c.unicode() < 32)
            c = QChar(0x2400 + c.unicode());
        else if (c.unicode() == 127)
            c = QChar(0x2421);
    }
    refused_.append(shown);
}

bool PackSourceList::report_refused() {
    if (refused_.isEmpty()) return false;
    const std::u16string text = to_u16(refused_names_message(refused_));
    refused_.clear();
    hook_message_box(text.c_str(), MessageButtons::Ok, MessageIcon::Warning);
    return true;
}

bool PackSourceList::has_name(const std::u16string& short_name) const {
    const QString name = qs(short_name);
    for (const Entry& e : entries_)
        if (qs(e.short_name).compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

PackSourceList::Added PackSourceList::add_file(const std::u16string& path) {
    const QString name = qs(path);
    if (!pack_path_is_holdable(name)) {
        // The file helpers cannot even look at it; Qt can tell whether it is there.
        const QFileInfo native(name);
        if (!native.exists() || native.isDir()) return Added::Missing;
        refuse(name, native.path());
        return Added::BadName;
    }
    FileInfo info;
    const uint32_t saved = last_error;
    if (file_info(path.c_str(), &info) != 0 || (info.attributes & FILE_ATTR_DIRECTORY) != 0) {
        last_error = saved;
        return Added::Missing;
    }
    Entry e;
    e.short_name = last_component(path);
    if (has_name(e.short_name)) return Added::Duplicate;
    if (info.size > kPackMemberMax) {
        show_message(kTextFileTooBig, path);
        return Added::TooBig;
    }
    e.full_name = path;
    e.time = info.write_time;
    e.size = info.size;
    e.file_count = 1;
    entries_.push_back(std::move(e));
    file_count_ += 1;
    total_ += info.size;

    char16_t companion[kPathCapacity];
    if (path.size() < kPathCapacity) {
        std::copy(path.begin(), path.end(), companion);
        companion[path.size()] = 0;
        if (file_web_companion(companion) == 0) {
            // The companion takes the page's time, as the page and its files belong together.
            if (add_folder(companion) == Added::Yes) entries_.back().time = info.write_time;
        }
        last_error = saved;
    }
    return Added::Yes;
}

PackSourceList::Added PackSourceList::list_folder(const std::u16string& path,
                                                  std::vector<File>& files) {
    const QString folder = qs(path);
    const QString base = QFileInfo(folder).path();
    WaitCursor wait;
    MemBuf mem;
    DirEntry* first = nullptr;
    const uint32_t saved = last_error;
    if (dir_list(path.c_str(), &mem, &first) != 0) {
        const bool unreadable_name = last_error == ERR_INVALID_DATA;
        last_error = saved;
        if (!unreadable_name) return Added::Missing;
        // A name the file helpers cannot even list (a backslash in it, or bytes that are no
        // UTF-8) stops the whole listing; Qt's own walk finds which. Links are not followed,
        // so a name found only behind one leaves the folder itself named.
        const qsizetype before = refused_.size();
        QDirIterator it(folder,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            const QString name = it.fileName();
            if (!pack_path_is_holdable(name) || name.contains(QChar::ReplacementCharacter))
                refuse(entry, base);
        }
        if (refused_.size() == before) refuse(folder, base);
        return Added::BadName;
    }
    bool refused = false;
    for (const DirEntry* d = first; d != nullptr; d = d->next) {
        char16_t member[kPathCapacity];
        if (path_join(member, d->path, d->name)[0] == 0) continue;
        if (!pack_path_is_holdable(qs(member))) {
            refuse(qs(member), base);
            refused = true;
            continue;
        }
        files.push_back({member, d->size});
    }
    return refused ? Added::BadName : Added::Yes;
}

PackSourceList::Added PackSourceList::add_folder(const std::u16string& path) {
    const QString name = qs(path);
    if (!pack_path_is_holdable(name)) {
        const QFileInfo native(name);
        if (!native.isDir()) return Added::Missing;
        refuse(name, native.path());
        return Added::BadName;
    }
    FileInfo info;
    const uint32_t saved = last_error;
    if (file_info(path.c_str(), &info) != 0 || (info.attributes & FILE_ATTR_DIRECTORY) == 0) {
        last_error = saved;
        return Added::Missing;
    }
    Entry e;
    e.folder = true;
    e.short_name = last_component(path);
    if (has_name(e.short_name)) return Added::Duplicate;
    e.full_name = path;
    e.time = info.write_time;
    // A folder goes in whole or not at all: what is left of it could be moved away afterwards.
    if (const Added listed = list_folder(path, e.files); listed != Added::Yes) return listed;
    for (const File& f : e.files) {
        if (f.size > kPackMemberMax) {
            show_message(kTextFolderTooBig, path);
            return Added::TooBig;
        }
        e.size += f.size;
    }
    e.file_count = static_cast<uint32_t>(e.files.size());
    file_count_ += e.file_count;
    total_ += e.size;
    entries_.push_back(std::move(e));
    return Added::Yes;
}

bool PackSourceList::remove(size_t index) {
    if (index >= entries_.size()) return false;
    std::u16string companion;
    if (!entries_[index].folder) {
        char16_t buffer[kPathCapacity];
        const std::u16string& full = entries_[index].full_name;
        std::copy(full.begin(), full.end(), buffer);
        buffer[full.size()] = 0;
        KeepLastError keep;
        if (file_web_companion(buffer) == 0) companion = buffer;
    }
    // The whole 64-bit sums go, so a large folder leaves no remainder behind.
    file_count_ -= entries_[index].file_count;
    total_ -= entries_[index].size;
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(index));
    if (!companion.empty()) {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].folder && entries_[i].full_name == companion) {
                remove(i);
                break;
            }
        }
    }
    return true;
}

bool PackSourceList::check_names() {
    const qsizetype before = refused_.size();
    // A file's own path cannot change; a folder may have gained names since it was listed.
    for (const Entry& e : entries_) {
        std::vector<File> files;
        if (e.folder) list_folder(e.full_name, files);
    }
    return refused_.size() == before;
}

bool PackSourceList::can_build(const QString& title) const {
    return PackJobs::can_build_pack(entries_.size(), total_, !title.isEmpty());
}

int PackSourceList::write_filelist(xml* document, const QString& title, int compress) const {
    return PackJobs::write_filelist(document, entries_, to_u16(title), compress);
}

// --- The dialog --------------------------------------------------------------------------------

CCreatePackDlg::CCreatePackDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("26900");
    setWindowTitle(tx(26900));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tx(26901), this));
    title_ = new QLineEdit(this);
    title_->setObjectName("26903");
    title_->setMaxLength(128);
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
    compression_->setCurrentIndex(PackJobs::default_compress_method());
    layout->addWidget(compression_);
    const DialogButtons bottom = dialog_buttons(this, true);
    ok_ = bottom.ok;
    ok_->setText(tx(27000));
    bottom.cancel->setText(tx(27001));
    layout->addLayout(bottom.row);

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
        const bool was_over = sources_.over_limit();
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
    sources_.report_refused();
}

void CCreatePackDlg::add_directory(const QString& path) {
    if (path.isEmpty()) return;
    if (sources_.add_folder(to_u16(path)) != PackSourceList::Added::Yes) {
        sources_.report_refused();
        return;
    }
    RefillList();
    UpdateStatus();
    OnChangeTitle();
    if (sources_.over_limit())
        hook_message_box(text_get(26910), MessageButtons::Ok, MessageIcon::Warning);
}

void CCreatePackDlg::delete_selected() {
    const QModelIndex current = list_->currentIndex();
    if (current.isValid() && list_->currentItem()->isSelected()) {
        sources_.remove(static_cast<size_t>(current.row()));
        RefillList();
    }
    UpdateStatus();
    OnChangeTitle();
}

void CCreatePackDlg::OnAddFile() {
    std::vector<char16_t> buffer(32768, 0);
    if (win_open_file_dialog(buffer.data(), buffer.size(), nullptr, true) != 0) return;
    // The list form: the folder, then each name, each ended by NUL; a single choice is a path.
    QStringList parts;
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
    last_added_folder = dialog.folder();
    add_directory(last_added_folder);
}

void CCreatePackDlg::OnChangeTitle() {
    delete_->setEnabled(list_->currentItem() != nullptr && list_->currentItem()->isSelected());
    ok_->setEnabled(sources_.can_build(title_->text()));
}

void CCreatePackDlg::RefillList() {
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
    const std::u16string size = to_u16(locale_number(sources_.total_size()));
    const TextArg args[] = {TextArg::of(static_cast<int64_t>(sources_.file_count())),
                            TextArg::of(size.c_str())};
    status_->setText(qs(text_format_args(26909, args, 2)));
}

void CCreatePackDlg::accept() {
    bool names_hold;
    {
        WaitCursor wait;
        names_hold = sources_.check_names();
    }
    if (!names_hold) {
        // The dialog stays, so the user can take the folder out or rename what is named.
        sources_.report_refused();
        return;
    }
    setEnabled(false);
    xml filelist;
    bool built = false;
    if (sources_.write_filelist(&filelist, title_->text(), compression_->currentIndex()) == 0) {
        ProgressRunGuard run(this, kProgressPacking);
        // The data manager shows its own errors; the dialog closes whatever the answer.
        PackJobs::store_new_pack(&filelist, nullptr, nullptr, progress_callback, &built);
    }
    setEnabled(true);
    raise();
    activateWindow();
    if (built) QDialog::accept();
}
