#include "ui/packs/password_file_dlg.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "client/data_man.h"
#include "client/member_viewer.h"
#include "client/pack_jobs.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/xml.h"
#include "ui/packs/create_pack_dlg.h"
#include "ui/packs/pack_open.h"
#include "ui/packs/progress_dlg.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/custom_controls.h"
#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/dialog_parts.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr uint32_t kTextTitle = 27430;
constexpr uint32_t kTextTitleMandatory = 27445;
constexpr uint32_t kTextSecretMissing = 27446;
constexpr uint32_t kTextHint = 27443;
constexpr uint32_t kTextOk = 27000;
constexpr uint32_t kTextCancel = 27001;

// The labels of the fields, in row order, with the ids of their controls.
constexpr uint32_t kLabelIds[6] = {27431, 27433, 27435, 27437, 27439, 27441};

constexpr const char* kRoot = "password_file";
constexpr const char* kUserName = "password_file/user_name";
constexpr const char* kPassword = "password_file/password";
constexpr const char* kPassphrase = "password_file/passphrase";
constexpr const char* kExpiryDate = "password_file/expiry_date";
constexpr const char* kNotes = "password_file/notes";

// A text of the record as a QString; the buffer that carried it is wiped.
QString record_text(xml* record, const char* path) {
    constexpr size_t kCapacity = CPasswordFileDlg::kNotesMax * 2 + 1;
    char16_t buffer[kCapacity];
    {
        // A missing field is an empty text, not a failure.
        KeepLastError keep;
        if (record->get_wtext(0, path, buffer, kCapacity) != 0) buffer[0] = 0;
    }
    QString text = qs(buffer);
    secure_zero(buffer, sizeof buffer);
    return text;
}

// The record's text at the path as UTF-8 ("" when missing).
std::string record_utf8(xml* record, const char* path) {
    char* copy = nullptr;
    {
        // A missing field is an empty text (a null copy), not a failure.
        KeepLastError keep;
        (void)record->get_text_copy(0, path, &copy);
    }
    std::string text = copy == nullptr ? std::string() : std::string(copy);
    free(copy);
    return text;
}

// The field's text, the shared buffer left as it was (the field keeps showing it).
std::u16string field_text(const QLineEdit* edit) {
    return to_u16(edit->text());
}

void show_error(uint32_t text_id, MessageIcon icon) {
    hook_message_box(text_get(text_id), MessageButtons::Ok, icon);
}

// Deletes a file on every way out; a file already gone counts as deleted.
class PackFileGuard {
public:
    PackFileGuard() = default;
    ~PackFileGuard() {
        if (path_[0] == 0) return;
        // Best effort: a temporary file left behind goes with the temporary folder.
        KeepLastError keep;
        (void)file_delete(path_);
    }
    PackFileGuard(const PackFileGuard&) = delete;
    PackFileGuard& operator=(const PackFileGuard&) = delete;
    int make() { return temp_file_name(path_, kPathCapacity); }
    const char16_t* path() const { return path_; }

private:
    char16_t path_[kPathCapacity] = {};
};

}  // namespace

// --- CExpiryDateEdit -------------------------------------------------------------------------

CExpiryDateEdit::CExpiryDateEdit(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    check_ = new QCheckBox(this);
    check_->setObjectName("27440_set");
    date_ = new QDateEdit(this);
    date_->setObjectName("27440");
    // One fixed form in every language: unambiguous, and a four-digit year never wraps.
    date_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date_->setCalendarPopup(true);
    date_->setMinimumDate(QDate(1900, 1, 1));
    date_->setDate(QDate::currentDate());
    date_->setEnabled(false);
    row->addWidget(check_);
    row->addWidget(date_, 1);
    setFocusProxy(date_);
    connect(check_, &QCheckBox::toggled, date_, &QWidget::setEnabled);
}

bool CExpiryDateEdit::has_date() const {
    return check_->isChecked();
}

