/*
 * Catches the window manager's close requests that arrive while a modal window blocks their
 * target, holds them, and carries them out once the block ends. On X11 a native event filter picks
 * out WM_DELETE_WINDOW client messages and asks close_request_step what to do. On Hold it calls
 * close_request_hold, which puts a notice on the window and records it in one process-wide
 * Requests list. A repeating timer then runs close_requests_settle, which keeps, drops or closes
 * each held window and stops the timer once the list is empty. install_close_requests must run
 * after the QApplication exists; without an X11 connection no close is ever held.
 */
#include "ui/widgets/close_requests.h"

#include <QtGui/qguiapplication_platform.h>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QLibrary>
#include <QMainWindow>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/text_table.h"
#include "ui/widgets/qt_text.h"

namespace {

constexpr uint32_t kTextProgramWaits = 28003;
constexpr uint32_t kTextWindowWaits = 28004;
// How often a held close looks whether its block has ended.
constexpr int kSettleMs = 200;

// The QPointer turns null when a held window is destroyed, so settle sees it as gone rather than
// dangling; title keeps the title from before the notice, for take_notice_off to restore.
struct Held {
    QPointer<QWidget> window;
    QString title;  // the title before the notice was added (dialogs)
};

// Owns the held list and the settle timer, which fires every kSettleMs while running; parented to
// the application object, so it is destroyed with it.
class Requests : public QObject {
public:
    explicit Requests(QObject* parent) : QObject(parent) {
        timer.setInterval(kSettleMs);
        connect(&timer, &QTimer::timeout, this, [] { close_requests_settle(); });
    }
    std::vector<Held> held;
    QTimer timer;
};

// Made on first use; if the application object has destroyed it, the QPointer reads null and a
// later call makes a fresh one.
Requests& requests() {
    static QPointer<Requests> instance;
    if (instance == nullptr) instance = new Requests(QCoreApplication::instance());
    return *instance;
}

// Walks up from the window's parent, so a top-level window without a parent is owned by nothing;
// true when any ancestor's top-level window is owner.
bool owned_by(const QWidget* window, const QWidget* owner) {
    for (const QWidget* p = window->parentWidget(); p != nullptr; p = p->parentWidget())
        if (p->window() == owner) return true;
    return false;
}

// Returns end() when the window is not held; an entry whose window was destroyed holds null and
// matches no live window.
std::vector<Held>::iterator find_held(const QWidget* window) {
    auto& held = requests().held;
    for (auto it = held.begin(); it != held.end(); ++it)
        if (it->window == window) return it;
    return held.end();
}

// The notice comes off the window again, whether its close is carried out or dropped.
void take_notice_off(const Held& h) {
    // A main window's status bar is cleared only while it still shows the notice, and a dialog's
    // title is restored only while it still ends with it, so text set meanwhile stays.
    QWidget* w = h.window;
    if (w == nullptr) return;
    if (auto* main = qobject_cast<QMainWindow*>(w)) {
        if (main->statusBar()->currentMessage() == close_request_notice(w))
            main->statusBar()->clearMessage();
    } else if (w->windowTitle().endsWith(close_request_notice(w))) {
        w->setWindowTitle(h.title);
    }
}

// The X11 side: WM_DELETE_WINDOW, the window manager's close, as a ClientMessage of type
// WM_PROTOCOLS. The atoms are asked of the X server once, through the library the platform
// plugin has loaded already.
class X11CloseFilter : public QAbstractNativeEventFilter {
public:
    // Resolves xcb_intern_atom and its reply function at run time from libxcb.so.1; the local
    // Cookie and Reply structs mirror xcb's layouts, so no xcb header is needed. Each reply is
    // freed with free(). False when either symbol or either atom is missing, and
    // install_close_requests then discards the filter.
    bool find_atoms(xcb_connection_t* connection) {
        struct Cookie {
            unsigned int sequence;
        };
        struct Reply {
            uint8_t response_type;
            uint8_t pad0;
            uint16_t sequence;
            uint32_t length;
            uint32_t atom;
        };
        using InternAtom = Cookie (*)(xcb_connection_t*, uint8_t, uint16_t, const char*);
        using InternAtomReply = Reply* (*)(xcb_connection_t*, Cookie, void**);
        QLibrary xcb(QStringLiteral("xcb"), 1);
        auto intern = reinterpret_cast<InternAtom>(xcb.resolve("xcb_intern_atom"));
        auto reply_of = reinterpret_cast<InternAtomReply>(xcb.resolve("xcb_intern_atom_reply"));
        if (intern == nullptr || reply_of == nullptr) return false;
        auto atom = [&](const char* name) -> uint32_t {
            Reply* reply = reply_of(
                connection, intern(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
                nullptr);
            if (reply == nullptr) return 0;
            const uint32_t value = reply->atom;
            std::free(reply);
            return value;
        };
        protocols_ = atom("WM_PROTOCOLS");
        delete_window_ = atom("WM_DELETE_WINDOW");
        return protocols_ != 0 && delete_window_ != 0;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (message == nullptr || type != "xcb_generic_event_t") return false;
        // xcb_client_message_event_t: response type 33, format, sequence, window, type, data.
        const auto* bytes = static_cast<const uint8_t*>(message);
        // The high bit of the response type marks events sent by another client, which is how a
        // window manager sends WM_DELETE_WINDOW, so it is masked off; byte 1 is the format and
        // must be 32 for the 32-bit fields read below.
        if ((bytes[0] & 0x7f) != 33 || bytes[1] != 32) return false;
        uint32_t window = 0, message_type = 0, protocol = 0;
        std::memcpy(&window, bytes + 4, 4);
        std::memcpy(&message_type, bytes + 8, 4);
        std::memcpy(&protocol, bytes + 12, 4);
        if (message_type != protocols_ || protocol != delete_window_) return false;
        // Only the top-level widget with the message's native window id is considered; Deliver and
        // other steps leave it to the toolkit.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->internalWinId() != window) continue;
            const CloseRequestStep step =
                close_request_step(close_request_held(w), close_request_blocked(w), w->isVisible());
            if (step == CloseRequestStep::Hold) close_request_hold(w);
            break;
        }
        // The toolkit goes on with it: it delivers the close of a window nothing blocks.
        return false;
    }

private:
    uint32_t protocols_ = 0;
    uint32_t delete_window_ = 0;
};

}  // namespace

