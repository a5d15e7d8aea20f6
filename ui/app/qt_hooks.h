// The windowed handlers of the hook table (foundation/hooks.h): message boxes with the program's
// own button texts, the wait cursor, message pumping through Qt's event loop, the active window,
// enabling windows, the main window's status-bar progress bar and the open-file dialog.
// The program installs them once its QApplication exists; tests keep the headless defaults or
// install these and drive the dialogs.
#pragma once

#include <QPointer>
#include <QString>

#include <vector>

#include "foundation/hooks.h"

class QProgressBar;
class QWidget;

// Whether a message box with these buttons and icon reports a failure (a lone OK under no
// icon, a warning or an error), rather than a note or a question.
bool message_tells_failure(MessageButtons buttons, MessageIcon icon);

// Installs every handler above into the hook table.
void install_qt_hooks();

// The progress bar that hook_status_progress moves (the main window's); null for none. It is
// shown only while a request moves it: an idle status bar shows no empty box.
void qt_hooks_set_status_progress(QProgressBar* bar);
// The window that stands in when no window of ours is active (the main window).
void qt_hooks_set_main_window(QWidget* window);

// A window as the hook table's opaque handle, and back. A handle whose widget no longer exists
// gives null.
WindowHandle window_handle(QWidget* widget);
QWidget* widget_of(WindowHandle handle);

// The object names of the message box's buttons, by answer ("answer_ok", "answer_cancel",
// "answer_abort", "answer_retry", "answer_ignore", "answer_yes", "answer_no"), for tests that
// press them.
QString message_answer_name(MessageAnswer answer);

// The buttons of the question about an edit (hook_recover_edit), left to right in the order its
// sentence names them (Store, Save to a folder, Later, Discard), so that Discard stands at the far
// end, never beside the default button; and the default: Store when it is offered as the default,
// else Save to a folder. Their object names: "recover_store", "recover_save", "recover_later",
// "recover_discard".
struct RecoverButtons {
    std::vector<RecoverAnswer> order;
    RecoverAnswer default_answer;
};
RecoverButtons recover_offer_buttons(StoreOffer store);
