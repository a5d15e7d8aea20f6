// What the program writes stays beside it or in its private temporary folder: Qt's file
// chooser, used as a user uses it, leaves no history in the user's home.
#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cstdlib>

#include "foundation/hooks.h"
#include "foundation/win_helpers.h"
#include "start_fixture.h"
#include "ui/app/qt_hooks.h"
#include "ui/app/vaulto_app.h"
#include "ui/packs/folder_dialog.h"

namespace {

// Walks the chooser that is open into folder, as a user who looks around, and cancels it.
void look_into_and_cancel(const QString& folder) {
    QTimer::singleShot(0, [folder] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (chooser == nullptr) {
            look_into_and_cancel(folder);
            return;
        }
        chooser->setDirectory(folder);
        chooser->reject();
    });
}

}  // namespace

class HostTracesTest : public QObject {
    Q_OBJECT
public:
    explicit HostTracesTest(QString home) : home_(std::move(home)) {}

private slots:
    void file_chooser_keeps_no_history_in_the_home_folder() {
        Scratch scratch;
        CVaultoApp app(scratch.app());
        install_qt_hooks();
        QDir(scratch.app()).mkpath(QStringLiteral("looked at/inner"));

        // The open-file chooser (new file, Choose program's Add) and the folder chooser
        // (export), each walked into a folder and cancelled.
        look_into_and_cancel(scratch.path(QStringLiteral("app/looked at/inner")));
        char16_t buffer[kPathCapacity] = {};
        QCOMPARE(win_open_file_dialog(buffer, kPathCapacity, nullptr, false), 1);
        look_into_and_cancel(scratch.path(QStringLiteral("app/looked at")));
        CFolderDialog folder(QStringLiteral("Export"), scratch.app(), nullptr);
        QCOMPARE(folder.DoModal(), 2);

        // Qt would have written its settings file into the home's configuration folder.
        QCOMPARE(files_below(home_), QStringList());
        // They went into the program's private temporary folder, the owner's alone.
        const QString temp = scratch.private_temp() + QStringLiteral("/stickVaulto/Temp");
        const QStringList kept = files_below(temp);
        QVERIFY2(kept.contains(QStringLiteral("QtProject.conf")), qPrintable(kept.join(',')));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(temp).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(::stat(QFile::encodeName(temp + "/QtProject.conf").constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        hooks_reset();
    }

private:
    QString home_;
};

int main(int argc, char** argv) {
    // Qt learns where its settings go at their first use: the test's own home is set before.
    QTemporaryDir home;
    setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    unsetenv("XDG_CONFIG_HOME");
    QApplication qt(argc, argv);
    HostTracesTest test(home.path());
    return QTest::qExec(&test, argc, argv);
}

#include "host_traces_test.moc"
