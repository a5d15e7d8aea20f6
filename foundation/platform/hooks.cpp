// The hook table and its headless defaults.
#include "foundation/hooks.h"

#include <deque>
#include <utility>

namespace {

// Cap on the question log; once full, the oldest entry is dropped first.
constexpr size_t kKeptQuestions = 256;

// Answers queued by hook_script_answers, taken front first by default_message_box.
std::deque<MessageAnswer> g_scripted;
// Answer-and-folder pairs queued by hook_script_recover, consumed by default_recover_edit.
std::deque<std::pair<RecoverAnswer, std::u16string>> g_scripted_recover;
std::vector<HookQuestion> g_questions;
// Last shape set through default_set_cursor, read back by hook_default_cursor.
CursorShape g_cursor = CursorShape::Arrow;

// Headless message box: returns a queued scripted answer if there is one, otherwise
// hook_safe_answer for the buttons. Every call is logged, with a null text or caption stored as
// empty.
MessageAnswer default_message_box(WindowHandle, const char16_t* text, const char16_t* caption,
                                  MessageButtons buttons, MessageIcon icon) {
    MessageAnswer answer = hook_safe_answer(buttons);
    if (!g_scripted.empty()) {
        answer = g_scripted.front();
        g_scripted.pop_front();
    }
    if (g_questions.size() == kKeptQuestions) g_questions.erase(g_questions.begin());
    g_questions.push_back(
        {text != nullptr ? text : u"", caption != nullptr ? caption : u"", buttons, icon, answer});
    return answer;
}

CursorShape default_set_cursor(CursorShape shape) {
    CursorShape previous = g_cursor;
    g_cursor = shape;
    return previous;
}

bool default_pump_messages(WindowHandle) {
    return false;
}
WindowHandle default_active_window() {
    return nullptr;
}
void default_enable_window(WindowHandle, bool) {}
void default_window_to_front(WindowHandle) {}
void default_status_progress(int) {}
bool default_open_file_dialog(WindowHandle, char16_t*, size_t, const char16_t*, bool) {
    return false;
}
// Logs the path as the question text with YesNoCancel buttons. It is true only for a scripted Yes,
// because the safe answer for these buttons is Cancel.
bool default_confirm_replace(WindowHandle owner, const char16_t* path) {
    return default_message_box(owner, path, nullptr, MessageButtons::YesNoCancel,
                               MessageIcon::Question) == MessageAnswer::Yes;
}

// Without a scripted answer the result is Later. A scripted SaveToFolder copies its folder into
// the caller's buffer; it becomes Later, and goes unlogged, when the buffer is null or too small.
// The log entry maps the store offer to buttons and the answer to Yes or Cancel.
RecoverAnswer default_recover_edit(WindowHandle, const char16_t* text, StoreOffer store,
                                   char16_t* folder, size_t capacity) {
    RecoverAnswer answer = RecoverAnswer::Later;
    std::u16string chosen;
    if (!g_scripted_recover.empty()) {
        answer = g_scripted_recover.front().first;
        chosen = g_scripted_recover.front().second;
        g_scripted_recover.pop_front();
    }
    if (answer == RecoverAnswer::SaveToFolder) {
        if (folder == nullptr || chosen.size() >= capacity) return RecoverAnswer::Later;
        chosen.copy(folder, chosen.size());
        folder[chosen.size()] = 0;
    }
    if (g_questions.size() == kKeptQuestions) g_questions.erase(g_questions.begin());
    g_questions.push_back(
        {text != nullptr ? text : u"", u"",
         store == StoreOffer::Default      ? MessageButtons::YesNoCancel
         : store == StoreOffer::NotDefault ? MessageButtons::YesNoDefaultNo
                                           : MessageButtons::OkCancel,
         MessageIcon::Question,
         answer == RecoverAnswer::Later ? MessageAnswer::Cancel : MessageAnswer::Yes});
    return answer;
}

// The default table. It is also the fallback source for hooks_install and the state hooks_reset
// returns to.
constexpr HookTable defaults() {
    HookTable t;
    t.message_box = default_message_box;
    t.set_cursor = default_set_cursor;
    t.pump_messages = default_pump_messages;
    t.active_window = default_active_window;
    t.enable_window = default_enable_window;
    t.window_to_front = default_window_to_front;
    t.status_progress = default_status_progress;
    t.open_file_dialog = default_open_file_dialog;
    t.confirm_replace = default_confirm_replace;
    t.recover_edit = default_recover_edit;
    return t;
}

HookTable g_hooks = defaults();

// A null entry falls back to the default, not to the hook installed before, so installing a
// partial table resets every other hook.
template <typename F>
void take(F& slot, F given, F fallback) {
    slot = given != nullptr ? given : fallback;
}

}  // namespace

