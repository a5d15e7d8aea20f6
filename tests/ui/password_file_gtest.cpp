// Password records through the dialog as a user drives it, stored by the real server on an
// installed store: created, reopened, changed, left unchanged, exported readable; and nowhere on
// disk does the record show in the clear.
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "client/pack_jobs.h"
#include "foundation/text_table.h"
#include "helpers/data_man_session.h"
#include "ui/packs/password_file_dlg.h"
#include "ui/packs/progress_dlg.h"
#include "ui/widgets/qt_text.h"

namespace {

// Both secrets are searched for in every scratch file to show they are never stored readable.
constexpr const char* kSecret = "s3cret!Pw";
constexpr const char* kPhrase = "correct horse battery";

using DialogAction = std::function<void(CPasswordFileDlg*)>;

// Acts on the password dialog once it runs modally, as a user would. A dialog left open by the
// action is cancelled a little later, so a test never hangs.
class DialogDriver : public QObject {
public:
    // Polls every 10 ms from the event loop the modal dialog runs.
    explicit DialogDriver(DialogAction action) : action_(std::move(action)) {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start(10);
    }
    bool ran() const { return ran_; }

private:
    // Only a CPasswordFileDlg that is the active modal widget counts, so a message box opened by
    // the dialog is skipped. After the action, 300 more ticks of about 10 ms, some three seconds,
    // pass before an open dialog is rejected.
    void poll() {
        auto* dialog = qobject_cast<CPasswordFileDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        if (!ran_) {
            // ran_ is set before the action, so a tick that arrives while the action is still
            // running cannot start it a second time.
            ran_ = true;
            action_(dialog);
        } else if (++waited_ > 300) {
            dialog->reject();
        }
    }
    DialogAction action_;
    QTimer timer_;
    bool ran_ = false;
    int waited_ = 0;
};

// Widgets are found by object name; a missing one yields null.
QLineEdit* edit(QWidget* d, const char* id) {
    return d->findChild<QLineEdit*>(id);
}
// Select-all and Backspace clear the field through key events, then the text is typed, so the
// dialog sees the same edits a user makes.
void type(QWidget* d, const char* id, const QString& text) {
    QLineEdit* e = edit(d, id);
    ASSERT_NE(e, nullptr) << id;
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
}
void click(QWidget* d, const char* id) {
    auto* button = d->findChild<QPushButton*>(id);
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// What the dialog shows.
struct Shown {
    std::string title, user, password, passphrase, expiry, notes;
    bool masked = false;
};
// The expiry is empty while its checkbox is unchecked, otherwise the date in yyyy-MM-dd form;
// masked is true only when both secret fields use Password echo mode.
Shown shown(CPasswordFileDlg* d) {
    Shown s;
    s.title = edit(d, "27432")->text().toStdString();
    s.user = edit(d, "27434")->text().toStdString();
    s.password = edit(d, "27436")->text().toStdString();
    s.passphrase = edit(d, "27438")->text().toStdString();
    s.masked = edit(d, "27436")->echoMode() == QLineEdit::Password &&
               edit(d, "27438")->echoMode() == QLineEdit::Password;
    auto* set = d->findChild<QCheckBox*>("27440_set");
    s.expiry = set->isChecked()
                   ? d->findChild<QDateEdit*>("27440")->date().toString(Qt::ISODate).toStdString()
                   : "";
    s.notes = d->findChild<QPlainTextEdit*>("27442")->toPlainText().toStdString();
    return s;
}

class PasswordFile : public DataManSession {
protected:
    void SetUp() override {
        DataManSession::SetUp();
        // ASSERT_NO_FATAL_FAILURE ends SetUp when sign-in fails, so the test body does not run on
        // a broken session.
        ASSERT_NO_FATAL_FAILURE(sign_in_at_root("anna"));
        boxes();
    }
    void TearDown() override {
        // Ends any progress display before the session is torn down.
        progress_end();
        DataManSession::TearDown();
    }

    // Runs an entry point while the action drives its dialog.
    int drive(const std::function<int()>& entry, DialogAction action) {
        // The driver is created before the entry point, so its timer is already running when the
        // dialog's modal loop starts, and it lives until the entry point returns.
        DialogDriver driver(std::move(action));
        const int result = entry();
        // Fails the test when the dialog never appeared to the driver.
        EXPECT_TRUE(driver.ran());
        return result;
    }

    uint32_t pack_count() {
        uint32_t n = 0;
        EXPECT_EQ(DataMan::get_pack_count(&n), 0);
        return n;
    }
    // The record file of the only pack, as the pack reader unpacks it.
    std::string stored_record_file() {
        // Expects exactly one pack whose extracted folder's first entry is the record member, and
        // returns that member's path.
        EXPECT_EQ(pack_count(), 1u);
        select_only_pack();
        const std::string out = extract_selected_pack();
        EXPECT_EQ(std::filesystem::directory_iterator(out)->path().filename(), kPasswordFileMember);
        return out + "/" + kPasswordFileMember;
    }
    // A field of the stored record ("!" when the record does not load).
    std::string stored(const char* field) {
        xml record;
        xml::cursor_id c = xml::kNoCursor;
        // "!" marks a record that does not load, telling that case apart from an empty field.
        if (record.load_from_encrypted_file(&c, W(stored_record_file()).c_str(), "password_file",
                                            nullptr) != 0)
            return "!";
        char text[1100] = {};
        EXPECT_EQ(0, record.get_text(0, (std::string("password_file/") + field).c_str(), text,
                                     sizeof text));
        return text;
    }
    // The selected pack's file as the store holds it.
    std::string stored_pack_bytes() {
        char16_t id[DataMan::kPathMax] = {};
        EXPECT_EQ(DataMan::get_sel_pack_id(id, DataMan::kPathMax), 0);
        if (id[0] == 0) return "";
        // The pack's file is the first one under the store whose name begins with the pack id.
        for (const auto& e : std::filesystem::recursive_directory_iterator(container_))
            if (e.path().filename().string().rfind(N(id), 0) == 0)
                return read_text(e.path().string());
        return "";
    }
    // Files anywhere in the scratch tree that hold the text in the clear.
    std::vector<std::string> files_holding(const std::string& text) {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(at(""))) {
            // Every regular file in the scratch tree is read whole and searched for the plain
            // text.
            if (e.is_regular_file() && read_text(e.path().string()).find(text) != std::string::npos)
                found.push_back(e.path().string());
        }
        return found;
    }
    // Record files and work folders in the private temporary folder.
    size_t leftovers() {
        size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(temp_))
            n += e.is_directory() || e.path().filename() == kPasswordFileMember ? 1 : 0;
        return n;
    }
};