FILETIME CExpiryDateEdit::value() const {
    if (!has_date()) return 0;
    const QDate d = date_->date();
    TimeParts parts{};
    parts.year = static_cast<uint16_t>(d.year());
    parts.month = static_cast<uint8_t>(d.month());
    parts.day = static_cast<uint8_t>(d.day());
    FILETIME t = 0;
    time_from_parts(&parts, &t);
    return t;
}

void CExpiryDateEdit::set_value(FILETIME time) {
    if (!time_is_set(time)) {
        check_->setChecked(false);
        date_->setDate(QDate::currentDate());
        return;
    }
    TimeParts parts{};
    time_to_parts(time, &parts);
    date_->setDate(QDate(parts.year, parts.month, parts.day));
    check_->setChecked(true);
}

// --- CPasswordFileDlg ------------------------------------------------------------------------

CPasswordFileDlg::CPasswordFileDlg(QWidget* parent, xml* record, bool new_record)
    : QDialog(parent), record_(record), new_record_(new_record) {
    setObjectName("27430");
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    icon_ = new QLabel(this);
    icon_->setObjectName("27451");
    icon_->setPixmap(QIcon::fromTheme(QStringLiteral("dialog-password"),
                                      QIcon(QStringLiteral(":/icons/dialog-password.svg")))
                         .pixmap(48, 48));
    icon_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    top->addWidget(icon_, 0, Qt::AlignTop);

    auto* group = new QGroupBox(this);
    group->setObjectName("27444");
    auto* grid = new QGridLayout(group);
    auto line = [&](int id, int max_length) {
        QLineEdit* edit =
            id == 27436 || id == 27438 ? new CPasswordEdit(group) : new QLineEdit(group);
        edit->setObjectName(QString::number(id));
        // The password edits take only ASCII, where no cut can part a character.
        if (qobject_cast<CPasswordEdit*>(edit) != nullptr)
            edit->setMaxLength(max_length);
        else
            dialog_limit_length(edit, max_length);
        return edit;
    };
    title_ = line(27432, kFieldMax);
    user_name_ = line(27434, kFieldMax);
    password_ = line(27436, kFieldMax);
    passphrase_ = line(27438, kFieldMax);
    password_->setEchoMode(QLineEdit::Password);
    passphrase_->setEchoMode(QLineEdit::Password);
    expiry_ = new CExpiryDateEdit(group);
    notes_ = new QPlainTextEdit(group);
    notes_->setObjectName("27442");
    notes_->setTabChangesFocus(true);
    // The notes hold at most kNotesMax characters, as the stored value does.
    connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = notes_->toPlainText();
        if (t.size() > kNotesMax) {
            notes_->setPlainText(t.left(kNotesMax));
            notes_->moveCursor(QTextCursor::End);
        }
    });
    QWidget* fields[6] = {title_, user_name_, password_, passphrase_, expiry_, notes_};
    for (int i = 0; i < 6; ++i) {
        labels_[i] = new QLabel(group);
        labels_[i]->setObjectName(QString::number(kLabelIds[i]));
        labels_[i]->setBuddy(fields[i]);
        grid->addWidget(labels_[i], i, 0, i == 5 ? Qt::AlignTop : Qt::Alignment());
        grid->addWidget(fields[i], i, 1);
    }
    hint_ = new QLabel(group);
    hint_->setObjectName("27443");
    hint_->setWordWrap(true);
    grid->addWidget(hint_, 6, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);
    top->addWidget(group, 1);
    layout->addLayout(top, 1);

    DialogButtons buttons = dialog_buttons(this, true);
    ok_ = buttons.ok;
    cancel_ = buttons.cancel;
    layout->addLayout(buttons.row);

    UpdateTexts();
    Fill();
    resize(sizeHint().expandedTo(QSize(520, 420)));
}

CPasswordFileDlg::~CPasswordFileDlg() {
    WipeFields();
}

