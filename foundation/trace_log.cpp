#include "foundation/trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/config.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/win_helpers.h"

namespace {

struct TraceRing {
    uint32_t capacity;
    uint32_t count;
    uint32_t head;  // slot of the next line
    uint32_t tail;  // slot of the oldest line
    char* lines[kTraceRingCapacity];
};

// The log arena holds the ring, its lines and the log state; everything goes with it at the stop.
MemBuf* g_arena = nullptr;
TraceRing* g_ring = nullptr;
LogState* g_state = nullptr;
char16_t g_log_folder[kPathCapacity];
bool g_enabled = false;
bool g_rolling = false;  // the day is being rolled over
bool g_busy = false;     // a line is being built or written: a fatal error inside is not traced

// Tracing reports nothing to its callers: every entry runs under a KeepLastError, so the code of
// the failure being traced survives the file operations that tracing does on the way.

MemBuf* arena() {
    if (g_arena == nullptr) {
        g_arena = new (std::nothrow) MemBuf(8192);
        if (g_arena == nullptr) fatal_error("TraceLog", "Not enough memory");
    }
    return g_arena;
}

// The arena hands out unaligned blocks; records holding 64-bit fields and pointers are aligned
// here. They live until the arena goes, so the original block is never needed again.
void* alloc_record(size_t size) {
    constexpr uintptr_t kAlign = alignof(std::max_align_t);
    char* block = static_cast<char*>(arena()->alloc(nullptr, static_cast<uint32_t>(size + kAlign)));
    if (block == nullptr) fatal_error("TraceLog", "Not enough memory");
    uintptr_t p = (reinterpret_cast<uintptr_t>(block) + kAlign - 1) & ~(kAlign - 1);
    void* record = reinterpret_cast<void*>(p);
    memset(record, 0, size);
    return record;
}

LogState* state() {
    if (g_state == nullptr) g_state = static_cast<LogState*>(alloc_record(sizeof(LogState)));
    return g_state;
}

void fatal_hook(const char* module, const char* message) {
    // The message was formatted already: it is written as text, never read as a format again.
    trace_error(module, "%s", message);
}

// --- Masking ---

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_name_char(char c) {
    return c != 0 && !is_blank(c) && strchr("/>=<\"'", c) == nullptr;
}

bool contains_nocase(const char* s, size_t n, const char* word) {
    size_t w = strlen(word);
    for (size_t i = 0; i + w <= n; ++i) {
        size_t j = 0;
        while (j < w) {
            char c = s[i + j];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[j]) break;
            ++j;
        }
        if (j == w) return true;
    }
    return false;
}

// The local name (after its prefix) holds "password" or "key".
bool is_secret_name(const char* name, size_t length) {
    const char* local = name;
    for (size_t i = 0; i < length; ++i)
        if (name[i] == ':') local = name + i + 1;
    size_t n = static_cast<size_t>(name + length - local);
    return contains_nocase(local, n, "password") || contains_nocase(local, n, "key");
}

bool starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Bounded output that always stays terminated.
class Writer {
public:
    Writer(char* out, size_t size) : out_(out), size_(size) { out_[0] = 0; }
    void put(const char* s, size_t n) {
        size_t room = size_ - 1 - length_;
        if (n > room) n = room;
        memcpy(out_ + length_, s, n);
        length_ += n;
        out_[length_] = 0;
    }
    void put(const char* s) { put(s, strlen(s)); }
    void mask(const char* s, size_t n, bool secret) {
        if (!secret || n == 0) return put(s, n);
        put("***");
    }

private:
    char* out_;
    size_t size_;
    size_t length_ = 0;
};

// Index of the first occurrence of the terminator at or after from, past its end; the end of
// the text when there is none.
size_t skip_past(const char* text, size_t from, const char* terminator) {
    const char* found = strstr(text + from, terminator);
    if (found == nullptr) return from + strlen(text + from);
    return static_cast<size_t>(found - text) + strlen(terminator);
}

