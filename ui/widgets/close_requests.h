// Closes asked of a window while a modal window blocks it: the main window while a question is
// up, Pack details while its progress display unpacks the pack. Qt hands such a close to no
// window at all, so the user's Alt+F4 or title-bar close would be lost and he would have to
// close again. They are caught where the window system delivers them, held, said to wait (the
// main window's status bar, a dialog's title) and carried out once nothing blocks the window.
//
// What becomes of one request is decided by close_request_step; the window system's side is a
// thin filter that tests cannot reach (they run without a display) and that does nothing on a
// platform other than X11.
#pragma once

#include <QString>

class QWidget;

enum class CloseRequestStep {
    Deliver,  // nothing blocks the window: the toolkit delivers the close itself
    Hold,     // blocked: held, said to wait, carried out when the block ends
    Carry,    // a held close whose block has ended: close the window now
    Keep,     // a held close still blocked: keep waiting
    Drop,     // the window is gone or hidden: nothing to close
};

// A close request of a window: held tells whether it was held already, blocked whether a modal
// window blocks the window now, shown whether the window is still there to be closed.
CloseRequestStep close_request_step(bool held, bool blocked, bool shown);

// Whether a modal window other than this one blocks it: an application-modal one that is not a
// window of its own (its child or transient), or a window-modal one that it owns.
bool close_request_blocked(const QWidget* window);

// The line a waiting window shows: the main window's status bar text or a dialog's title.
QString close_request_notice(const QWidget* window);

// Holds a close of the window as if the window system had asked for it while the window is
// blocked (what the filter does); tests call it directly.
void close_request_hold(QWidget* window);
// Whether a close of the window is held.
bool close_request_held(const QWidget* window);
// Carries out the held closes whose block has ended (the filter's timer calls it).
void close_requests_settle();

// Installs the window system's filter once the QApplication exists.
void install_close_requests();
