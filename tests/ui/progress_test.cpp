/*
 * Tests the progress run with Qt Test: progress_begin opens a run for one direction, each code
 * sent through progress_callback moves its tracker and dialog, and progress_end closes it. The
 * clock, the keep-alive ping, the busy flag of the transport and the overwrite question are
 * scripted lambdas over the globals below, so time passes only when a test adds to g_now and
 * answers come from a prepared queue. init resets that state and reinstalls the environment before
 * each test, and cleanup ends whatever run a test left open and removes installed hooks.
 */
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <vector>

#include "codecs/settings.h"
#include "foundation/hooks.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "ui/packs/progress_dlg.h"
#include "ui/widgets/qt_text.h"

namespace {

// Fake clock in milliseconds, read by now_ms; tests move it forward to make time pass between two
// codes.
uint64_t g_now = 0;
// Number of keep-alive pings made so far.
int g_pings = 0;
// What transport_busy reports; while true, a ping that falls due is skipped.
bool g_busy = false;
std::vector<QString> g_asked;
std::vector<int> g_answers;  // given in order; OverwriteCancel when used up
// Time each overwrite question keeps the user busy: ask_overwrite adds it to the clock, so the
// estimate can be shown to leave it out.
uint64_t g_answer_takes_ms = 0;

// Every enable_window call in order, so a test can check that each run disables and re-enables the
// window exactly once.
std::vector<std::pair<WindowHandle, bool>> g_enabled;
// Only its address is used, as the handle fake_active returns.
int g_active_window = 0;

void record_enable(WindowHandle window, bool enable) {
    g_enabled.emplace_back(window, enable);
}
WindowHandle fake_active() {
    return &g_active_window;
}

// Sends one code as the sender would; the result says whether the run may go on, and it is false
// outside a run or after Cancel.
bool send(uint32_t code, int32_t value = -1, const char16_t* text = nullptr) {
    return progress_callback(code, text, value);
}

}  // namespace

class ProgressTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // Takes answers from the front of g_answers in order; an empty queue answers OverwriteCancel.
    void script_environment() {
        ProgressEnvironment env;
        env.now_ms = [] { return g_now; };
        env.ping = [] { ++g_pings; };
        env.transport_busy = [] { return g_busy; };
        env.ask_overwrite = [](QWidget*, const QString& file) {
            g_asked.push_back(file);
            g_now += g_answer_takes_ms;
            if (g_answers.empty()) return int(OverwriteCancel);
            const int a = g_answers.front();
            g_answers.erase(g_answers.begin());
            return a;
        };
        progress_set_environment(env);
    }