// One start tag from text[i] == '<' (followed by a name). Attributes with secret names have their
// values masked. Returns the index after the tag; *opened tells whether it opened an element
// (false for an empty tag or an unterminated one), *secret whether its name is secret.
size_t mask_start_tag(const char* text, size_t i, Writer& w, bool* opened, bool* self_closed,
                      bool* secret) {
    *opened = *self_closed = false;
    size_t j = i + 1;
    while (is_name_char(text[j])) ++j;
    *secret = is_secret_name(text + i + 1, j - i - 1);
    w.put(text + i, j - i);
    for (;;) {
        size_t k = j;
        while (is_blank(text[k])) ++k;
        w.put(text + j, k - j);
        j = k;
        char c = text[j];
        if (c == 0 || c == '<') return j;  // unterminated: the next tag starts here
        if (c == '>') {
            w.put(">");
            *opened = true;
            return j + 1;
        }
        if (c == '/' && text[j + 1] == '>') {
            w.put("/>");
            *self_closed = true;
            return j + 2;
        }
        if (!is_name_char(c)) {
            w.put(text + j, 1);
            ++j;
            continue;
        }
        k = j;
        while (is_name_char(text[k])) ++k;
        bool secret_attribute = is_secret_name(text + j, k - j);
        w.put(text + j, k - j);
        j = k;
        while (is_blank(text[k])) ++k;
        if (text[k] != '=') continue;
        ++k;
        while (is_blank(text[k])) ++k;
        w.put(text + j, k - j);
        j = k;
        char quote = text[j];
        if (quote == '"' || quote == '\'') {
            k = j + 1;
            while (text[k] != 0 && text[k] != quote) ++k;
            w.put(text + j, 1);
            w.mask(text + j + 1, k - j - 1, secret_attribute);
            if (text[k] == quote) {
                w.put(text + k, 1);
                ++k;
            }
        } else {
            k = j;
            while (text[k] != 0 && !is_blank(text[k]) && text[k] != '>' && text[k] != '<' &&
                   !(text[k] == '/' && text[k + 1] == '>'))
                ++k;
            w.mask(text + j, k - j, secret_attribute);
        }
        j = k;
    }
}

// --- Lines ---

// Builds "time [module:thread] " (with the error part when error) and the message into out.
void build_line(char* out, const char* module, bool error, const char* format, va_list args) {
    uint32_t code = last_error;
    FILETIME now;
    time_now(&now);
    char clock[16];
    time_format(now, clock, sizeof clock, "hh:ii:ss.ccc");
    if (module == nullptr) module = "";
    int tid = thread_id();
    int n = error ? snprintf(out, kTraceLineSize, "%s [%s:%d] ::ERROR(%d):: ", clock, module, tid,
                             static_cast<int>(code))
                  : snprintf(out, kTraceLineSize, "%s [%s:%d] ", clock, module, tid);
    if (n < 0) n = 0;
    size_t prefix =
        static_cast<size_t>(n) < kTraceLineSize ? static_cast<size_t>(n) : kTraceLineSize - 1;
    char* message = out + prefix;
    size_t room = kTraceLineSize - prefix;
    if (room <= 1 || format == nullptr) return;
    int m = vsnprintf(message, room, format, args);
    if (m < 0) {
        message[0] = 0;
        return;
    }
    size_t length = strnlen(message, room - 1);
    if (memchr(message, '<', length) == nullptr) return;
    // Markup in the message: whatever a secret element carried is masked before the line is
    // kept anywhere, and the raw copies are wiped.
    char* raw = static_cast<char*>(scratch_alloc(length + 1));
    memcpy(raw, message, length + 1);
    trace_mask_secrets(raw, message, room);
    size_t masked = strlen(message);
    if (masked < length) secure_zero(message + masked, length - masked);
    secure_zero(raw, length + 1);
}

void release_line(char* line) {
    g_arena->release(line, static_cast<uint32_t>(strlen(line) + 1));
}

void trace_document(const char* module, const char* label, xml* doc, xml::cursor_id id,
                    const char* path, bool error) {
    if (!g_enabled || g_busy || doc == nullptr) return;
    KeepLastError keep;
    uint32_t code = last_error;
    char* text = nullptr;
    if (doc->to_string(id, path, &text, XML_COMPACT) != 0 || text == nullptr) return;
    last_error = code;  // the error line names the failure being traced
    if (label == nullptr) label = "";
    if (error)
        trace_error(module, "%s%s", label, text);
    else
        trace_info(module, "%s%s", label, text);
    secure_zero(text, strlen(text));
    free(text);
}

}  // namespace

// --- Running ---

void trace_start() {
    KeepLastError keep;
    arena();
    g_log_folder[0] = 0;
    // Without a configuration there is no log folder: lines then stay in the ring only.
    if (Config::is_filled()) {
        const char* folder = Config::get("module[name=Log]/home_dir");
        if (*folder == 0) folder = Config::get("program/home_dir");
        size_t length = strlen(folder);
        if (utf8_to_utf16(folder, length, nullptr, 0) < kPathCapacity)
            utf8_to_utf16(folder, length, g_log_folder, kPathCapacity);
    }
    if (g_log_folder[0] != 0) {
        DirEnumGuard e;
        if (dir_open(e.out(), g_log_folder, u"*-00.trace.store") == 0) {
            char16_t path[kPathCapacity];
            FileInfo info;
            for (;;) {
                if (dir_next(e.get(), path, &info) == 0) {
                    if ((info.attributes & FILE_ATTR_DIRECTORY) == 0) (void)file_delete(path);
                } else if (last_error != ERR_INVALID_DATA && last_error != ERR_BUFFER_LENGTH) {
                    break;
                }
            }
        }
    }
    if (g_ring == nullptr) {
        g_ring = static_cast<TraceRing*>(alloc_record(sizeof(TraceRing)));
        g_ring->capacity = kTraceRingCapacity;
    }
    FILETIME now;
    time_now(&now);
    trace_roll_day(now);
    g_enabled = true;
    fatal_error_trace_hook = fatal_hook;
}

