// The dialogs of the first start and the password dialogs, driven as a user would: field
// checks of the initial settings, the password reminder and the change of password through
// the real server.
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QtTest>

#include "client/data_man.h"
#include "codecs/settings.h"
#include "foundation/config.h"
#include "foundation/text_table.h"
#include "start_fixture.h"
#include "ui/app/first_start_dialogs.h"
#include "ui/app/login_profile.h"
#include "ui/app/pass_dialogs.h"

namespace {

// The reminder stored for a login name.
QString stored_reminder(const char* login) {
    // Reads the pass_reminder text of the login's entry in the stored login profile, as it is on
    // disk at the time of the call.
    xml profile;
    login_profile_load(&profile);
    return qs(login_profile_user_text(&profile, login, "pass_reminder"));
}

// Points the settings file into the scratch program folder, as the application does.
void use_settings_of(const Scratch& scratch) {
    // Settings.dat goes into the container folder of the scratch program folder.
    settings_set_file_path(to_u16(scratch.container() + "/Settings.dat").c_str());
    // Resolves the private temporary folder under the TMPDIR that Scratch set and makes it the
    // program's temporary folder. A failed QCOMPARE returns only from this helper, and the calling
    // test is then marked failed.
    char16_t temp[kPathCapacity] = {};
    QCOMPARE(temp_system_path(temp, kPathCapacity), 0);
    QCOMPARE(temp_set_dir(temp), 0);
}

}  // namespace

class StartDialogsTest : public QObject {
    Q_OBJECT
private slots:
    void init() { text_set_language(kLanguageEnglish); }

    // The checks of OK, in their order of precedence, and the login name's filter.
    void initial_settings_check_their_fields() {
        // Created first so that TMPDIR points into the scratch tree before use_settings_of
        // resolves the temporary folder.
        Scratch scratch;
        use_settings_of(scratch);
        ModalScript script;
        QStringList logins;
        auto login_field = [](QDialog* d) { return ModalScript::edit(d, "27354"); };
        // Five steps for the same dialog: each OK that fails a check leaves it open, so the next
        // step answers it again. The first OK, with every field empty, gives "Name is mandatory.",
        // and the order of steps matches the boxes compared at the end.
        script.on("27350", ModalScript::ok)
            .on("27350",
                [](QDialog* d) {
                    // The name contains a letter beyond ASCII, so it is typed through
                    // text-carrying key events; the login is still empty, so the next box asks for
                    // it.
                    ModalScript::type(d, "27352", QString::fromUtf8("Kovács Anna"));
                    ModalScript::ok(d);
                })
            .on("27350",
                [&](QDialog* d) {
                    // A hyphen typed at the end goes at once; a pasted text is checked whole.
                    ModalScript::type(d, "27354", "an-na-");
                    // The hyphens typed in "an-na-" are gone, leaving "anna". Inserting "x é!y" as
                    // one piece then drops the space, the "é" and the "!", leaving "annaxy".
                    logins << login_field(d)->text();
                    login_field(d)->insert(QString::fromUtf8("x é!y"));
                    logins << login_field(d)->text();
                    ModalScript::type(d, "27354", "anna");
                    ModalScript::ok(d);
                })
            .on("27350",
                [&](QDialog* d) {
                    // The password takes letters and digits only.
                    ModalScript::type(d, "27356", "ab-cd!e");
                    // "ab-cd!e" keeps only "abcde", five characters, so this OK brings the length
                    // box.
                    logins << ModalScript::edit(d, "27356")->text();
                    ModalScript::ok(d);
                })
            .on("27350",
                [](QDialog* d) {
                    // A long enough password with the login name "admin" is still refused, with
                    // the box of text_get(11116).
                    ModalScript::type(d, "27354", "admin");
                    ModalScript::type(d, "27356", "abcdef");
                    ModalScript::ok(d);
                })
            .on("27350", [](QDialog* d) {
                // The only step that passes every check; the dialog accepts and the script is
                // finished.
                ModalScript::type(d, "27354", "anna");
                ModalScript::type(d, "27356", "abcdef");
                ModalScript::ok(d);
            });
        char16_t container[kPathCapacity] = {};
        // The dialog writes the container path into this buffer, which is compared with the
        // scratch container below.
        CInitVaultoDlg dialog(to_u16(scratch.app()), container);
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(script.finished());
        QCOMPARE(logins, (QStringList{"anna", "annaxy", "abcde"}));
        QCOMPARE(boxes(), (QStringList{
                              "Name is mandatory.",
                              "Login name is mandatory.",
                              "Password is mandatory.",
                              "Your password has to be at least 6 characters long.",
                              qs(text_get(11116)),
                          }));
        QCOMPARE(qs(container), scratch.container());
        // The user's file lies under one folder per growing prefix of the login name: a, an, ann,
        // then anna-00.vtk.
        QVERIFY(QFile::exists(scratch.container() + "/a/an/ann/anna-00.vtk"));
        QVERIFY(!QFile::exists(scratch.container() + "/container.check"));
    }