void CPasswordFileDlg::UpdateTexts() {
    setWindowTitle(tx(kTextTitle));
    for (int i = 0; i < 6; ++i) labels_[i]->setText(tx(kLabelIds[i]));
    hint_->setText(tx(kTextHint));
    ok_->setText(tx(kTextOk));
    cancel_->setText(tx(kTextCancel));
}

void CPasswordFileDlg::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) UpdateTexts();
    QDialog::changeEvent(event);
}

void CPasswordFileDlg::Fill() {
    if (!new_record_) {
        char16_t title[DataMan::kTitleMax + 1] = {};
        // A title that cannot be read shows empty.
        KeepLastError keep;
        (void)DataMan::get_sel_pack_title(title, DataMan::kTitleMax + 1);
        title_->setText(qs(title));
    }
    user_name_->setText(record_text(record_, kUserName));
    QString secret = record_text(record_, kPassword);
    password_->setText(secret);
    secret = record_text(record_, kPassphrase);
    passphrase_->setText(secret);
    const std::string expiry = record_utf8(record_, kExpiryDate);
    expiry_->set_value(expiry.empty() ? 0 : *time_parse(expiry.c_str()));
    notes_->setPlainText(record_text(record_, kNotes));
}

void CPasswordFileDlg::WipeFields() {
    std::u16string secret = take_secret(password_);
    wipe_secret(&secret);
    secret = take_secret(passphrase_);
    wipe_secret(&secret);
}

int CPasswordFileDlg::WriteFields(xml* target, xml* reference) {
    auto put = [&](const char* path, const std::u16string& value) {
        if (reference == nullptr) return target->set_wtext(0, path, value.c_str());
        return target->set_wtext_marked(0, reference, 0, path, value.c_str());
    };
    std::u16string password = field_text(password_);
    std::u16string passphrase = field_text(passphrase_);
    int result = put(kUserName, field_text(user_name_)) | put(kPassword, password) |
                 put(kPassphrase, passphrase);
    wipe_secret(&password);
    wipe_secret(&passphrase);

    // The field shows calendar days: a stored time on the day shown is kept as it was, so
    // looking at a record never counts as changing its expiry.
    std::string expiry;
    const FILETIME shown = expiry_->value();
    if (time_is_set(shown)) {
        const std::string stored = record_utf8(record_, kExpiryDate);
        FILETIME stored_day = stored.empty() ? 0 : *time_parse(stored.c_str());
        time_truncate_day(&stored_day);
        expiry = !stored.empty() && stored_day == shown ? stored : time_format(shown);
    }
    if (reference != nullptr)
        result |= target->set_text_marked(0, reference, 0, kExpiryDate, expiry.c_str());
    else if (expiry.empty())
        result |= target->remove(0, kExpiryDate);
    else
        result |= target->set_text(0, kExpiryDate, expiry.c_str());
    result |= put(kNotes, to_u16(notes_->toPlainText()));
    return result == 0 ? 0 : 1;
}

bool CPasswordFileDlg::StoreRecord(const char16_t* title, xml* record, const char16_t* target) {
    // A folder of this use only, so two records never meet in one file name.
    PackWorkFolder folder;
    if (folder.create(u"password_file") != 0) {
        KeepLastError keep;
        (void)file_delete(target);  // best effort; the failure above is the one reported
        return false;
    }
    std::u16string member;
    if (folder.member_path(kPasswordFileMember, member) != 0 ||
        record->save(0, member.c_str(), XML_SAVE_ENCRYPTED, nullptr) != 0) {
        KeepLastError keep;
        (void)file_delete(target);  // best effort; the failure above is the one reported
        return false;
    }
    xml filelist;
    if (filelist.create(nullptr, "filelist") != 0 ||
        filelist.set_wtext(0, "filelist/title", title) != 0 ||
        filelist.append(0, "filelist/file") != 0 ||
        filelist.set_wtext(0, "filelist/file/fullfilename", member.c_str()) != 0) {
        KeepLastError keep;
        (void)file_delete(target);  // best effort; the failure above is the one reported
        return false;
    }
    return PackJobs::build_pack_file(target, &filelist, progress_callback) == 0;
}