void trace_stop() {
    KeepLastError keep;
    g_enabled = false;
    if (fatal_error_trace_hook == fatal_hook) fatal_error_trace_hook = nullptr;
    if (g_state != nullptr && g_state->trace_file_name[0] != 0) {
        (void)file_delete(g_state->trace_file_path);  // best effort, as all tracing
        g_state->trace_file_name[0] = 0;
    }
    delete g_arena;
    g_arena = nullptr;
    g_ring = nullptr;
    g_state = nullptr;
    g_log_folder[0] = 0;
}

bool trace_enabled() {
    return g_enabled;
}

void trace_info(const char* module, const char* format, ...) {
    if (!g_enabled || g_busy) return;
    KeepLastError keep;
    g_busy = true;
    char line[kTraceLineSize];
    va_list args;
    va_start(args, format);
    build_line(line, module, false, format, args);
    va_end(args);
    trace_push(line);
    g_busy = false;
}

void trace_error(const char* module, const char* format, ...) {
    if (!g_enabled || g_busy) return;
    KeepLastError keep;
    g_busy = true;
    char line[kTraceLineSize];
    va_list args;
    va_start(args, format);
    build_line(line, module, true, format, args);
    va_end(args);
    FILETIME now;
    time_now(&now);
    trace_roll_day(now);
    const char16_t* path = state()->trace_file_path;
    FileGuard file;
    // Like appending with fopen: the file is made again when something removed it meanwhile.
    if (path[0] != 0 && file_open(file.out(), path, 0) != 0 && !file_exists(path))
        (void)file_create(file.out(), path);  // a file not made stays invalid, checked below
    if (file.get() != kInvalidFile && file_seek(file.get(), 0, 2) == 0) {
        trace_push(line);
        trace_flush(file.get());
    }
    g_busy = false;
}

void trace_info_document(const char* module, const char* label, xml* doc, xml::cursor_id id,
                         const char* path) {
    trace_document(module, label, doc, id, path, false);
}

void trace_error_document(const char* module, const char* label, xml* doc, xml::cursor_id id,
                          const char* path) {
    trace_document(module, label, doc, id, path, true);
}

// --- Ring and file ---

void trace_push(const char* line) {
    if (g_ring == nullptr || line == nullptr) return;
    TraceRing& r = *g_ring;
    if (r.count == r.capacity) {
        release_line(r.lines[r.tail]);
        r.lines[r.tail] = nullptr;
        r.tail = (r.tail + 1) % r.capacity;
        --r.count;
    }
    size_t length = strnlen(line, kTraceLineSize - 1);
    char* copy = static_cast<char*>(g_arena->alloc(line, static_cast<uint32_t>(length + 1)));
    if (copy == nullptr) fatal_error("TraceLog", "Not enough memory");
    copy[length] = 0;
    r.lines[r.head] = copy;
    r.head = (r.head + 1) % r.capacity;
    ++r.count;
}

void trace_flush(FileHandle file) {
    if (g_ring == nullptr) return;
    KeepLastError keep;
    TraceRing& r = *g_ring;
    for (uint32_t i = 0, slot = r.tail; i < r.count; ++i, slot = (slot + 1) % r.capacity) {
        char* line = r.lines[slot];
        size_t length = strlen(line);
        // Best effort, as all tracing: a line that cannot be written is lost.
        (void)file_write(file, line, length);
        if (length == 0 || line[length - 1] != '\n') (void)file_write(file, "\n", 1);
        release_line(line);
        r.lines[slot] = nullptr;
    }
    r.count = r.head = r.tail = 0;
}

uint32_t trace_ring_count() {
    return g_ring == nullptr ? 0 : g_ring->count;
}

void trace_roll_day(FILETIME now) {
    if (g_rolling) return;
    KeepLastError keep;
    g_rolling = true;
    LogState* s = state();
    TimeParts today, stored;
    time_to_parts(now, &today);
    time_to_parts(s->trace_day, &stored);
    if (today.year != stored.year || today.month != stored.month || today.day != stored.day) {
        if (s->trace_file_name[0] != 0) (void)file_delete(s->trace_file_path);  // best effort
        s->trace_day = now;
        log_make_file_name(today.year, today.month, today.day, s->trace_file_name, u".trace");
        // Without a log folder no file is made: the name alone would land in the working folder.
        s->trace_file_path[0] = 0;
        if (g_log_folder[0] != 0) {
            path_join(s->trace_file_path, g_log_folder, s->trace_file_name);
            if (s->trace_file_path[0] != 0) trace_create_file(s->trace_file_path);
        }
    }
    g_rolling = false;
}

