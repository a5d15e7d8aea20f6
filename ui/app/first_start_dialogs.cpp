/*
 * Builds the two first-start dialogs. The licence dialog sets all its texts in SetTexts, which
 * runs once at construction and again after each accepted language change. The set-up dialog
 * gathers the holder, the login name, the password and an optional reminder. Its accept checks the
 * fields, wipes its own copy of the password on every path, and calls Install, which runs
 * vault_install and then saves the reminder. The reminder_ buffer is shared by OnReminder, Install
 * and the destructor, which zeroes it.
 */
#include "ui/app/first_start_dialogs.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cstring>

#include "client/vault_install.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "ui/frame/language_dlg.h"
#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/dialog_parts.h"
#include "ui/widgets/qt_text.h"

// Returns true only when the language dialog was accepted; callers rebuild their texts only in
// that case.
bool run_language_dialog(QWidget* parent) {
    CLanguageDlg dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}

// --- CAgreeLicenceDlg ------------------------------------------------------------------------

CAgreeLicenceDlg::CAgreeLicenceDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("27380");
    auto* layout = new QVBoxLayout(this);
    instruction_ = new QLabel(this);
    instruction_->setObjectName("27381");
    instruction_->setWordWrap(true);
    layout->addWidget(instruction_);
    agreement_ = new QTextEdit(this);
    agreement_->setObjectName("27382");
    agreement_->setReadOnly(true);
    agreement_->setAcceptRichText(true);
    layout->addWidget(agreement_, 1);
    auto* row = new QHBoxLayout;
    language_ = new QPushButton(this);
    language_->setObjectName("27383");
    language_->setAutoDefault(false);
    connect(language_, &QPushButton::clicked, this, [this] {
        // SetTexts reads every text again from the table, so the dialog switches wholly to the
        // newly chosen language.
        if (run_language_dialog(this)) SetTexts();
    });
    row->addWidget(language_);
    DialogButtons buttons = dialog_buttons(this, true);
    ok_ = buttons.ok;
    cancel_ = buttons.cancel;
    row->addLayout(buttons.row, 1);
    layout->addLayout(row);
    SetTexts();
    resize(560, 420);
}

// Every visible text is set here rather than in the constructor, so that a later language change
// can repeat it.
void CAgreeLicenceDlg::SetTexts() {
    setWindowTitle(tx(27380));
    instruction_->setText(tx(27381));
    QString agreement = tx(27382);
    agreement.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    agreement_->setPlainText(agreement);
    language_->setText(tx(27383));
    ok_->setText(tx(27384));
    cancel_->setText(tx(27385));
}

// --- CInitVaultoDlg --------------------------------------------------------------------------

CInitVaultoDlg::CInitVaultoDlg(const std::u16string& program_folder, char16_t* container,
                               QWidget* parent)
    : QDialog(parent), program_folder_(program_folder), container_(container) {
    setObjectName("27350");
    setWindowTitle(tx(27350));
    auto* layout = new QVBoxLayout(this);
    auto* instructions = new QLabel(tx(27373), this);
    instructions->setObjectName("27373");
    instructions->setWordWrap(true);
    instructions->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(instructions);

    auto* form = new QFormLayout;
    holder_ = new QLineEdit(this);
    holder_->setObjectName("27352");
    holder_->setMaxLength(kHolderMax);
    login_ = new QLineEdit(this);
    login_->setObjectName("27354");
    login_->setMaxLength(kLoginMax);
    // The password is capped at kLoginMax (16) characters, the same limit as the login name.
    password_ = dialog_password_edit(this, 27356, kLoginMax);
    form->addRow(tx(27351), holder_);
    form->addRow(tx(27353), login_);
    form->addRow(tx(27355), password_);
    layout->addLayout(form);

    // The whole name is checked at every change, so a pasted text cannot bring in a character
    // that a login name may not hold.
    connect(login_, &QLineEdit::textChanged, this, [this] { dialog_filter_name(login_); });

    auto* reminder = new QPushButton(tx(27366), this);
    reminder->setObjectName("27366");
    reminder->setAutoDefault(false);
    connect(reminder, &QPushButton::clicked, this, &CInitVaultoDlg::OnReminder);
    layout->addWidget(reminder, 0, Qt::AlignLeft);
    DialogButtons buttons = dialog_buttons(this, true);
    buttons.ok->setText(tx(27000));
    buttons.cancel->setText(tx(27001));
    layout->addLayout(buttons.row);
    // As tall as the wrapped instructions and the fields need: a fixed height left an empty band
    // above the instructions.
    setMinimumWidth(460);
}

