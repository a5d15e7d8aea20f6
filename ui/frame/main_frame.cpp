#include "ui/frame/main_frame.h"

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

#include <algorithm>

#include "client/data_man.h"
#include "client/member_viewer.h"
#include "client/program_settings.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/text_table.h"
#include "ui/app/qt_hooks.h"
#include "ui/frame/customize_dlg.h"
#include "ui/frame/toolbar_layout.h"
#include "ui/frame/translated_menu_bar.h"
#include "ui/packs/watched_files.h"
#include "ui/widgets/custom_controls.h"
#include "ui/widgets/qt_text.h"
#include "ui/widgets/text_binding.h"

namespace {

constexpr uint32_t kTextWaitingForViewer = 27719;

// The menus of the main window: placeholders of the captions, then the items (0 a separator;
// a negative entry opens the nested popup of that placeholder index below).
struct MenuDefinition {
    const char* placeholder;
    std::initializer_list<int32_t> items;
};

constexpr int32_t kToolbarsPopup = -1;
constexpr int32_t kColorsPopup = -2;

const MenuDefinition kMenus[] = {
    {"?File", {20201, 20202, 20203, 20204, 0, 20205, 20206, 20215, 0, 57665}},
    {"?Edit", {20210, 20216, 20211, 0, 20208, 20209, 0, 20214}},
    {"?Admin", {27011, 20212}},
    {"?View", {kToolbarsPopup, kColorsPopup}},
    {"?Options", {27016, 20217, 27017}},
    {"?Help", {57667, 57666, 27019, 0, 57664}},
};

// The settings texts are short numbers.
constexpr size_t kSettingChars = 17;

bool read_number_setting(const char* name, uint32_t* out) {
    char16_t buffer[kSettingChars] = {};
    if (ProgramSettings::read_text(name, buffer, kSettingChars) != 0 || buffer[0] == 0)
        return false;
    bool ok = false;
    const uint32_t value = qs(buffer).trimmed().toUInt(&ok);
    if (!ok) return false;
    *out = value;
    return true;
}

QString read_text_setting(const char* name) {
    char16_t buffer[kSettingChars] = {};
    if (ProgramSettings::read_text(name, buffer, kSettingChars) != 0) return QString();
    return qs(buffer);
}

int write_number_setting(const char* name, uint32_t value) {
    return ProgramSettings::write_text(name, to_u16(QString::number(value)).c_str());
}

}  // namespace

void follow_stored_language() {
    uint32_t language = 0;
    if (read_number_setting("Language", &language)) text_set_language(language);
    qt_follow_language();
}

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("stickVaultoMainFrame"));
    setWindowTitle(QStringLiteral("stickVaulto"));
    command_icons_init();

    // A stored language wins over the one the locale gave at start; Qt's own dialogs speak it
    // too.
    follow_stored_language();

    resize(960, 640);
    splitter_ = new CMainSplitter(this);
    auto* tree = new QWidget(splitter_);
    tree->setObjectName(QStringLiteral("tree_pane"));
    auto* list = new QWidget(splitter_);
    list->setObjectName(QStringLiteral("list_pane"));
    splitter_->addWidget(tree);
    splitter_->addWidget(list);
    keep_pane_stretch();
    setCentralWidget(splitter_);

    create_commands();
    create_menus();
    create_status_bar();
    CreateToolbars();

    theme_index_ = theme_index_from_text(read_text_setting("Color"));
    theme_.apply_theme(theme_index_);

    clock_timer_.setInterval(kClockPeriodMs);
    connect(&clock_timer_, &QTimer::timeout, this, &CMainFrame::OnTimer);
    clock_timer_.start();
    watch_timer_.setInterval(kWatchPeriodMs);
    connect(&watch_timer_, &QTimer::timeout, this, [this] {
        show_viewer_wait();
        // A close that had to wait for a viewer or a pack on its way is carried out now.
        if (close_asked_ && viewer_running_file().empty() && !write_back_must_wait(this)) {
            close_asked_ = false;
            close();
            return;
        }
        watched_files().poll(this);
    });
    watch_timer_.start();

    qt_hooks_set_status_progress(progress_);
    qt_hooks_set_main_window(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now != nullptr && isAncestorOf(now)) last_focus_ = now;
        focused_view_ = focused_view();
        mark_active_pane();
        UpdateCommandStates();
    });
    // Paste follows the clipboard at once, whoever changed it: a shortcut or a tool button
    // shows no menu that would refresh it first.
    if (QClipboard* clipboard = QApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &CMainFrame::UpdateCommandStates);
    UpdateTexts();
    UpdateCommandStates();
}