int CPasswordFileDlg::StoreNew(const std::u16string& title) {
    if (WriteFields(record_, nullptr) != 0) return 1;
    PackFileGuard pack;
    if (pack.make() != 0) return 1;
    DataMan::set_progress_callback(progress_callback);
    ProgressRunGuard run(this, kProgressPacking);
    if (!StoreRecord(title.c_str(), record_, pack.path())) return 1;
    char16_t id[DataMan::kPackIdSize] = {};
    if (DataMan::new_pack(pack.path(), nullptr, kPasswordFileSubtype, id, DataMan::kPackIdSize) !=
        0)
        return 1;
    vault_views_show_new_pack(qs(id));
    return 0;
}

int CPasswordFileDlg::StoreChanges(const std::u16string& title) {
    char16_t stored_title[DataMan::kTitleMax + 1] = {};
    if (DataMan::get_sel_pack_title(stored_title, DataMan::kTitleMax + 1) != 0 ||
        title != stored_title) {
        if (DataMan::rename_pack(title.c_str()) != 0) return 1;
    }
    xml work;
    work.set_sensitive();
    if (work.create(nullptr, kRoot) != 0 || work.copy_from(0, kRoot, record_, 0, kRoot) != 0 ||
        WriteFields(&work, record_) != 0)
        return 1;
    if (!work.has_markers(0)) return 0;
    // Markers left in the record would be stored in the pack.
    if (work.remove_markers(0) != 0) return 1;
    PackFileGuard pack;
    if (pack.make() != 0) return 1;
    DataMan::set_progress_callback(progress_callback);
    ProgressRunGuard run(this, kProgressPacking);
    if (!StoreRecord(title.c_str(), &work, pack.path())) return 1;
    if (DataMan::replace_pack(pack.path()) != 0) return 1;
    // The caller's document now says what the vault holds.
    // Only memory can fail here, after the vault holds the change: that change stands.
    (void)record_->copy_from(0, kRoot, &work, 0, kRoot);
    return 0;
}

void CPasswordFileDlg::accept() {
    const std::u16string title = field_text(title_);
    if (title.empty()) {
        show_error(kTextTitleMandatory, MessageIcon::Warning);
        title_->setFocus();
        return;
    }
    if (!dialog_title_accepted(qs(title))) {
        title_->setFocus();
        return;
    }
    if (password_->text().isEmpty() && passphrase_->text().isEmpty()) {
        show_error(kTextSecretMissing, MessageIcon::Warning);
        password_->setFocus();
        return;
    }
    setEnabled(false);
    const int stored = new_record_ ? StoreNew(title) : StoreChanges(title);
    setEnabled(true);
    raise();
    activateWindow();
    // A record that did not reach the vault stays in the dialog (the failing step has shown
    // its message), so what was typed is not lost: OK tries again, Cancel gives up.
    if (stored != 0) return;
    QDialog::accept();
}

// --- Entry points ----------------------------------------------------------------------------

int new_password_file(QWidget* main_window) {
    xml record;
    record.set_sensitive();
    if (record.create(nullptr, kRoot) != 0) return 1;
    CPasswordFileDlg dialog(main_window, &record, true);
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}

int open_selected_password_pack(QWidget* main_window) {
    xml record;
    record.set_sensitive();
    {
        PackWorkFolder folder;
        if (unpack_selected_pack(main_window, folder) != 0) return 1;
        std::u16string member;
        xml::cursor_id c = xml::kNoCursor;
        if (folder.member_path(kPasswordFileMember, member) != 0 ||
            record.load_from_encrypted_file(&c, member.c_str(), kRoot, nullptr) != 0) {
            show_error(last_error, MessageIcon::Error);
            return 1;
        }
        record.set_sensitive();
        // The record is in memory now; its file goes before the dialog opens.
    }
    CPasswordFileDlg dialog(main_window, &record, false);
    dialog.exec();
    return 0;
}
