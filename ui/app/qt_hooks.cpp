#include "ui/app/qt_hooks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/text_table.h"
#include "ui/packs/folder_dialog.h"
#include "ui/packs/progress_dlg.h"
#include "ui/widgets/qt_text.h"

namespace {

QPointer<QProgressBar> g_progress;
QPointer<QWidget> g_main_window;
CursorShape g_cursor = CursorShape::Arrow;

// Abort, Retry and Ignore have no rows of their own in the text table.
QString button_text(MessageAnswer answer) {
    const bool hu = text_language() == kLanguageHungarian;
    switch (answer) {
        case MessageAnswer::Ok:
            return tx(27000);
        case MessageAnswer::Cancel:
            return tx(27001);
        case MessageAnswer::Yes:
            return tx(27041);
        case MessageAnswer::No:
            return tx(27042);
        case MessageAnswer::Abort:
            return hu ? QString::fromUtf8("&Megszakítás") : QStringLiteral("&Abort");
        case MessageAnswer::Retry:
            return hu ? QString::fromUtf8("Ú&jra") : QStringLiteral("&Retry");
        case MessageAnswer::Ignore:
            return hu ? QString::fromUtf8("&Kihagyás") : QStringLiteral("&Ignore");
    }
    return QString();
}

std::vector<MessageAnswer> answers_of(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok:
            return {MessageAnswer::Ok};
        case MessageButtons::OkCancel:
            return {MessageAnswer::Ok, MessageAnswer::Cancel};
        case MessageButtons::RetryCancel:
            return {MessageAnswer::Retry, MessageAnswer::Cancel};
        case MessageButtons::AbortRetryIgnore:
            return {MessageAnswer::Abort, MessageAnswer::Retry, MessageAnswer::Ignore};
        case MessageButtons::YesNo:
        case MessageButtons::YesNoDefaultNo:
            return {MessageAnswer::Yes, MessageAnswer::No};
        case MessageButtons::YesNoCancel:
            return {MessageAnswer::Yes, MessageAnswer::No, MessageAnswer::Cancel};
    }
    return {MessageAnswer::Ok};
}

QMessageBox::ButtonRole role_of(MessageAnswer answer) {
    switch (answer) {
        case MessageAnswer::Ok:
        case MessageAnswer::Yes:
            return QMessageBox::AcceptRole;
        case MessageAnswer::No:
            return QMessageBox::NoRole;
        case MessageAnswer::Cancel:
        case MessageAnswer::Abort:
            return QMessageBox::RejectRole;
        case MessageAnswer::Retry:
        case MessageAnswer::Ignore:
            return QMessageBox::ActionRole;
    }
    return QMessageBox::ActionRole;
}

QMessageBox::Icon icon_of(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Question:
            return QMessageBox::Question;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// A box is as wide as its text: one that says a single word ("Cancelled") would leave its
// title bar room for nothing but "…". The box is kept wide enough for its title and the window
// manager's buttons beside it.
void keep_title_readable(QMessageBox& box, const QString& title) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) return;
    QFont font = box.font();
    font.setBold(true);
    const int width = QFontMetrics(font).horizontalAdvance(title) + 160;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

QWidget* fallback_owner() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    return g_main_window.data();
}

}  // namespace

bool message_tells_failure(MessageButtons buttons, MessageIcon icon) {
    return buttons == MessageButtons::Ok &&
           (icon == MessageIcon::None || icon == MessageIcon::Warning ||
            icon == MessageIcon::Error);
}

