#include "server/message.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/trace_log.h"
#include "server/authent_module.h"
#include "server/control_module.h"
#include "server/document_files.h"
#include "server/log_module.h"
#include "server/store_handler.h"
#include "server/store_module.h"

char Message::client_vaulto_id[kIdSize];
char Message::client_user_id[kIdSize];
char Message::client_session_id[kSessionIdSize];
uint32_t Message::request_counter = 0;
uint8_t Message::busy = 0;

namespace {

// The file transport: the request file (read side) with its length taken when bound, and the
// response file (write side).
struct FileSocket {
    FileHandle request = kInvalidFile;
    uint64_t request_length = 0;
    FileHandle response = kInvalidFile;
};
FileSocket g_socket;

const char* const kRequestFrame =
    "POST * HTTP/1.1\r\nEnvelope-Length: %d\r\nContent-Length: %d\r\n\r\n";
const char* const kResponseFrame =
    "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nEnvelope-Length: %d\r\n\r\n";
const char* const kBlankLine = "\r\n\r\n";

// First place of the four bytes "\r\n\r\n" in data, or -1.
ptrdiff_t find_blank_line(const char* data, size_t length) {
    for (size_t i = 0; i + 4 <= length; ++i)
        if (memcmp(data + i, kBlankLine, 4) == 0) return static_cast<ptrdiff_t>(i);
    return -1;
}

// The decimal number at text (leading blanks skipped); stops at the first other byte and
// saturates instead of wrapping.
uint64_t read_decimal(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        uint64_t digit = static_cast<uint64_t>(*text - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

bool name_is_secret(const char* name, size_t length) {
    // Local name only: a prefix does not count.
    for (size_t i = length; i > 0; --i) {
        if (name[i - 1] == ':') {
            name += i;
            length -= i;
            break;
        }
    }
    auto holds = [&](const char* word) {
        size_t n = strlen(word);
        for (size_t i = 0; i + n <= length; ++i) {
            size_t k = 0;
            while (k < n && (name[i + k] | 0x20) == word[k]) ++k;
            if (k == n) return true;
        }
        return false;
    };
    return holds("password") || holds("key");
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Overwrites with '*' the value of every element and attribute whose local name holds "password"
// or "key", in both text forms (a text element's value follows its start tag or, in the compact
// form, its empty tag), so that a dump of request bytes never shows a secret. Works on damaged
// text and never looks past length.
void mask_secrets(char* text, size_t length) {
    size_t i = 0;
    while (i < length) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < length && (text[j] == '/' || text[j] == '?' || text[j] == '!')) {
            while (j < length && text[j] != '>') ++j;
            i = j + 1;
            continue;
        }
        size_t name_start = j;
        while (j < length && !is_blank(text[j]) && text[j] != '>' && text[j] != '/' &&
               text[j] != '<')
            ++j;
        bool secret = name_is_secret(text + name_start, j - name_start);
        // Attributes up to the end of the tag.
        while (j < length && text[j] != '>' && text[j] != '<') {
            if (is_blank(text[j]) || text[j] == '/') {
                ++j;
                continue;
            }
            size_t attribute = j;
            while (j < length && !is_blank(text[j]) && text[j] != '=' && text[j] != '>' &&
                   text[j] != '/' && text[j] != '<')
                ++j;
            bool secret_attribute = name_is_secret(text + attribute, j - attribute);
            while (j < length && is_blank(text[j])) ++j;
            if (j >= length || text[j] != '=') continue;
            ++j;
            while (j < length && is_blank(text[j])) ++j;
            if (j >= length || (text[j] != '"' && text[j] != '\'')) continue;
            char quote = text[j++];
            for (; j < length && text[j] != quote; ++j)
                if (secret_attribute) text[j] = '*';
            if (j < length) ++j;
        }
        if (j >= length) return;
        if (text[j] == '<') {  // a broken tag: start again at the next one
            i = j;
            continue;
        }
        ++j;  // past '>'
        if (secret) {
            static const char cdata[] = "<![CDATA[";
            const size_t cdata_length = sizeof(cdata) - 1;
            if (length - j >= cdata_length && memcmp(text + j, cdata, cdata_length) == 0) {
                j += cdata_length;
                for (; j < length; ++j) {
                    if (length - j >= 3 && memcmp(text + j, "]]>", 3) == 0) break;
                    text[j] = '*';
                }
            } else {
                for (; j < length && text[j] != '<'; ++j) text[j] = '*';
            }
        }
        i = j;
    }
}

// The trace line of a request that cannot be read. With bytes, the dump of the first
// kRequestDumpMax of them (secrets masked): printable bytes as "  c", others as " xx", a line
// break before every 25th byte starting with the first.
void trace_unreadable(uint32_t code, char* bytes, size_t count) {
    last_error = code;
    if (bytes == nullptr) {
        trace_error("Message::get_request", "cannot get request");
        return;
    }
    mask_secrets(bytes, count);
    size_t shown = count < kRequestDumpMax ? count : kRequestDumpMax;
    std::string dump;
    dump.reserve(shown * 3 + shown / 25 + 64);
    char cell[48];
    snprintf(cell, sizeof(cell), " (bytes read (%zu):", count);
    dump += cell;
    for (size_t i = 0; i < shown; ++i) {
        if (i % 25 == 0) dump += '\n';
        unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x20 && b <= 0x7F)
            snprintf(cell, sizeof(cell), "  %c", b);
        else
            snprintf(cell, sizeof(cell), " %02x", b);
        dump += cell;
    }
    dump += ')';
    trace_error("Message::get_request", "cannot get request%s", dump.c_str());
}

// Walks the attachments of a document: cursor on Envelope/Body, count of attachments.
struct Attachments {
    xml* doc;
    xml::cursor_id body = xml::kNoCursor;
    uint32_t count = 0;

