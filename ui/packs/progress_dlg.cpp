#include "ui/packs/progress_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#include "client/data_man.h"
#include "client/program_settings.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/win_helpers.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr ProgressPhase kPhases[6] = {
    {CompressStart, 27930, 27938, 0, 0, 75}, {EncryptStart, 27931, 27939, 1, 75, 5},
    {UploadStart, 27932, 27940, 2, 80, 20},  {DownloadStart, 27933, 27941, 0, 0, 20},
    {DecryptStart, 27934, 27942, 1, 20, 10}, {DecompressStart, 27935, 27943, 2, 30, 70},
};

constexpr uint64_t kTickMs = 10000;
constexpr uint8_t kTickStep = 10;
constexpr uint8_t kTicksBeforePing = 240;

ProgressEnvironment& environment_store() {
    static ProgressEnvironment env;
    return env;
}

uint64_t steady_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

int ask_with_dialog(QWidget* parent, const QString& file) {
    int answer = OverwriteCancel;
    CReplaceDlg dialog(parent, file, &answer);
    dialog.exec();
    return answer;
}

uint64_t now_ms() {
    return progress_environment().now_ms();
}

// The status line of a run whose operation failed.
constexpr uint32_t kTextProgressFailed = 28000;

QString format_text(uint32_t id, std::initializer_list<TextArg> args) {
    return qs(text_format_args(id, args.begin(), args.size()));
}

}  // namespace

// --- Phases and numbers ------------------------------------------------------------------------

const ProgressPhase* progress_phase_of_state(int state) {
    return state >= 1 && state <= 6 ? &kPhases[state - 1] : nullptr;
}

int progress_state_of_start(uint32_t code) {
    for (int i = 0; i < 6; ++i)
        if (kPhases[i].start_code == code) return i + 1;
    return 0;
}

QString progress_size_label(uint32_t total) {
    const uint32_t unit = total < 1048576u ? 1024u : 1048576u;
    const uint64_t whole = total / unit;
    const uint64_t hundredths = static_cast<uint64_t>(total % unit) * 100 / unit;
    // The decimal mark of the interface language, as every number the interface shows.
    return QString::asprintf("  ( %llu%s%02llu %s )", static_cast<unsigned long long>(whole),
                             string_number_format().decimal_sep,
                             static_cast<unsigned long long>(hundredths),
                             unit == 1024u ? "KB" : "MB");
}

int64_t progress_time_left(uint64_t done, uint64_t total, uint64_t elapsed_ms) {
    if (total == 0 || done == 0 || elapsed_ms < 1000) return -1;
    // Phase sizes stay below 2^34, so the percent products cannot overflow.
    if (done * 100 < total * kEstimateFromPercent) return -1;
    if (done >= total) return 0;
    const double left_ms = static_cast<double>(total - done) * static_cast<double>(elapsed_ms) /
                           static_cast<double>(done);
    return static_cast<int64_t>(std::ceil(left_ms / 1000.0));
}

int progress_percent(uint64_t done, uint64_t total) {
    if (total == 0) return -1;
    // done is at most 2^33 here (two 32-bit counts), so done * 100 cannot overflow.
    const uint64_t percent = done * 100 / total;
    return percent > 100 ? 100 : static_cast<int>(percent);
}

void progress_set_environment(const ProgressEnvironment& environment) {
    ProgressEnvironment& env = environment_store();
    env = environment;
    if (!env.now_ms) env.now_ms = steady_ms;
    if (!env.ping) env.ping = [] { DataMan::ping(); };
    if (!env.transport_busy) env.transport_busy = [] { return DataMan::is_request_under_way(); };
    if (!env.ask_overwrite) env.ask_overwrite = ask_with_dialog;
}

const ProgressEnvironment& progress_environment() {
    ProgressEnvironment& env = environment_store();
    if (!env.now_ms) progress_set_environment(env);
    return env;
}

// --- The tracker -------------------------------------------------------------------------------

