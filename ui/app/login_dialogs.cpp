#include "ui/app/login_dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <vector>

#include "client/data_man.h"
#include "foundation/config.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/time_helpers.h"
#include "ui/app/first_start_dialogs.h"
#include "ui/app/login_profile.h"
#include "ui/app/pass_dialogs.h"
#include "ui/widgets/dialog_buttons.h"
#include "ui/widgets/dialog_parts.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr char16_t kVaultoLoginName[] = u"stickVaulto";
constexpr size_t kHolderMax = 64;
// The screen reader's name of the user's name under the login name.
constexpr uint32_t kTextUserName = 28001;

std::string utf8(const QString& text) {
    return utf8_of(to_u16(text));
}

}  // namespace

// --- CLoginDlg -------------------------------------------------------------------------------

std::u16string login_lock_notice(FILETIME locked_until) {
    if (locked_until == 0) return {};
    FILETIME shown = locked_until;
    time_to_local(&shown);
    // The line names minutes only: the next whole one, so the user never tries too early.
    constexpr FILETIME kMinute = 60 * kFileTimeSecond;
    shown = (shown + kMinute - 1) / kMinute * kMinute;
    return text_format(27740, to_u16(interface_date_time(shown)).c_str(), nullptr);
}

CLoginDlg::CLoginDlg(QWidget* parent, const QString& new_user)
    : QDialog(parent), profile_("LoginProfile", 0) {
    setObjectName("26200");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    login_ = new QComboBox(this);
    login_->setObjectName("26201");
    login_->setEditable(true);
    login_->setInsertPolicy(QComboBox::NoInsert);
    login_->lineEdit()->setMaxLength(kLoginMax);
    user_name_ = new QLineEdit(this);
    user_name_->setObjectName("26202");
    user_name_->setReadOnly(true);
    user_name_->setFocusPolicy(Qt::NoFocus);
    password_ = dialog_password_edit(this, 26203, kLoginMax);
    user_label_ = new QLabel(this);
    user_label_->setObjectName("26233");
    password_label_ = new QLabel(this);
    password_label_->setObjectName("26234");
    form->addRow(user_label_, login_);
    form->addRow(QString(), user_name_);
    form->addRow(password_label_, password_);
    // Alt and a label's letter, and a screen reader, find each field by its label; the name
    // under the login name has none on screen and is named for the reader.
    user_label_->setBuddy(login_);
    password_label_->setBuddy(password_);
    layout->addLayout(form);
    // The end of a lock after failed logins, shown once the server named one.
    lock_notice_ = new QLabel(this);
    lock_notice_->setObjectName("27740");
    lock_notice_->setWordWrap(true);
    lock_notice_->hide();
    layout->addWidget(lock_notice_);

    auto* row = new QHBoxLayout;
    reminder_ = new QPushButton(this);
    reminder_->setObjectName("26221");
    reminder_->setAutoDefault(false);
    language_ = new QPushButton(this);
    language_->setObjectName("26220");
    language_->setAutoDefault(false);
    row->addWidget(reminder_);
    row->addWidget(language_);
    row->addStretch(1);
    layout->addLayout(row);
    DialogButtons buttons = dialog_buttons(this, true);
    ok_ = buttons.ok;
    cancel_ = buttons.cancel;
    layout->addLayout(buttons.row);

    login_profile_load(&profile_);
    SetTexts(true);
    // Room for the buttons' texts in either language and for a holder name in the caption.
    setMinimumWidth(420);

    // The profile only fills in the form: a missing field or list leaves the edit empty.
    char16_t last[kLoginMax + 1] = {};
    (void)profile_.get_wtext(0, "login_profile/last_login/user_login_name", last, kLoginMax + 1);
    uint32_t users = 0;
    (void)profile_.count(0, "login_profile/users/user", &users);
    for (uint32_t i = 0; i < users; ++i) {
        char16_t name[kLoginMax + 1] = {};
        if (profile_.go_to(0, "login_profile/users/user", i) != 0) break;
        (void)profile_.get_wtext(0, "login_profile/users/user/user_login_name", name,
                                 kLoginMax + 1);
        if (name[0] != 0) login_->addItem(qs(name));
    }
    // The user the set-up has just made logs in first, whatever the profile remembers.
    if (!new_user.isEmpty()) {
        const std::u16string made = to_u16(new_user.left(kLoginMax));
        std::copy(made.begin(), made.end(), last);
        last[made.size()] = 0;
    }
    login_->setEditText(qs(last));

    connect(login_->lineEdit(), &QLineEdit::textEdited, this, [this] {
        dialog_filter_name(login_->lineEdit(), "_-");
        OnLoginNameChange();
    });
    connect(login_, &QComboBox::textActivated, this, [this](const QString& text) {
        login_->setEditText(text);
        OnLoginNameChange();
    });
    connect(password_, &QLineEdit::textChanged, this, &CLoginDlg::UpdateOk);
    connect(reminder_, &QPushButton::clicked, this,
            [this] { CPassReminderDlg::Show(to_u16(LoginName()).c_str()); });
    connect(language_, &QPushButton::clicked, this, [this] {
        if (run_language_dialog(this)) SetTexts(false);
    });
    OnLoginNameChange();
    if (last[0] != 0) password_->setFocus();
}

