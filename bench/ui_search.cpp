// The search dialog on a big vault, offscreen: from Start search to the result list filled and
// painted, for a word found in the titles of 1 % of the packs and for one found in the member
// names of 1 % of them. The user waits for it; over 100 ms feels slow.
// Usage: bench_ui_search [packs] [folders]   (default: 10000 packs in 100 folders)
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "big_vault.h"
#include "foundation/hooks.h"
#include "ui/views/search_dlg.h"
#include "ui/widgets/file_list_ctrl.h"

namespace {

constexpr double kGoalMs = 100;
constexpr int kRuns = 20;

// Searches kRuns times and prints the figures; false when the hits are not what the vault holds.
bool measure(CSearchDlg* dialog, const char* label, const QString& what, int expected) {
    dialog->text_edit()->setText(what);
    std::vector<double> ms;
    QElapsedTimer t;
    for (int i = 0; i < kRuns; ++i) {
        t.start();
        dialog->start_button()->click();
        dialog->repaint();
        QApplication::processEvents();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const int rows = dialog->results_list()->topLevelItemCount();
    std::printf("%-30s %4d rows  median %7.1f ms  max %7.1f ms   (goal < %.0f ms, %s)\n", label,
                rows, ms[ms.size() / 2], ms.back(), kGoalMs,
                ms[ms.size() / 2] < kGoalMs ? "ok" : "MISSED");
    return rows == expected;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t packs = argc > 1 ? static_cast<uint32_t>(atoi(argv[1])) : 10000;
    const uint32_t folders = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 100;
    if (packs == 0 || folders == 0) return 1;
    const big_vault::Made made = big_vault::make(packs, folders);

    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    int code = 1;
    {
        QApplication qt(argc, argv);
        big_vault::sign_in();

        CSearchDlg dialog(nullptr, [](const QString&, const QString&) { return true; });
        dialog.setAttribute(Qt::WA_DeleteOnClose, false);
        dialog.show();
        QApplication::processEvents();
        // Each folder holds packs numbered from 0: pack 42 of every folder is 1 % of 100 per
        // folder, and so is its one member, docs/report-42.txt.
        const int expected = static_cast<int>(folders);
        const bool titles = measure(
            &dialog, "search titles (\"pack 42 of\"):", QStringLiteral("pack 42 of"), expected);
        const bool members = measure(
            &dialog, "search members (\"REPORT-42.\"):", QStringLiteral("REPORT-42."), expected);
        code = titles && members ? 0 : 1;
        if (code != 0) std::fprintf(stderr, "bench_ui_search: unexpected number of hits\n");
        DataMan::logout();
        DataMan::stop_server();
    }
    std::error_code ec;
    std::filesystem::remove_all(made.root, ec);
    return code;
}