ProgressTracker::ProgressTracker(int direction) : direction_(direction) {
    const int first = direction == kProgressUnpacking ? 4 : 1;
    for (int row = 0; row < 3; ++row) labels_[row] = tx(kPhases[first - 1 + row].name_text);
}

void ProgressTracker::tick() {
    if (!ticking_) return;
    const uint64_t now = now_ms();
    if (now <= next_tick_ms_ && next_tick_ms_ != 0) return;
    next_tick_ms_ = now + kTickMs;
    tick_counter_ = static_cast<uint8_t>(tick_counter_ + kTickStep);
    if (tick_counter_ <= kTicksBeforePing) return;
    tick_counter_ = 0;
    // The transport serves one request at a time: a ping while a pack travels (keep-alive off)
    // or while any other request is under way would be refused or, worse, interleaved.
    if (keep_alive_ && !progress_environment().transport_busy()) {
        ++pings_;
        progress_environment().ping();
    }
}

void ProgressTracker::start_phase(uint32_t code, uint32_t value) {
    state_ = progress_state_of_start(code);
    const ProgressPhase* phase = progress_phase_of_state(state_);
    phase_total_ = value;
    phase_done_ = 0;
    paused_ms_ = 0;
    phase_start_ms_ = now_ms();
    remaining_ = -1;
    labels_[phase->row] = tx(phase->name_text) + progress_size_label(value);
    label_enabled_[phase->row] = true;
}

void ProgressTracker::set_bar_from_done(uint64_t done) {
    const int percent = progress_percent(done, phase_total_);
    const ProgressPhase* phase = progress_phase_of_state(state_);
    if (phase == nullptr || percent < 0) return;
    // Senders count a phase in steps and item positions that need not agree (a position of the
    // next item may come before the step that covers the item before it): the bar never goes
    // back within a phase, and a count behind the one shown says nothing new.
    const int bar = phase->bar_start + phase->bar_span * percent / 100;
    if (bar < bar_) return;
    bar_ = bar;
    title_percent_ = bar_;
    estimate(done);
}

void ProgressTracker::stop_with(const QString& line) {
    stopped_ = true;
    remaining_ = -1;
    title_percent_ = -1;
    const ProgressPhase* phase = progress_phase_of_state(state_);
    const int row = phase != nullptr ? phase->row : 0;
    for (int r = 0; r < 3; ++r)
        if (r >= row) status_[r].clear();
    status_[row] = line;
}

void ProgressTracker::cancel() {
    go_on_ = false;
    if (stopped_) return;
    stop_with(tx(27945));
}

void ProgressTracker::fail() {
    // A cancel ends in its own message: the row says it was cancelled, not that it failed.
    const bool cancelled = stopped_ && !go_on_;
    stop_with(cancelled ? tx(10108) : tx(kTextProgressFailed));
}

void ProgressTracker::estimate(uint64_t done) {
    if (done >= phase_total_) return;
    const uint64_t since = now_ms() - phase_start_ms_;
    const int64_t left =
        progress_time_left(done, phase_total_, since > paused_ms_ ? since - paused_ms_ : 0);
    if (left < 0) return;
    remaining_ = left;
    const ProgressPhase* phase = progress_phase_of_state(state_);
    status_[phase->row] =
        remaining_ < 60
            ? format_text(27936, {TextArg::of(remaining_)})
            : format_text(27937, {TextArg::of(remaining_ / 60), TextArg::of(remaining_ % 60)});
}

bool ProgressTracker::overwrite(const char16_t* text, QWidget* owner) {
    const uint64_t asked = now_ms();
    if (overwrite_ != OverwriteYesToAll && overwrite_ != OverwriteCancel) {
        overwrite_ = progress_environment().ask_overwrite(owner, qs(text));
        if (overwrite_ == OverwriteCancel) go_on_ = false;
    }
    // Time spent answering is not work: keep it out of the estimate.
    paused_ms_ += now_ms() - asked;
    return overwrite_ == OverwriteYes || overwrite_ == OverwriteYesToAll;
}