// The hooks hold the progress bar and the window through guarded pointers, which forget them
// when they go. Closing the window moves the focus, and the window's parts must not be asked
// for their states while they are taken down.
CMainFrame::~CMainFrame() {
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    if (QClipboard* clipboard = QApplication::clipboard())
        disconnect(clipboard, nullptr, this, nullptr);
    state_source_ = nullptr;
}

// --- Building ------------------------------------------------------------------------------------

void CMainFrame::create_commands() {
    auto* themes = new QActionGroup(this);
    themes->setExclusive(true);
    for (uint32_t id : MainFrameCommands) {
        auto* action = new QAction(this);
        action->setObjectName(QString::number(id));
        action->setIcon(command_icon(id));
        action->setIconVisibleInMenu(true);
        text_set_command(id, action);
        if (id >= 27013 && id <= 27015) {
            action->setCheckable(true);
            themes->addAction(action);
        }
        if (id >= 27680 && id <= 27683) action->setCheckable(true);
        // Shortcuts work wherever the focus is in this window.
        addAction(action);
        actions_.insert(id, action);
        connect(action, &QAction::triggered, this, [this, id] { run_command(id); });
    }
}

void CMainFrame::create_menus() {
    menu_bar_ = new CTranslatedMenuBar(this);
    menu_bar_->setObjectName(QStringLiteral("59397"));
    setMenuBar(menu_bar_);
    for (const MenuDefinition& def : kMenus) {
        QMenu* menu = menu_bar_->add_placeholder_menu(QLatin1String(def.placeholder));
        menu->setToolTipsVisible(false);
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
        for (int32_t item : def.items) {
            if (item == 0) {
                menu->addSeparator();
            } else if (item == kToolbarsPopup) {
                QMenu* sub = menu->addMenu(QStringLiteral("?Toolbars"));
                sub->setObjectName(QStringLiteral("27010"));
                for (uint32_t id : {27680u, 27681u, 27682u, 27683u}) sub->addAction(command(id));
                sub->addSeparator();
                sub->addAction(command(27018));
            } else if (item == kColorsPopup) {
                QMenu* sub = menu->addMenu(QStringLiteral("?Colors"));
                sub->setObjectName(QStringLiteral("27009"));
                for (uint32_t id : {27013u, 27014u, 27015u}) sub->addAction(command(id));
            } else {
                menu->addAction(command(static_cast<uint32_t>(item)));
            }
        }
    }
    menu_bar_->UpdateCaptions();
}

void CMainFrame::create_status_bar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("59393"));
    progress_ = new CStatusProgressCtrl(bar);
    progress_->setObjectName(QStringLiteral("20104"));
    clock_ = new QLabel(bar);
    clock_->setObjectName(QStringLiteral("20105"));
    clock_->setAlignment(Qt::AlignCenter);
    // 90 pixels, or what a date and time need in the font at hand.
    const QFontMetrics fm(clock_->font());
    clock_->setFixedWidth(
        std::max(90, fm.horizontalAdvance(QStringLiteral("00.00.0000 00:00")) + 12));
    bar->addPermanentWidget(progress_);
    bar->addPermanentWidget(clock_);
}

// --- Panes ---------------------------------------------------------------------------------------

void CMainFrame::keep_pane_stretch() {
    // The tree keeps its width when the window grows; the list takes the rest.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
}

