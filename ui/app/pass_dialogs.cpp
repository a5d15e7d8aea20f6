/*
 * Shows, edits and stores a free-text password reminder kept per login name in the login profile,
 * and changes the logged-in user's password through the data manager. CPassReminderDlg always
 * works on a char16_t buffer: Show and Edit fill a local buffer of kReminderCapacity, run the
 * dialog, and accept copies the edited text back into it, cut to its capacity. Save loads the
 * profile afresh, finds or appends the entry for the login name, sets pass_reminder and saves the
 * profile. CPassModifyDlg checks the confirmation and the length itself, then asks the data
 * manager, and only on success passes the new password to Config and wipes its copies.
 */
#include "ui/app/pass_dialogs.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

#include "client/data_man.h"
#include "foundation/config.h"
#include "foundation/hooks.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "ui/app/login_profile.h"
#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/dialog_parts.h"
#include "ui/widgets/qt_text.h"

namespace {

// Each of the three password fields takes at most this many characters.
constexpr int kLoginMax = 16;

// A null text becomes an empty string rather than a null pointer passed on.
std::string utf8(const char16_t* text) {
    return text == nullptr ? std::string() : std::string(wstring_to_utf8(text));
}

// Cuts to capacity - 1 and always terminates: with capacity 1025 and a 2000-character text, 1024
// characters and a 0 are written. A null buffer or zero capacity writes nothing.
void copy_cut(char16_t* out, size_t capacity, const std::u16string& text) {
    if (out == nullptr || capacity == 0) return;
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n * sizeof(char16_t));
    out[n] = 0;
}

// The reminder stored for the login name ("" when none or no name).
std::u16string stored_reminder(const char16_t* login_name) {
    // Loads the profile on each call, so the text is the one last saved, not one held in memory.
    if (login_name == nullptr || login_name[0] == 0) return {};
    xml profile;
    login_profile_load(&profile);
    return login_profile_user_text(&profile, utf8(login_name).c_str(), "pass_reminder");
}

}  // namespace

// --- CPassReminderDlg ------------------------------------------------------------------------

CPassReminderDlg::CPassReminderDlg(char16_t* text, size_t capacity, bool read_only, QWidget* parent)
    : QDialog(parent), text_(text), capacity_(capacity) {
    setObjectName("27419");
    setWindowTitle(tx(27419));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tx(27420), this);
    label->setObjectName("27420");
    label->setWordWrap(true);
    layout->addWidget(label);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName("27422");
    edit_->setPlainText(qs(text));
    edit_->setReadOnly(read_only);
    // A read-only edit takes no focus, so the keyboard stays on the buttons.
    if (read_only) edit_->setFocusPolicy(Qt::NoFocus);
    edit_->setTabChangesFocus(true);
    // The edit holds at most kReminderMax characters, as the stored value does.
    connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = edit_->toPlainText();
        // Cutting the text raises textChanged once more; that second pass is within the limit and
        // stops.
        if (t.size() > static_cast<int>(kReminderMax)) {
            edit_->setPlainText(t.left(static_cast<int>(kReminderMax)));
            edit_->moveCursor(QTextCursor::End);
        }
    });
    layout->addWidget(edit_);
    // The null check on Cancel below allows a read-only dialog to come without one.
    DialogButtons buttons = dialog_buttons(this, !read_only);
    buttons.ok->setText(tx(27000));
    if (buttons.cancel != nullptr) buttons.cancel->setText(tx(27001));
    layout->addLayout(buttons.row);
    resize(440, 320);
}

void CPassReminderDlg::accept() {
    // A read-only dialog never writes into the caller's text, even on OK.
    if (!edit_->isReadOnly() && text_ != nullptr)
        copy_cut(text_, capacity_, to_u16(edit_->toPlainText()));
    QDialog::accept();
}

int CPassReminderDlg::Show(const char16_t* login_name) {
    if (login_name == nullptr || login_name[0] == 0) return 1;
    std::u16string reminder = stored_reminder(login_name);
    // The shown copy is cut to kReminderMax characters, whatever the profile holds.
    char16_t text[kReminderCapacity] = {};
    copy_cut(text, kReminderCapacity, reminder);
    CPassReminderDlg dialog(text, kReminderCapacity, true);
    dialog.exec();
    return 0;
}

int CPassReminderDlg::Edit(const char16_t* login_name, char16_t* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 1;
    // Working on a copy leaves the caller's buffer untouched when the dialog is cancelled.
    char16_t work[kReminderCapacity] = {};
    copy_cut(work, kReminderCapacity, buffer);
    // Only an empty buffer falls back to the stored reminder; a non-empty one is edited as it is.
    if (work[0] == 0) copy_cut(work, kReminderCapacity, stored_reminder(login_name));
    CPassReminderDlg dialog(work, kReminderCapacity, false);
    if (dialog.exec() != QDialog::Accepted) return 1;
    copy_cut(buffer, capacity, work);
    return 0;
}

