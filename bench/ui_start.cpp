// The program's start on a big vault, offscreen: from the start (the Qt application made) to the
// login dialog shown, and from the login dialog's OK to the main window set up on the vault (the
// catalog, the vault and the user opened, the commands and the clock updated), which is done when
// the login history dialog comes up. A user waits for either step; over a second feels slow.
// Usage: bench_ui_start [packs] [folders]   (default: 10000 packs in 200 folders)
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "big_vault.h"
#include "ui/app/vaulto_app.h"

namespace {

constexpr double kGoalMs = 1000;

// The figures of one start, taken as the modal dialogs come up.
struct Start {
    QElapsedTimer clock;
    double to_login_ms = -1, to_window_ms = -1;
    qint64 ok_at = 0;
};

// Answers the login dialog ("anna" and the bench vault's password) and the login history, noting
// the times.
void answer_dialogs(Start* start) {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    if (dialog->objectName() == "26200" && start->to_login_ms < 0) {
        start->to_login_ms = static_cast<double>(start->clock.nsecsElapsed()) / 1e6;
        if (auto* login = dialog->findChild<QComboBox*>("26201")) login->setEditText("anna");
        dialog->findChild<QLineEdit*>("26203")->setText(big_vault::kPassword);
        start->ok_at = start->clock.nsecsElapsed();
        dialog->findChild<QPushButton*>("IDOK")->click();
    } else if (dialog->objectName() == "26244" && start->to_window_ms < 0) {
        start->to_window_ms = static_cast<double>(start->clock.nsecsElapsed() - start->ok_at) / 1e6;
        dialog->accept();
    } else if (dialog->objectName() != "26200") {
        // Anything else (an error) ends the start.
        dialog->reject();
    }
}

void report(const char* what, double ms) {
    std::printf("%-36s %8.1f ms   (goal: under %.0f ms, %s)\n", what, ms, kGoalMs,
                ms >= 0 && ms < kGoalMs ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t packs = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 10000;
    const uint32_t folders = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 200;
    if (packs == 0 || folders == 0) return 1;
    const big_vault::Made made = big_vault::make(packs, folders);
    // The program folder is the container's parent, as beside the program file.
    const QString program_folder = QString::fromStdString(made.root + "/app");

    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    Start start;
    start.clock.start();
    int code = 1;
    {
        QApplication qt(argc, argv);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&start] { answer_dialogs(&start); });
        poll.start(1);
        CVaultoApp app(program_folder);
        const bool started = app.InitInstance();
        app.ExitInstance();
        if (started && start.to_login_ms >= 0 && start.to_window_ms >= 0) {
            report("start to login dialog shown:", start.to_login_ms);
            report("login OK to main window set up:", start.to_window_ms);
            code = 0;
        } else {
            std::fprintf(stderr, "bench_ui_start: the start did not reach the main window\n");
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(made.root, ec);
    return code;
}