QWidget* CMainFrame::left_pane() const {
    return splitter_->widget(0);
}

QWidget* CMainFrame::right_pane() const {
    return splitter_->widget(1);
}

void CMainFrame::set_pane(int index, QWidget* view) {
    if (view == nullptr) return;
    const QList<int> sizes = splitter_->sizes();
    delete splitter_->replaceWidget(index, view);
    keep_pane_stretch();
    if (panes_sized_) splitter_->setSizes(sizes);
    mark_active_pane();
}

// --- Commands ------------------------------------------------------------------------------------

void CMainFrame::set_command_handler(uint32_t id, std::function<void()> handler) {
    handlers_.insert(id, std::move(handler));
}

void CMainFrame::set_command_state_source(std::function<CommandState()> source) {
    state_source_ = std::move(source);
    UpdateCommandStates();
}

void CMainFrame::run_command(uint32_t id) {
    if (QAction* a = command(id); a != nullptr && !a->isEnabled()) return;
    if (auto h = handlers_.find(id); h != handlers_.end() && *h) {
        (*h)();
        return;
    }
    switch (id) {
        case 27013:
        case 27014:
        case 27015:
            SetTheme(static_cast<int>(id - 27013));
            return;
        case 27680:
        case 27681:
        case 27682:
        case 27683: {
            const int i = static_cast<int>(id - 27680);
            if (toolbars_[i] != nullptr) set_toolbar_visible(i, toolbars_[i]->isHidden());
            return;
        }
        case 27018:
            OnCustomize();
            return;
        case 57665:
            close();
            return;
        default:
            emit commandTriggered(id);
    }
}

FocusPlace CMainFrame::focus_place(const QWidget* focus) const {
    if (focus == nullptr) return FocusPlace::Outside;
    // A menu opened from the menu bar is a window of its own.
    if (qobject_cast<const QMenu*>(focus) != nullptr) return FocusPlace::Bar;
    if (focus->window() != this) return FocusPlace::Outside;
    const QWidget* tree = left_pane();
    const QWidget* list = right_pane();
    if (tree != nullptr && (tree == focus || tree->isAncestorOf(focus))) return FocusPlace::Tree;
    if (list != nullptr && (list == focus || list->isAncestorOf(focus))) return FocusPlace::List;
    for (const QWidget* w = focus; w != nullptr && w != this; w = w->parentWidget())
        if (w == menu_bar_ || qobject_cast<const QToolBar*>(w) != nullptr) return FocusPlace::Bar;
    return FocusPlace::Other;
}

FocusedView CMainFrame::focused_view() const {
    // The focus of this window, also while another window (a menu, a dialog) is active.
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || (focus->window() != this && qobject_cast<QMenu*>(focus) == nullptr))
        focus = focusWidget();
    return command_view(focus_place(focus), focused_view_);
}

void CMainFrame::mark_active_pane() {
    const FocusedView view = focused_view_;
    const std::pair<QWidget*, bool> panes[] = {{left_pane(), view == FocusedView::Tree},
                                               {right_pane(), view == FocusedView::List}};
    for (const auto& [pane, active] : panes) {
        if (pane == nullptr) continue;
        // The theme's style sheet draws the mark on the pane's item views.
        for (QAbstractItemView* v : pane->findChildren<QAbstractItemView*>()) {
            if (v->property(kActivePaneProperty).isValid() &&
                v->property(kActivePaneProperty).toBool() == active)
                continue;
            v->setProperty(kActivePaneProperty, active);
            v->style()->unpolish(v);
            v->style()->polish(v);
            v->viewport()->update();
        }
    }
}

CommandState CMainFrame::command_state() const {
    CommandState state = state_source_ ? state_source_() : CommandState{};
    state.theme_index = theme_index_;
    return state;
}