bool ProgressTracker::handle(uint32_t code, const char16_t* text, int32_t value, QWidget* owner) {
    const uint32_t bytes = static_cast<uint32_t>(value);
    // The switch comes first, so the tick of this very event already respects it.
    if (code == KeepAlive) keep_alive_ = value != 0;
    tick();
    if (code >= KeepAlive && code <= PumpMessagesCursor) {
        if (code == PumpMessagesCursor && value == 1) hook_set_cursor(CursorShape::Arrow);
        return go_on_;
    }
    // Once cancelled or failed, what the sender still reports until it stops is not shown: a
    // percent or a time left would promise an end that will not come.
    if (stopped_) return code == ConfirmOverwrite ? false : go_on_;
    const ProgressPhase* phase = progress_phase_of_state(state_);
    if (progress_phase(code) != 0) {
        switch (progress_stage(code)) {
            case ProgressStage::Start:
                start_phase(code, bytes);
                break;
            case ProgressStage::Step:
                if (phase_total_ != 0) {
                    phase_done_ = bytes;
                    set_bar_from_done(phase_done_);
                }
                break;
            case ProgressStage::Done:
                if (phase != nullptr) {
                    status_[phase->row] = tx(phase->done_text);
                    bar_ = phase->bar_start + phase->bar_span;
                    title_percent_ = bar_;
                }
                break;
            case ProgressStage::Failed:
                bar_ = 0;
                title_percent_ = 0;
                status_[0].clear();
                break;
        }
        return go_on_;
    }
    switch (code) {
        case ItemStart:
            item_size_ = bytes;
            break;
        case ItemPosition:
            if (item_size_ != 0 && phase_total_ != 0) set_bar_from_done(phase_done_ + bytes);
            break;
        case ConfirmOverwrite:
            return overwrite(text, owner);
        default:
            break;
    }
    return go_on_;
}

// --- Speeds ------------------------------------------------------------------------------------

void ProgressSpeeds::parse(const QString& text) {
    const int comma = text.indexOf(',');
    bool ok = false;
    packing = (comma < 0 ? text : text.left(comma)).trimmed().toUInt(&ok);
    if (!ok || packing < 8) packing = 32;
    unpacking = comma < 0 ? 0 : text.mid(comma + 1).trimmed().toUInt(&ok);
    if (comma < 0 || !ok || unpacking < 8) unpacking = 32;
}

void ProgressSpeeds::load() {
    if (packing > 7 && unpacking > 7) return;
    char16_t text[33] = {};
    {
        KeepLastError keep;
        if (ProgramSettings::read_text("progress", text, 33) != 0) text[0] = 0;
    }
    parse(qs(text));
}

void ProgressSpeeds::update(int direction, uint32_t total, uint64_t seconds) {
    if (seconds == 0) return;
    const uint64_t sample = static_cast<uint64_t>(total / 1024) * 3 / seconds;
    uint32_t& speed = direction == kProgressPacking ? packing : unpacking;
    speed = static_cast<uint32_t>((sample + 3ull * speed) / 4);
    if (speed < 8) speed = 32;
    const QString value = QString::asprintf("%u,%u", packing, unpacking);
    KeepLastError keep;
    ProgramSettings::write_text("progress", to_u16(value).c_str());
}

// --- Dialogs -----------------------------------------------------------------------------------

namespace {

// A picture of the desktop's icon theme, or our own drawing of it.
QIcon themed_icon(const char* name, const char* own) {
    return QIcon::fromTheme(QLatin1String(name),
                            QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(own))));
}