void CLoginDlg::SetTexts(bool with_holder) {
    QString caption = tx(26200);
    if (with_holder && profile_.is_open(0)) {
        char16_t holder[kHolderMax + 1] = {};
        // No holder name stored leaves the plain caption.
        (void)profile_.get_wtext(0, "login_profile/holder_name", holder, kHolderMax + 1);
        if (holder[0] != 0) caption += QLatin1String(" - ") + qs(holder);
    }
    setWindowTitle(caption);
    user_label_->setText(tx(26233));
    password_label_->setText(tx(26234));
    login_->setAccessibleName(tx(26233));
    login_->lineEdit()->setAccessibleName(tx(26233));
    user_name_->setAccessibleName(tx(kTextUserName));
    password_->setAccessibleName(tx(26234));
    reminder_->setText(tx(26221));
    language_->setText(tx(26220));
    ok_->setText(tx(26235));
    cancel_->setText(tx(26236));
    ShowLock(locked_until_);
}

void CLoginDlg::ShowLock(FILETIME locked_until) {
    locked_until_ = locked_until;
    lock_notice_->setText(qs(login_lock_notice(locked_until)));
    lock_notice_->setVisible(locked_until != 0);
}

QString CLoginDlg::LoginName() const {
    QString name = login_->currentText();
    while (!name.isEmpty() && name.back().isSpace()) name.chop(1);
    return name;
}

void CLoginDlg::OnLoginNameChange() {
    // A lock belongs to the user it was named for.
    ShowLock(0);
    const std::string name = utf8(LoginName());
    user_name_->clear();
    bool reminder = false;
    if (!name.empty()) {
        user_name_->setText(
            qs(login_profile_user_text(&profile_, name.c_str(), "user_name")).left(kUserNameMax));
        reminder = !login_profile_user_text(&profile_, name.c_str(), "pass_reminder").empty();
    }
    reminder_->setEnabled(reminder);
    UpdateOk();
}

void CLoginDlg::UpdateOk() {
    ok_->setEnabled(!LoginName().isEmpty() && !password_->text().isEmpty());
}

void CLoginDlg::accept() {
    const QString login_name = LoginName().left(kLoginMax);
    if (login_name.isEmpty()) {
        hook_message_box(text_get(26231), MessageButtons::Ok, MessageIcon::Warning);
        return;
    }
    // The password leaves the edit only for the login; a failed one leaves the edit empty.
    std::u16string password = take_secret(password_);
    const int result =
        DataMan::login(to_u16(login_name).c_str(), password.c_str(), kVaultoLoginName);
    const uint32_t failure = result != 0 ? last_error : 0;
    wipe_secret(&password);
    UpdateOk();
    const FILETIME locked_until = result != 0 ? DataMan::login_locked_until() : 0;
    ShowLock(locked_until);
    if (result != 0) {
        // A lock that ends is told with its end, as after the wrong password that started it.
        if (failure == ERR_USER_SUSPENDED && locked_until != 0)
            hook_message_box(login_lock_notice(locked_until).c_str(), MessageButtons::Ok,
                             MessageIcon::Warning);
        password_->setFocus();
        return;
    }
    char16_t user_id[kLoginMax * 2 + 1] = {};
    // Logged in, the user's record opens; were it not there, the id stays empty as before.
    (void)DataMan::open_cur_user();
    (void)DataMan::get_cur_user_id(user_id, kLoginMax * 2 + 1);
    DataMan::close_cur_user();
    Config::set_login(nullptr, nullptr, wstring_to_utf8(user_id), nullptr);
    UpdateProfile(login_name);
    QDialog::accept();
}