    explicit Attachments(xml* d) : doc(d) {
        // A document without attachments counts none.
        if (doc != nullptr && doc->open_cursor(&body, 0, "Envelope/Body") == 0)
            (void)doc->count(body, "Body/attachment", &count);
    }
    ~Attachments() {
        if (body != xml::kNoCursor) doc->close_cursor(body);
    }
    Attachments(const Attachments&) = delete;
    Attachments& operator=(const Attachments&) = delete;

    // Positions the cursor on attachment i and reads one of its fields (empty when missing).
    void field(uint32_t i, const char* name, char* out, size_t size) {
        out[0] = 0;
        if (doc->go_to(body, "Body/attachment", i) != 0) return;
        char path[64];
        snprintf(path, sizeof(path), "Body/attachment/%s", name);
        (void)doc->get_text(body, path, out, size);  // cleared first: missing reads as ""
    }
    int set_field(uint32_t i, const char* name, const char* value) {
        if (doc->go_to(body, "Body/attachment", i) != 0) return 1;
        char path[64];
        snprintf(path, sizeof(path), "Body/attachment/%s", name);
        return doc->set_text(body, path, value);
    }
};

// A file name as the document holds it (UTF-8) -> UTF-16; false when empty, invalid or too long.
bool wide_path(const char* name, char16_t* out, size_t capacity) {
    out[0] = 0;
    size_t length = strlen(name);
    if (length == 0 || !utf8_is_valid(name, length)) return false;
    size_t needed = utf8_to_utf16(name, length, nullptr, 0);
    if (needed == 0 || needed >= capacity || needed > kPathMax) return false;
    utf8_to_utf16(name, length, out, capacity);
    return true;
}

// Sets each attachment's size from its file (0 when it cannot be read).
int set_attachment_sizes(xml* doc) {
    Attachments list(doc);
    for (uint32_t i = 0; i < list.count; ++i) {
        char name[4 * kPathCapacity];
        list.field(i, "file_name", name, sizeof(name));
        uint64_t size = 0;
        char16_t path[kPathCapacity];
        if (wide_path(name, path, kPathCapacity) && file_size(path, &size) != 0) size = 0;
        char text[32];
        snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(size));
        // The size tells the other side how many bytes of the file follow.
        if (list.set_field(i, "size", text) != 0) return 1;
    }
    return 0;
}

