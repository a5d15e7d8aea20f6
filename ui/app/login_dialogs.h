// The login dialog and the login history dialog.
//
// CLoginDlg      logs a user of this installation's one vault ("stickVaulto") in through the
//                data manager; it offers the login names used before (from the login profile,
//                ui/app/login_profile.h) and closes only after a successful login, which it records
//                in the profile.
// CLoginListDlg  the logged-in user's earlier logins, newest first, from the data manager's
//                cache; it sends nothing.
#pragma once

#include <QDialog>

#include <string>

#include "foundation/time_helpers.h"
#include "foundation/xml.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// What the login dialog says about a lock after failed logins that ends at locked_until (UTC):
// text 27740 with the end in local time, on the whole minute at or after it; "" for 0.
std::u16string login_lock_notice(FILETIME locked_until);

class CLoginDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kLoginMax = 16;
    static constexpr int kUserNameMax = 40;

    // new_user: the login name of the user the first start has just made, which the form
    // starts with (the profile names nobody yet); empty for any later start.
    explicit CLoginDlg(QWidget* parent = nullptr, const QString& new_user = QString());

protected:
    void accept() override;

private:
    void SetTexts(bool with_holder);
    // The login name as typed, trailing blanks removed.
    QString LoginName() const;
    void OnLoginNameChange();
    void UpdateOk();
    // Records the successful login in the profile and saves it.
    void UpdateProfile(const QString& login_name);
    // Shows the end of a lock the server named, or hides the line for 0.
    void ShowLock(FILETIME locked_until);

    xml profile_;
    QComboBox* login_;
    QLineEdit* user_name_;
    QLineEdit* password_;
    QPushButton* reminder_;
    QPushButton* language_;
    QLabel* user_label_;
    QLabel* password_label_;
    QLabel* lock_notice_;
    FILETIME locked_until_ = 0;
    QPushButton* ok_;
    QPushButton* cancel_;
};

class CLoginListDlg : public QDialog {
    Q_OBJECT
public:
    explicit CLoginListDlg(QWidget* parent = nullptr);

private:
    QTreeWidget* list_;
};