// The picture of each phase, in the order of the phase table: compress, encrypt, send; receive,
// decrypt, unpack.
QIcon phase_icon(int state) {
    switch (state) {
        case 1: return themed_icon("package-x-generic", "package-x-generic");
        case 2: case 5: return themed_icon("system-lock-screen", "system-lock-screen");
        case 3: return themed_icon("document-save-as", "document-save-as");
        case 4: return themed_icon("document-open", "document-open");
        default: return themed_icon("folder", "folder-new");
    }
}

}  // namespace

CProgressAnimation::CProgressAnimation(int direction, QWidget* parent)
    : QWidget(parent), direction_(direction), timer_(new QTimer(this)) {
    setObjectName("27851");
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSteps;
        update();
    });
}

void CProgressAnimation::showEvent(QShowEvent* event) {
    timer_->start();
    QWidget::showEvent(event);
}

void CProgressAnimation::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

void CProgressAnimation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int side = qMin(32, height());
    const int top = (height() - side) / 2;
    const QIcon folder = themed_icon("folder", "folder-new");
    const QIcon pack = themed_icon("package-x-generic", "package-x-generic");
    const bool packing = direction_ == kProgressPacking;
    (packing ? folder : pack).paint(&painter, QRect(0, top, side, side));
    (packing ? pack : folder).paint(&painter, QRect(width() - side, top, side, side));
    // The file travels between the two along the middle.
    const int file_side = side * 2 / 3;
    const int span = width() - 2 * side - file_side;
    const int x = side + span * step_ / (kSteps - 1);
    themed_icon("text-x-generic", "document-new")
        .paint(&painter, QRect(x, (height() - file_side) / 2, file_side, file_side));
}

CProgressDlg::CProgressDlg(ProgressTracker* tracker, const QString& title)
    : QDialog(nullptr), tracker_(tracker), title_(title) {
    setObjectName("27850");
    // Shown, never run: the run's code goes on while it is up. Its modality keeps it above any
    // modal dialog that started the run (New pack, Pack details), which would otherwise block
    // every click and key meant for Cancel; the windows below are disabled for the run anyway.
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    animation_ = new CProgressAnimation(tracker_->direction(), this);
    layout->addWidget(animation_);
    auto* phases = new QGridLayout;
    static constexpr int kLabelIds[3] = {27853, 27856, 27859};
    const int first_state = tracker_->direction() == kProgressPacking ? 1 : 4;
    for (int row = 0; row < 3; ++row) {
        auto* icon = new QLabel(this);
        icon->setObjectName(QString::number(kLabelIds[row] - 1));
        icon->setPixmap(phase_icon(first_state + row).pixmap(24, 24));
        labels_[row] = new QLabel(this);
        labels_[row]->setObjectName(QString::number(kLabelIds[row]));
        status_[row] = new QLabel(this);
        status_[row]->setObjectName(QString::number(kLabelIds[row] + 1));
        phases->addWidget(icon, 2 * row, 0, 2, 1, Qt::AlignTop);
        phases->addWidget(labels_[row], 2 * row, 1);
        phases->addWidget(status_[row], 2 * row + 1, 1);
    }
    phases->setColumnStretch(1, 1);
    layout->addLayout(phases);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("27861");
    bar_->setRange(0, 100);
    layout->addWidget(bar_);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tx(27001), this);
    cancel->setObjectName("2");
    connect(cancel, &QPushButton::clicked, this, [this] {
        Abort();
        hook_set_cursor(CursorShape::Wait);
    });
    buttons->addStretch();
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    setWindowTitle(title_);
    refresh();
}

void CProgressDlg::refresh() {
    for (int row = 0; row < 3; ++row) {
        labels_[row]->setText(tracker_->label(row));
        labels_[row]->setEnabled(tracker_->label_enabled(row));
        status_[row]->setText(tracker_->status(row));
    }
    bar_->setValue(tracker_->bar());
    // A stopped run's bar shows how far it came, but no percent that reads as still going.
    bar_->setTextVisible(!tracker_->stopped());
    setWindowTitle(tracker_->title_percent() >= 0
                       ? QString::asprintf("%d%% ", tracker_->title_percent()) + title_
                       : title_);
}

