// The program's start and end through the application object, with the real server on a real
// store made by the first start in a scratch program folder.
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QtTest>
#include "ui/frame/main_frame.h"

#include "client/data_man.h"
#include "client/keys.h"
#include "client/program_settings.h"
#include "codecs/settings.h"
#include "foundation/config.h"
#include "foundation/text_table.h"
#include "foundation/time_helpers.h"
#include "foundation/xml.h"
#include "start_fixture.h"

namespace {

// Dates and times as the C locale writes them, two hours east of UTC, so that the login
// dialog's line can be checked against Qt's own calendar. Set before main reads them.
const int kEnvironment = [] {
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("TZ", "XST-2", 1);
    tzset();
    return 0;
}();

// Every file below a folder with its bytes.
QMap<QString, QByteArray> tree_bytes(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QString& name : files_below(folder)) {
        QFile f(folder + "/" + name);
        files[name] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
    }
    return files;
}

const QString kHolder = QString::fromUtf8("Kovács Anna");

// A store file of the container in its hashed layout.
QString store_path(const QString& container, const QString& name) {
    return container + "/" + name.left(1) + "/" + name.left(2) + "/" + name.left(3) + "/" + name;
}

// A text of an encrypted document file ("" when it does not load).
QString document_text(const QString& file, const char* root, const char* path) {
    xml doc;
    if (doc.load_from_encrypted_file(nullptr, to_u16(file).c_str(), root, nullptr) != 0) return {};
    char16_t text[1025] = {};
    if (doc.get_wtext(0, path, text, 1025) != 0) return {};
    return qs(text);
}

// A whole first start in the folder, ended again.
bool first_start(const QString& folder, const QString& login, const QString& password) {
    ModalScript script;
    script_first_start(script, kHolder, login, password);
    CVaultoApp app(folder);
    const bool started = app.InitInstance();
    app.ExitInstance();
    return started && script.finished() && script.problems.isEmpty();
}

}  // namespace

class VaultoAppTest : public QObject {
    Q_OBJECT
private slots:
    void init() { text_set_language(kLanguageEnglish); }

