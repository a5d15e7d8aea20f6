/*
 * Runs the first start: a licence dialog whose language button sets all its texts again, and a
 * setup dialog that takes the holder, login name and password and installs a new store in the
 * container folder beside the program. Install sets a lone Settings.dat aside, probes that the
 * folder can be written, makes the vault key and its stamp, fills an init document for
 * init_data_install, then puts the user's key file into the store. A failure after the store
 * stands deletes the container tree. The password, its UTF-8 copy, the key buffers and the
 * document's password value are wiped, and the caller's container buffer is written only after a
 * complete installation.
 */
#include "ui/first_start_dialogs.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cstring>

#include "client/init_data.h"
#include "client/keys.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "server/container_handler.h"
#include "server/store_handler.h"
#include "ui/dialog_buttons.h"
#include "ui/dialog_parts.h"
#include "ui/language_dlg.h"
#include "ui/qt_text.h"

namespace {

constexpr char16_t kContainerName[] = u"stickVaultoContainer";
constexpr char16_t kSettingsName[] = u"Settings.dat";
// Name of the throwaway file probe_folder writes to test that the container folder takes files.
constexpr char16_t kProbeName[] = u"container.check";
// Serves as program name, vault id and vault login name in the init document, and goes into the
// key stamp.
constexpr char kProgramName[] = "stickVaulto";

// The settings file may stand in the container folder before the store does: the language chosen
// in the agreement dialog is kept there. The installer makes only new container folders, so for
// the time of the installation the file is held in memory and the folder removed; it is put back
// into the new folder, or into the old one when the installation did not happen.
class SettingsAside {
public:
    // The file is held only when it is the folder's sole entry; a missing folder, other entries or
    // an unreadable file leave everything as it is, and restore then does nothing.
    explicit SettingsAside(const std::u16string& container) : container_(container) {
        path_join(file_, container.c_str(), kSettingsName);
        if (!container_holds_only_settings(container.c_str())) return;
        char* data = nullptr;
        size_t length = 0;
        if (file_read_all(file_, &data, &length) != 0) return;
        data_.assign(data, length);
        free(data);
        if (file_delete(file_) != 0 || dir_remove(container.c_str()) != 0) {
            restore();
            return;
        }
        // From here the destructor writes the file back, so every return from Install puts the
        // settings back.
        held_ = true;
    }
    // After an explicit restore this does nothing, because restore clears held_.
    ~SettingsAside() { restore(); }
    SettingsAside(const SettingsAside&) = delete;
    SettingsAside& operator=(const SettingsAside&) = delete;

    // Writes the file back (once), making the folder when it is gone.
    void restore() {
        // held_ is cleared first so the file is written once; a second call, such as the
        // destructor's after an explicit restore, returns here.
        if (!held_) return;
        held_ = false;
        // After a failed installation the folder the constructor removed is made again; after a
        // successful one the installer's folder already exists.
        if (!dir_exists(container_.c_str())) dir_create(container_.c_str());
        file_write_all(file_, data_.data(), data_.size());
    }

private:
    std::u16string container_;
    char16_t file_[kPathCapacity] = {};
    std::string data_;
    bool held_ = false;
};

// Writes "container.check" into the folder (made when missing) and deletes it again.
bool probe_folder(const char16_t* folder) {
    char16_t probe[kPathCapacity];
    if (path_join(probe, folder, kProbeName)[0] == 0) return false;
    // A probe left from an earlier attempt is removed first; if it is still there, or creating
    // fails, the folder counts as not writable.
    file_delete(probe);
    FileHandle h = kInvalidFile;
    if (file_exists(probe) || file_create(&h, probe) != 0) return false;
    file_close(&h);
    // Writable only when the new file can also be deleted and is gone afterwards.
    return file_delete(probe) == 0 && !file_exists(probe);
}

// Overwrites a text value of the document in place.
void wipe_value(xml* doc, const char* path) {
    // Zeros the document's own buffer behind the text pointer, not a copy of the value; a missing
    // path or null value is skipped.
    const char* value = nullptr;
    if (doc->get_text_ptr(0, path, &value) == 0 && value != nullptr)
        explicit_bzero(const_cast<char*>(value), strlen(value));
}

}  // namespace

// True when the folder exists, opens and every entry listed is a file named Settings.dat, with at
// least one such file; an empty folder, a directory of that name or any other entry gives false.
bool container_holds_only_settings(const char16_t* container) {
    if (!dir_exists(container)) return false;
    DirEnumGuard e;
    if (dir_open(e.out(), container) != 0) return false;
    FileInfo info;
    bool settings = false, others = false;
    while (dir_next(e.get(), nullptr, &info) == 0) {
        if (std::u16string(info.name) == kSettingsName &&
            (info.attributes & FILE_ATTR_DIRECTORY) == 0)
            settings = true;
        else
            others = true;
    }
    return settings && !others;
}