    // Cancel creates nothing, whatever was typed.
    void cancelled_initial_settings_create_nothing() {
        Scratch scratch;
        use_settings_of(scratch);
        ModalScript script;
        script.on("27350", [](QDialog* d) {
            ModalScript::type(d, "27352", "Anna");
            ModalScript::type(d, "27354", "anna");
            ModalScript::type(d, "27356", "abcdef");
            ModalScript::cancel(d);
        });
        char16_t container[kPathCapacity] = {};
        CInitVaultoDlg dialog(to_u16(scratch.app()), container);
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        // Nothing at all below the program folder, not even the Settings.dat that use_settings_of
        // points into the container.
        QCOMPARE(files_below(scratch.app()), QStringList());
        QVERIFY(!QDir(scratch.container()).exists());
    }

    // A reminder is kept in its own user's entry: saving one for a new name never lands in
    // another user's entry.
    void reminders_stay_with_their_login_names() {
        Scratch scratch;
        use_settings_of(scratch);
        // Save returns 0 on success. The second save for anna replaces its text, and bela's
        // reminder stays as it was.
        QCOMPARE(CPassReminderDlg::Save(u"anna", u"the cat"), 0);
        QCOMPARE(CPassReminderDlg::Save(u"bela", u"the dog"), 0);
        QCOMPARE(CPassReminderDlg::Save(u"anna", u"the cat's name"), 0);
        QCOMPARE(stored_reminder("anna"), QString("the cat's name"));
        QCOMPARE(stored_reminder("bela"), QString("the dog"));
        // An empty login name or a null text makes Save return 1.
        QCOMPARE(CPassReminderDlg::Save(u"", u"x"), 1);
        QCOMPARE(CPassReminderDlg::Save(u"anna", nullptr), 1);

        // A damaged entry whose reminder holds elements takes no text: the save says so and the
        // profile stays as it was.
        xml profile;
        // A hand-made profile: bela's entry first, then anna's, whose reminder holds a child
        // element instead of text.
        QCOMPARE(profile.parse(nullptr,
                               "<login_profile><users><user><user_login_name>bela</user_login_name>"
                               "<pass_reminder>the dog</pass_reminder></user><user>"
                               "<user_login_name>anna</user_login_name><pass_reminder><part/>"
                               "</pass_reminder></user></users></login_profile>"),
                 0);
        QCOMPARE(login_profile_save(&profile), 0);
        // The save returns 1; bela's text is untouched, and anna's is not the new text.
        QCOMPARE(CPassReminderDlg::Save(u"anna", u"the dog's name"), 1);
        QCOMPARE(stored_reminder("bela"), QString("the dog"));
        QVERIFY(stored_reminder("anna") != QString("the dog's name"));
    }