void CMainFrame::UpdateCommandStates() {
    const CommandState state = command_state();
    for (auto it = actions_.constBegin(); it != actions_.constEnd(); ++it) {
        const uint32_t id = it.key();
        QAction* a = it.value();
        if (id >= 27680 && id <= 27683) {
            CMainToolBar* bar = toolbars_[id - 27680];
            // The View > Toolbars menu lists only the tool bars that exist.
            a->setVisible(bar != nullptr);
            a->setChecked(bar != nullptr && !bar->isHidden());
            continue;
        }
        a->setEnabled(command_enabled(id, state));
        if (a->isCheckable()) a->setChecked(command_checked(id, state));
    }
}

// --- Themes and language -------------------------------------------------------------------------

void CMainFrame::SetTheme(int index) {
    if (index < 0 || index >= kThemeCount) index = 0;
    theme_.apply_theme(index);
    theme_index_ = index;
    // Best effort: Exit writes the colours once more and says so when they stay unsaved.
    (void)write_number_setting("Color", static_cast<uint32_t>(index));
    UpdateCommandStates();
}

void CMainFrame::SetLanguage(uint32_t language) {
    text_set_language(language);
    // A language the drive did not take is said at Exit, should Exit not save it either.
    language_unsaved_ = write_number_setting("Language", text_language()) != 0;
    text_relabel_all_windows();
}

void CMainFrame::UpdateTexts() {
    menu_bar_->UpdateCaptions();
    for (uint32_t id : MainFrameCommands) text_set_command(id, command(id));
    menu_bar_->setWindowTitle(qs(text_label(27012)));
    for (int i = 0; i < kMaxToolbars; ++i)
        if (toolbars_[i] != nullptr)
            toolbars_[i]->setWindowTitle(qs(text_label(27680 + static_cast<uint32_t>(i))));
    // A prompt shown in the old language goes, and the clock is written in the new one at once.
    statusBar()->clearMessage();
    OnTimer();
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (panes_sized_) return;
    // The tree starts 200 pixels wide once the window knows its own width.
    panes_sized_ = true;
    splitter_->setSizes({kTreeWidth, std::max(splitter_->width() - kTreeWidth, kTreeWidth)});
}

void CMainFrame::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) UpdateTexts();
    // Disabling the window for a pack transfer takes the focus from the view that had it; the
    // commands that act on that view must work again once the window is enabled.
    if (event->type() == QEvent::EnabledChange && isEnabled() && last_focus_ != nullptr) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr || !isAncestorOf(focus)) last_focus_->setFocus();
    }
    QMainWindow::changeEvent(event);
}

// --- Tool bars -----------------------------------------------------------------------------------

int CMainFrame::toolbar_count() const {
    int n = 0;
    for (CMainToolBar* bar : toolbars_) n += bar != nullptr;
    return n;
}

void CMainFrame::set_toolbar_visible(int index, bool visible) {
    if (toolbars_[index] == nullptr) return;
    toolbars_[index]->setVisible(visible);
    UpdateCommandStates();
}

void CMainFrame::CreateToolbars() {
    ToolbarLayout layout;
    const bool stored = layout.load() == 0;
    if (!stored) layout = ToolbarLayout::from_table(DefaultToolbarLayout);
    bool skipped = false;
    const size_t count = std::min<size_t>(layout.toolbars.size(), kMaxToolbars);
    for (size_t i = 0; i < count; ++i) {
        CMainToolBar*& bar = toolbars_[i];
        if (bar == nullptr) {
            bar = new CMainToolBar(static_cast<int>(i), this);
            bar->setWindowTitle(qs(text_label(27680 + static_cast<uint32_t>(i))));
            connect(bar, &QToolBar::visibilityChanged, this, [this] { UpdateCommandStates(); });
        }
        bar->setUpdatesEnabled(false);
        bar->clear();
        for (const ToolbarButton& b : layout.toolbars[i]) {
            if (b.cmd_id == kSeparatorId) {
                bar->addSeparator();
                continue;
            }
            QAction* action = command(static_cast<uint32_t>(b.cmd_id));
            if (action == nullptr || !command_has_icon(static_cast<uint32_t>(b.cmd_id))) {
                skipped = true;
                continue;
            }
            bar->add_command(action, b.has_text);
        }
        bar->setUpdatesEnabled(true);
    }
    for (size_t i = count; i < kMaxToolbars; ++i) {
        delete toolbars_[i];
        toolbars_[i] = nullptr;
    }
    // The stored layout keeps unknown commands; it is only put in order.
    if (stored && skipped) layout.save();
    dock_toolbars();
    UpdateCommandStates();
}