// The answer that commits to nothing: Ok when Ok is the only button, Abort for abort/retry/ignore,
// No for yes/no choices, and Cancel wherever a Cancel button exists.
MessageAnswer hook_safe_answer(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok:
            return MessageAnswer::Ok;
        case MessageButtons::AbortRetryIgnore:
            return MessageAnswer::Abort;
        case MessageButtons::YesNo:
        case MessageButtons::YesNoDefaultNo:
            return MessageAnswer::No;
        case MessageButtons::OkCancel:
        case MessageButtons::RetryCancel:
        case MessageButtons::YesNoCancel:
            break;
    }
    return MessageAnswer::Cancel;
}

void hooks_install(const HookTable& table) {
    const HookTable d = defaults();
    take(g_hooks.message_box, table.message_box, d.message_box);
    take(g_hooks.set_cursor, table.set_cursor, d.set_cursor);
    take(g_hooks.pump_messages, table.pump_messages, d.pump_messages);
    take(g_hooks.active_window, table.active_window, d.active_window);
    take(g_hooks.enable_window, table.enable_window, d.enable_window);
    take(g_hooks.window_to_front, table.window_to_front, d.window_to_front);
    take(g_hooks.status_progress, table.status_progress, d.status_progress);
    take(g_hooks.open_file_dialog, table.open_file_dialog, d.open_file_dialog);
    take(g_hooks.confirm_replace, table.confirm_replace, d.confirm_replace);
    take(g_hooks.recover_edit, table.recover_edit, d.recover_edit);
}

// Also clears the scripted answers, the question log and the cursor, so later calls see nothing
// from earlier ones.
void hooks_reset() {
    g_hooks = defaults();
    g_scripted.clear();
    g_scripted_recover.clear();
    g_questions.clear();
    g_cursor = CursorShape::Arrow;
}

MessageAnswer hook_message_box(const char16_t* text, MessageButtons buttons, MessageIcon icon,
                               const char16_t* caption, WindowHandle owner) {
    return g_hooks.message_box(owner, text, caption, buttons, icon);
}

CursorShape hook_set_cursor(CursorShape shape) {
    return g_hooks.set_cursor(shape);
}
bool hook_pump_messages(WindowHandle window) {
    return g_hooks.pump_messages(window);
}
WindowHandle hook_active_window() {
    return g_hooks.active_window();
}
void hook_enable_window(WindowHandle window, bool enable) {
    g_hooks.enable_window(window, enable);
}
void hook_window_to_front(WindowHandle window) {
    g_hooks.window_to_front(window);
}
void hook_status_progress(int position) {
    g_hooks.status_progress(position);
}
bool hook_open_file_dialog(WindowHandle owner, char16_t* buffer, size_t capacity,
                           const char16_t* folder, bool multi) {
    return g_hooks.open_file_dialog(owner, buffer, capacity, folder, multi);
}

bool hook_confirm_replace(const char16_t* path, WindowHandle owner) {
    return g_hooks.confirm_replace(owner, path);
}

RecoverAnswer hook_recover_edit(const char16_t* text, StoreOffer store, char16_t* folder,
                                size_t capacity, WindowHandle owner) {
    return g_hooks.recover_edit(owner, text, store, folder, capacity);
}

void hook_script_recover(RecoverAnswer answer, const char16_t* folder) {
    g_scripted_recover.emplace_back(answer, folder != nullptr ? folder : u"");
}

// Appended behind any answers still queued; each message box call takes one.
void hook_script_answers(std::initializer_list<MessageAnswer> answers) {
    g_scripted.insert(g_scripted.end(), answers.begin(), answers.end());
}

// The log in call order, holding at most kKeptQuestions entries. The reference is to the live
// vector, which later hook calls change.
const std::vector<HookQuestion>& hook_questions() {
    return g_questions;
}

CursorShape hook_default_cursor() {
    return g_cursor;
}
