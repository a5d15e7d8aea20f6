// Progress runs: packing files into a pack and sending it, or receiving a pack and unpacking it.
// A run is opened with progress_begin, fed through progress_callback (the program's one
// ProgressCallback, handed to PackFile and DataMan) and closed with progress_end. Only one run
// exists at a time; outside a run the callback answers false, so a sender that was handed the
// callback by mistake stops at its first question.
//
// What the run decides lives in plain classes that tests drive directly: ProgressTracker (the
// phases and their share of the overall bar, percentages, the time-left estimate, the keep-alive
// ticks and the overwrite answer) and ProgressSpeeds (the remembered throughput that decides
// whether a dialog is worth showing). CProgressDlg and CReplaceDlg only show what they decide.
//
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "codecs/progress.h"
#include "foundation/hooks.h"

class QLabel;
class QProgressBar;

constexpr int kProgressNone = 0;
constexpr int kProgressPacking = 1;
constexpr int kProgressUnpacking = 2;

// Answers of the overwrite question, kept for the rest of a run.
enum OverwriteAnswer : int {
    OverwriteNone = 0,
    OverwriteYes = 1,
    OverwriteYesToAll = 2,
    OverwriteNo = 3,
    OverwriteCancel = 4,
};

// One phase of a direction: its start code, texts, the row of the dialog it uses and the part of
// the overall bar (0..100) it fills.
struct ProgressPhase {
    uint32_t start_code;
    uint32_t name_text;
    uint32_t done_text;
    int row;  // 0..2
    int bar_start;
    int bar_span;
};

// The phase of a state 1..6 (packing 1..3, unpacking 4..6); null for anything else.
const ProgressPhase* progress_phase_of_state(int state);
// The state (1..6) a start code opens, 0 for other codes.
int progress_state_of_start(uint32_t code);
// "  ( 1.50 MB )" / "  ( 1.49 KB )": a phase total for its label, hundredths truncated.
QString progress_size_label(uint32_t total);
// min(100, done * 100 / total) in 64 bits; -1 when the total is 0 (nothing to measure).
int progress_percent(uint64_t done, uint64_t total);
// The share of a phase that must be done before its time left is estimated, in percent: the
// first moments (opening files, filling buffers) say little about the rest.
constexpr int kEstimateFromPercent = 3;
// Seconds left of a phase from the rate so far: the bytes not yet done at the speed of those
// done in elapsed_ms, rounded up. -1 (no estimate yet) for a total of 0, before
// kEstimateFromPercent percent are done, or before a second has passed.
int64_t progress_time_left(uint64_t done, uint64_t total, uint64_t elapsed_ms);

// The services a run uses, replaceable for tests. Empty members take the defaults: the steady
// clock, DataMan::ping, and the transport's busy flag.
struct ProgressEnvironment {
    std::function<uint64_t()> now_ms;
    std::function<void()> ping;
    std::function<bool()> transport_busy;
    // Asks whether the named file may be overwritten; returns an OverwriteAnswer. Default: the
    // modal CReplaceDlg owned by parent (null: owned by nobody, modal to the whole program).
    std::function<int(QWidget* parent, const QString& file)> ask_overwrite;
};
// Installs services (empty members restore the defaults).
void progress_set_environment(const ProgressEnvironment& environment);
const ProgressEnvironment& progress_environment();

// The bookkeeping of one run: what the dialog shows and what the callback answers.
class ProgressTracker {
public:
    explicit ProgressTracker(int direction);

    // Handles one event of the run's direction and returns the answer (go on / overwrite).
    // owner is the parent of an overwrite question.
    bool handle(uint32_t code, const char16_t* text, int32_t value, QWidget* owner);
    // The user cancelled: every later answer is false, and what the dialog said about the
    // operation's progress (percent, time left) gives way to the cancel under way.
    void cancel();
    // The operation failed (its message is up): nothing it shows may read as finished any more.
    void fail();
    // Whether cancel or fail has ended what the dialog reports.
    bool stopped() const { return stopped_; }
    // Whether the clock ticks (and a ping may go out); on while a dialog is shown.
    void set_ticking(bool ticking) { ticking_ = ticking; }

    int direction() const { return direction_; }
    int state() const { return state_; }
    bool go_on() const { return go_on_; }
    bool keep_alive() const { return keep_alive_; }
    int overwrite_answer() const { return overwrite_; }
    // Overall bar 0..100.
    int bar() const { return bar_; }
    // The percent the title shows, -1 before the first bar movement and once the run stopped.
    int title_percent() const { return title_percent_; }
    const QString& label(int row) const { return labels_[row]; }
    bool label_enabled(int row) const { return label_enabled_[row]; }
    const QString& status(int row) const { return status_[row]; }
    // The time-left estimate of the current phase in seconds, -1 when none was made yet.
    int64_t remaining_seconds() const { return remaining_; }
    uint32_t pings() const { return pings_; }
    // Whether the request with the pack is written and the store's answer is awaited.
    bool awaiting_answer() const { return awaiting_answer_; }
    void set_awaiting_answer(bool awaiting) { awaiting_answer_ = awaiting; }

private:
    void tick();
    // Ends what the dialog reports: no percent, no time left, the rows from the current phase's
    // on cleared and that row saying line.
    void stop_with(const QString& line);
    void start_phase(uint32_t code, uint32_t value);
    void set_bar_from_done(uint64_t done);
    void estimate(uint64_t done);
    bool overwrite(const char16_t* text, QWidget* owner);

