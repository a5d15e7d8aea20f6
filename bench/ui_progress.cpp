// What the progress dialog costs a packing run: the mixed corpus (DIR/mixed of
// /work/shared/bench/make-corpus DIR) is packed inside a progress run, once with the dialog
// shown and repainted after every event and once with the run kept silent. The overhead should
// stay under 3 %. Wall time and the process's CPU time are both shown: on a busy machine the
// CPU time is the steadier measure.
//   bench_ui_progress CORPUS_DIR [compress 0..2, default 2] [rounds, default 3]
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "codecs/pack_file.h"
#include "codecs/settings.h"
#include "foundation/file_helpers.h"
#include "foundation/xml.h"
#include "ui/packs/progress_dlg.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr char kKey[] = "BENCHKEY0123456789ABCDEFGHJKLMNP";

struct Took {
    double wall = -1;
    double cpu = -1;
};

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One packing run of the file into target; seconds, negative on failure.
Took pack_once(QWidget* window, const std::u16string& source, const std::u16string& target,
               int compress, bool dialog) {
    // The remembered speed decides whether the run opens its dialog.
    progress_speeds().packing = dialog ? 8 : std::numeric_limits<uint32_t>::max();
    xml list;
    xml::cursor_id c = xml::kNoCursor;
    const bool listed = list.create(&c, "filelist") == 0 &&
                        list.set_text(c, "filelist/title", "bench") == 0 &&
                        list.set_text(c, "filelist/owner", "bench") == 0 &&
                        list.set_int(c, "filelist/compress", compress) == 0 &&
                        list.append(c, "filelist/file") == 0 &&
                        list.set_wtext(c, "filelist/file/fullfilename", source.c_str()) == 0;
    list.close_cursor(c);
    if (!listed) return {};
    QElapsedTimer t;
    t.start();
    const double cpu_start = cpu_seconds();
    int result;
    bool shown;
    {
        ProgressRunGuard run(window, kProgressPacking);
        PackFile pack;
        result = pack.build(&list, target.c_str(), kKey, progress_callback);
        shown = progress_dialog() != nullptr;
    }
    Took took;
    took.wall = static_cast<double>(t.nsecsElapsed()) / 1e9;
    took.cpu = cpu_seconds() - cpu_start;
    (void)file_delete(target.c_str());  // best effort: a scratch file of the bench
    if (result != 0 || shown != dialog) return {};
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (argc < 2) {
        std::printf("skipped: no corpus folder given (make one with make-corpus DIR)\n");
        return 0;
    }
    const QString mixed = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/mixed");
    const std::u16string source = to_u16(mixed);
    FileInfo info;
    if (file_info(source.c_str(), &info) != 0) {
        std::printf("skipped: %s not found\n", qPrintable(mixed));
        return 0;
    }
    const int compress = argc > 2 ? std::atoi(argv[2]) : 2;
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);

    QTemporaryDir dir;
    settings_set_file_path(to_u16(dir.filePath(QStringLiteral("Settings.dat"))).c_str());
    if (temp_set_dir(to_u16(dir.path()).c_str()) != 0) return 1;
    const std::u16string target = to_u16(dir.filePath(QStringLiteral("bench.pck")));
    QWidget window;
    window.resize(400, 300);
    window.show();
    QApplication::processEvents();

    std::vector<double> with_dialog, silent, with_dialog_cpu, silent_cpu;
    for (int i = 0; i < rounds; ++i) {
        // Alternating, so that a warm cache or a busy neighbour favours neither.
        const Took a = pack_once(&window, source, target, compress, true);
        const Took b = pack_once(&window, source, target, compress, false);
        if (a.wall < 0 || b.wall < 0) {
            std::printf("failed: the pack could not be built\n");
            return 1;
        }
        with_dialog.push_back(a.wall);
        silent.push_back(b.wall);
        with_dialog_cpu.push_back(a.cpu);
        silent_cpu.push_back(b.cpu);
    }
    const double shown = median(with_dialog), quiet = median(silent);
    const double shown_cpu = median(with_dialog_cpu), quiet_cpu = median(silent_cpu);
    const double mb = static_cast<double>(info.size) / 1e6;
    std::printf("pack %.1f MB (compress %d), median of %d rounds\n", mb, compress, rounds);
    std::printf("  dialog shown   %7.3f s  %6.1f MB/s  cpu %7.3f s\n", shown, mb / shown,
                shown_cpu);
    std::printf("  no dialog      %7.3f s  %6.1f MB/s  cpu %7.3f s\n", quiet, mb / quiet,
                quiet_cpu);
    std::printf("  overhead       wall %+6.2f %%  cpu %+6.2f %%  (goal < 3 %%)\n",
                (shown / quiet - 1.0) * 100.0, (shown_cpu / quiet_cpu - 1.0) * 100.0);
    return 0;
}
