// The first start: the licence agreement and the initial settings that create the store.
//
// CAgreeLicenceDlg  the agreement text in a read-only rich-text control; OK ("I agree") lets the
//                   first start go on.
// CInitVaultoDlg    the holder's name, the first user's login name and password and an optional
//                   password reminder. OK creates, beside the program, the container folder
//                   "stickVaultoContainer" with the store catalog, the authentication database,
//                   the user state table, the vault catalog (with the stamp of a new vault key)
//                   and the first user's key file. It closes only when all of that succeeded; a
//                   failing step shows its message, takes back what this attempt created and
//                   keeps the dialog open.
#pragma once

#include <QDialog>

#include <cstddef>
#include <string>

#include "ui/app/pass_dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

// Runs the language dialog over a start-up dialog; true when the language changed.
bool run_language_dialog(QWidget* parent);

class CAgreeLicenceDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAgreeLicenceDlg(QWidget* parent = nullptr);

private:
    void SetTexts();

    QLabel* instruction_;
    QTextEdit* agreement_;
    QPushButton* language_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

class CInitVaultoDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHolderMax = 40;
    static constexpr int kLoginMax = 16;

    // program_folder: the folder the program lives in; the container folder is made inside it.
    // container: the caller's buffer (kPathCapacity characters) that receives the container
    // folder on success.
    CInitVaultoDlg(const std::u16string& program_folder, char16_t* container,
                   QWidget* parent = nullptr);
    ~CInitVaultoDlg() override;
    // The login name of the first user as typed (trailing blanks removed); the login that
    // follows a successful set-up starts with it.
    QString user_login_name() const;

protected:
    void accept() override;

private:
    void OnReminder();
    // The installation of OK after the field checks (client/vault_install.h), then the password
    // reminder; true when the store stands complete.
    bool Install(const std::u16string& holder, const std::u16string& login,
                 const std::u16string& password);

    std::u16string program_folder_;
    char16_t* container_;
    QLineEdit* holder_;
    QLineEdit* password_;
    QLineEdit* login_;
    char16_t reminder_[CPassReminderDlg::kReminderCapacity] = {};
};
