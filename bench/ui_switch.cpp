// Language and theme switches of the main window, started offscreen: the time from the
// switch to a window relabelled or recoloured and painted. A switch the user notices would be
// well over 50 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "codecs/settings.h"
#include "foundation/text_table.h"
#include "ui/frame/main_frame.h"
#include "ui/widgets/qt_text.h"

namespace {

// Sorts ms in place; for 100 switches the median is element 50 and the max is the last.
void report(const char* what, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    std::printf(
        "%-16s %4zu switches  mean %6.2f ms  median %6.2f ms  max %6.2f ms  (goal < 50 ms)\n", what,
        ms.size(), sum / static_cast<double>(ms.size()), ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // Points the settings at a file in the temporary folder, which is removed along with dir when
    // main returns.
    settings_set_file_path(to_u16(dir.filePath(QStringLiteral("Settings.dat"))).c_str());

    CMainFrame frame;
    // Shown and flushed before any timing, so the first switch does not also pay for the window's
    // first layout and paint.
    frame.show();
    QApplication::processEvents();

    constexpr int kSwitches = 100;
    std::vector<double> language, theme;
    QElapsedTimer t;
    for (int i = 0; i < kSwitches; ++i) {
        t.start();
        // Even rounds pick Hungarian and odd rounds English, so every round is a real change of
        // language.
        frame.SetLanguage(i % 2 == 0 ? kLanguageHungarian : kLanguageEnglish);
        // repaint() paints at once and processEvents() runs any queued updates, so the time covers
        // the painted window.
        frame.repaint();
        QApplication::processEvents();
        language.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    for (int i = 0; i < kSwitches; ++i) {
        t.start();
        // Cycles 1, 2, 0, 1, … so no two rounds in a row set the same theme.
        frame.SetTheme((i + 1) % 3);
        frame.repaint();
        QApplication::processEvents();
        theme.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    report("language switch", language);
    report("theme switch", theme);
    return 0;
}