// held=false, shown=false gives Deliver; held=true, shown=false gives Drop; shown, not held,
// blocked gives Hold; shown, held, blocked gives Keep; shown, held, unblocked gives Carry. Settle
// always passes held=true, so it sees only Keep, Carry or Drop.
CloseRequestStep close_request_step(bool held, bool blocked, bool shown) {
    if (!shown) return held ? CloseRequestStep::Drop : CloseRequestStep::Deliver;
    if (!held) return blocked ? CloseRequestStep::Hold : CloseRequestStep::Deliver;
    return blocked ? CloseRequestStep::Keep : CloseRequestStep::Carry;
}

// Works on the top-level window. Itself, hidden windows and non-modal windows never block it, nor
// does a modal window it belongs to. Example: a main window with a visible window-modal dialog of
// its own is blocked, since owned_by(dialog, main) holds.
bool close_request_blocked(const QWidget* window) {
    if (window == nullptr) return false;
    const QWidget* w = window->window();
    for (QWidget* modal : QApplication::topLevelWidgets()) {
        if (modal == w || !modal->isVisible() || modal->windowModality() == Qt::NonModal) continue;
        // A window of the modal one's own (a question it asks) is not blocked by it.
        if (owned_by(w, modal)) continue;
        if (modal->windowModality() == Qt::ApplicationModal) return true;
        if (owned_by(modal, w)) return true;
    }
    return false;
}

QString close_request_notice(const QWidget* window) {
    return tx(qobject_cast<const QMainWindow*>(window) != nullptr ? kTextProgramWaits
                                                                  : kTextWindowWaits);
}

// A second hold of the same window returns early, so the notice is not added twice and the saved
// title stays the original; start() restarts the timer if it runs already.
void close_request_hold(QWidget* window) {
    if (window == nullptr) return;
    QWidget* w = window->window();
    if (close_request_held(w)) return;
    Held h{w, w->windowTitle()};
    if (auto* main = qobject_cast<QMainWindow*>(w))
        main->statusBar()->showMessage(close_request_notice(w));
    else
        w->setWindowTitle(h.title + QStringLiteral(" - ") + close_request_notice(w));
    requests().held.push_back(h);
    requests().timer.start();
}

bool close_request_held(const QWidget* window) {
    return window != nullptr && find_held(window->window()) != requests().held.end();
}

void close_requests_settle() {
    Requests& r = requests();
    // Indexed rather than iterated because erasing shifts later entries; i advances only on Keep.
    // A destroyed window gives blocked and shown both false, hence Drop.
    for (size_t i = 0; i < r.held.size();) {
        const Held h = r.held[i];
        QWidget* w = h.window;
        const CloseRequestStep step = close_request_step(
            true, w != nullptr && close_request_blocked(w), w != nullptr && w->isVisible());
        if (step == CloseRequestStep::Keep) {
            ++i;
            continue;
        }
        // Out of the list before the close runs: closing may ask questions of its own, and the
        // timer may come back meanwhile.
        r.held.erase(r.held.begin() + static_cast<std::ptrdiff_t>(i));
        take_notice_off(h);
        if (step == CloseRequestStep::Carry && w != nullptr) w->close();
    }
    // Stopped once nothing is held; close_request_hold starts it again.
    if (r.held.empty()) r.timer.stop();
}

void install_close_requests() {
    // The static pointer keeps the filter to one install; it is never deleted and lives as long as
    // the process. Off X11 nativeInterface yields null and nothing is installed.
    static X11CloseFilter* filter = nullptr;
    if (filter != nullptr) return;
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return;
    auto* made = new X11CloseFilter;
    if (!made->find_atoms(x11->connection())) {
        delete made;
        return;
    }
    filter = made;
    QCoreApplication::instance()->installNativeEventFilter(filter);
}