void CProgressDlg::Abort() {
    tracker_->cancel();
    refresh();
}

void CProgressDlg::closeEvent(QCloseEvent* event) {
    // Only the run closes this window; the user's close stops the operation.
    Abort();
    event->ignore();
}

void CProgressDlg::reject() {
    Abort();
}

CReplaceDlg::CReplaceDlg(QWidget* parent, const QString& file, int* answer_out)
    : QDialog(parent), answer_(answer_out) {
    setObjectName("27900");
    setModal(true);
    if (parent == nullptr) setWindowModality(Qt::ApplicationModal);
    setWindowTitle(tx(27900));
    auto* layout = new QVBoxLayout(this);
    char16_t shortened[64];
    const std::u16string full = to_u16(file);
    path_shorten(full.c_str(), shortened, 64, 46);
    auto* text = new QLabel(qs(text_format(27901, shortened, nullptr)), this);
    text->setObjectName("27901");
    text->setToolTip(file);
    text->setCursor(Qt::ArrowCursor);
    // A question, as the message boxes ask one: its sign beside the text, room above the
    // buttons.
    auto* sign = new QLabel(this);
    sign->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    sign->setAlignment(Qt::AlignTop);
    auto* question = new QHBoxLayout;
    question->setSpacing(12);
    question->addWidget(sign);
    question->addWidget(text, 1);
    layout->addLayout(question);
    layout->addSpacing(8);
    auto* row = new QHBoxLayout;
    struct Button {
        int id;
        int value;
    };
    static constexpr Button kButtons[] = {
        {27902, OverwriteYes}, {27903, OverwriteYesToAll}, {27904, OverwriteNo}};
    QPushButton* yes = nullptr;
    for (const Button& b : kButtons) {
        auto* button = new QPushButton(tx(b.id), this);
        button->setObjectName(QString::number(b.id));
        const int value = b.value;
        connect(button, &QPushButton::clicked, this, [this, value] { answer(value, true); });
        row->addWidget(button);
        if (yes == nullptr) yes = button;
    }
    auto* cancel = new QPushButton(tx(27001), this);
    cancel->setObjectName("2");
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    row->addWidget(cancel);
    layout->addLayout(row);
    yes->setDefault(true);
    yes->setFocus();
}

void CReplaceDlg::answer(int value, bool accepted) {
    if (answer_ != nullptr) *answer_ = value;
    if (accepted)
        QDialog::accept();
    else
        QDialog::reject();
}

void CReplaceDlg::reject() {
    answer(OverwriteCancel, false);
}

// --- The run -----------------------------------------------------------------------------------

namespace {

struct Run {
    int direction = kProgressNone;
    QPointer<QWidget> parent;
    WindowHandle hooked_window = nullptr;  // disabled through the hook table when no parent
    std::unique_ptr<ProgressTracker> tracker;
    std::unique_ptr<CProgressDlg> dialog;
    uint32_t dialog_total = 0;
    uint64_t first_start_ms = 0;
    uint64_t third_end_ms = 0;
    bool first_started = false;
    bool third_ended = false;
};

Run& run() {
    static Run r;
    return r;
}

ProgressSpeeds& speeds() {
    static ProgressSpeeds s;
    return s;
}

}  // namespace

void progress_begin(QWidget* parent, int direction) {
    progress_end();
    Run& r = run();
    r.direction = direction == kProgressUnpacking ? kProgressUnpacking : kProgressPacking;
    r.tracker = std::make_unique<ProgressTracker>(r.direction);
    if (parent != nullptr) {
        r.parent = parent;
        parent->setEnabled(false);
    } else {
        r.hooked_window = hook_active_window();
        hook_enable_window(r.hooked_window, false);
    }
    speeds().load();
}