TEST_F(PasswordFile, RecordIsCreatedReopenedChangedAndKeptSecret) {
    // A new record, typed in.
    const size_t folders = leftovers();
    Shown at_start;
    ASSERT_EQ(drive([] { return new_password_file(nullptr); },
                    [&](CPasswordFileDlg* d) {
                        at_start = shown(d);
                        type(d, "27432", "Bank");
                        type(d, "27434", "anna.k");
                        type(d, "27436", kSecret);
                        type(d, "27438", kPhrase);
                        QTest::mouseClick(d->findChild<QCheckBox*>("27440_set"), Qt::LeftButton);
                        d->findChild<QDateEdit*>("27440")->setDate(QDate(2027, 5, 1));
                        QTest::keyClicks(d->findChild<QPlainTextEdit*>("27442"), "PIN in safe");
                        click(d, "IDOK");
                    }),
              0);
    EXPECT_TRUE(boxes().empty());
    // A new record starts with empty fields and masked secrets.
    EXPECT_EQ(at_start.title + at_start.user + at_start.password + at_start.expiry, "");
    EXPECT_TRUE(at_start.masked);
    EXPECT_EQ(progress_direction(), kProgressNone);
    select_only_pack();
    EXPECT_EQ(got(DataMan::get_sel_pack_subtype), "password_file");
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Bank");
    const std::string pack_id = got(DataMan::get_sel_pack_id);
    EXPECT_EQ(stored("user_name"), "anna.k");
    EXPECT_EQ(stored("password"), kSecret);
    EXPECT_EQ(stored("passphrase"), kPhrase);
    // The date typed as 2027-05-01 is stored as a UTC midnight timestamp and shown back as the
    // plain date.
    EXPECT_EQ(stored("expiry_date"), "2027-05-01T00:00:00Z");
    EXPECT_EQ(stored("notes"), "PIN in safe");
    EXPECT_TRUE(files_holding(kSecret).empty());
    EXPECT_TRUE(files_holding(kPhrase).empty());
    EXPECT_EQ(leftovers(), folders);

    // Reopened: the fields show the record; the decrypted file is gone while the dialog runs.
    // Changing the title and the password renames the pack and replaces its content.
    Shown reopened;
    // 99 fails the later comparison should the action never run.
    size_t folders_while_open = 99;
    select_only_pack();
    ASSERT_EQ(drive([] { return open_selected_password_pack(nullptr); },
                    [&](CPasswordFileDlg* d) {
                        reopened = shown(d);
                        // Counted while the dialog is open: matching the baseline shows the
                        // decrypted record file is already gone.
                        folders_while_open = leftovers();
                        type(d, "27432", "Bank 2");
                        type(d, "27436", "n3w-Secret");
                        click(d, "IDOK");
                    }),
              0);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(reopened.title, "Bank");
    EXPECT_EQ(reopened.user, "anna.k");
    EXPECT_EQ(reopened.password, kSecret);
    EXPECT_EQ(reopened.passphrase, kPhrase);
    EXPECT_EQ(reopened.expiry, "2027-05-01");
    EXPECT_EQ(reopened.notes, "PIN in safe");
    EXPECT_TRUE(reopened.masked);
    EXPECT_EQ(folders_while_open, folders);
    select_only_pack();
    // The same id after saving shows the pack was updated in place, not replaced by a new one.
    EXPECT_EQ(got(DataMan::get_sel_pack_id), pack_id);
    EXPECT_EQ(got(DataMan::get_sel_pack_title), "Bank 2");
    EXPECT_EQ(stored("password"), "n3w-Secret");
    EXPECT_EQ(stored("passphrase"), kPhrase);
    EXPECT_EQ(stored("expiry_date"), "2027-05-01T00:00:00Z");
    EXPECT_TRUE(files_holding("n3w-Secret").empty());
    EXPECT_EQ(leftovers(), folders);

    // OK without a change sends nothing.
    select_only_pack();
    // The raw stored bytes are kept to prove that OK without a change does not rewrite the pack.
    const std::string before = stored_pack_bytes();
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(drive([] { return open_selected_password_pack(nullptr); },
                    [](CPasswordFileDlg* d) { click(d, "IDOK"); }),
              0);
    select_only_pack();
    EXPECT_EQ(stored_pack_bytes(), before);

    // Clearing the expiry date is a change: the record is stored with an empty date.
    ASSERT_EQ(drive([] { return open_selected_password_pack(nullptr); },
                    [](CPasswordFileDlg* d) {
                        // Clicking the checked box unchecks it, which clears the expiry.
                        QTest::mouseClick(d->findChild<QCheckBox*>("27440_set"), Qt::LeftButton);
                        click(d, "IDOK");
                    }),
              0);
    EXPECT_NE(stored_pack_bytes(), before);
    EXPECT_EQ(stored("expiry_date"), "");
    EXPECT_EQ(stored("password"), "n3w-Secret");

    // Exported: the record file unpacked from the pack becomes readable XML.
    const std::string record_file = stored_record_file();
    // Rewrites the unpacked record file in place as plain XML.
    EXPECT_EQ(PackJobs::password_record_make_readable(W(record_file).c_str()), 0);
    const std::string text = read_text(record_file);
    // rfind at position 0 tests that the text starts with "<?xml".
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text.substr(0, 40);
    xml plain;
    ASSERT_EQ(plain.load(nullptr, W(record_file).c_str()), 0);
    char value[64] = {};
    EXPECT_EQ(0, plain.get_text(0, "password_file/password", value, sizeof value));
    EXPECT_STREQ(value, "n3w-Secret");
    EXPECT_EQ(0, plain.get_text(0, "password_file/user_name", value, sizeof value));
    EXPECT_STREQ(value, "anna.k");
    // A file that is no record stays as it was.
    const std::string other = at("other.xml");
    write_text(other, "<filelist><title>x</title></filelist>");
    // A file that is not a record is refused and left byte for byte unchanged.
    EXPECT_NE(PackJobs::password_record_make_readable(W(other).c_str()), 0);
    EXPECT_EQ(read_text(other), "<filelist><title>x</title></filelist>");
}