void trace_create_file(const char16_t* path) {
    if (path == nullptr || path[0] == 0) return;
    KeepLastError keep;
    // Best effort, as all tracing: without a fresh file the day's trace is lost.
    (void)file_delete(path);
    if (file_exists(path)) return;
    FileGuard file;
    (void)file_create(file.out(), path);
}

char* trace_mask_secrets(const char* text, char* out, size_t size) {
    if (out == nullptr || size == 0) return out;
    Writer w(out, size);
    if (text == nullptr) return out;
    uint32_t depth = 0;
    uint32_t masked_from = 0;    // depth of the outermost open secret element; 0 for none
    bool value_follows = false;  // after an empty secret tag: its value in the compact form
    size_t i = 0;
    while (text[i] != 0) {
        bool masking = masked_from != 0 || value_follows;
        if (text[i] != '<') {
            size_t j = i;
            bool blank = true;
            for (; text[j] != 0 && text[j] != '<'; ++j) blank = blank && is_blank(text[j]);
            w.mask(text + i, j - i, masking && !blank);
            i = j;
        } else if (starts_with(text + i, "<![CDATA[")) {
            size_t j = skip_past(text, i + 9, "]]>");
            w.mask(text + i, j - i, masking);
            i = j;
        } else if (starts_with(text + i, "<!--")) {
            size_t j = skip_past(text, i + 4, "-->");
            w.mask(text + i, j - i, masking);
            i = j;
        } else if (text[i + 1] == '?' || text[i + 1] == '!') {
            size_t j = skip_past(text, i + 2, ">");
            w.put(text + i, j - i);
            i = j;
        } else if (text[i + 1] == '/') {
            size_t j = skip_past(text, i + 2, ">");
            w.put(text + i, j - i);
            i = j;
            if (masked_from == depth) masked_from = 0;
            if (depth > 0) --depth;
            value_follows = false;
        } else if (is_name_char(text[i + 1])) {
            bool opened, self_closed, secret;
            i = mask_start_tag(text, i, w, &opened, &self_closed, &secret);
            value_follows = self_closed && secret;
            if (opened) {
                ++depth;
                if (secret && masked_from == 0) masked_from = depth;
            }
        } else {
            // A lone '<' in text.
            w.mask(text + i, 1, masking);
            ++i;
        }
    }
    return out;
}

// --- Day-file names ---

void log_make_file_name(int year, int month, int day, char16_t* out, const char16_t* extension) {
    if (out == nullptr) return;
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Floor division and modulo keep odd dates from indexing outside the digits.
    auto mod = [](int64_t a, int64_t b) { return ((a % b) + b) % b; };
    int64_t d = mod(year, 100) * 372 + (int64_t{month} - 1) * 31 + (int64_t{day} - 1);
    char code[4];
    for (int i = 0; i < 3; ++i) {
        code[i] = kDigits[mod(d, 36)];
        d = (d - mod(d, 36)) / 36;
    }
    code[3] = 0;
    char narrow[64];
    snprintf(narrow, sizeof narrow, "%s-%04d%02d%02d-00", code, year, month, day);
    size_t n = 0;
    for (; narrow[n] != 0 && n + 1 < kLogFileNameCapacity; ++n)
        out[n] = static_cast<char16_t>(narrow[n]);
    out[n] = 0;
    if (extension != nullptr) wstring_append(out, kLogFileNameCapacity, extension);
}

// --- Log state ---

void log_get_times(FILETIME* log_day, FILETIME* next_backup_time) {
    LogState* s = state();
    if (log_day != nullptr) *log_day = s->log_day;
    if (next_backup_time != nullptr) *next_backup_time = s->next_backup_time;
}

void log_set_times(const FILETIME* log_day, const FILETIME* next_backup_time) {
    LogState* s = state();
    if (log_day != nullptr) s->log_day = *log_day;
    if (next_backup_time != nullptr) s->next_backup_time = *next_backup_time;
}

char16_t* log_file_name() {
    return state()->log_file_name;
}
char16_t* log_file_path() {
    return state()->log_file_path;
}

void trace_get_day(FILETIME* out) {
    if (out != nullptr) *out = state()->trace_day;
}

void trace_set_day(FILETIME day) {
    state()->trace_day = day;
}

char16_t* trace_file_name() {
    return state()->trace_file_name;
}
char16_t* trace_file_path() {
    return state()->trace_file_path;
}