bool progress_callback(uint32_t code, const char16_t* text, int32_t value) {
    Run& r = run();
    if (r.direction == kProgressNone) return false;
    const bool packing = r.direction == kProgressPacking;
    const uint32_t opener = packing ? CompressStart : DownloadStart;
    if (!r.dialog && code == opener &&
        speeds().opens_dialog(r.direction, static_cast<uint32_t>(value))) {
        r.dialog_total = static_cast<uint32_t>(value);
        r.dialog = std::make_unique<CProgressDlg>(r.tracker.get(), tx(packing ? 27921 : 27922));
        r.tracker->set_ticking(true);
        r.dialog->show();
        QCoreApplication::processEvents();
    }
    ProgressTracker& t = *r.tracker;
    if (packing) {
        if (code == CompressStart) {
            r.first_start_ms = now_ms();
            r.first_started = true;
        } else if (code == UploadStart) {
            t.set_awaiting_answer(false);
            t.handle(KeepAlive, nullptr, 0, nullptr);
        } else if (code == UploadDone) {
            // The request is written, but the store has not taken the pack yet: that takes as
            // long as the copy of the pack. Finished is said when the answer comes.
            t.set_awaiting_answer(true);
        }
        if (code == DownloadStart && t.awaiting_answer()) {
            // The server has answered: the pack is in the store (or refused, which the data
            // manager reports).
            t.set_awaiting_answer(false);
            r.third_end_ms = now_ms();
            r.third_ended = true;
            t.handle(KeepAlive, nullptr, 1, nullptr);
            t.handle(UploadDone, nullptr, -1, r.dialog.get());
            if (r.dialog) {
                r.dialog->refresh();
                QCoreApplication::processEvents();
            }
            return true;
        }
        if (code >= DownloadStart && code <= DecompressFailed) return true;
    } else {
        if (code >= CompressStart && code <= UploadFailed) return true;
        if (code == DownloadStart) {
            r.first_start_ms = now_ms();
            r.first_started = true;
            t.handle(KeepAlive, nullptr, 0, nullptr);
        } else if (code == DownloadDone) {
            t.handle(KeepAlive, nullptr, 1, nullptr);
        } else if (code == DecompressDone) {
            r.third_end_ms = now_ms();
            r.third_ended = true;
        }
    }
    // Without a dialog the question is still asked (owned by nobody, since the run's window is
    // disabled), so a file is never overwritten silently.
    // The end of the upload is shown when the answer comes; a Cancel now still stops the
    // request before the server sees it.
    const bool answer =
        (packing && code == UploadDone) || t.handle(code, text, value, r.dialog.get());
    if (r.dialog) {
        r.dialog->refresh();
        QCoreApplication::processEvents();
    }
    // A Cancel pressed while the events were pumped already answers this event: it may be the
    // sender's last question before it stores something.
    return answer && t.go_on();
}

void progress_failed() {
    Run& r = run();
    if (r.direction == kProgressNone || !r.tracker) return;
    r.tracker->fail();
    if (r.dialog) r.dialog->refresh();
}

bool progress_confirm_replace(WindowHandle, const char16_t* path) {
    return progress_callback(ConfirmOverwrite, path, -1);
}

void progress_end() {
    Run& r = run();
    if (r.direction == kProgressNone) return;
    if (r.dialog && r.first_started && r.third_ended && r.third_end_ms >= r.first_start_ms)
        speeds().update(r.direction, r.dialog_total, (r.third_end_ms - r.first_start_ms) / 1000);
    r.dialog.reset();
    if (r.parent)
        r.parent->setEnabled(true);
    else if (r.hooked_window != nullptr)
        hook_enable_window(r.hooked_window, true);
    QCoreApplication::processEvents();
    r = Run();
}

int progress_direction() {
    return run().direction;
}
ProgressTracker* progress_tracker() {
    return run().tracker.get();
}
CProgressDlg* progress_dialog() {
    return run().dialog.get();
}
ProgressSpeeds& progress_speeds() {
    return speeds();
}