// True when the user confirmed a language; the caller then sets its texts again.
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
    // Not auto-default, so Enter goes to the OK button instead of opening the language dialog.
    language_->setAutoDefault(false);
    connect(language_, &QPushButton::clicked, this, [this] {
        if (run_language_dialog(this)) SetTexts();
    });
    row->addWidget(language_);
    DialogButtons buttons = dialog_buttons(this, true);
    ok_ = buttons.ok;
    cancel_ = buttons.cancel;
    row->addLayout(buttons.row, 1);
    layout->addLayout(row);
    // Texts are set in SetTexts rather than here, so a language change can set all of them again.
    SetTexts();
    resize(560, 420);
}

void CAgreeLicenceDlg::SetTexts() {
    setWindowTitle(tx(27380));
    instruction_->setText(tx(27381));
    QString agreement = tx(27382);
    // Windows line ends in the agreement text become plain newlines before it is shown.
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
    // container_ points into the caller's buffer of kPathCapacity characters; it is written only
    // after a complete installation, so a cancelled dialog leaves it as it was.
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
    // The password edit is capped at the login name's maximum length too, which accept enforces
    // again.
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
    // Not auto-default, so Enter in a field goes to OK instead of the reminder dialog.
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
    // reminder_ holds the reminder text typed through OnReminder until Install saves it; it is
    // zeroed however the dialog ends.
    explicit_bzero(reminder_, sizeof reminder_);
}

void CInitVaultoDlg::OnReminder() {
    // The reminder is tied to the login name as typed at that moment, cut to kLoginMax; it is
    // saved only when the installation completes.
    const std::u16string login = to_u16(login_->text()).substr(0, kLoginMax);
    CPassReminderDlg::Edit(login.c_str(), reminder_, CPassReminderDlg::kReminderCapacity);
}

void CInitVaultoDlg::accept() {
    // Each field is cut to its maximum again, so the limits hold whatever text the edits contain.
    const std::u16string holder = to_u16(holder_->text()).substr(0, kHolderMax);
    const std::u16string login = to_u16(login_->text()).substr(0, kLoginMax);
    std::u16string password = to_u16(password_->text()).substr(0, kLoginMax);

    // Checked in the order holder, login, password: with both login and password empty only the
    // login (27367) is named.
    uint32_t problem = 0;
    if (holder.empty())
        problem = 27368;
    else if (login.empty())
        problem = 27367;
    else if (password.empty())
        problem = 27369;
    // Each refusal wipes the local password copy and returns without accepting, so the dialog
    // stays open with the user's entries.
    if (problem != 0) {
        wipe_secret(&password);
        hook_message_box(text_get(problem), MessageButtons::Ok, MessageIcon::Warning);
        return;
    }
    // A password shorter than CPassModifyDlg::kMinPassword characters is refused with a message
    // that names the minimum.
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
    // The local copy is wiped whether or not the installation succeeded; a failed one keeps the
    // dialog open for another try.
    const bool installed = Install(holder, login, password);
    wipe_secret(&password);
    if (!installed) return;
    // Only a successful installation empties the password edit, through take_secret, before the
    // dialog closes.
    take_secret(password_);
    QDialog::accept();
}