    void first_start_creates_the_store_and_logs_in() {
        Scratch scratch;
        ModalScript script;
        QStringList history;
        QString offered;  // the login the form starts with
        bool password_first = false;
        script.on("27380", ModalScript::ok).on("27350", [](QDialog* d) {
            ModalScript::type(d, "27352", kHolder);
            ModalScript::type(d, "27354", "anna");
            ModalScript::type(d, "27356", "secret1");
            ModalScript::ok(d);
        });
        script.on("26200", [&](QDialog* d) {
            // The user the set-up has just made: only the password is left to type.
            offered = ModalScript::edit(d, "26201")->text();
            password_first = d->focusWidget() == ModalScript::edit(d, "26203");
            // Every field is named for a screen reader, and each label leads to its field.
            for (const char* id : {"26201", "26202", "26203"})
                QVERIFY2(!d->findChild<QWidget*>(id)->accessibleName().isEmpty(), id);
            QCOMPARE(d->findChild<QWidget*>("26202")->accessibleName(), QString("User's name"));
            QCOMPARE(d->findChild<QLabel*>("26233")->buddy(), d->findChild<QWidget*>("26201"));
            QCOMPARE(d->findChild<QLabel*>("26234")->buddy(), d->findChild<QWidget*>("26203"));
            ModalScript::type(d, "26203", "secret1");
            ModalScript::ok(d);
        });
        script.on("26244", [&](QDialog* d) {
            history = history_statuses(d);
            ModalScript::ok(d);
        });
        CVaultoApp app(scratch.app());
        QVERIFY(app.InitInstance());
        QVERIFY(script.finished());
        QCOMPARE(offered, QString("anna"));
        QVERIFY(password_first);
        QVERIFY2(script.problems.isEmpty(), qPrintable(script.problems.join(", ")));
        QVERIFY(DataMan::is_logged_in());
        QCOMPARE(boxes(), QStringList());
        QCOMPARE(history, QStringList{"OK"});
        QCOMPARE(app.main_window()->windowTitle(), "stickVaulto - " + kHolder);

        const QString c = scratch.container();
        QCOMPARE(files_below(c), (QStringList{
                                     ".store-container",
                                     ".store-reserve",
                                     ".store-version",
                                     "Settings.dat",
                                     "a/an/ann/anna-00.vtk",
                                     "a/au/aut/authent-database-00.adb",
                                     "s/st/sti/stickVaulto-00.vto",
                                     "s/st/sto/store-catalog-00.dat",
                                     "u/us/use/userstate-table-00.dat",
                                 }));
        // The first user: the password only as its code, every right on the holder's vault.
        const QString db = store_path(c, "authent-database-00.adb");
        char code[DataMan::kDigestSize] = {};
        QCOMPARE(DataMan::digest_password("anna", "secret1", code, sizeof code), 0);
        QCOMPARE(document_text(db, "authent_database",
                               "authent_database/users/user/authentication/password_code"),
                 QString::fromLatin1(code));
        QCOMPARE(document_text(db, "authent_database",
                               "authent_database/users/user/authentication/password"),
                 QString());
        for (const char* right : {"admin_right", "key_manager_right"})
            QCOMPARE(document_text(
                         db, "authent_database",
                         (std::string("authent_database/rights/user_rights/") + right).c_str()),
                     QString("true"));
        QCOMPARE(document_text(db, "authent_database",
                               "authent_database/rights/user_rights/vaulto_right"),
                 QString("w"));
        // The vault catalog holds the stamp of the key the user's key file carries, and no pack.
        char key[DataMan::kVaultoKeySize] = {};
        QCOMPARE(
            DataMan::read_key_file(u"stickVaulto", to_u16(store_path(c, "anna-00.vtk")).c_str(),
                                   "secret1", key, sizeof key),
            0);
        char stamp[DataMan::kDigestSize] = {};
        QCOMPARE(DataMan::key_stamp(key, "stickVaulto", stamp, sizeof stamp), 0);
        const QString vto = store_path(c, "stickVaulto-00.vto");
        QCOMPARE(document_text(vto, "vaulto_catalog", "vaulto_catalog/vaulto_key_stamp"),
                 QString::fromLatin1(stamp));
        QCOMPARE(document_text(vto, "vaulto_catalog", "vaulto_catalog/pack/pack_id"), QString());

        // Nothing decrypted outlives the run: the temporary folder goes, and no file left in the
        // private temporary folder holds a text of the vault in the clear.
        const QString temp = QString::fromUtf8(Config::get("program/temp_dir"));
        QVERIFY(QDir(temp).exists());
        QFile plain(temp + "/probe.txt");
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("decrypted");
        plain.close();
        app.ExitInstance();
        QVERIFY(!DataMan::is_logged_in());
        QVERIFY(!QDir(temp).exists());
        const QString priv = scratch.private_temp();
        // No empty module folder nor the home folder stays behind either.
        QCOMPARE(QDir(priv).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        for (const QString& file : files_below(priv)) {
            QFile f(priv + "/" + file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            for (const char* secret : {"anna", "Kov", "vaulto_catalog", "KeyFile", "decrypted"})
                QVERIFY2(!bytes.contains(secret), qPrintable(file + ": " + secret));
        }
    }

    // Cancelling either dialog of the first start ends the program and leaves no container
    // folder, also when the language chosen meanwhile was written into Settings.dat there.
    void cancelled_first_start_leaves_no_container_data() {
        QTest::addColumn<bool>("at_agreement");
        QTest::newRow("agreement") << true;
        QTest::newRow("initial settings") << false;
    }
    void cancelled_first_start_leaves_no_container() {
        QFETCH(bool, at_agreement);
        Scratch scratch;
        ModalScript script;
        script.on("27380", [&](QDialog* d) {
            // What the language dialog does: the language is kept in the settings file.
            QCOMPARE(settings_write_string("Language", u"1"), 0);
            QVERIFY(QFile::exists(scratch.container() + "/Settings.dat"));
            at_agreement ? ModalScript::cancel(d) : ModalScript::ok(d);
        });
        if (!at_agreement) script.on("27350", ModalScript::cancel);
        CVaultoApp app(scratch.app());
        QVERIFY(!app.InitInstance());
        QVERIFY(script.finished());
        QVERIFY(app.first_start_cancelled());
        app.ExitInstance();
        QVERIFY(!QDir(scratch.container()).exists());
        QCOMPARE(files_below(scratch.app()), QStringList());
    }

    // A language chosen before the store exists stays chosen after the first start.
    void settings_written_before_the_store_survive_the_first_start() {
        Scratch scratch;
        ModalScript script;
        script_first_start(script, kHolder, "anna", "secret1");
        CVaultoApp app(scratch.app());
        QCOMPARE(settings_write_string("Language", u"1"), 0);
        QVERIFY(app.InitInstance());
        QVERIFY(script.finished());
        char16_t language[8] = {};
        QCOMPARE(settings_read_string("Language", language, 8), 0);
        QCOMPARE(qs(language), QString("1"));
        app.ExitInstance();
    }

    // A wrong password shows the server's error and keeps the dialog open; the history then
    // lists the logins newest first.
    void wrong_password_shows_the_error() {
        Scratch scratch;
        QVERIFY(first_start(scratch.app(), "anna", "secret1"));
        hooks_reset();
        ModalScript script;
        QStringList history;
        QString newest;
        bool stayed_open = false;
        script
            .on("26200",
                [&](QDialog* d) {
                    // The last login name is offered, and the focus waits in the password.
                    QCOMPARE(ModalScript::edit(d, "26201")->text(), QString("anna"));
                    QCOMPARE(d->windowTitle(), "Login - " + kHolder);
                    ModalScript::type(d, "26203", "secret2");
                    ModalScript::ok(d);
                    stayed_open = d->isVisible();
                })
            .on("26200",
                [&](QDialog* d) {
                    QCOMPARE(ModalScript::edit(d, "26203")->text(), QString());
                    ModalScript::type(d, "26203", "secret1");
                    ModalScript::ok(d);
                })
            .on("26244", [&](QDialog* d) {
                history = history_statuses(d);
                auto* list = d->findChild<QTreeWidget*>("26249");
                if (list != nullptr && list->topLevelItemCount() > 0)
                    newest = list->topLevelItem(0)->text(0);
                ModalScript::ok(d);
            });
        CVaultoApp app(scratch.app());
        QVERIFY(app.InitInstance());
        QVERIFY(script.finished());
        QVERIFY(stayed_open);
        QCOMPARE(boxes(), QStringList{qs(text_get(11120))});
        QCOMPARE(history, (QStringList{"OK", qs(text_get(11120)), "OK"}));
        // The newest login's time, written as every date of the interface: just now, in the
        // language's short forms.
        QDateTime when = QLocale(QLocale::English, QLocale::UnitedStates)
                             .toDateTime(newest, QLocale::ShortFormat);
        QVERIFY2(when.isValid(), qPrintable(newest));
        when = when.addYears(100);  // the short form's two-digit year reads as 19yy
        QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 120);
        app.ExitInstance();
    }

    // Three wrong passwords in a row lock the user for a while: each shows the server's error in
    // turn, and from the third on the dialog says when he may try again. Until then the right
    // password is refused with the lockout's message, also after a restart; once the wait is
    // over it logs him in.
    void wrong_passwords_lock_the_user_for_a_while() {
        Scratch scratch;
        QVERIFY(first_start(scratch.app(), "anna", "secret1"));
        // A lock that ends is told with its end (the notice under the password), never as
        // "suspended/banned", which would read as for good.
        const QString invalid = qs(text_get(11120)), locked = QStringLiteral("<the notice>");
        const struct {
            const char* password;
            QString shown;
            bool notice;  // the dialog names the end of the lock
        } attempts[] = {
            {"wrong1", invalid, false}, {"wrong2", invalid, false}, {"wrong3", invalid, true},
            {"secret1", locked, true},  {"secret1", locked, true},
        };
        FILETIME started = 0;
        time_now(&started);
        QString notice;  // the line that names the end, once there is one
        for (const int start : {1, 2}) {
            hooks_reset();
            ModalScript script;
            QStringList expected, notices, expected_notices;
            for (const auto& attempt : attempts) {
                // After the restart the user is locked already: only the right password is tried.
                if (start == 2 && attempt.shown != locked) continue;
                expected << attempt.shown;
                expected_notices << (attempt.notice ? "shown" : "");
                script.on("26200", [&attempt, &notices, &notice](QDialog* d) {
                    ModalScript::type(d, "26203", attempt.password);
                    ModalScript::ok(d);
                    auto* line = d->findChild<QLabel*>("27740");
                    QVERIFY(line != nullptr);
                    if (line->isHidden()) {
                        notices << "";
                        return;
                    }
                    notices << "shown";
                    if (notice.isEmpty()) notice = line->text();
                    QCOMPARE(line->text(), notice);
                });
            }
            script.on("26200", ModalScript::cancel);
            CVaultoApp app(scratch.app());
            QVERIFY(!app.InitInstance());
            app.ExitInstance();
            QVERIFY2(script.problems.isEmpty(), qPrintable(script.problems.join(", ")));
            QVERIFY(script.finished());
            expected.replaceInStrings(locked, notice);
            QCOMPARE(boxes(), expected);
            QVERIFY(!boxes().contains(qs(text_get(11113))));
            QCOMPARE(notices, expected_notices);
        }
        // The line names the lock's end in local time, on the minute at or after it, a quarter
        // of an hour after the third wrong password.
        const FILETIME until = DataMan::login_locked_until();
        QVERIFY(until != 0);
        QVERIFY(time_diff_seconds(until, started) >= 15 * 60);
        QVERIFY(time_diff_seconds(until, started) <= 15 * 60 + 30);
        const int64_t unix_seconds = time_diff_seconds(until, 0) - 11644473600LL;
        QDateTime end = QDateTime::fromSecsSinceEpoch(unix_seconds).toLocalTime();
        if (end.time().second() != 0) end = end.addSecs(60 - end.time().second());
        // Written as every date of the interface: the language's short forms.
        const QString when =
            QLocale(QLocale::English, QLocale::UnitedStates).toString(end, QLocale::ShortFormat);
        QCOMPARE(notice, qs(text_get(27740)).replace("%s", when));
        QVERIFY(notice.contains(when));

        // The wait is over: the right password logs him in.
        time_set_test_offset(time_diff_seconds(until, started) + 1);
        hooks_reset();
        ModalScript script;
        script_login(script, "anna", "secret1");
        CVaultoApp app(scratch.app());
        const bool logged_in = app.InitInstance();
        time_set_test_offset(0);
        QVERIFY(logged_in);
        QVERIFY(script.finished());
        QCOMPARE(boxes(), QStringList());
        app.ExitInstance();
    }

    // Moving the program folder moves the store with it.
    void moved_program_folder_rewrites_the_container_path() {
        Scratch scratch;
        QVERIFY(first_start(scratch.app(), "anna", "secret1"));
        const QString moved = scratch.path("moved");
        QVERIFY(QDir().rename(scratch.app(), moved));
        ModalScript script;
        script_login(script, "anna", "secret1");
        CVaultoApp app(moved);
        QVERIFY(app.InitInstance());
        QVERIFY(script.finished());
        const QString container = moved + "/stickVaultoContainer";
        QCOMPARE(document_text(store_path(container, "store-catalog-00.dat"), "store_catalog",
                               "store_catalog/store/container/path"),
                 container);
        char16_t primary[kPathCapacity] = {};
        QCOMPARE(
            settings_read_string("PrimaryContainer", primary, kPathCapacity, 0, nullptr, false), 0);
        QCOMPARE(qs(primary), container);
        app.ExitInstance();
    }

    // A store catalog that is missing, foreign or damaged: 16104 and the end, no login.
    void broken_store_catalog_shows_16104_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("foreign") << QByteArray("<other/>");
        QTest::newRow("damaged") << QByteArray("not a crypt file");
    }
    void broken_store_catalog_shows_16104() {
        QFETCH(QByteArray, content);
        Scratch scratch;
        QVERIFY(first_start(scratch.app(), "anna", "secret1"));
        const QString catalog = store_path(scratch.container(), "store-catalog-00.dat");
        QVERIFY(QFile::remove(catalog));
        if (content.startsWith('<')) {
            xml doc;
            QCOMPARE(doc.parse(nullptr, content.constData()), 0);
            QCOMPARE(doc.save(0, to_u16(catalog).c_str(), XML_SAVE_ENCRYPTED, nullptr), 0);
        } else if (!content.isEmpty()) {
            QFile f(catalog);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        hooks_reset();
        ModalScript script;  // no dialog is expected
        CVaultoApp app(scratch.app());
        QVERIFY(!app.InitInstance());
        QCOMPARE(boxes(), QStringList{qs(text_get(16104))});
        QVERIFY(!DataMan::is_server_started());
        app.ExitInstance();
        QVERIFY(script.problems.isEmpty());
    }

    // A drive that takes no writes (a write-protected stick): the program cannot lock its folder,
    // and the message that names the lock file says why.
    // It speaks the vault's language, read from the settings before anything is said.
    void read_only_drive_is_named_at_the_start() {
        for (const uint32_t language : {kLanguageEnglish, kLanguageHungarian}) {
            text_set_language(kLanguageEnglish);
            Scratch scratch;
            QVERIFY(first_start(scratch.app(), "anna", "secret1"));
            QVERIFY(ProgramSettings::use_file(
                        to_u16(scratch.container() + "/Settings.dat").c_str()) == 0);
            QVERIFY(ProgramSettings::write_text("Language",
                                                to_u16(QString::number(language)).c_str()) == 0);
            text_set_language(kLanguageEnglish);
            hooks_reset();
            file_fault_below(to_u16(scratch.app()).c_str(), EROFS, true, 0);
            bool started = true;
            {
                CVaultoApp app(scratch.app());
                started = app.InitInstance();
                app.ExitInstance();
            }
            file_fault_below(nullptr, 0, false, 0);
            const QString lock = scratch.app() + "/stickVaulto.(lock)";
            QVERIFY(!started);
            QCOMPARE(text_language(), language);
            QCOMPARE(boxes(), QStringList{qs(text_format(10507, to_u16(lock).c_str(), nullptr)) +
                                          "\n\n" + qs(text_get(27393))});
        }
        text_set_language(kLanguageEnglish);
    }

    // A second copy started while this one runs gives up after the lock's attempts and says why
    // (a message that waits for the user, ended here by a kill), without touching this copy's
    // temporary files.
    void second_instance_leaves_the_first_alone() {
        Scratch scratch;
        ModalScript script;
        script_first_start(script, kHolder, "anna", "secret1");
        CVaultoApp app(scratch.app());
        QVERIFY(app.InitInstance());
        const QString temp = QString::fromUtf8(Config::get("program/temp_dir"));
        QFile work(temp + "/work.txt");
        QVERIFY(work.open(QIODevice::WriteOnly));
        work.write("in use");
        work.close();
        const QStringList before = files_below(scratch.private_temp());

        // The second copy lives in a folder of its own, as on another drive.
        QDir().mkpath(scratch.path("other"));
        const QString program = scratch.path("other/stickVaulto");
        QVERIFY(QFile::copy(STICKVAULTO_PROGRAM, program));
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        second.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        second.start(program, {});
        // Still there after the lock's attempts: it waits at its message.
        QVERIFY(!second.waitForFinished(5000));
        second.kill();
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(files_below(scratch.private_temp()), before);
        QVERIFY(work.exists());
        QVERIFY(!QDir(scratch.path("other/stickVaultoContainer")).exists());
        QVERIFY(DataMan::is_logged_in());
        app.ExitInstance();
    }

    // A second copy on the same program folder, as another user or another session starts it
    // (a temporary folder of its own, so the lock there does not see the first), is refused with
    // the message and writes nothing, whether the first copy is at its first start's dialogs or
    // logged in to the vault. The first copy then goes on as before.
    void second_copy_on_the_same_vault_is_refused() {
        Scratch scratch;
        const QString refusal = qs(text_format(27741, to_u16(scratch.app()).c_str(), nullptr));
        int refused = 0;
        // The second copy, tried while the first one runs.
        auto second_copy = [&] {
            const QMap<QString, QByteArray> before = tree_bytes(scratch.app());
            char16_t first_temp[kPathCapacity] = {};
            QCOMPARE(temp_get_dir(first_temp, kPathCapacity), 0);
            const QByteArray first_tmpdir = qgetenv("TMPDIR");
            QDir().mkpath(scratch.path("other-tmp"));
            qputenv("TMPDIR", scratch.path("other-tmp").toUtf8());
            hooks_reset();
            bool started = true;
            {
                CVaultoApp second(scratch.app());
                started = second.InitInstance();
                second.ExitInstance();
            }
            const QStringList shown = boxes();
            qputenv("TMPDIR", first_tmpdir);
            QCOMPARE(temp_set_dir(first_temp), 0);
            QVERIFY(!started);
            QCOMPARE(shown, QStringList{refusal});
            QCOMPARE(tree_bytes(scratch.app()), before);
            ++refused;
        };

        // At the agreement of the first start: the lock is held before the first dialog.
        {
            ModalScript script;
            script.on("27380", [&](QDialog* d) {
                second_copy();
                ModalScript::ok(d);
            });
            script.on("27350", [](QDialog* d) {
                ModalScript::type(d, "27352", kHolder);
                ModalScript::type(d, "27354", "anna");
                ModalScript::type(d, "27356", "secret1");
                ModalScript::ok(d);
            });
            script_login(script, "anna", "secret1");
            CVaultoApp app(scratch.app());
            QVERIFY(app.InitInstance());
            QVERIFY2(script.problems.isEmpty(), qPrintable(script.problems.join(", ")));
            QVERIFY(script.finished());
            app.ExitInstance();
        }
        QCOMPARE(refused, 1);

        // Logged in: the first copy's session and temporary files stay, and it works on.
        ModalScript script;
        script_login(script, "anna", "secret1");
        CVaultoApp app(scratch.app());
        QVERIFY(app.InitInstance());
        QVERIFY(script.finished());
        const QString temp = QString::fromUtf8(Config::get("program/temp_dir"));
        QFile work(temp + "/work.txt");
        QVERIFY(work.open(QIODevice::WriteOnly));
        work.close();
        second_copy();
        QCOMPARE(refused, 2);
        QVERIFY(work.exists());
        QVERIFY(DataMan::is_logged_in());
        char16_t id[DataMan::kPackIdSize] = {};
        QCOMPARE(DataMan::new_directory(u"Made after the refusal", id, DataMan::kPackIdSize), 0);
        app.ExitInstance();
        QVERIFY(!QFile::exists(scratch.app() + "/stickVaulto.(lock)"));
    }
};

QTEST_MAIN(VaultoAppTest)
#include "vaulto_app_test.moc"