void CMainFrame::dock_toolbars() {
    for (CMainToolBar* bar : toolbars_)
        if (bar != nullptr) removeToolBar(bar);
    int running = 0;
    bool first = true;
    for (CMainToolBar* bar : toolbars_) {
        if (bar == nullptr) continue;
        const int w = bar->sizeHint().width();
        if (!first && running + w < width()) {
            running += w;
        } else {
            if (!first) addToolBarBreak(Qt::TopToolBarArea);
            running = w;
        }
        addToolBar(Qt::TopToolBarArea, bar);
        bar->show();
        first = false;
    }
}

void CMainFrame::OnCustomize() {
    CCustomizeDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    CreateToolbars();
}

// --- Clock, closing ------------------------------------------------------------------------------

void CMainFrame::OnTimer() {
    // The server's time, written as every date of the interface.
    clock_->setText(interface_date_time(DataMan::server_now()));
}

bool CMainFrame::save_settings(uint32_t* cause) const {
    *cause = 0;
    const bool color = write_number_setting("Color", static_cast<uint32_t>(theme_index_)) == 0;
    if (!color) *cause = last_error;
    const bool language = write_number_setting("Language", text_language()) == 0;
    if (!language) *cause = last_error;
    if (color && language) return true;
    // A drive that takes no write (full, write-protected) may still hold the very settings in
    // use, stored when they were chosen: then nothing is lost. The colours are read back as the
    // next start reads them.
    uint32_t stored = kLanguageCount;
    return read_number_setting("Language", &stored) && stored == text_language() &&
           theme_index_from_text(read_text_setting("Color")) == theme_index_;
}

void CMainFrame::show_viewer_wait() {
    const std::u16string& file = viewer_running_file();
    QStatusBar* bar = statusBar();
    if (!file.empty()) {
        const QString text =
            qs(text_format(kTextWaitingForViewer, path_file_name(file.c_str()), nullptr));
        if (bar->currentMessage() != text) bar->showMessage(text);
        showing_wait_ = true;
    } else if (showing_wait_) {
        bar->clearMessage();
        showing_wait_ = false;
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A close by any means (Exit, the title bar, Alt+F4, the session's end) ends the program.
    // While a viewer shows a file of a pack, or a pack travels, it waits for that to end, so
    // that a change is stored first; the window never goes while the program lives on.
    if (!viewer_running_file().empty() || (isVisible() && write_back_must_wait(this))) {
        close_asked_ = true;
        show_viewer_wait();
        event->ignore();
        return;
    }
    // Files still being edited are stored (or given up with the user's consent) before the
    // session ends.
    WatchedFiles& watched = watched_files();
    if (!watched.empty() && !watched.settle(this)) {
        event->ignore();
        return;
    }
    // Settings the drive did not take are said, with where and why, not lost silently; the
    // language only when the user chose one in this session that never reached the drive.
    uint32_t cause = 0;
    if (!save_settings(&cause))
        hook_message_box(ProgramSettings::unsaved_message(language_unsaved_, cause).c_str(),
                         MessageButtons::Ok, MessageIcon::Warning);
    clock_timer_.stop();
    watch_timer_.stop();
    // What we put on the clipboard lives in this process and must not outlive it.
    QClipboard* clipboard = QApplication::clipboard();
    const QMimeData* data = clipboard != nullptr ? clipboard->mimeData() : nullptr;
    if (data != nullptr && data->hasFormat(QLatin1String(kClipboardFormat))) clipboard->clear();
    QMainWindow::closeEvent(event);
}