bool CInitVaultoDlg::Install(const std::u16string& holder, const std::u16string& login,
                             const std::u16string& password) {
    char16_t container[kPathCapacity];
    // A joined path that does not fit gives the same message as a folder that cannot be written.
    if (path_join(container, program_folder_.c_str(), kContainerName)[0] == 0) {
        hook_message_box(text_format(26868, program_folder_.c_str(), nullptr), MessageButtons::Ok,
                         MessageIcon::Warning);
        return false;
    }
    // Sets a lone Settings.dat aside so the installer finds no container folder; its destructor
    // puts the file back on every return below.
    SettingsAside settings(container);
    // Taken after the settings were set aside, so a folder that held only them counts as not
    // existing.
    const bool existed = dir_exists(container);
    const bool writable = probe_folder(container);
    // A folder the probe made is removed again, so the installer makes it anew.
    if (!existed) dir_remove(container);
    if (!writable) {
        // Whatever is left of a folder that did not exist before is deleted as a whole.
        if (!existed) DirContainerHandler::delete_tree(container);
        hook_message_box(text_format(26868, program_folder_.c_str(), nullptr), MessageButtons::Ok,
                         MessageIcon::Warning);
        return false;
    }

    // The vault key comes first, so that a failure here leaves nothing behind.
    char16_t key[DataMan::kVaultoKeySize] = {};
    char key8[DataMan::kVaultoKeySize] = {};
    char stamp[DataMan::kDigestSize] = {};
    // Zeros the UTF-16 and UTF-8 vault key on every return from here on, the early ones included.
    struct KeyWipe {
        char16_t* a;
        char* b;
        ~KeyWipe() {
            explicit_bzero(a, sizeof(char16_t) * DataMan::kVaultoKeySize);
            explicit_bzero(b, DataMan::kVaultoKeySize);
        }
    } key_wipe{key, key8};
    // A key that cannot be made stops the start before any store file is written.
    if (DataMan::new_vaulto_key(key, DataMan::kVaultoKeySize) != 0) {
        hook_message_box(text_get(10101), MessageButtons::Ok);
        return false;
    }
    // The stamp comes from the UTF-8 form of the key's first kVaultoKeyLength characters and the
    // program name; only the stamp goes into the init document, never the key.
    utf16_to_utf8(key, DataMan::kVaultoKeyLength, key8, sizeof key8);
    DataMan::key_stamp(key8, kProgramName, stamp, sizeof stamp);

    // The home folder is the stickVaulto folder inside the user's temporary folder.
    char16_t system_temp[kPathCapacity], home[kPathCapacity];
    if (temp_system_path(system_temp, kPathCapacity) != 0 ||
        path_join(home, system_temp, u"stickVaulto")[0] == 0) {
        hook_message_box(text_get(27372), MessageButtons::Ok);
        return false;
    }

    // The UTF-8 password lives only until it is set into the document and is wiped at once.
    std::string secret = utf8_of(password);
    xml init;
    init.create(nullptr, "init");
    init.set_wtext(0, "init/holder/holder_name", holder.c_str());
    init.set_wtext(0, "init/program/home_dir", home);
    init.set_text(0, "init/program_name", kProgramName);
    init.set_text(0, "init/authent_database/vaultos/vaulto/vaulto_id", kProgramName);
    init.set_text(0, "init/authent_database/vaultos/vaulto/vaulto_login_name", kProgramName);
    init.set_wtext(0, "init/authent_database/vaultos/vaulto/client/name", holder.c_str());
    init.set_attribute(0, "init/authent_database/vaultos/vaulto/client/client_type", "person");
    init.set_wtext(0, "init/authent_database/users/user/name", holder.c_str());
    init.set_text(0, "init/authent_database/users/user/vaulto/vaulto_id", kProgramName);
    init.set_wtext(0, "init/authent_database/users/user/user_id", login.c_str());
    init.set_wtext(0, "init/authent_database/users/user/user_login_name", login.c_str());
    init.set_text(0, "init/authent_database/users/user/authentication/password", secret.c_str());
    wipe_secret(&secret);
    // The single store has id 00, the suffix of the key file's name below.
    init.set_text(0, "init/store_catalog/store/store_id", "00");
    init.set_wtext(0, "init/store_catalog/store/container/path", container);
    init.set_text(0, "init/store_catalog/store/container/primary", "yes");
    init.set_text(0, "init/vaulto_catalog/vaulto_id", kProgramName);
    init.set_text(0, "init/vaulto_catalog/vaulto_key_stamp", stamp);
    const int result = init_data_install(&init);
    // The document's own password value is wiped whether or not the installation succeeded, before
    // the document is cleared.
    wipe_value(&init, "init/authent_database/users/user/authentication/password");
    init.clear();
    if (result != 0) return false;

    // The store stands; from here a failing step takes it back again.
    bool complete = false;
    {
        char16_t key_file[kPathCapacity] = {};
        // Without a temporary name the remaining steps are skipped and the store is taken back
        // below.
        if (temp_file_name(key_file, kPathCapacity) == 0) {
            TempFileGuard key_file_guard(key_file);
            if (DataMan::create_key_file(u"stickVaulto", key_file, key, password.c_str()) == 0) {
                // Config is filled with this vault's defaults and container before the store
                // handler starts.
                Config::create_default(kProgramName, kProgramName, holder.c_str(), container);
                if (StoreHandler::init() == 0) {
                    // For the login name user1 the file is stored as user1-00.vtk.
                    const std::u16string name = login + u"-00.vtk";
                    complete = StoreHandler::put_store_file(key_file, name.c_str()) == 0;
                }
                // The key file is in the store now: its temporary copy goes at once.
                file_delete(key_file);
                // The handler is ended whether or not the put succeeded; a failed init or put
                // shows 27372.
                StoreHandler::end();
                if (!complete) hook_message_box(text_get(27372), MessageButtons::Ok);
            }
        }
    }
    if (!complete) {
        // Everything made for the store goes with the tree; the settings destructor then makes the
        // folder again and writes the file back.
        DirContainerHandler::delete_tree(container);
        return false;
    }
    // On success the settings are written into the folder the installer made.
    settings.restore();
    // The caller's buffer gets the container path only now.
    wstring_copy(container_, kPathCapacity, container);
    // The reminder is saved under the new user's login name.
    CPassReminderDlg::Save(login.c_str(), reminder_);
    return true;
}