void CLoginDlg::UpdateProfile(const QString& login_name) {
    const std::string name = utf8(login_name);
    const char* vault = "stickVaulto";
    // A write that fails leaves the profile on disk as it was rather than half updated.
    if (profile_.set_text(0, "login_profile/last_login/user_login_name", name.c_str()) != 0) return;
    xml::cursor_id user = login_profile_user(&profile_, name.c_str(), true);
    if (user != xml::kNoCursor) {
        const int set =
            profile_.set_text(user, "login_profile/users/user/last_login/vaulto_login_name", vault);
        profile_.close_cursor(user);
        if (set != 0) return;
    }

    char16_t holder[kHolderMax + 1] = {};
    // A vault without a holder name keeps the stored one and the plain caption.
    (void)DataMan::get_holder_name(holder, kHolderMax + 1);
    if (holder[0] != 0) {
        if (profile_.set_wtext(0, "login_profile/holder_name", holder) != 0) return;
        if (QWidget* main = parentWidget())
            main->window()->setWindowTitle(QLatin1String("stickVaulto - ") + qs(holder));
    }

    // The vault's entry: its client name and member list as the server gave them.
    xml list;
    const bool was_open = DataMan::open_cur_vaulto() == 0;
    const bool have_users = DataMan::get_cur_vaulto_user_list(&list) == 0;
    if (was_open) DataMan::close_cur_vaulto();
    if (have_users) {
        xml::cursor_id v = xml::kNoCursor;
        if (profile_.duplicate_cursor(&v, 0) != 0) return;
        uint32_t lists = 0, vaults = 0;
        bool written = profile_.count(v, "login_profile/vaultos", &lists) == 0 &&
                       (lists != 0 || profile_.append(v, "login_profile/vaultos") == 0) &&
                       profile_.count(v, "login_profile/vaultos/vaulto", &vaults) == 0;
        if (written) {
            if (vaults == 0 ||
                profile_.find(v, "login_profile/vaultos/vaulto", "vaulto_login_name", vault) != 0) {
                written = profile_.append(v, "login_profile/vaultos/vaulto") == 0 &&
                          profile_.set_text(v, "login_profile/vaultos/vaulto/vaulto_login_name",
                                            vault) == 0;
            } else {
                written = profile_.remove(v, "login_profile/vaultos/vaulto/user_list") == 0;
            }
        }
        // The server's list may name no client.
        char client[256] = {};
        (void)list.get_text(0, "user_list/client_name", client, sizeof client);
        written = written &&
                  profile_.set_text(v, "login_profile/vaultos/vaulto/client_name", client) == 0 &&
                  profile_.copy_from(v, "login_profile/vaultos/vaulto/user_list", &list, 0,
                                     "user_list") == 0;
        profile_.close_cursor(v);
        if (!written) return;
    }

    // The user's entry: name and vault list.
    xml vaults;
    const bool user_open = DataMan::open_cur_user() == 0;
    const bool have_vaults = DataMan::get_cur_user_vaulto_list(&vaults) == 0;
    if (user_open) DataMan::close_cur_user();
    if (have_vaults) {
        user = login_profile_user(&profile_, name.c_str(), true);
        if (user != xml::kNoCursor) {
            // The list may carry no user name.
            char user_name[256] = {};
            (void)vaults.get_text(0, "vaulto_list/user_name", user_name, sizeof user_name);
            const bool written =
                profile_.remove(user, "login_profile/users/user/vaulto_list") == 0 &&
                profile_.set_text(user, "login_profile/users/user/user_name", user_name) == 0 &&
                profile_.copy_from(user, "login_profile/users/user/vaulto_list", &vaults, 0,
                                   "vaulto_list") == 0;
            profile_.close_cursor(user);
            if (!written) return;
        }
    }
    login_profile_save(&profile_);
}

// --- CLoginListDlg ---------------------------------------------------------------------------