// The sum of the attachments' size values.
uint64_t attachment_total(xml* doc) {
    Attachments list(doc);
    uint64_t total = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        char text[32];
        list.field(i, "size", text, sizeof(text));
        uint64_t size = read_decimal(text);
        total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
    return total;
}

// The pretty text of the whole document and its length, refused when it cannot be framed.
int envelope_text(xml* doc, char** text, size_t* length) {
    *text = nullptr;
    *length = 0;
    if (doc->to_string(0, nullptr, text, XML_PRETTY) != 0) return 1;
    *length = strlen(*text);
    if (*length > static_cast<size_t>(INT_MAX)) {
        free(*text);
        *text = nullptr;
        return fail(ERR_BUFFER_LENGTH);
    }
    return 0;
}

// The state of one post: both files and the status-bar position, cleaned up on every way out.
class Post {
public:
    Post() {
        request_path_[0] = 0;
        response_path_[0] = 0;
    }
    ~Post() {
        KeepLastError keep;
        file_socket_unbind();
        file_close(&request_);
        file_close(&response_);
        // Best effort: a destructor has nobody to tell.
        if (request_path_[0] != 0) (void)file_delete(request_path_);
        if (response_path_[0] != 0) (void)file_delete(response_path_);
        if (!done_) hook_status_progress(0);
    }
    Post(const Post&) = delete;
    Post& operator=(const Post&) = delete;

    FileHandle request_ = kInvalidFile;
    FileHandle response_ = kInvalidFile;
    char16_t request_path_[kPathCapacity];
    char16_t response_path_[kPathCapacity];
    bool done_ = false;
};

}  // namespace

// --- Values that arrive in documents ---