    int direction_;
    int state_ = 0;
    bool go_on_ = true;
    bool keep_alive_ = true;
    bool ticking_ = false;
    int overwrite_ = OverwriteNone;
    uint64_t phase_total_ = 0;
    uint64_t phase_done_ = 0;
    uint64_t item_size_ = 0;
    uint64_t paused_ms_ = 0;
    uint64_t phase_start_ms_ = 0;
    int64_t remaining_ = -1;
    uint64_t next_tick_ms_ = 0;
    uint8_t tick_counter_ = 0;
    uint32_t pings_ = 0;
    int bar_ = 0;
    bool awaiting_answer_ = false;
    bool stopped_ = false;
    int title_percent_ = -1;
    std::array<QString, 3> labels_;
    std::array<bool, 3> label_enabled_{false, false, false};
    std::array<QString, 3> status_;
};

// Remembered throughput (KB per 3 seconds) of both directions, kept in the setting "progress"
// as "%d,%d". A missing or malformed value, or one below 8, reads as 32.
struct ProgressSpeeds {
    uint32_t packing = 0;
    uint32_t unpacking = 0;

    // Reads the setting when a speed is not known yet.
    void load();
    // Parses "packing,unpacking".
    void parse(const QString& text);
    uint32_t of(int direction) const { return direction == kProgressPacking ? packing : unpacking; }
    // Whether a run of that direction whose first phase totals `total` bytes deserves a dialog.
    bool opens_dialog(int direction, uint32_t total) const { return total / 1024 > of(direction); }
    // Folds in a complete run of total bytes that took seconds (> 0) and stores the setting.
    void update(int direction, uint32_t total, uint64_t seconds);
};

// The moving picture at the top of the progress dialog: a file travelling from the folder into
// the pack while packing, and back out while unpacking. It runs while it is shown.
class CProgressAnimation : public QWidget {
    Q_OBJECT
public:
    CProgressAnimation(int direction, QWidget* parent);
    QSize sizeHint() const override { return {240, 40}; }
    // The step of the travelling file, 0..kSteps-1.
    int step() const { return step_; }
    static constexpr int kSteps = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int direction_;
    int step_ = 0;
    QTimer* timer_;
};

// The dialog of a run. It is shown, never run modally, so the run's code goes on beneath it; it
// has no parent, so the window the run disables does not take it along, and it is application
// modal, so a modal dialog that started the run cannot block its Cancel. It shows a tracker's
// state after every event and cancels it on request (Cancel, Esc, the close button).
class CProgressDlg : public QDialog {
    Q_OBJECT
public:
    CProgressDlg(ProgressTracker* tracker, const QString& title);
    // Copies the tracker's state into the controls.
    void refresh();
    // Stops the run's operation: this event's answer and every later one are false. The dialog
    // stays until the run ends.
    virtual void Abort();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    ProgressTracker* tracker_;
    QString title_;
    CProgressAnimation* animation_;
    QLabel* labels_[3];
    QLabel* status_[3];
    QProgressBar* bar_;
};

// "Confirm file replace": Yes, Yes to all, No, Cancel; stores an OverwriteAnswer.
class CReplaceDlg : public QDialog {
    Q_OBJECT
public:
    CReplaceDlg(QWidget* parent, const QString& file, int* answer);

protected:
    void reject() override;

private:
    void answer(int value, bool accepted);
    int* answer_;
};

// Starts a run (ending one still open). The window is disabled for the run: parent when given,
// otherwise the active window through the hook table.
void progress_begin(QWidget* parent, int direction);
// The program's ProgressCallback.
bool progress_callback(uint32_t code, const char16_t* text, int32_t value);
// The windowed handler of the hook table's replace question: the run's question (CReplaceDlg,
// whose Yes to all and Cancel hold for the rest of the run). Outside a run: false.
bool progress_confirm_replace(WindowHandle owner, const char16_t* path);
// Ends the run: folds its speed in, closes the dialog and enables the window again. Harmless
// when no run is open.
void progress_end();
// A message that reports a failure of the run's operation is about to be shown: the dialog
// behind it stops saying the operation goes on or has finished. Harmless outside a run.
void progress_failed();

// Inspection of the open run (null / kProgressNone outside one).
int progress_direction();
ProgressTracker* progress_tracker();
CProgressDlg* progress_dialog();
ProgressSpeeds& progress_speeds();

// Ends the run on every way out of a scope.
class ProgressRunGuard {
public:
    ProgressRunGuard(QWidget* parent, int direction) { progress_begin(parent, direction); }
    ~ProgressRunGuard() { progress_end(); }
    ProgressRunGuard(const ProgressRunGuard&) = delete;
    ProgressRunGuard& operator=(const ProgressRunGuard&) = delete;
};