private slots:
    void initTestCase() {
        text_set_language(kLanguageEnglish);
        QVERIFY(dir_.isValid());
        // Points the settings at a file in the temporary folder, so the remembered speeds a run
        // writes stay out of the user's settings.
        QVERIFY(settings_set_file_path(to_u16(dir_.filePath("Settings.dat")).c_str()) == 0);
    }
    // Starts every test at the default speeds of 32 KB per 3 s and clears the stored "progress"
    // value, so one test's speed update cannot move another test's dialog threshold.
    void init() {
        g_now = 1000000;
        g_pings = 0;
        g_busy = false;
        g_asked.clear();
        g_answers.clear();
        g_answer_takes_ms = 0;
        progress_speeds() = ProgressSpeeds();
        settings_write_string("progress", nullptr);
        script_environment();
    }
    // A QVERIFY that fails returns early; ending the run here keeps its dialog and disabled window
    // out of the next test.
    void cleanup() {
        progress_end();
        hooks_reset();
    }

    void numbers_and_labels() {
        // 1572864 / 1048576 gives 1.50 MB; 1535 / 1024 = 1.499 and shows as 1.49, so the figure is
        // cut after two decimals, not rounded.
        QCOMPARE(progress_size_label(1572864), QString("  ( 1.50 MB )"));
        QCOMPARE(progress_size_label(1535), QString("  ( 1.49 KB )"));
        QCOMPARE(progress_size_label(0), QString("  ( 0.00 KB )"));
        // The decimal mark of the interface language.
        text_set_language(kLanguageHungarian);
        follow_interface_numbers();
        QCOMPARE(progress_size_label(1572864), QString("  ( 1,50 MB )"));
        text_set_language(kLanguageEnglish);
        follow_interface_numbers();
        QCOMPARE(progress_size_label(1572864), QString("  ( 1.50 MB )"));
        // Totals near 4 GiB: a 32-bit product would wrap and report a few percent.
        QCOMPARE(progress_percent(4000000000u, 4294967295u), 93);
        QCOMPARE(progress_percent(8000000000ull, 4294967295u), 100);
        QCOMPARE(progress_percent(5, 0), -1);
    }

    void what_the_dialog_says_once_the_run_stopped() {
        // After a cancel or behind a failure's message nothing reads as going on or finished:
        // no percent in the title, no time left, no "has finished".
        enum class Stop { Cancel, FailAfterTheAnswer, FailWhileCompressing, CancelThenFail };
        struct Case {
            const char* name;
            Stop stop;
            int row;         // the status line that says what became of the run
            QString status;  // what it says
        } const cases[] = {
            {"Cancel while compressing", Stop::Cancel, 0, "Cancelling, please wait..."},
            {"drive full behind the answer", Stop::FailAfterTheAnswer, 2,
             "Not finished: the operation failed."},
            {"failure while compressing", Stop::FailWhileCompressing, 0,
             "Not finished: the operation failed."},
            {"the Cancelled message", Stop::CancelThenFail, 0, "Cancelled"},
        };
        for (const Case& c : cases) {
            // 4000000 bytes is far over 32 KB, so each case gets a dialog.
            progress_begin(nullptr, kProgressPacking);
            QVERIFY(send(CompressStart, 4000000));
            ProgressTracker* t = progress_tracker();
            CProgressDlg* dlg = progress_dialog();
            QVERIFY(dlg != nullptr);
            g_now += 10000;
            // 360000 of 4000000 after 10 s is past the early limit, so a time left exists for the
            // stop to clear.
            QVERIFY(send(CompressStep, 360000));  // 9 %: a time left is shown
            QVERIFY(t->remaining_seconds() > 0);
            if (c.stop == Stop::FailAfterTheAnswer) {
                // Runs through to DownloadStart, which finishes the upload row and fills the bar,
                // so the failure lands on a run that already read 100%.
                for (uint32_t code : {CompressDone, EncryptStart, EncryptDone, UploadStart})
                    QVERIFY(send(code, 1000));
                QVERIFY(send(UploadDone));
                QVERIFY(send(DownloadStart, 100));
                QCOMPARE(dlg->windowTitle(), QString("100% Packing"));
                progress_failed();
            } else if (c.stop == Stop::FailWhileCompressing) {
                progress_failed();
            } else {
                dlg->findChild<QPushButton*>("2")->click();
                if (c.stop == Stop::CancelThenFail) progress_failed();
            }
            QCOMPARE(t->status(c.row), c.status);
            for (int row = 0; row < 3; ++row)
                if (row != c.row) QVERIFY2(!t->status(row).contains("Estimated"), c.name);
            QCOMPARE(t->remaining_seconds(), -1);
            QCOMPARE(dlg->windowTitle(), QString("Packing"));
            QVERIFY(!dlg->findChild<QProgressBar*>("27861")->isTextVisible());
            // What the sender still reports until it stops changes nothing shown.
            const int bar = t->bar();
            g_now += 10000;
            send(CompressStep, 2000000);
            send(CompressDone);
            QCOMPARE(t->bar(), bar);
            QCOMPARE(t->status(c.row), c.status);
            QCOMPARE(dlg->windowTitle(), QString("Packing"));
            progress_end();
        }
        // progress_failed outside a run must neither show nor change anything.
        progress_failed();  // outside a run: nothing to say
    }

    void the_bar_never_goes_back_within_a_phase() {
        progress_begin(nullptr, kProgressPacking);
        QVERIFY(send(CompressStart, 1000000));
        ProgressTracker* t = progress_tracker();
        QVERIFY(send(ItemStart, 600000));
        QVERIFY(send(ItemPosition, 400000));
        QVERIFY(send(CompressStep, 990000));
        // Compressing weighs 75 of 100: 75 * 990000 / 1000000 = 74.25, shown as 74.
        QCOMPARE(t->bar(), 74);
        // A count behind the one shown (the sender's steps and positions need not agree) would
        // put the bar back at 52 for a moment.
        QVERIFY(send(CompressStep, 700000));
        QCOMPARE(t->bar(), 74);
        QVERIFY(send(ItemStart, 300000));
        QVERIFY(send(ItemPosition, 1000));
        QCOMPARE(t->bar(), 74);
        QCOMPARE(progress_dialog()->windowTitle(), QString("74% Packing"));
        QVERIFY(send(CompressDone));
        // CompressDone fills the phase's whole weight of 75.
        QCOMPARE(t->bar(), 75);
        // A failure empties the bar; the next phase fills it from there again.
        QVERIFY(send(EncryptFailed));
        QCOMPARE(t->bar(), 0);
    }

    void outside_a_run_the_callback_refuses() {
        // Outside a run every code is refused, and a second progress_end is harmless.
        QVERIFY(!send(CompressStart, 10));
        QVERIFY(!send(ConfirmOverwrite, -1, u"/x"));
        progress_end();
        progress_end();
        QCOMPARE(progress_direction(), kProgressNone);
    }

    void dialog_threshold_follows_the_remembered_speed() {
        // 32 KB per 3 s by default: 33 KB opens the dialog, 32 KB does not.
        for (auto [total, opens] : {std::pair{33792, true}, std::pair{33791, false}}) {
            progress_begin(nullptr, kProgressPacking);
            QVERIFY(send(CompressStart, total));
            QCOMPARE(progress_dialog() != nullptr, opens);
            progress_end();
            QVERIFY(progress_dialog() == nullptr);
        }
        ProgressSpeeds s;
        // A packing speed of 5 falls back to the default 32 while 900 is taken; a missing second
        // field resets unpacking to 32 rather than keeping the earlier 900, and text that is not a
        // number gives the defaults.
        s.parse("5,900");
        QCOMPARE(s.packing, 32u);
        QCOMPARE(s.unpacking, 900u);
        s.parse("77");
        QCOMPARE(s.packing, 77u);
        QCOMPARE(s.unpacking, 32u);
        s.parse("x,y");
        QCOMPARE(s.packing, 32u);
    }

    void packing_run_fills_the_bar_by_phase_weights() {
        QWidget main;
        // The run disables the window it is given until progress_end.
        progress_begin(&main, kProgressPacking);
        QVERIFY(!main.isEnabled());
        const int32_t total = 4000000;
        QVERIFY(send(CompressStart, total));
        CProgressDlg* dlg = progress_dialog();
        QVERIFY(dlg != nullptr);
        ProgressTracker* t = progress_tracker();
        // 4000000 / 1048576 = 3.81 MB.
        QVERIFY(t->label(0).startsWith("1. Compressing  ( 3.81 MB )"));
        QVERIFY(send(ItemStart, total));
        QVERIFY(send(ItemPosition, total / 2));
        // Half the compress phase: 37.5 cut to 37.
        QCOMPARE(t->bar(), 37);  // 75 * 50 / 100
        QVERIFY(send(CompressStep, total));
        QCOMPARE(t->bar(), 75);
        QVERIFY(send(CompressDone));
        QCOMPARE(t->bar(), 75);
        QCOMPARE(t->status(0), QString("Compressing has finished."));
        QVERIFY(send(EncryptStart, 1000));
        QVERIFY(send(ItemStart, 1000));
        QVERIFY(send(ItemPosition, 1000));
        QVERIFY(send(EncryptDone));
        // Encrypting weighs 5, taking the bar from 75 to 80.
        QCOMPARE(t->bar(), 80);
        QVERIFY(send(UploadStart, 1300));
        QVERIFY(send(ItemStart, 1300));
        QCOMPARE(t->bar(), 80);
        // Codes of the other direction never reach the dialog.
        QVERIFY(send(DecompressDone));
        QCOMPARE(t->bar(), 80);
        // The request is written, but the store is still taking the pack: not finished yet.
        QVERIFY(send(UploadDone));
        QCOMPARE(t->bar(), 80);
        QCOMPARE(t->status(2), QString());
        // The server's answer comes back: now the pack is stored.
        QVERIFY(send(DownloadStart, 500));
        QCOMPARE(t->bar(), 100);
        QCOMPARE(t->status(2), QString("Uploading has finished."));
        QCOMPARE(dlg->windowTitle(), QString("100% Packing"));
        progress_end();
        QVERIFY(main.isEnabled());
    }

    void unpacking_run_fills_the_bar_by_phase_weights() {
        // Set explicitly so the 100000-byte download opens a dialog whatever the settings hold.
        progress_speeds().packing = progress_speeds().unpacking = 32;
        QWidget main;
        progress_begin(&main, kProgressUnpacking);
        QVERIFY(send(DownloadStart, 100000));
        ProgressTracker* t = progress_tracker();
        QVERIFY(progress_dialog() != nullptr);
        // No keep-alive while the download is on the wire; it starts once the download is done.
        QVERIFY(!t->keep_alive());
        QVERIFY(send(DownloadDone));
        // Unpacking weighs downloading 20, decrypting 10 and decompressing 70: half of decrypting
        // gives 25, and half of decompressing gives 30 + 35 = 65.
        QCOMPARE(t->bar(), 20);
        QVERIFY(t->keep_alive());
        QVERIFY(send(DecryptStart, 2000));
        QVERIFY(send(ItemStart, 2000));
        QVERIFY(send(ItemPosition, 1000));
        QCOMPARE(t->bar(), 25);
        QVERIFY(send(DecryptDone));
        QCOMPARE(t->bar(), 30);
        QVERIFY(send(CompressDone));  // packing codes pass by
        QCOMPARE(t->bar(), 30);
        QVERIFY(send(DecompressStart, 4000));
        QVERIFY(send(DecompressStep, 2000));
        QCOMPARE(t->bar(), 65);
        // A failure empties the bar, and the next Done fills it again, here to 100.
        QVERIFY(send(DecompressFailed));
        QCOMPARE(t->bar(), 0);
        QVERIFY(send(DecompressDone));
        QCOMPARE(t->bar(), 100);
    }

    void time_left_is_estimated_from_the_injected_clock() {
        progress_begin(nullptr, kProgressPacking);
        QVERIFY(send(CompressStart, 1000000));
        ProgressTracker* t = progress_tracker();
        QCOMPARE(t->remaining_seconds(), -1);
        g_now += 10000;
        QVERIFY(send(CompressStep, 250000));  // 25 % in 10 s: 40 s in all, 30 left
        QCOMPARE(t->remaining_seconds(), 30);
        QCOMPARE(t->status(0), QString("Estimated time left 30 sec."));
        // A question that takes 100 s is not work.
        g_answers = {OverwriteYes};
        g_answer_takes_ms = 100000;
        QVERIFY(send(ConfirmOverwrite, -1, u"/tmp/a.txt"));
        g_now += 10000;
        QVERIFY(send(CompressStep, 500000));  // 50 % in 20 s of work: 40 s again
        QCOMPARE(t->remaining_seconds(), 20);
        // A long phase shows minutes, once a few percent are done.
        QVERIFY(send(EncryptStart, 100));
        QVERIFY(send(ItemStart, 100));
        g_now += 75000;
        // 1% after 75 s is under the 3% needed for an estimate, so the row stays empty.
        QVERIFY(send(ItemPosition, 1));
        QCOMPARE(t->remaining_seconds(), -1);
        QCOMPARE(t->status(1), QString());
        g_now += 225000;
        // 4% in 300 s gives 7500 s in all, so 7200 s = 120 min are left.
        QVERIFY(send(ItemPosition, 4));
        QCOMPARE(t->status(1), QString("Estimated time left 120 min 0 sec."));
        // An empty phase makes no estimate (and divides by nothing).
        QVERIFY(send(UploadStart, 0));
        QVERIFY(send(ItemStart, 0));
        QVERIFY(send(ItemPosition, 5));
        QVERIFY(send(UploadStep, 5));
        QCOMPARE(t->remaining_seconds(), -1);
        QCOMPARE(t->status(2), QString());
    }

    void time_left_comes_from_the_bytes_done_so_far() {
        struct Case {
            uint64_t done, total, elapsed_ms;
            int64_t left;
        } cases[] = {
            {0, 1000, 5000, -1},                      // nothing done yet
            {20, 1000, 5000, -1},                     // 2 %: too early to say
            {30, 1000, 900, -1},                      // under a second: too early to say
            {30, 1000, 3000, 97},                     // 3 % in 3 s: 97 s left
            {50, 1000, 1000, 19},                     // the first 5 % in a second: not "0 sec."
            {999, 1000, 999000, 1},                   // rounded up
            {1000, 1000, 5000, 0},                    // all done
            {0, 0, 5000, -1},                         // an empty phase
            {1ull << 32, 1ull << 33, 3600000, 3600},  // sizes past 32 bits
        };
        // progress_time_left is a pure function of bytes done, bytes in the phase and milliseconds
        // elapsed, checked here without any run.
        for (const Case& c : cases)
            QCOMPARE(progress_time_left(c.done, c.total, c.elapsed_ms), c.left);
    }

    void keep_alive_pings_about_every_250_seconds_but_never_during_transfer() {
        progress_begin(nullptr, kProgressPacking);
        QVERIFY(send(CompressStart, 10000000));
        // One event every 10.001 s: ticks at every event, a ping at every 25th.
        for (int i = 0; i < 60; ++i) {
            g_now += 10001;
            send(PumpMessagesCursor, 0);
        }
        QCOMPARE(g_pings, 2);
        // Busy transport: the due ping is skipped.
        g_busy = true;
        for (int i = 0; i < 25; ++i) {
            g_now += 10001;
            send(PumpMessagesCursor, 0);
        }
        QCOMPARE(g_pings, 2);
        g_busy = false;
        // Line the 25th tick up with the upload's start: the switch comes before the tick.
        for (int i = 0; i < 13; ++i) {
            g_now += 10001;
            send(PumpMessagesCursor, 0);
        }
        g_now += 10001;
        QVERIFY(send(UploadStart, 500));
        // An upload start turns the keep-alive off, so the 60 events during the upload add no
        // ping.
        QVERIFY(!progress_tracker()->keep_alive());
        for (int i = 0; i < 60; ++i) {
            g_now += 10001;
            send(ItemPosition, 0);
        }
        QCOMPARE(g_pings, 2);
        QVERIFY(send(UploadDone));
        QVERIFY(!progress_tracker()->keep_alive());  // the server has not answered yet
        QVERIFY(send(DownloadStart, 100));
        // The first byte of the answer means the upload is over, and pings resume: 25 more ticks
        // give the third.
        QVERIFY(progress_tracker()->keep_alive());
        for (int i = 0; i < 25; ++i) {
            g_now += 10001;
            send(PumpMessagesCursor, 0);
        }
        QCOMPARE(g_pings, 3);
    }

    void overwrite_question_is_asked_even_without_a_dialog() {
        g_enabled.clear();
        HookTable table;
        table.enable_window = record_enable;
        table.active_window = fake_active;
        hooks_install(table);

        progress_begin(nullptr, kProgressUnpacking);
        // 10 bytes is under the threshold, so the run shows no dialog yet must still ask about
        // overwriting.
        QVERIFY(send(DownloadStart, 10));  // too small for a dialog
        QVERIFY(progress_dialog() == nullptr);
        g_answers = {OverwriteNo, OverwriteYes, OverwriteYesToAll};
        // No refuses this file only and the run goes on; Yes to all is remembered, so /w/d is
        // accepted without a fourth question.
        QVERIFY(!send(ConfirmOverwrite, -1, u"/w/a"));
        QVERIFY(send(ConfirmOverwrite, -1, u"/w/b"));
        QVERIFY(send(ConfirmOverwrite, -1, u"/w/c"));
        QVERIFY(send(ConfirmOverwrite, -1, u"/w/d"));  // Yes to all holds
        QCOMPARE(g_asked.size(), size_t(3));
        QCOMPARE(g_asked[0], QString("/w/a"));
        progress_end();

        progress_begin(nullptr, kProgressUnpacking);
        g_answers = {OverwriteCancel};
        // Cancel refuses this file and ends the run: the next code is refused and /w/f is never
        // asked, leaving four questions in all.
        QVERIFY(!send(ConfirmOverwrite, -1, u"/w/e"));
        QVERIFY(!send(ItemPosition, 1));  // Cancel stops the run
        QVERIFY(!send(ConfirmOverwrite, -1, u"/w/f"));
        QCOMPARE(g_asked.size(), size_t(4));
        progress_end();
        // The extra progress_end must not enable the window a second time; the list below checks
        // this.
        progress_end();

        // The active window was disabled for each run and enabled again, once each.
        const std::vector<std::pair<WindowHandle, bool>> expected = {{&g_active_window, false},
                                                                     {&g_active_window, true},
                                                                     {&g_active_window, false},
                                                                     {&g_active_window, true}};
        QVERIFY(g_enabled == expected);
    }

    void a_new_run_ends_the_open_one() {
        QWidget first;
        progress_begin(&first, kProgressPacking);
        QVERIFY(send(CompressStart, 1 << 20));
        QVERIFY(progress_dialog() != nullptr);
        // Opening a new run closes the open one first: its window is enabled again, its dialog is
        // gone and the direction changes.
        progress_begin(nullptr, kProgressUnpacking);
        QVERIFY(first.isEnabled());
        QVERIFY(progress_dialog() == nullptr);
        QCOMPARE(progress_direction(), kProgressUnpacking);
    }

    void cancel_of_the_dialog_stops_every_later_answer() {
        progress_begin(nullptr, kProgressPacking);
        QVERIFY(send(CompressStart, 1 << 20));
        auto* cancel = progress_dialog()->findChild<QPushButton*>("2");
        QVERIFY(cancel != nullptr);
        // After Cancel every later code is refused.
        cancel->click();
        QVERIFY(!send(CompressStep, 10));
        // Closing the dialog only hides it; the run keeps it until progress_end.
        progress_dialog()->close();
        QVERIFY(progress_dialog() != nullptr);  // only the run closes it
        QVERIFY(!send(ItemPosition, 10));
    }

    void a_complete_run_updates_the_remembered_speed() {
        progress_begin(nullptr, kProgressPacking);
        QVERIFY(send(CompressStart, 3 * 1024 * 1024));
        QVERIFY(send(CompressDone));
        QVERIFY(send(EncryptStart, 10));
        QVERIFY(send(EncryptDone));
        QVERIFY(send(UploadStart, 10));
        // The clock only moves here, so these 4 s are the whole run's time for 3 MB = 3072 KB.
        g_now += 4000;
        QVERIFY(send(UploadDone));
        QVERIFY(send(DownloadStart, 10));
        progress_end();
        // sample = 3072 * 3 / 4 = 2304; (2304 + 3 * 32) / 4 = 600.
        char16_t stored[33] = {};
        QCOMPARE(settings_read_string("progress", stored, 33), 0);
        // Stored as packing,unpacking; the unpacking speed stays at its default because only a
        // packing run was measured.
        QCOMPARE(qs(stored), QString("600,32"));
        QCOMPARE(progress_speeds().packing, 600u);
    }

    void replace_dialog_answers() {
        struct Case {
            const char* button;
            int answer;
            int result;
        };
        // Yes, Yes to all and No accept the dialog; Cancel and closing it both reject and answer
        // OverwriteCancel.
        const Case cases[] = {{"27902", OverwriteYes, QDialog::Accepted},
                              {"27903", OverwriteYesToAll, QDialog::Accepted},
                              {"27904", OverwriteNo, QDialog::Accepted},
                              {"2", OverwriteCancel, QDialog::Rejected},
                              {nullptr, OverwriteCancel, QDialog::Rejected}};
        const QString path = "/home/user/a rather long folder name/and another one/report.txt";
        for (const Case& c : cases) {
            int answer = OverwriteNone;
            CReplaceDlg dlg(nullptr, path, &answer);
            QString shown;
            // Runs once exec has started its loop, so the replace dialog is the active modal
            // widget when it is checked.
            QTimer::singleShot(0, [&] {
                auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                QVERIFY(modal == &dlg);
                shown = dlg.findChild<QLabel*>("27901")->text();
                if (c.button != nullptr)
                    dlg.findChild<QPushButton*>(c.button)->click();
                else
                    dlg.close();
            });
            QCOMPARE(dlg.exec(), c.result);
            QCOMPARE(answer, c.answer);
            // The label may shorten the long path, so only its start and its file name are
            // checked; the tooltip keeps the full path.
            QVERIFY(shown.startsWith("The file\n\"/home/"));
            QVERIFY(shown.contains("report.txt\"\nalready exist. Overwrite?"));
            QCOMPARE(dlg.findChild<QLabel*>("27901")->toolTip(), path);
        }
    }
};

QTEST_MAIN(ProgressTest)
#include "progress_test.moc"