bool Message::id_is_valid(const char* text, size_t max_length) {
    if (text == nullptr) return true;
    size_t n = 0;
    for (; text[n] != 0; ++n) {
        if (n >= max_length) return false;
        char c = text[n];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool Message::session_id_is_valid(const char* text) {
    if (text == nullptr) return false;
    size_t n = 0;
    for (; text[n] != 0; ++n) {
        if (n >= kSessionIdSize - 1) return false;
        char c = text[n];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
        if (!ok) return false;
    }
    return n == kSessionIdSize - 1;
}

int Message::attachment_file(const char* file_name, char16_t* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (file_name == nullptr) return fail(ERR_ATTACHMENT_MISSING);
    // The name as the system will see it: valid UTF-8 without backslashes (which the file layer
    // reads as separators), an absolute path whose last component is a plain name.
    size_t length = strlen(file_name);
    if (length == 0 || file_name[0] != '/' || memchr(file_name, '\\', length) != nullptr ||
        !utf8_is_valid(file_name, length))
        return fail(ERR_ATTACHMENT_MISSING);
    const char* slash = strrchr(file_name, '/');
    const char* name = slash + 1;
    if (*name == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return fail(ERR_ATTACHMENT_MISSING);
    char16_t wide[kPathCapacity];
    if (!wide_path(file_name, wide, kPathCapacity)) return fail(ERR_ATTACHMENT_MISSING);

    // Its folder, canonical, must be the program's temporary folder, canonical.
    char16_t temp[kPathCapacity];
    if (temp_get_dir(temp, kPathCapacity) != 0) return fail(ERR_ATTACHMENT_MISSING);
    char temp_utf8[4 * kPathCapacity];
    utf16_to_utf8(temp, wstring_length(temp), temp_utf8, sizeof(temp_utf8));
    char folder[4 * kPathCapacity];
    size_t folder_length = static_cast<size_t>(slash - file_name);
    if (folder_length >= sizeof(folder)) return fail(ERR_ATTACHMENT_MISSING);
    memcpy(folder, file_name, folder_length);
    folder[folder_length] = 0;
    if (folder_length == 0) string_copy(folder, sizeof(folder), "/");
    std::string real_folder, real_temp;
    if (!native_real_path(folder, real_folder) || !native_real_path(temp_utf8, real_temp) ||
        real_folder != real_temp)
        return fail(ERR_ATTACHMENT_MISSING);
    // The file itself: a regular file, not a link to one.
    if (!native_is_regular_file(file_name)) return fail(ERR_ATTACHMENT_MISSING);
    wstring_copy(out, capacity, wide);
    return 0;
}

int Message::find_attachment(xml* doc, const char* type, char16_t* out, size_t capacity) {
    if (out == nullptr || capacity == 0 || type == nullptr) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    Attachments list(doc);
    for (uint32_t i = 0; i < list.count; ++i) {
        char found[64];
        list.field(i, "type", found, sizeof(found));
        if (strcmp(found, type) != 0) continue;
        char name[4 * kPathCapacity];
        list.field(i, "file_name", name, sizeof(name));
        return attachment_file(name, out, capacity);
    }
    return fail(ERR_ATTACHMENT_MISSING);
}

bool Message::has_attachment(xml* doc, const char* type) {
    if (type == nullptr) return false;
    Attachments list(doc);
    for (uint32_t i = 0; i < list.count; ++i) {
        char found[64];
        list.field(i, "type", found, sizeof(found));
        if (strcmp(found, type) == 0) return true;
    }
    return false;
}

int Message::add_attachment(xml* doc, const char* type, const char16_t* path) {
    if (doc == nullptr || type == nullptr || path == nullptr) return fail(ERR_BAD_PARAMETER);
    char name[4 * kPathCapacity];
    utf16_to_utf8(path, wstring_length(path), name, sizeof(name));
    uint32_t bodies = 0;
    if (doc->count(0, "Envelope/Body", &bodies) != 0) return 1;
    if (bodies == 0 && doc->append(0, "Envelope/Body") != 0) return 1;
    xml::cursor_id body = xml::kNoCursor;
    if (doc->open_cursor(&body, 0, "Envelope/Body") != 0) return 1;
    CursorGuard guard(doc, body);
    if (doc->append(body, "Body/attachment") != 0) return 1;
    if (doc->set_text(body, "Body/attachment/type", type) != 0) return 1;
    return doc->set_text(body, "Body/attachment/file_name", name);
}

void Message::delete_attachment_files(xml* doc) {
    KeepLastError keep;
    Attachments list(doc);
    for (uint32_t i = 0; i < list.count; ++i) {
        char name[4 * kPathCapacity];
        list.field(i, "file_name", name, sizeof(name));
        char16_t path[kPathCapacity];
        // Best effort: the failure being reported is kept.
        if (attachment_file(name, path, kPathCapacity) == 0) (void)file_delete(path);
    }
}

void Message::drop_attachments(xml* doc) {
    KeepLastError keep;
    delete_attachment_files(doc);
    uint32_t count = 0;
    // Best effort: a document without attachments has nothing to drop.
    (void)doc->count(0, "Envelope/Body/attachment", &count);
    for (; count > 0; --count)
        if (doc->remove(0, "Envelope/Body/attachment") != 0) break;
}

// --- The file transport ---

int file_socket_bind(FileHandle request_file, FileHandle response_file) {
    file_socket_unbind();
    if (request_file == kInvalidFile || response_file == kInvalidFile)
        return fail(ERR_BAD_PARAMETER);
    uint64_t length = 0;
    if (file_length(request_file, &length) != 0) return 1;
    if (file_seek(request_file, 0, 0) != 0 || file_seek(response_file, 0, 0) != 0) return 1;
    g_socket.request = request_file;
    g_socket.request_length = length;
    g_socket.response = response_file;
    return 0;
}

void file_socket_unbind() {
    g_socket = FileSocket{};
}

// Bytes of the request file after the current position.
static int request_bytes_left(uint64_t* position, uint64_t* left) {
    *left = 0;
    if (g_socket.request == kInvalidFile) return fail(ERR_READ);
    if (file_tell(g_socket.request, position) != 0) return 1;
    *left = g_socket.request_length > *position ? g_socket.request_length - *position : 0;
    return 0;
}

int file_socket_read_header(int, char* buffer, size_t length, size_t* count, int) {
    if (count != nullptr) *count = 0;
    if (buffer == nullptr || length < 2 || count == nullptr) return fail(ERR_BAD_PARAMETER);
    buffer[0] = 0;
    uint64_t position = 0, left = 0;
    if (request_bytes_left(&position, &left) != 0) return 1;
    size_t want = length - 1 < kFrameHeaderMax ? length - 1 : kFrameHeaderMax;
    if (left < want) want = static_cast<size_t>(left);
    if (want != 0 && file_read(g_socket.request, buffer, want) != 0) return 1;
    buffer[want] = 0;
    ptrdiff_t blank = find_blank_line(buffer, want);
    if (blank < 0) {
        buffer[0] = 0;
        return fail(ERR_READ);
    }
    size_t end = static_cast<size_t>(blank) + 4;
    buffer[end] = 0;
    if (file_seek(g_socket.request, static_cast<int64_t>(position + end), 0) != 0) return 1;
    *count = end;
    return 0;
}

int file_socket_read_body(int, char* buffer, size_t length, size_t* count, int) {
    if (count != nullptr) *count = 0;
    if (count == nullptr || (buffer == nullptr && length != 0)) return fail(ERR_BAD_PARAMETER);
    uint64_t position = 0, left = 0;
    if (request_bytes_left(&position, &left) != 0) return 1;
    size_t want = left < length ? static_cast<size_t>(left) : length;
    if (want != 0 && file_read(g_socket.request, buffer, want) != 0) return 1;
    *count = want;
    return 0;
}

int file_socket_write(int, const void* bytes, size_t count) {
    if (g_socket.response == kInvalidFile) return fail(ERR_WRITE);
    return file_write(g_socket.response, bytes, count);
}

// --- Server side ---

int Message::get_request(int connection, xml* request) {
    if (request == nullptr) return fail(ERR_BAD_PARAMETER);
    request->clear();
    char header[kFrameHeaderMax + 1];
    size_t header_length = 0;
    if (file_socket_read_header(connection, header, sizeof(header), &header_length, 4) != 0) {
        trace_unreadable(ERR_READ, nullptr, 0);
        return 1;
    }
    // The server takes the labels exactly as its own client writes them.
    const char* envelope_label = strstr(header, "Envelope-Length: ");
    const char* content_label = strstr(header, "Content-Length: ");
    if (envelope_label == nullptr || content_label == nullptr) {
        trace_unreadable(ERR_BAD_HTTP_HEADER, header, header_length);
        return 1;
    }
    uint64_t content_length = read_decimal(content_label + strlen("Content-Length: "));

    // Only what the file really holds is allocated and read; a body shorter than announced is
    // refused rather than parsed in part.
    uint64_t position = 0, left = 0;
    if (request_bytes_left(&position, &left) != 0) {
        trace_unreadable(ERR_READ, nullptr, 0);
        return 1;
    }
    size_t capacity = static_cast<size_t>(content_length < left ? content_length : left);
    char* body = static_cast<char*>(malloc(capacity + 1));
    if (body == nullptr) fatal_error("Message", "Not enough memory");
    size_t got = 0;
    int timeout =
        static_cast<int>(60 + (content_length > INT_MAX ? INT_MAX : content_length) * 8 / 1048576);
    if (file_socket_read_body(connection, body, capacity, &got, timeout) != 0 ||
        got < content_length) {
        trace_unreadable(ERR_READ, body, got);
        free(body);
        return 1;
    }
    body[got] = 0;
    char root[16] = {};
    uint32_t commands = 0;
    if (request->parse_buffer(nullptr, body, got) != 0 ||
        request->root_name(0, root, sizeof(root)) != 0 || strcmp(root, "Envelope") != 0 ||
        request->count(0, "Envelope/Header/request/command", &commands) != 0 || commands == 0) {
        request->clear();
        trace_unreadable(ERR_BAD_SOAP_ENVELOPE, body, got);
        free(body);
        return 1;
    }
    free(body);
    return 0;
}

int Message::_send_response(int connection, xml* response) {
    if (response == nullptr) return fail(ERR_BAD_PARAMETER);
    if (set_attachment_sizes(response) != 0) {
        trace_error("_send_response", "cannot write the response");
        return 1;
    }
    char* text = nullptr;
    size_t length = 0;
    if (envelope_text(response, &text, &length) != 0) {
        trace_error("_send_response", "cannot write the response");
        return 1;
    }
    char header[kFrameHeaderMax + 1];
    int header_length = snprintf(header, sizeof(header), kResponseFrame, static_cast<int>(length),
                                 static_cast<int>(length));
    if (file_socket_write(connection, header, static_cast<size_t>(header_length)) != 0) {
        trace_error("_send_response", "socket write error %d (HTTP header)",
                    static_cast<int>(last_error));
        free(text);
        return 1;
    }
    if (file_socket_write(connection, text, length) != 0) {
        trace_error("_send_response", "socket write error %d (Envelope)",
                    static_cast<int>(last_error));
        free(text);
        return 1;
    }
    free(text);
    return 0;
}

int Message::send_response(int connection, xml* response) {
    return _send_response(connection, response);
}

// --- The poster ---

int read_response_frame(FileHandle file, xml* response, uint64_t* length) {
    if (length != nullptr) *length = 0;
    if (response == nullptr) return fail(ERR_BAD_PARAMETER);
    response->clear();
    // The header part, then exactly Envelope-Length bytes of envelope, never more than the file
    // holds. A server that wrote nothing leaves an empty file: no response.
    uint64_t file_bytes = 0;
    if (file_length(file, &file_bytes) != 0 || file_seek(file, 0, 0) != 0) return 1;
    char head[kFrameHeaderMax + 1];
    size_t head_length =
        file_bytes < kFrameHeaderMax ? static_cast<size_t>(file_bytes) : kFrameHeaderMax;
    if (head_length != 0 && file_read(file, head, head_length) != 0) return 1;
    head[head_length] = 0;
    ptrdiff_t blank = find_blank_line(head, head_length);
    if (blank < 0) return fail(ERR_BAD_DATA);
    size_t start = static_cast<size_t>(blank) + 4;
    head[blank] = 0;  // the labels are searched in the header part only
    const char* label = string_find_nocase(head, "Envelope-Length");
    const char* colon = label == nullptr ? nullptr : strchr(label, ':');
    uint64_t envelope_length = colon == nullptr ? 0 : read_decimal(colon + 1);
    if (envelope_length == 0 || envelope_length > file_bytes - start) return fail(ERR_BAD_DATA);

    size_t total = static_cast<size_t>(envelope_length);
    char* envelope = static_cast<char*>(malloc(total + 1));
    if (envelope == nullptr) fatal_error("Message", "Not enough memory");
    size_t have = head_length - start < total ? head_length - start : total;
    memcpy(envelope, head + start, have);
    if (have < total && file_read(file, envelope + have, total - have) != 0) {
        free(envelope);
        return 1;
    }
    envelope[total] = 0;
    char root[16] = {};
    int parsed = response->parse_buffer(nullptr, envelope, total);
    free(envelope);
    if (parsed != 0 || response->root_name(0, root, sizeof(root)) != 0 ||
        strcmp(root, "Envelope") != 0) {
        response->clear();
        return fail(ERR_BAD_DATA);
    }
    if (length != nullptr) *length = envelope_length;
    return 0;
}

int server_post(xml* request, xml* response, ProgressCallback progress, bool* served) {
    if (served != nullptr) *served = false;
    if (request == nullptr || response == nullptr) return fail(ERR_BAD_PARAMETER);
    response->clear();
    Post post;
    hook_status_progress(0);
    if (temp_file_name(post.request_path_, kPathCapacity) != 0) return 1;
    hook_status_progress(10);
    if (file_create(&post.request_, post.request_path_) != 0) return 1;
    hook_status_progress(20);

    char* text = nullptr;
    size_t length = 0;
    if (envelope_text(request, &text, &length) != 0) return 1;
    // Until the server is called the user may still stop the request: nothing is stored then.
    // Once it has answered, the answer is read whatever the callback says.
    if (progress != nullptr) {
        uint64_t total = length + attachment_total(request) + 256;
        if (!progress_report(progress, UploadStart, nullptr, progress_bytes(total)) ||
            !progress_report(progress, ItemStart, nullptr, progress_bytes(total))) {
            free(text);
            return fail(ERR_CANCELLED);
        }
    }
    char header[kFrameHeaderMax + 1];
    int header_length = snprintf(header, sizeof(header), kRequestFrame, static_cast<int>(length),
                                 static_cast<int>(length));
    int written = file_write(post.request_, header, static_cast<size_t>(header_length));
    if (written == 0) written = file_write(post.request_, text, length);
    free(text);
    if (written != 0) return 1;
    hook_status_progress(30);
    if (!progress_report(progress, UploadDone, nullptr, -1)) return fail(ERR_CANCELLED);

    if (temp_file_name(post.response_path_, kPathCapacity) != 0) return 1;
    if (file_create(&post.response_, post.response_path_) != 0) return 1;
    hook_status_progress(50);
    if (file_socket_bind(post.request_, post.response_) != 0) return 1;
    // The request may hold a login's password code: its name goes before the server reads it
    // (the open handle still reads it), so a run killed while serving leaves no copy behind.
    if (file_delete(post.request_path_) != 0) return 1;
    post.request_path_[0] = 0;
    if (served != nullptr) *served = true;
    ControlModule::process_request(0);
    file_socket_unbind();
    file_close(&post.request_);
    hook_status_progress(60);

    uint64_t envelope_length = 0;
    if (read_response_frame(post.response_, response, &envelope_length) != 0) return 1;
    hook_status_progress(70);
    if (progress != nullptr) {
        uint64_t sum = envelope_length + attachment_total(response);
        progress_report(progress, DownloadStart, nullptr, progress_bytes(sum));
        progress_report(progress, ItemStart, nullptr, progress_bytes(sum));
    }
    hook_status_progress(80);
    file_close(&post.response_);
    if (file_delete(post.response_path_) != 0) {
        response->clear();
        return 1;
    }
    post.response_path_[0] = 0;
    hook_status_progress(90);
    progress_report(progress, DownloadDone, nullptr, -1);
    hook_status_progress(100);
    hook_status_progress(0);
    post.done_ = true;
    return 0;
}

// --- Client side ---

int Message::new_request(xml* request, const char* command) {
    if (request == nullptr || command == nullptr) return fail(ERR_BAD_PARAMETER);
    if (request->create(nullptr, "Envelope") != 0) return 1;
    return request->set_text(0, "Envelope/Header/request/command", command);
}

int Message::send_request(xml* request, xml* response, ProgressCallback progress) {
    WaitCursor wait;
    if (busy) {
        wait.restore();
        return fail(ERR_COMMUNICATION_MODUL_BUSY);
    }
    if (request == nullptr || response == nullptr) return fail(ERR_BAD_PARAMETER);
    busy = 1;
    char command[kCommandNameMax + 1];
    command_of(request, command, sizeof(command));
    bool login = strcmp(command, "login") == 0;
    uint32_t request_id;
    if (login) {
        // A login carries no session of its own (a field that is not there needs no removing).
        (void)request->remove(0, "Envelope/Header/request/vaulto_id");
        (void)request->remove(0, "Envelope/Header/request/user_id");
        (void)request->remove(0, "Envelope/Header/request/session_id");
        request_id = 1;
    } else {
        request_id = request_counter;
    }
    FILETIME now;
    time_now(&now);
    // A request that cannot be built whole is not sent: its id stays for the next one.
    if ((!login &&
         (request->set_text(0, "Envelope/Header/request/vaulto_id", client_vaulto_id) != 0 ||
          request->set_text(0, "Envelope/Header/request/user_id", client_user_id) != 0 ||
          request->set_text(0, "Envelope/Header/request/session_id", client_session_id) != 0)) ||
        request->set_uint(0, "Envelope/Header/request/request_id", request_id) != 0 ||
        request->set_time(0, "Envelope/Header/request/datetime", &now) != 0 ||
        set_attachment_sizes(request) != 0) {
        busy = 0;
        return 1;
    }
    const uint32_t previous_counter = request_counter;
    request_counter = request_id + 1;

    bool served = false;
    if (server_post(request, response, progress, &served) != 0) {
        // A request the server never saw leaves its id to the next one, which the server
        // expects in sequence.
        if (!served) request_counter = previous_counter;
        busy = 0;
        return 1;
    }
    if (login) {
        // A refused login carries no ids: they read as "".
        (void)response->get_text(0, "Envelope/Header/response/vaulto_id", client_vaulto_id,
                                 kIdSize);
        (void)response->get_text(0, "Envelope/Header/response/user_id", client_user_id, kIdSize);
        (void)response->get_text(0, "Envelope/Body/return/session_id", client_session_id,
                                 kSessionIdSize);
    }
    busy = 0;
    wait.restore();
    // An answer without a readable code is no answer.
    char text[16];
    uint32_t code = 0;
    if (response->get_text(0, "Envelope/Body/return/code", text, sizeof(text)) != 0 ||
        !string_to_u32(text, &code))
        return fail(ERR_BAD_DATA);
    if (code != 0) return fail(code);
    return 0;
}

int Message::free_request(xml* request, xml* response) {
    if (request != nullptr) request->clear();
    if (response != nullptr) {
        delete_attachment_files(response);
        response->clear();
    }
    return 0;
}

int Message::start_server() {
    return server_start() == 0 ? 0 : 1;
}

int Message::stop_server() {
    server_stop();
    return 0;
}

// --- Server lifecycle ---

int server_start() {
    // Request files, attachments and copies a killed run left in the temporary folder go first.
    {
        KeepLastError keep;
        // Best effort: what stays is tried again at the next start.
        (void)temp_clear_leftovers();
    }
    if (StoreHandler::init() != 0) return 1;
    if (LogModule::init() != 0) {
        StoreHandler::end();
        return 1;
    }
    trace_info("eVaultoServer", "s t a r t  stickVaulto");
    // What the store found while it opened is recorded now that the logs run.
    StoreHandler::tell_held_notes();
    const char* failure = nullptr;
    if (StoreModule::init() != 0) {
        failure = "cannot init StoreModule";
    } else if (AuthentModule::init() != 0) {
        StoreModule::end();
        failure = "cannot init AuthentModule";
    }
    if (failure != nullptr) {
        // The line goes out while tracing still runs: LogModule::end stops it.
        trace_error("eVaultoServer", "%s", failure);
        LogModule::end();
        StoreHandler::end();
        return 1;
    }
    ControlModule::init();
    return 0;
}

void server_stop() {
    ControlModule::end();
    AuthentModule::end();
    StoreModule::end();
    trace_info("eVaultoServer", "s t o p  stickVaulto");
    LogModule::end();
    StoreHandler::end();
}