CLoginListDlg::CLoginListDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("26244");
    setWindowTitle(tx(26244));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* login = new QLineEdit(this);
    login->setObjectName("26245");
    login->setReadOnly(true);
    auto* name = new QLineEdit(this);
    name->setObjectName("26247");
    name->setReadOnly(true);
    auto* fields = new QHBoxLayout;
    fields->addWidget(login, 1);
    fields->addWidget(name, 2);
    auto* user_label = new QLabel(tx(26261), this);
    user_label->setObjectName("26261");
    form->addRow(user_label, fields);
    layout->addLayout(form);
    auto* history = new QLabel(tx(26262), this);
    history->setObjectName("26262");
    layout->addWidget(history);

    list_ = new QTreeWidget(this);
    list_->setObjectName("26249");
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({tx(26256), tx(26258), tx(26259)});
    list_->setColumnWidth(0, 125);
    list_->setColumnWidth(1, 150);
    // The status column takes the room that is left, so the list scrolls sideways only when
    // the time and login columns alone are wider than the list.
    list_->header()->setStretchLastSection(true);
    layout->addWidget(list_, 1);
    DialogButtons buttons = dialog_buttons(this, false);
    buttons.ok->setText(tx(26263));
    layout->addLayout(buttons.row);

    char16_t text[kHolderMax + 1] = {};
    // The history reads the current user's record; a record the caller holds open stays open.
    const bool was_open = DataMan::get_cur_user_id(text, kHolderMax + 1) == 0;
    // Without the record the fields below stay empty.
    if (!was_open) (void)DataMan::open_cur_user();
    if (DataMan::get_cur_user_login_name(text, CLoginDlg::kLoginMax + 1) == 0)
        login->setText(qs(text));
    if (DataMan::get_cur_user_name(text, CLoginDlg::kUserNameMax + 1) == 0) name->setText(qs(text));
    xml logins;
    const bool have = DataMan::get_cur_user_login_list(&logins) == 0;
    if (!was_open) DataMan::close_cur_user();

    // One row per login. The cache orders the history by the server's time, newest first, but
    // keeps logins of the same second in the server's order, oldest first: those are turned round
    // so that the newest login always stands on top.
    struct Row {
        QString time, vault, status, stamp;
    };
    std::vector<Row> rows;
    uint32_t count = 0;
    if (have && logins.count(0, "login_list/login", &count) != 0) count = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (logins.go_to(0, "login_list/login", i) != 0) break;
        FILETIME when = 0;
        char stamp[64] = {};
        QString time_text;
        if (logins.get_time(0, "login_list/login/local_time", &when) == 0)
            time_text = interface_date_time(when);
        // A field the server left out shows empty (a status of 0 reads as success).
        (void)logins.get_text(0, "login_list/login/server_time", stamp, sizeof stamp);
        char16_t vault[64] = {}, client[256] = {};
        (void)logins.get_wtext(0, "login_list/login/vaulto_login_name", vault, 64);
        (void)logins.get_wtext(0, "login_list/login/client_name", client, 256);
        int32_t status = 0;
        (void)logins.get_int(0, "login_list/login/status_code", &status);
        rows.push_back({time_text,
                        qs(vault) + QLatin1String(" (") + qs(client) + QLatin1Char(')'),
                        status == 0 ? tx(27000) : tx(static_cast<uint32_t>(status)),
                        QString::fromLatin1(stamp)});
    }
    for (size_t first = 0; first < rows.size();) {
        size_t end = first + 1;
        while (end < rows.size() && rows[end].stamp == rows[first].stamp) ++end;
        std::reverse(rows.begin() + static_cast<std::ptrdiff_t>(first),
                     rows.begin() + static_cast<std::ptrdiff_t>(end));
        first = end;
    }
    for (const Row& row : rows) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, row.time);
        item->setText(1, row.vault);
        item->setText(2, row.status);
    }
    // The time and login columns grow to show their whole text (a holder's name rarely fits the
    // starting width); they never shrink below it.
    for (int column : {0, 1}) {
        const int width = list_->columnWidth(column);
        list_->resizeColumnToContents(column);
        if (list_->columnWidth(column) < width) list_->setColumnWidth(column, width);
    }
    resize(680, 360);
    buttons.ok->setFocus();
}
