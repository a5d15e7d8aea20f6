// Password records: a pack of subtype "password_file" holding one record document, shown and
// edited in CPasswordFileDlg.
//
// The record document (root password_file) holds user_name, password, passphrase, expiry_date
// ("yyyy-mm-ddThh:ii:ssZ", absent or empty when none) and notes; the record's title is the
// pack's title. In a pack it is the single member "password_file.xml", itself encrypted with
// the built-in key, inside the pack encrypted with the vault key.
//
// Where the record is held in the clear: in the dialog's fields, in documents marked sensitive
// (wiped when dropped) and, for a moment, in a fresh work folder of the private temporary folder
// that goes before the dialog opens (client/member_viewer.h). Nothing of it reaches a log or a
// message.
#pragma once

#include <QDialog>
#include <QWidget>

#include <string>

#include "foundation/time_helpers.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class xml;

// The subtype of a password record's pack, and the name of its member.
inline constexpr const char16_t* kPasswordFileSubtype = u"password_file";
inline constexpr const char* kPasswordFileMember = "password_file.xml";

// The expiry date field: a calendar date that may also hold no date at all (the box in front
// of it is unchecked). Dates are calendar days; a time is the day's 00:00:00 UTC.
class CExpiryDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit CExpiryDateEdit(QWidget* parent = nullptr);
    // 0 when no date is set.
    FILETIME value() const;
    // Shows the UTC day of the time; 0 clears the field.
    void set_value(FILETIME time);
    bool has_date() const;
    QCheckBox* check() const { return check_; }
    QDateEdit* date() const { return date_; }

private:
    QCheckBox* check_;
    QDateEdit* date_;
};

class CPasswordFileDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kFieldMax = 128;
    static constexpr int kNotesMax = 1024;

    // record: the caller's password_file document (the caller owns it). new_record: the record
    // is not in the vault yet (OK stores a new pack in the current folder); otherwise it is the
    // content of the selected pack (OK renames and replaces that pack where something changed).
    CPasswordFileDlg(QWidget* parent, xml* record, bool new_record);
    ~CPasswordFileDlg() override;

    // Saves the record as "password_file.xml" (encrypted with the built-in key) in a fresh work
    // folder and builds a pack of that one file with the title into target, with the vault key
    // and progress_callback (the caller runs the progress run). The work folder is gone when
    // this returns; a failed build deletes target.
    static bool StoreRecord(const char16_t* title, xml* record, const char16_t* target);

    // Takes the fields' texts again from the text table.
    void UpdateTexts();

protected:
    void accept() override;
    void changeEvent(QEvent* event) override;

private:
    void Fill();
    // 0 when the record was stored (or nothing needed storing).
    int StoreNew(const std::u16string& title);
    int StoreChanges(const std::u16string& title);
    // Writes the dialog's fields into the document; with a reference only the fields that
    // differ from it, marked as changed.
    int WriteFields(xml* target, xml* reference);
    void WipeFields();

    xml* record_;
    bool new_record_;
    QLabel* labels_[6] = {};
    QLabel* hint_;
    QLabel* icon_;
    QLineEdit* title_;
    QLineEdit* user_name_;
    QLineEdit* password_;
    QLineEdit* passphrase_;
    CExpiryDateEdit* expiry_;
    QPlainTextEdit* notes_;
    QPushButton* ok_;
    QPushButton* cancel_;
};

// New password file: an empty record, stored as a new pack in the current folder when saved.
int new_password_file(QWidget* main_window);
// Pack open of the selected pack of subtype "password_file". 0 when the dialog ran.
int open_selected_password_pack(QWidget* main_window);
