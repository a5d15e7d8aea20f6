// The password dialogs of the start-up and of the Change password command:
//   CPassReminderDlg  shows or edits a user's password reminder, a free text kept per login name
//                     in the login profile (ui/app/login_profile.h);
//   CPassModifyDlg    changes the logged-in user's password through the server.
#pragma once

#include <QDialog>

#include <cstddef>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CPassReminderDlg : public QDialog {
    Q_OBJECT
public:
    // The longest reminder in characters, and the size of a reminder buffer.
    static constexpr size_t kReminderMax = 1024;
    static constexpr size_t kReminderCapacity = kReminderMax + 1;

    // text: the caller's text (capacity characters with the terminator), shown and, unless
    // read_only, replaced on OK.
    CPassReminderDlg(char16_t* text, size_t capacity, bool read_only, QWidget* parent = nullptr);

    // Shows the stored reminder of the login name read-only. 1 for an empty login name.
    static int Show(const char16_t* login_name);
    // Edits the text in buffer; an empty buffer starts from the reminder stored for the login
    // name. 0 on OK (the buffer then holds the edited text), 1 on Cancel or for a null buffer.
    static int Edit(const char16_t* login_name, char16_t* buffer, size_t capacity);
    // Stores the text as the reminder of the login name, in its own entry (found or appended).
    // 1 for an empty login name or a null text.
    static int Save(const char16_t* login_name, const char16_t* text);

protected:
    void accept() override;

private:
    char16_t* text_;
    size_t capacity_;
    QPlainTextEdit* edit_;
};

class CPassModifyDlg : public QDialog {
    Q_OBJECT
public:
    // The shortest password the dialogs accept.
    static constexpr int kMinPassword = 6;

    explicit CPassModifyDlg(QWidget* parent = nullptr);
    ~CPassModifyDlg() override;

protected:
    void accept() override;

private:
    void OnReminder();

    QLineEdit* old_;
    QLineEdit* new_;
    QLineEdit* confirm_;
    char16_t reminder_[CPassReminderDlg::kReminderCapacity] = {};
};
