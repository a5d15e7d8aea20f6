// The vault views on a big vault, offscreen: the directory tree filled from the catalog, every
// folder selected with its pack list filled, and the list of a folder of 1,000 packs. Goals: the
// tree under 200 ms, a 1,000-pack folder under 100 ms.
//
// bench_ui_views [packs folders]: without arguments it measures 10,000 packs in 200 folders and
// then runs itself again on 10,000 packs in 10 folders for the 1,000-pack folder.
#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "big_vault.h"
#include "ui/frame/main_frame.h"
#include "ui/views/list_view.h"
#include "ui/views/tree_view.h"
#include "ui/views/vault_views.h"
#include "ui/widgets/file_list_ctrl.h"

namespace {

constexpr double kTreeGoalMs = 200;
constexpr double kListGoalMs = 100;

double ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

const char* verdict(double value, double goal) {
    return value < goal ? "ok" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
    const bool both = argc < 3;
    const uint32_t packs = both ? 10000 : static_cast<uint32_t>(atoi(argv[1]));
    const uint32_t folders = both ? 200 : static_cast<uint32_t>(atoi(argv[2]));
    if (packs == 0 || folders == 0) return 1;
    const std::string self = argv[0];
    // The vault's scratch tree takes TMPDIR over; the second run makes its own from the first.
    const char* tmpdir = getenv("TMPDIR");
    const std::string outer_tmp = tmpdir != nullptr ? tmpdir : "";
    const big_vault::Made made = big_vault::make(packs, folders);

    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    int code = 0;
    {
        QApplication qt(argc, argv);
        big_vault::sign_in();

        CMainFrame frame;
        install_vault_views(&frame);
        frame.resize(900, 600);
        frame.show();
        QApplication::processEvents();
        CeVaultoTreeView* tree = vault_tree_view(frame);
        CeVaultoListView* list = vault_list_view(frame);

        // The tree as after a catalog change: built, its state restored, the list of the current
        // folder filled, the usage line written, and the window painted.
        std::vector<double> tree_ms;
        QElapsedTimer t;
        for (int i = 0; i < 5; ++i) {
            t.start();
            tree->Refresh();
            frame.repaint();
            tree_ms.push_back(ms(t));
        }
        std::sort(tree_ms.begin(), tree_ms.end());
        std::printf("%u packs in %u folders\n", packs, folders);
        std::printf("tree filled (median of 5):        %8.1f ms   (goal under %.0f ms, %s)\n",
                    tree_ms[2], kTreeGoalMs, verdict(tree_ms[2], kTreeGoalMs));

        // Every folder selected in the tree, which refills the list.
        std::vector<double> select_ms;
        int rows = 0;
        QTreeWidgetItem* root = tree->root_item();
        for (int i = 0; i < root->childCount(); ++i) {
            t.start();
            tree->tree()->setCurrentItem(root->child(i));
            frame.repaint();
            select_ms.push_back(ms(t));
            rows = std::max(rows, list->list()->topLevelItemCount());
        }
        std::sort(select_ms.begin(), select_ms.end());
        double sum = 0;
        for (double v : select_ms) sum += v;
        std::printf(
            "folder selected, list filled:     %8.1f ms mean, %.1f ms max over %zu folders of up "
            "to %d packs (goal under %.0f ms, %s)\n",
            sum / static_cast<double>(select_ms.size()), select_ms.back(), select_ms.size(), rows,
            kListGoalMs, verdict(select_ms.back(), kListGoalMs));

        // The list alone, refilled in the last folder.
        std::vector<double> fill_ms;
        for (int i = 0; i < 5; ++i) {
            t.start();
            list->Refresh();
            list->repaint();
            fill_ms.push_back(ms(t));
        }
        std::sort(fill_ms.begin(), fill_ms.end());
        std::printf(
            "list of %4d packs refilled:       %8.1f ms median   (goal under %.0f ms, %s)\n",
            list->list()->topLevelItemCount(), fill_ms[2], kListGoalMs,
            verdict(fill_ms[2], kListGoalMs));
        DataMan::logout();
        DataMan::stop_server();
    }
    std::error_code ec;
    std::filesystem::remove_all(made.root, ec);
    if (both && code == 0) {
        std::fflush(stdout);
        if (outer_tmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", outer_tmp.c_str(), 1);
        code = std::system(("\"" + self + "\" 10000 10").c_str()) == 0 ? 0 : 1;
    }
    return code;
}
