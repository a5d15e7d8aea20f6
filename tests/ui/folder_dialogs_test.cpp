/*
 * Tests the view command list behind the get-view-command dialog, and the folder chooser.
 * ViewCommandList is filled from an association lookup function plus programs the user added,
 * which store() writes to the settings file. The dialogs are modal, so each case queues a
 * QTimer::singleShot(0) callback that finds the active modal widget and drives it from inside its
 * event loop, before DoModal or OnEdit returns. init points the settings at a new file in the
 * temporary directory for every case, so stored programs and remembered folders never carry over.
 */
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "codecs/settings.h"
#include "foundation/text_table.h"
#include "ui/packs/folder_dialog.h"
#include "ui/packs/view_command_dlg.h"
#include "ui/widgets/qt_text.h"

namespace {

const QString kEditor = "/usr/bin/ed \"%s\"";
// The program path holds a space and is quoted, and program_of must keep it whole.
const QString kViewer = "\"/opt/img viewer/iv\" --fit \"%s\"";

// Maps extensions to command lines: .txt and .htm give the same kEditor, which load lists once,
// and any other extension gives an empty string.
QString fake_associations(const QString& extension) {
    if (extension == ".txt" || extension == ".htm") return kEditor;
    if (extension == ".jpg") return kViewer;
    return QString();
}

QStringList names(const ViewCommandList& list) {
    QStringList out;
    for (const auto& c : list.commands()) out << c.name;
    return out;
}

}  // namespace

class FolderDialogsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        text_set_language(kLanguageEnglish);
        QVERIFY(dir_.isValid());
    }
    void init() {
        // A fresh settings file for every case.
        static int n = 0;
        settings_set_file_path(to_u16(dir_.filePath(QString("Settings%1.dat").arg(++n))).c_str());
    }

    void associations_are_listed_once_and_row_0_is_chosen() {
        ViewCommandList list;
        list.load(fake_associations);
        // Each name is the file name of the program in a command line: "ed" from /usr/bin/ed, "iv"
        // from the quoted path.
        QCOMPARE(names(list), QStringList({"ed", "iv"}));
        QCOMPARE(list.selected(), 0);
        QCOMPARE(list.chosen(), kEditor);
        QCOMPARE(ViewCommandList::program_of(kViewer), QString("/opt/img viewer/iv"));
        QCOMPARE(ViewCommandList::program_of("   "), QString());
        list.select(1);
        QCOMPARE(list.chosen(), kViewer);
        // A select out of range is ignored, and the previous choice stays.
        list.select(5);
        QCOMPARE(list.chosen(), kViewer);
    }

    void edit_keeps_the_chosen_command_and_refills_reselect_row_0() {
        ViewCommandList list;
        list.load(fake_associations);
        list.select(1);
        // Editing the selected row changes what OK returns; editing another row does not.
        QVERIFY(list.edit(1, "/opt/iv2 \"%s\""));
        QCOMPARE(list.chosen(), QString("/opt/iv2 \"%s\""));
        QVERIFY(list.edit(0, "/usr/bin/ed -p \"%s\""));
        QCOMPARE(list.chosen(), QString("/opt/iv2 \"%s\""));
        QVERIFY(!list.edit(9, "x"));
        // Adding the same program twice gives one entry; each refill selects row 0.
        list.select(1);
        // The second add of the same path is dropped; an added program gets its quoted path
        // followed by a quoted "%s" as its command line.
        list.add_program("/home/u/bin/my viewer");
        list.add_program("/home/u/bin/my viewer");
        QCOMPARE(names(list), QStringList({"ed", "iv", "my viewer"}));
        QCOMPARE(list.commands()[2].command_line, QString("\"/home/u/bin/my viewer\" \"%s\""));
        // Adding refills the list, which selects row 0 again, so chosen now returns the edited
        // editor line.
        QCOMPARE(list.selected(), 0);
        QCOMPARE(list.chosen(), QString("/usr/bin/ed -p \"%s\""));
        // Removing the chosen row never leaves its command behind.
        QVERIFY(list.remove(0));
        QCOMPARE(list.chosen(), list.commands()[0].command_line);
        QVERIFY(list.remove(0));
        QVERIFY(list.remove(0));
        QVERIFY(!list.remove(0));
        QCOMPARE(list.selected(), -1);
        QCOMPARE(list.chosen(), QString());
    }

    // Added programs are stored and come first on the next load, marked not system; associations
    // follow them as system entries.
    void added_programs_are_stored_and_associations_are_not() {
        {
            ViewCommandList list;
            list.load(fake_associations);
            list.add_program("/opt/p1");
            list.store();
        }
        ViewCommandList again;
        again.load(fake_associations);
        QCOMPARE(names(again), QStringList({"p1", "ed", "iv"}));
        QVERIFY(!again.commands()[0].system);
        QVERIFY(again.commands()[1].system);
        // Removing every added program leaves the stored setting as it was.
        QVERIFY(again.remove(0));
        again.store();
        ViewCommandList third;
        third.load(fake_associations);
        QCOMPARE(names(third), QStringList({"p1", "ed", "iv"}));
    }

    void dialog_follows_the_list_and_edit() {
        CGetViewCommandDlg dlg(nullptr, fake_associations);
        QListWidget* list = dlg.list();
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->currentRow(), 0);
        list->setCurrentRow(1);
        QCOMPARE(dlg.GetCommandLine(), kViewer);
        // The edit dialog opened by OnEdit is modal, so this callback runs inside its loop, sets
        // the line edit named 27709 and clicks OK.
        QTimer::singleShot(0, [] {
            auto* edit = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(edit != nullptr);
            edit->findChild<QLineEdit*>("27709")->setText("/opt/other \"%s\"");
            edit->findChild<QPushButton*>("IDOK")->click();
        });
        dlg.OnEdit();
        QCOMPARE(dlg.GetCommandLine(), QString("/opt/other \"%s\""));
        // OnRemove drops the selected row, leaving kEditor alone and selected at row 0.
        dlg.OnRemove();
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->currentRow(), 0);
        QCOMPARE(dlg.GetCommandLine(), kEditor);
    }

    void folder_dialog_remembers_the_last_choice() {
        const QString chosen = dir_.filePath("picked");
        QDir().mkpath(chosen);
        // Rejecting the file dialog makes DoModal return 2 and stores nothing, so a later dialog
        // with no initial folder still starts empty.
        QTimer::singleShot(0, [] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(d != nullptr);
            d->reject();
        });
        CFolderDialog cancelled("Select a folder.", QString(), nullptr);
        QCOMPARE(cancelled.DoModal(), 2);
        QCOMPARE(CFolderDialog("p", QString(), nullptr).initial(), QString());

        QTimer::singleShot(0, [chosen] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(d != nullptr);
            d->selectFile(chosen);
            static_cast<QDialog*>(d)->accept();
        });
        CFolderDialog dialog("Select a folder.", dir_.path(), nullptr);
        QCOMPARE(dialog.DoModal(), 1);
        QCOMPARE(dialog.folder(), chosen);
        // After an accepted choice, which DoModal reports as 1, a dialog with no initial folder
        // starts at the remembered one, while an explicit initial folder takes precedence.
        QCOMPARE(CFolderDialog("p", QString(), nullptr).initial(), chosen);
        QCOMPARE(CFolderDialog("p", "/tmp", nullptr).initial(), QString("/tmp"));
    }

    void export_chooser_takes_a_typed_folder_that_does_not_exist_yet() {
        const QString typed = dir_.filePath("new/deeper");
        // Types a path whose folders do not exist into the dialog's name field and presses Return.
        auto type_and_accept = [typed] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(d != nullptr);
            auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name != nullptr);
            name->setText(typed);
            QTest::keyClick(name, Qt::Key_Return);
        };
        QTimer::singleShot(0, type_and_accept);
        // The extra true argument makes the chooser accept a folder that does not exist yet.
        CFolderDialog chooser("Select a folder.", dir_.path(), nullptr, true);
        QCOMPARE(chooser.DoModal(), 1);
        QCOMPARE(chooser.folder(), typed);
        // Choosing creates nothing; the export does.
        QVERIFY(!QFileInfo::exists(typed));
    }

    void export_chooser_lets_the_mouse_choose_a_new_folder() {
        QVERIFY(QDir(dir_.path()).mkpath("there"));
        struct Case {
            QString typed;
            bool may_be_made;
        } const cases[] = {
            {"new", true},    {"  new  ", true}, {dir_.filePath("a/b"), true},
            {"there", false}, {"", false},       {"   ", false},
        };
        // An unused name or nested path, even with surrounding spaces, may be made; an existing
        // folder or a blank name may not.
        for (const Case& c : cases)
            QCOMPARE(folder_may_be_made(dir_.path(), c.typed), c.may_be_made);

        // Qt greys Choose for a folder that is not there; the chooser keeps it for a new one.
        const QString typed = dir_.filePath("made/by/export");
        bool enabled = false;
        // enabled is captured by reference because the callback runs while DoModal is still on the
        // stack; rejecting a grey button makes DoModal return something other than 1, so the test
        // fails there.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(d != nullptr);
            auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            auto* box = d->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            QVERIFY(name != nullptr && box != nullptr);
            QPushButton* choose = box->button(QDialogButtonBox::Open);
            name->setText(typed);
            // Processing events lets the dialog update its button state for the new text before
            // the state is read.
            QCoreApplication::processEvents();
            enabled = choose->isEnabled();
            if (enabled)
                QTest::mouseClick(choose, Qt::LeftButton);
            else
                d->reject();
        });
        CFolderDialog chooser("Select a folder.", dir_.path(), nullptr, true);
        QCOMPARE(chooser.DoModal(), 1);
        QVERIFY(enabled);
        QCOMPARE(chooser.folder(), typed);
    }
};

QTEST_MAIN(FolderDialogsTest)
#include "folder_dialogs_test.moc"