namespace {

MessageAnswer qt_message_box(WindowHandle owner, const char16_t* text, const char16_t* caption,
                             MessageButtons buttons, MessageIcon icon) {
    // A lone OK under anything but a note or a question tells a failure; the progress shown
    // behind it must not go on saying the operation runs or has finished.
    if (message_tells_failure(buttons, icon)) progress_failed();
    QWidget* parent = widget_of(owner);
    if (parent == nullptr) parent = fallback_owner();
    // A window not shown (the main window before the start is through) cannot carry the box:
    // it would open wherever the window manager puts a box without a visible owner, behind
    // another program's window at worst.
    if (parent != nullptr && !parent->isVisible()) parent = nullptr;
    QMessageBox box(parent);
    // A box of its own, with no window of ours shown, must come to the front by itself: the
    // user may be looking at another program (a second copy refused at its start).
    const bool alone = parent == nullptr;
    box.setIcon(icon_of(icon));
    const QString title =
        caption != nullptr && *caption != 0 ? qs(caption) : QStringLiteral("stickVaulto");
    box.setWindowTitle(title);
    box.setText(qs(text));
    box.setTextFormat(Qt::PlainText);
    keep_title_readable(box, title);
    const std::vector<MessageAnswer> answers = answers_of(buttons);
    std::vector<std::pair<QPushButton*, MessageAnswer>> made;
    for (MessageAnswer a : answers) {
        QPushButton* b = box.addButton(button_text(a), role_of(a));
        b->setObjectName(message_answer_name(a));
        made.emplace_back(b, a);
    }
    QPushButton* preset = made.front().first;
    if (buttons == MessageButtons::YesNoDefaultNo) preset = made.back().first;
    box.setDefaultButton(preset);
    preset->setFocus();
    // Esc or the window's close button: the answer that keeps data as it is.
    const MessageAnswer on_close = hook_safe_answer(buttons);
    for (const auto& [b, a] : made)
        if (a == on_close) box.setEscapeButton(b);
    // A wait cursor must not stand over a question.
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
    if (alone) {
        // Modal as exec makes it, set before it is shown so that exec changes nothing.
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        box.raise();
        box.activateWindow();
    }
    box.exec();
    if (waiting) QApplication::restoreOverrideCursor();
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& [b, a] : made)
        if (b == clicked) return a;
    return on_close;
}

CursorShape qt_set_cursor(CursorShape shape) {
    const CursorShape previous = g_cursor;
    if (shape == previous) return previous;
    if (shape == CursorShape::Wait)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    g_cursor = shape;
    return previous;
}

// Takes a quit request out of the queue while an operation pumps, so the operation can end
// first; the caller hands it on (win_take_quit_request).
class QuitCatcher : public QObject {
public:
    bool caught = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
            caught = true;
            return true;
        }
        return false;
    }
};

bool qt_pump_messages(WindowHandle window) {
    if (widget_of(window) == nullptr) return false;
    QuitCatcher catcher;
    QCoreApplication::instance()->installEventFilter(&catcher);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::instance()->removeEventFilter(&catcher);
    return catcher.caught;
}

WindowHandle qt_active_window() {
    return window_handle(fallback_owner());
}

void qt_enable_window(WindowHandle window, bool enable) {
    if (QWidget* w = widget_of(window)) w->setEnabled(enable);
}

void qt_window_to_front(WindowHandle window) {
    if (QWidget* w = widget_of(window)) {
        w->raise();
        w->activateWindow();
    }
}

void qt_status_progress(int position) {
    if (g_progress.isNull()) return;
    g_progress->setValue(std::clamp(position, 0, 100));
    // Every request starts and ends at 0: the box is there only while one is under way.
    g_progress->setVisible(position > 0);
}

bool copy_out(char16_t* buffer, size_t capacity, const std::u16string& text) {
    if (text.size() + 1 > capacity) return false;
    std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
    buffer[text.size()] = 0;
    return true;
}