int CPassReminderDlg::Save(const char16_t* login_name, const char16_t* text) {
    if (login_name == nullptr || login_name[0] == 0 || text == nullptr) return 1;
    xml profile;
    login_profile_load(&profile);
    // append is true, so the first reminder saved for a login name creates its entry.
    xml::cursor_id user = login_profile_user(&profile, utf8(login_name).c_str(), true);
    if (user == xml::kNoCursor) return 1;
    const int set = profile.set_wtext(user, "login_profile/users/user/pass_reminder", text);
    profile.close_cursor(user);
    // A reminder that did not go in is not saved as if it had.
    if (set != 0) return 1;
    return login_profile_save(&profile);
}

// --- CPassModifyDlg --------------------------------------------------------------------------

CPassModifyDlg::CPassModifyDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("27415");
    setWindowTitle(tx(27415));
    auto* layout = new QVBoxLayout(this);
    // The explanation ends with the minimum-length notice that accept also shows on a too-short
    // password.
    auto* explanation = new QLabel(tx(27416) + qs(text_format_int(27424, kMinPassword, 0)), this);
    explanation->setObjectName("27416");
    explanation->setWordWrap(true);
    layout->addWidget(explanation);
    auto* form = new QFormLayout;
    old_ = dialog_password_edit(this, 27410, kLoginMax);
    new_ = dialog_password_edit(this, 27412, kLoginMax);
    confirm_ = dialog_password_edit(this, 27414, kLoginMax);
    form->addRow(tx(27417), old_);
    form->addRow(tx(27411), new_);
    form->addRow(tx(27413), confirm_);
    layout->addLayout(form);
    auto* reminder = new QPushButton(tx(27418), this);
    reminder->setObjectName("27418");
    reminder->setAutoDefault(false);
    connect(reminder, &QPushButton::clicked, this, &CPassModifyDlg::OnReminder);
    layout->addWidget(reminder, 0, Qt::AlignLeft);
    DialogButtons buttons = dialog_buttons(this, true);
    buttons.ok->setText(tx(27000));
    buttons.cancel->setText(tx(27001));
    layout->addLayout(buttons.row);
}

CPassModifyDlg::~CPassModifyDlg() {
    // reminder_ may still hold the text typed into the reminder dialog; it is cleared with a write
    // that is not optimized away.
    explicit_bzero(reminder_, sizeof reminder_);
}

void CPassModifyDlg::OnReminder() {
    char16_t login[kLoginMax + 1] = {};
    // Without a login name the reminder is edited but not stored (Save refuses an empty name).
    (void)DataMan::get_cur_user_login_name(login, kLoginMax + 1);
    // reminder_ keeps the edited text between clicks, so a second click starts from it and not
    // from the stored reminder; Save runs only after OK.
    if (CPassReminderDlg::Edit(login, reminder_, CPassReminderDlg::kReminderCapacity) == 0)
        CPassReminderDlg::Save(login, reminder_);
}

void CPassModifyDlg::accept() {
    // The fields are read without being cleared: a refused change leaves them for another try.
    std::u16string old_password = to_u16(old_->text());
    std::u16string new_password = to_u16(new_->text());
    std::u16string confirmation = to_u16(confirm_->text());
    auto wipe_all = [&] {
        wipe_secret(&old_password);
        wipe_secret(&new_password);
        wipe_secret(&confirmation);
    };
    // The confirmation is checked before the length: "abc" typed twice passes here and is refused
    // below, as 3 is less than 6.
    if (new_password != confirmation) {
        wipe_all();
        hook_message_box(text_get(27423), MessageButtons::Ok, MessageIcon::Warning);
        return;
    }
    if (new_password.size() < static_cast<size_t>(kMinPassword)) {
        wipe_all();
        hook_message_box(text_format_int(27424, kMinPassword, 0), MessageButtons::Ok,
                         MessageIcon::Warning);
        return;
    }
    if (DataMan::modify_user_password(old_password.c_str(), new_password.c_str()) != 0) {
        wipe_all();
        return;
    }
    // Only now, with the server's consent, the session's key files rest on the new password.
    std::string secret = utf8_of(new_password);
    Config::set_login(nullptr, nullptr, nullptr, secret.c_str());
    wipe_secret(&secret);
    wipe_all();
    take_secret(old_);
    take_secret(new_);
    take_secret(confirm_);
    QDialog::accept();
}