CInitVaultoDlg::~CInitVaultoDlg() {
    // The reminder typed through OnReminder stays in reminder_ until the dialog goes;
    // explicit_bzero cannot be dropped by the compiler as a dead store.
    explicit_bzero(reminder_, sizeof reminder_);
}

QString CInitVaultoDlg::user_login_name() const {
    QString name = login_->text();
    while (!name.isEmpty() && name.back().isSpace()) name.chop(1);
    return name;
}

void CInitVaultoDlg::OnReminder() {
    // The reminder dialog writes into reminder_ (up to kReminderCapacity); Install stores it only
    // after the vault was made.
    const std::u16string login = to_u16(login_->text()).substr(0, kLoginMax);
    CPassReminderDlg::Edit(login.c_str(), reminder_, CPassReminderDlg::kReminderCapacity);
}

void CInitVaultoDlg::accept() {
    // The substr calls cap each value again beside the edits' setMaxLength; for example, a
    // 20-character login keeps its first 16.
    const std::u16string holder = to_u16(holder_->text()).substr(0, kHolderMax);
    const std::u16string login = to_u16(login_->text()).substr(0, kLoginMax);
    std::u16string password = to_u16(password_->text()).substr(0, kLoginMax);

    // The fields are checked in order holder, login, password, and only the first empty one is
    // reported: empty holder and login show only the holder's message.
    uint32_t problem = 0;
    if (holder.empty())
        problem = 27368;
    else if (login.empty())
        problem = 27367;
    else if (password.empty())
        problem = 27369;
    if (problem != 0) {
        // Each early return wipes the local password copy before showing a message, while the edit
        // keeps its text for another try.
        wipe_secret(&password);
        hook_message_box(text_get(problem), MessageButtons::Ok, MessageIcon::Warning);
        return;
    }
    // The length check comes after the emptiness check, so an empty password gets its own message
    // rather than the too-short one.
    if (password.size() < static_cast<size_t>(CPassModifyDlg::kMinPassword)) {
        wipe_secret(&password);
        hook_message_box(text_format_int(27424, CPassModifyDlg::kMinPassword, 0),
                         MessageButtons::Ok);
        return;
    }
    // "admin" is the reserved login name of the system vaults' administrator: the installer
    // would give such a user no write right to the holder's vault.
    if (login == u"admin") {
        wipe_secret(&password);
        hook_message_box(text_get(11116), MessageButtons::Ok, MessageIcon::Warning);
        return;
    }
    const bool installed = Install(holder, login, password);
    // The copy is wiped whether or not the install worked; after a failure the dialog stays open
    // with its fields as typed.
    wipe_secret(&password);
    if (!installed) return;
    // The password is taken out of the edit only on success, just before the dialog closes.
    take_secret(password_);
    QDialog::accept();
}

bool CInitVaultoDlg::Install(const std::u16string& holder, const std::u16string& login,
                             const std::u16string& password) {
    // The installation shows its own messages; a failure has taken back what it made.
    if (vault_install(program_folder_.c_str(), holder.c_str(), login.c_str(), password.c_str(),
                      container_, kPathCapacity) != 0)
        return false;
    // Reached only when vault_install returned 0, by which point container_ holds the container
    // folder.
    CPassReminderDlg::Save(login.c_str(), reminder_);
    return true;
}