    // Edit starts from the stored reminder when the buffer is empty; Show is read-only.
    void reminder_dialog_edits_and_shows() {
        Scratch scratch;
        use_settings_of(scratch);
        QCOMPARE(CPassReminderDlg::Save(u"anna", u"the cat"), 0);
        ModalScript script;
        QString started_with, shown;
        bool read_only = false;
        // Three answers for dialog 27419, used in turn by Edit, Edit and Show.
        script
            .on("27419",
                [&](QDialog* d) {
                    auto* edit = d->findChild<QPlainTextEdit*>("27422");
                    started_with = edit->toPlainText();
                    edit->setPlainText("the cat Cirmi");
                    ModalScript::ok(d);
                })
            .on("27419", ModalScript::cancel)
            .on("27419", [&](QDialog* d) {
                auto* edit = d->findChild<QPlainTextEdit*>("27422");
                shown = edit->toPlainText();
                read_only = edit->isReadOnly();
                ModalScript::ok(d);
            });
        char16_t buffer[CPassReminderDlg::kReminderCapacity] = {};
        // The buffer starts empty, so the dialog opens with the stored "the cat". OK copies the
        // edited text into the buffer and returns 0.
        QCOMPARE(CPassReminderDlg::Edit(u"anna", buffer, CPassReminderDlg::kReminderCapacity), 0);
        QCOMPARE(started_with, QString("the cat"));
        QCOMPARE(qs(buffer), QString("the cat Cirmi"));
        // Cancel returns 1 and leaves the buffer as the first edit left it.
        QCOMPARE(CPassReminderDlg::Edit(u"anna", buffer, CPassReminderDlg::kReminderCapacity), 1);
        QCOMPARE(qs(buffer), QString("the cat Cirmi"));
        // A login name with no entry still opens the dialog: it shows nothing, is read-only, and
        // Show returns 0. An empty name returns 1.
        QCOMPARE(CPassReminderDlg::Show(u"nobody"), 0);
        QCOMPARE(shown, QString());
        QVERIFY(read_only);
        QCOMPARE(CPassReminderDlg::Show(u""), 1);
        QVERIFY(script.finished());
    }

