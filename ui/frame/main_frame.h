// CMainFrame: the program's main window. A splitter with the directory tree on the left and the
// pack list on the right (two slots the views are put into), the menu bar with every command,
// up to four customisable tool bars, the status bar with its progress bar and clock, the colour
// theme (setting `Color`) and the interface language (setting `Language`).
//
// Every command is a QAction whose object name is its id; its texts come from the text table.
// Commands this window does not handle itself are handed to a handler set for the id, or
// announced by commandTriggered. Construction needs nothing but Qt: the data manager and the
// server are used only through the command handlers, the clock and the watched files.
//
// Files the user has not finished with (ui/packs/watched_files.h) are polled from a timer, and
// closing the window settles them first: a close the user calls off there leaves everything
// running.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>

#include "ui/frame/main_frame_commands.h"
#include "ui/frame/theme.h"

class QAction;
class QLabel;
class QMenu;
class CMainSplitter;
class CMainToolBar;
class CStatusProgressCtrl;
class CTranslatedMenuBar;

// Takes the interface language stored in the settings (setting `Language`), where they can be
// read, and has Qt's texts and the number forms follow it. The start calls it before it says
// anything, so even its first messages speak the vault's language.
void follow_stored_language();

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    // The MIME type that marks an item of this vault on the clipboard.
    static constexpr const char* kClipboardFormat = "application/x-stickvaulto-item";
    static constexpr int kMaxToolbars = 4;
    static constexpr int kClockPeriodMs = 10000;
    // How often watched files are looked at; a change is written back one period after it
    // settled.
    static constexpr int kWatchPeriodMs = 2000;

    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // --- Parts of the window ----------------------------------------------------------------
    QAction* command(uint32_t id) const { return actions_.value(id, nullptr); }
    CTranslatedMenuBar* menu_bar() const { return menu_bar_; }
    CMainSplitter* splitter() const { return splitter_; }
    CStatusProgressCtrl* progress_bar() const { return progress_; }
    QLabel* clock_label() const { return clock_; }
    CMainToolBar* toolbar(int i) const {
        return i >= 0 && i < kMaxToolbars ? toolbars_[i] : nullptr;
    }
    int toolbar_count() const;

    // The splitter's panes: the tree view (left) and the list view (right). Setting one replaces
    // the widget in that place (the old one is deleted) and returns the new one.
    QWidget* left_pane() const;
    QWidget* right_pane() const;
    void set_left_pane(QWidget* view) { set_pane(0, view); }
    void set_right_pane(QWidget* view) { set_pane(1, view); }

    // --- Commands ---------------------------------------------------------------------------
    // The handler that runs the command from now on (replacing the window's own for it).
    void set_command_handler(uint32_t id, std::function<void()> handler);
    // Where enabling states come from (the views and the data manager); without one nothing is
    // selected and nobody is logged in.
    void set_command_state_source(std::function<CommandState()> source);
    // The enabling state now: the state source's answer with the window's own theme.
    CommandState command_state() const;
    // Runs the command as if chosen from the menu.
    void run_command(uint32_t id);
    // Enables and checks every command by the current state.
    void UpdateCommandStates();
    // The view the commands act on: the pane that has the keyboard focus, or the one that had
    // it last while the focus is on the menu bar, a menu or a tool bar (command_view).
    FocusedView focused_view() const;

    // --- Themes, language, texts ------------------------------------------------------------
    int theme_index() const { return theme_index_; }
    // Applies theme 0..2 (others give 0) and keeps the choice in the setting `Color`.
    void SetTheme(int index);
    // Sets the interface language, keeps it in the setting `Language` and relabels every
    // window.
    void SetLanguage(uint32_t language);
    // Relabels this window in the current language; running it twice changes nothing more.
    void UpdateTexts();

    // --- Tool bars --------------------------------------------------------------------------
    // (Re)builds the tool bars from the setting "Customize" (or the default layout) and docks
    // them along the top, starting a new row whenever the next one would not fit.
    void CreateToolbars();
    // Runs the customise dialog; on OK rebuilds the tool bars.
    void OnCustomize();

    // --- Clock and clipboard ----------------------------------------------------------------
    // Writes the server's date and time (empty while nobody is logged in) into the clock.
    void OnTimer();
    // The vault item last cut or copied, empty when none.
    QString clipboard_item_id;
    QString clipboard_item_kind;  // "pack" or "folder"
    // The modeless search dialog while it is open.
    QPointer<QWidget> search_dialog;
    void OnSearchDialogClosed() { search_dialog = nullptr; }

signals:
    // A command without a handler of its own was chosen.
    void commandTriggered(uint32_t id);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void create_commands();
    void create_menus();
    void create_status_bar();
    void dock_toolbars();
    void keep_pane_stretch();
    void set_pane(int index, QWidget* view);
    void set_toolbar_visible(int index, bool visible);
    // Keeps language and colours; false (the failed write's code in *cause) when the drive holds
    // other ones than those in use.
    bool save_settings(uint32_t* cause) const;
    // Says in the status bar which file the window waits for while a viewer shows it.
    void show_viewer_wait();

    CColorizedTheme2005 theme_;
    CMainSplitter* splitter_ = nullptr;
    CTranslatedMenuBar* menu_bar_ = nullptr;
    std::array<CMainToolBar*, kMaxToolbars> toolbars_{};
    CStatusProgressCtrl* progress_ = nullptr;
    QLabel* clock_ = nullptr;
    QTimer clock_timer_;
    QTimer watch_timer_;
    bool close_asked_ = false;   // a close waits for a viewer or a pack on its way
    bool showing_wait_ = false;  // the status bar says what the window waits for
    int theme_index_ = 0;
    bool language_unsaved_ = false;  // the language chosen last never reached the drive
    static constexpr int kTreeWidth = 200;
    bool panes_sized_ = false;
    QHash<uint32_t, QAction*> actions_;
    QHash<uint32_t, std::function<void()>> handlers_;
    std::function<CommandState()> state_source_;
    // The widget of this window that had the focus last, given it back when the window is
    // enabled again.
    QPointer<QWidget> last_focus_;
    // The view the commands acted on when the focus last moved.
    FocusedView focused_view_ = FocusedView::None;

    FocusPlace focus_place(const QWidget* focus) const;
    // Marks the pane the commands act on, as file managers mark their active pane.
    void mark_active_pane();
};
