// The questions and signs that code below the windows sends to the user: message boxes,
// the question whether an existing file may be replaced, the wait cursor, the message pump, the
// status-bar progress bar, the open-file dialog and enabling windows. Core code calls the hook_*
// functions; the windowed interface installs the real handlers at start. Until then, and in tests,
// the default handlers run headless: a question gets the answer that keeps data safe (Cancel,
// Abort, No; OK for a plain notice) and is recorded, the file dialog is cancelled, and windows do
// not exist. Tests script answers.
//
// Everything here belongs to the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// An opaque window of the interface layer; null is "no window".
using WindowHandle = void*;

// The first button is the default one (Enter), except in YesNoDefaultNo: Yes and No with No as
// the default, for a question whose Yes destroys data.
enum class MessageButtons : uint8_t {
    Ok,
    OkCancel,
    RetryCancel,
    AbortRetryIgnore,
    YesNo,
    YesNoCancel,
    YesNoDefaultNo
};
enum class MessageIcon : uint8_t { None, Information, Warning, Error, Question };
enum class MessageAnswer : uint8_t { Ok, Cancel, Abort, Retry, Ignore, Yes, No };
enum class CursorShape : uint8_t { Arrow, Wait };
// What becomes of files a run of the program left changed and not stored: Later asks again at
// the next login and keeps them meanwhile.
enum class RecoverAnswer : uint8_t { Later, Store, SaveToFolder, Discard };
// Whether that question offers Store: not at all (the pack is gone, or the edit cannot be told
// apart from another vault's), as its default, or not as its default (storing would replace
// content newer than the edit's; Save to a folder is the default then).
enum class StoreOffer : uint8_t { None, Default, NotDefault };

// The handler table. A null member in a table given to hooks_install keeps the default.
struct HookTable {
    // Shows a modal message box and returns the button chosen. Text and caption may be null.
    MessageAnswer (*message_box)(WindowHandle owner, const char16_t* text, const char16_t* caption,
                                 MessageButtons buttons, MessageIcon icon) = nullptr;
    // Sets the mouse cursor and returns the one it replaced.
    CursorShape (*set_cursor)(CursorShape shape) = nullptr;
    // Dispatches the pending messages of a window while it exists. Returns true when a request
    // to quit the program was taken from the queue on the way (it must not be lost).
    bool (*pump_messages)(WindowHandle window) = nullptr;
    // The window that is active now (null when none).
    WindowHandle (*active_window)() = nullptr;
    // Enables or disables input to a window (null is ignored).
    void (*enable_window)(WindowHandle window, bool enable) = nullptr;
    // Brings a window to the foreground (null is ignored).
    void (*window_to_front)(WindowHandle window) = nullptr;
    // Moves the main window's status-bar progress bar to position (0 to 100) when that bar
    // exists.
    void (*status_progress)(int position) = nullptr;
    // The standard open-file dialog owned by owner. buffer holds the initial text and receives
    // the choice; with multi, the list form (folder, NUL, names each followed by NUL, final NUL).
    // Returns true when the user chose, false when the dialog was cancelled or failed.
    bool (*open_file_dialog)(WindowHandle owner, char16_t* buffer, size_t capacity,
                             const char16_t* folder, bool multi) = nullptr;
    // Asks whether the existing file at path may be replaced by one being written. True:
    // replace it. The handler may remember an answer for the rest of the operation (Yes to all,
    // Cancel) and stop the operation itself.
    bool (*confirm_replace)(WindowHandle owner, const char16_t* path) = nullptr;
    // Asks what becomes of the changed files the text names, which a run that ended before
    // storing them left behind, or that a store found its pack changed or gone. store: whether
    // and how Store is offered. On SaveToFolder, folder (capacity characters) receives the folder
    // the user chose.
    RecoverAnswer (*recover_edit)(WindowHandle owner, const char16_t* text, StoreOffer store,
                                  char16_t* folder, size_t capacity) = nullptr;
};

// The answer that keeps data as it is (OK for a plain notice, Abort, No, else Cancel): what the
// headless default gives, and what a closed message box means.
MessageAnswer hook_safe_answer(MessageButtons buttons);

// Installs handlers; null members get the defaults.
void hooks_install(const HookTable& table);
// Restores every default, forgets scripted answers and recorded questions, arrow cursor.
void hooks_reset();

// The calls core code makes; each forwards to the installed handler.
MessageAnswer hook_message_box(const char16_t* text, MessageButtons buttons,
                               MessageIcon icon = MessageIcon::None,
                               const char16_t* caption = nullptr, WindowHandle owner = nullptr);
CursorShape hook_set_cursor(CursorShape shape);
bool hook_pump_messages(WindowHandle window);
WindowHandle hook_active_window();
void hook_enable_window(WindowHandle window, bool enable);
void hook_window_to_front(WindowHandle window);
void hook_status_progress(int position);
bool hook_open_file_dialog(WindowHandle owner, char16_t* buffer, size_t capacity,
                           const char16_t* folder, bool multi);
// The headless default records the question (the path as its text, YesNoCancel) and replaces
// only on a scripted Yes.
bool hook_confirm_replace(const char16_t* path, WindowHandle owner = nullptr);
// The headless default records the question (its text; YesNoCancel when Store is the default,
// YesNoDefaultNo when it is offered but not the default, OkCancel when it is not offered) and
// answers Later unless an answer was scripted (hook_script_recover).
RecoverAnswer hook_recover_edit(const char16_t* text, StoreOffer store, char16_t* folder,
                                size_t capacity, WindowHandle owner = nullptr);

// Shows the wait cursor for the life of the guard and then puts back the cursor it found.
class WaitCursor {
public:
    WaitCursor() : previous_(hook_set_cursor(CursorShape::Wait)) {}
    ~WaitCursor() { restore(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
    // Puts the previous cursor back now (once).
    void restore() {
        if (active_) hook_set_cursor(previous_);
        active_ = false;
    }

private:
    CursorShape previous_;
    bool active_ = true;
};

// --- Headless defaults: scripting and inspection (tests) ---

// Queues answers the default message box gives, in order, before it falls back to the safe one.
void hook_script_answers(std::initializer_list<MessageAnswer> answers);
// Queues an answer of the default recover question (and the folder a SaveToFolder names).
void hook_script_recover(RecoverAnswer answer, const char16_t* folder = nullptr);

// A question the default message box was asked, with the answer it gave.
struct HookQuestion {
    std::u16string text;
    std::u16string caption;
    MessageButtons buttons;
    MessageIcon icon;
    MessageAnswer answer;
};
// The questions asked of the default message box since the last reset (the newest 256).
const std::vector<HookQuestion>& hook_questions();
// The cursor the default cursor handler holds now.
CursorShape hook_default_cursor();