bool qt_open_file_dialog(WindowHandle owner, char16_t* buffer, size_t capacity,
                         const char16_t* folder, bool multi) {
    if (buffer == nullptr || capacity == 0) return false;
    QWidget* parent = widget_of(owner);
    if (parent == nullptr) parent = fallback_owner();
    QFileDialog dialog(parent);
    dialog.setFileMode(multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (folder != nullptr && *folder != 0) dialog.setDirectory(qs(folder));
    const QString initial = qs(buffer);
    if (!initial.isEmpty()) dialog.selectFile(initial);
    fit_file_dialog(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    if (!multi || files.size() == 1) {
        // The list form of a single choice is the full path and an empty name list.
        std::u16string one = to_u16(files.front());
        if (multi) one.push_back(0);
        return copy_out(buffer, capacity, one);
    }
    std::u16string list = to_u16(QFileInfo(files.front()).absolutePath());
    list.push_back(0);
    for (const QString& f : files) {
        list += to_u16(QFileInfo(f).fileName());
        list.push_back(0);
    }
    return copy_out(buffer, capacity, list);
}

// What becomes of an edit: store, save to a chosen folder, later, or discard (Esc and the
// window's close button: later, nothing is lost).
RecoverAnswer qt_recover_edit(WindowHandle owner, const char16_t* text, StoreOffer store,
                              char16_t* folder, size_t capacity) {
    QWidget* parent = widget_of(owner);
    if (parent == nullptr) parent = fallback_owner();
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("stickVaulto"));
    box.setText(qs(text));
    box.setTextFormat(Qt::PlainText);
    const RecoverButtons layout = recover_offer_buttons(store);
    std::vector<std::pair<QPushButton*, RecoverAnswer>> buttons;
    QPushButton* later = nullptr;
    for (const RecoverAnswer answer : layout.order) {
        // One role for all keeps them in the order given, whatever the desktop's button order.
        QPushButton* b = nullptr;
        switch (answer) {
            case RecoverAnswer::Store:
                b = box.addButton(tx(27715), QMessageBox::ActionRole);
                b->setObjectName(QStringLiteral("recover_store"));
                break;
            case RecoverAnswer::SaveToFolder:
                b = box.addButton(tx(27716), QMessageBox::ActionRole);
                b->setObjectName(QStringLiteral("recover_save"));
                break;
            case RecoverAnswer::Later:
                b = box.addButton(tx(27718), QMessageBox::ActionRole);
                b->setObjectName(QStringLiteral("recover_later"));
                later = b;
                break;
            case RecoverAnswer::Discard:
                b = box.addButton(tx(27717), QMessageBox::ActionRole);
                b->setObjectName(QStringLiteral("recover_discard"));
                break;
        }
        if (answer == layout.default_answer) box.setDefaultButton(b);
        buttons.emplace_back(b, answer);
    }
    box.setEscapeButton(later);
    const bool waiting = QApplication::overrideCursor() != nullptr;
    if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (waiting) QApplication::restoreOverrideCursor();
    RecoverAnswer answer = RecoverAnswer::Later;
    for (const auto& [b, a] : buttons)
        if (box.clickedButton() == b) answer = a;
    if (answer != RecoverAnswer::SaveToFolder) return answer;
    CFolderDialog chooser(tx(27716), QString(), parent);
    if (chooser.DoModal() != 1 || !copy_out(folder, capacity, to_u16(chooser.folder())))
        return RecoverAnswer::Later;
    return RecoverAnswer::SaveToFolder;
}

}  // namespace

RecoverButtons recover_offer_buttons(StoreOffer store) {
    RecoverButtons out;
    if (store != StoreOffer::None) out.order.push_back(RecoverAnswer::Store);
    out.order.push_back(RecoverAnswer::SaveToFolder);
    out.order.push_back(RecoverAnswer::Later);
    out.order.push_back(RecoverAnswer::Discard);
    out.default_answer =
        store == StoreOffer::Default ? RecoverAnswer::Store : RecoverAnswer::SaveToFolder;
    return out;
}

void install_qt_hooks() {
    HookTable table;
    table.message_box = qt_message_box;
    table.set_cursor = qt_set_cursor;
    table.pump_messages = qt_pump_messages;
    table.active_window = qt_active_window;
    table.enable_window = qt_enable_window;
    table.window_to_front = qt_window_to_front;
    table.status_progress = qt_status_progress;
    table.open_file_dialog = qt_open_file_dialog;
    table.confirm_replace = progress_confirm_replace;
    table.recover_edit = qt_recover_edit;
    hooks_install(table);
}

void qt_hooks_set_status_progress(QProgressBar* bar) {
    g_progress = bar;
    if (bar != nullptr) bar->setVisible(bar->value() > 0);
}

void qt_hooks_set_main_window(QWidget* window) {
    g_main_window = window;
}

WindowHandle window_handle(QWidget* widget) {
    return static_cast<WindowHandle>(widget);
}

QWidget* widget_of(WindowHandle handle) {
    if (handle == nullptr) return nullptr;
    // Core code may hand back a window it noted long ago: only a live widget counts.
    for (QWidget* w : QApplication::allWidgets())
        if (static_cast<WindowHandle>(w) == handle) return w;
    return nullptr;
}

QString message_answer_name(MessageAnswer answer) {
    switch (answer) {
        case MessageAnswer::Ok:
            return QStringLiteral("answer_ok");
        case MessageAnswer::Cancel:
            return QStringLiteral("answer_cancel");
        case MessageAnswer::Abort:
            return QStringLiteral("answer_abort");
        case MessageAnswer::Retry:
            return QStringLiteral("answer_retry");
        case MessageAnswer::Ignore:
            return QStringLiteral("answer_ignore");
        case MessageAnswer::Yes:
            return QStringLiteral("answer_yes");
        case MessageAnswer::No:
            return QStringLiteral("answer_no");
    }
    return QString();
}