TEST_F(PasswordFile, RecordNeedsATitleAndASecret) {
    std::vector<std::string> asked;
    EXPECT_NE(drive([] { return new_password_file(nullptr); },
                    [&](CPasswordFileDlg* d) {
                        type(d, "27434", "nobody");
                        // The first OK has neither title nor secret, the second a title but no
                        // secret; boxes() then holds one message from each, and the dialog stays
                        // open.
                        click(d, "IDOK");
                        type(d, "27432", "Mail");
                        click(d, "IDOK");
                        asked = boxes();
                        EXPECT_TRUE(d->isVisible());
                        type(d, "27438", "a phrase alone will do");
                        // Cancel makes the entry point return nonzero and creates no pack.
                        click(d, "IDCANCEL");
                    }),
              0);
    EXPECT_EQ(asked, (std::vector<std::string>{"Title is mandatory.",
                                               "Either password or passphrase has to be set."}));
    EXPECT_EQ(pack_count(), 0u);
}

TEST_F(PasswordFile, DialogTextsFitInBothLanguages) {
    xml record;
    EXPECT_EQ(0, record.create(nullptr, "password_file"));
    CPasswordFileDlg dialog(nullptr, &record, true);
    dialog.show();
    QString titles[2];
    for (uint32_t language : {kLanguageHungarian, kLanguageEnglish}) {
        text_set_language(language);
        QEvent change(QEvent::LanguageChange);
        // Each language is applied through a LanguageChange event, then the dialog is resized and
        // the events processed before any size is checked.
        QApplication::sendEvent(&dialog, &change);
        dialog.adjustSize();
        QApplication::processEvents();
        EXPECT_EQ(dialog.windowTitle(), tx(27430));
        // Index 0 holds the Hungarian title and index 1 the English one.
        titles[language == kLanguageEnglish ? 1 : 0] = dialog.windowTitle();
        for (uint32_t id : {27431, 27433, 27435, 27437, 27439, 27441, 27443})
            EXPECT_EQ(dialog.findChild<QLabel*>(QString::number(id))->text(), tx(id)) << id;
        EXPECT_EQ(dialog.findChild<QPushButton*>("IDOK")->text(), tx(27000));
        EXPECT_EQ(dialog.findChild<QPushButton*>("IDCANCEL")->text(), tx(27001));
        for (QWidget* w : dialog.findChildren<QWidget*>()) {
            // Each visible label and button must be at least as wide as its size hint, so no text
            // is cut off.
            if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w)))
                continue;
            // A word-wrapped label may take more lines instead of more width.
            auto* label = qobject_cast<QLabel*>(w);
            if (label != nullptr && label->wordWrap())
                EXPECT_GE(w->height(), label->heightForWidth(w->width())) << language;
            else
                EXPECT_GE(w->width(), w->sizeHint().width())
                    << language << " " << w->objectName().toStdString();
        }
    }
    // Different titles show the language switch really changed the texts.
    EXPECT_NE(titles[0], titles[1]);
}

}  // namespace

#include "helpers/qt_gtest_main.h"