    // The change of password: the dialog's own checks, the server's refusal of a wrong old
    // password, and a change that the next login needs.
    void password_change_goes_through_the_server() {
        // The inner scope ends the first app and its dialogs before the second start below.
        Scratch scratch;
        {
            ModalScript script;
            // A whole first start: the 27366 click opens dialog 27419 modally in the middle of the
            // 27350 step. Because ModalScript runs each action as its own event, its timer keeps
            // polling inside that nested loop and answers 27419 before the OK of 27350 goes on.
            script.on("27380", ModalScript::ok)
                .on("27350",
                    [](QDialog* d) {
                        ModalScript::type(d, "27352", "Anna");
                        ModalScript::type(d, "27354", "anna");
                        ModalScript::type(d, "27356", "secret1");
                        // The reminder typed at the first start is kept for the login name.
                        ModalScript::click(d, "27366");
                        ModalScript::ok(d);
                    })
                .on("27419",
                    [](QDialog* d) {
                        d->findChild<QPlainTextEdit*>("27422")->setPlainText("cat");
                        ModalScript::ok(d);
                    })
                .on("26200",
                    [](QDialog* d) {
                        ModalScript::type(d, "26201", "anna");
                        ModalScript::type(d, "26203", "secret1");
                        ModalScript::ok(d);
                    })
                .on("26244", ModalScript::ok);
            CVaultoApp app(scratch.app());
            QVERIFY(app.InitInstance());
            QVERIFY(script.finished());
            QCOMPARE(stored_reminder("anna"), QString("cat"));
            // Clears the recorded message boxes, so boxes() further on sees only those of the
            // password change.
            hooks_reset();

            auto fill = [](QDialog* d, const char* old_pw, const char* new_pw,
                           const char* confirm) {
                ModalScript::type(d, "27410", old_pw);
                ModalScript::type(d, "27412", new_pw);
                ModalScript::type(d, "27414", confirm);
                ModalScript::ok(d);
            };
            ModalScript change;
            // Four tries at the same dialog: a confirmation that differs, a new password that is
            // too short, a wrong old password, then a valid change. Each refusal leaves the dialog
            // open for the next step.
            change.on("27415", [&](QDialog* d) { fill(d, "secret1", "secret2", "secret3"); })
                .on("27415", [&](QDialog* d) { fill(d, "secret1", "abcde", "abcde"); })
                .on("27415", [&](QDialog* d) { fill(d, "wrong1", "secret2", "secret2"); })
                .on("27415", [&](QDialog* d) { fill(d, "secret1", "secret2", "secret2"); });
            CPassModifyDlg dialog;
            // One sentence after the other, one space between.
            QCOMPARE(dialog.findChild<QLabel*>("27416")->text(),
                     QString("Type your old password, then your new password twice. Your password "
                             "has to be at least 6 characters long."));
            const int answer = dialog.exec();
            QVERIFY2(change.problems.isEmpty(), qPrintable(change.problems.join(", ")));
            QCOMPARE(answer, int(QDialog::Accepted));
            QVERIFY(change.finished());
            const QStringList shown = boxes();
            // Three boxes: the mismatch, the length, and a third for the old password the server
            // refused, whose text is not compared here.
            QCOMPARE(shown.size(), 3);
            QCOMPARE(shown[0], QString("Your new password entries do not match."));
            QCOMPARE(shown[1], QString("Your password has to be at least 6 characters long."));
            // After the accepted change, Config hands back the new password.
            char password[Config::kLoginFieldSize] = {};
            Config::get_login(nullptr, nullptr, nullptr, password);
            QCOMPARE(QString::fromUtf8(password), QString("secret2"));

            // The reminder button edits the stored reminder, which stays even when the change
            // of password is then cancelled.
            ModalScript reminder;
            reminder
                .on("27415",
                    [](QDialog* d) {
                        // The click opens dialog 27419 and blocks until it closes, so the 27419
                        // step runs in between and the cancel comes only afterwards.
                        ModalScript::click(d, "27418");
                        ModalScript::cancel(d);
                    })
                .on("27419", [](QDialog* d) {
                    auto* edit = d->findChild<QPlainTextEdit*>("27422");
                    QCOMPARE(edit->toPlainText(), QString("cat"));
                    edit->setPlainText("grey cat");
                    ModalScript::ok(d);
                });
            CPassModifyDlg again;
            QCOMPARE(again.exec(), int(QDialog::Rejected));
            // The reminder was saved by its own dialog, so cancelling the password change does not
            // undo it.
            QCOMPARE(stored_reminder("anna"), QString("grey cat"));
            app.ExitInstance();
        }
        // The next start takes the new password only.
        hooks_reset();
        ModalScript script;
        // Two answers for the login dialog: the old password is refused and the dialog comes back,
        // then the new one gets through. The login field is not typed, so it is left as the dialog
        // fills it.
        script
            .on("26200",
                [](QDialog* d) {
                    ModalScript::type(d, "26203", "secret1");
                    ModalScript::ok(d);
                })
            .on("26200",
                [](QDialog* d) {
                    ModalScript::type(d, "26203", "secret2");
                    ModalScript::ok(d);
                })
            .on("26244", ModalScript::ok);
        CVaultoApp app(scratch.app());
        QVERIFY(app.InitInstance());
        QVERIFY(script.finished());
        // The single box of the second start is text_get(11120), shown for the refused old
        // password.
        QCOMPARE(boxes(), QStringList{qs(text_get(11120))});
        app.ExitInstance();
    }
};

QTEST_MAIN(StartDialogsTest)
#include "start_dialogs_test.moc"
