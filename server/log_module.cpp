// The activity log.
#include "server/log_module.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/base64.h"
#include "codecs/sha1.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/trace_log.h"
#include "server/command_table.h"
#include "server/document_files.h"
#include "server/store_support.h"

namespace {

constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"iso-8859-2\" ?>\n<logfile>\n";
constexpr char kFooter[] = "</logfile>\n";
constexpr size_t kFooterLength = sizeof kFooter - 1;
constexpr size_t kTextMax = 4096;      // characters of a record's free text
constexpr size_t kHeaderReach = 128;   // where the declaration's end may begin
constexpr size_t kStartTagReach = 32;  // where a record's start tag must end
constexpr int64_t kBackupSeconds = 1800;

bool g_started = false;
char16_t g_folder[kPathCapacity] = u".";

const char* const kQuiet[] = {"ping", "get_todays_statistics", "get_server_status",
                              "get_process_list", "get_active_users"};

bool same_date(FILETIME a, FILETIME b) {
    TimeParts x, y;
    time_to_parts(a, &x);
    time_to_parts(b, &y);
    return x.year == y.year && x.month == y.month && x.day == y.day;
}

const char* find_bytes(const char* data, size_t length, const char* what, size_t n) {
    return static_cast<const char*>(memmem(data, length, what, n));
}

void backup_path(const char16_t* path, char16_t* out) {
    wstring_copy(out, kPathCapacity, path);
    wstring_append(out, kPathCapacity, u".backup");
}

void read_text(xml* doc, const char* path, char* out, size_t size) {
    KeepLastError keep;
    if (doc->get_text(0, path, out, size) != 0) out[0] = 0;
}

FILETIME read_time(xml* doc, const char* path) {
    KeepLastError keep;
    FILETIME t = 0;
    if (doc->get_time(0, path, &t) != 0) t = 0;
    return t;
}

// The names of the folder's files matching pattern.
std::vector<std::u16string> files_matching(const char16_t* pattern, bool* searched) {
    std::vector<std::u16string> names;
    DirEnumGuard e;
    *searched = dir_open(e.out(), g_folder, pattern) == 0;
    if (!*searched) return names;
    FileInfo info;
    char16_t full[kPathCapacity];
    for (;;) {
        int rc = dir_next(e.get(), full, &info);
        if (rc != 0) {
            if (last_error == ERR_NO_DATA) break;
            continue;  // a name the program cannot address
        }
        if ((info.attributes & FILE_ATTR_DIRECTORY) == 0) names.emplace_back(full);
    }
    return names;
}

// Puts the day file back as it was before an append that failed part way: the footer in its
// place again and the file cut back to its old length, so that no partial record is left, the
// earlier records stay readable and the next record follows them. Best effort under the
// append's own failure: a file that still cannot be cut is cut after its last good record at the
// next start.
void restore_day_file(FileHandle* file, uint64_t at, bool footer) {
    // In place first, which needs no new room on a full disk.
    if (footer && file_seek(*file, static_cast<int64_t>(at), 0) == 0)
        (void)file_write(*file, kFooter, kFooterLength);
    file_close(file);
    char* data = nullptr;
    size_t length = 0;
    if (file_read_all(log_file_path(), &data, &length) != 0) return;
    std::string old;
    if (length >= at) {
        old.assign(data, static_cast<size_t>(at));
        if (footer) old += kFooter;
    }
    bool same = length == old.size() && memcmp(data, old.data(), length) == 0;
    free(data);
    if (length >= at && !same) (void)file_write_all(log_file_path(), old.data(), old.size());
}

uint64_t size_of(const char16_t* path) {
    uint64_t size = 0;
    KeepLastError keep;
    if (file_size(path, &size) != 0) size = 0;
    return size;
}

}  // namespace

namespace LogModule {

void record_check(uint64_t offset, const void* bytes, size_t length, char out[5]) {
    uint32_t s1 = static_cast<uint32_t>(offset % 256);
    uint64_t s2 = offset / 256;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        s1 += p[i];
        if (s1 >= 255) s1 -= 255;
        s2 += s1;
    }
    uint32_t c0 = 255 - static_cast<uint32_t>((s2 % 255 + s1) % 255);
    uint32_t c1 = 255 - (s1 + c0) % 255;
    snprintf(out, 5, "%02X%02X", c0 & 0xFF, c1 & 0xFF);
}

size_t good_length(const char* data, size_t length) {
    if (data == nullptr || length < 6 || memcmp(data, "<?xml ", 6) != 0) return 0;
    const char* decl_end = find_bytes(data, std::min(length, kHeaderReach + 3), "?>\n", 3);
    if (decl_end == nullptr) return 0;
    size_t q = static_cast<size_t>(decl_end - data) + 3 + 10;  // the logfile start tag
    if (q > length) return 0;
    while (length - q >= 7 && memcmp(data + q, "<log h=", 7) == 0) {
        const char* gt =
            static_cast<const char*>(memchr(data + q, '>', std::min(length - q, kStartTagReach)));
        if (gt == nullptr) break;
        size_t covered = static_cast<size_t>(gt - data) + 1;
        const char* close = find_bytes(data + covered, length - covered, "</log>", 6);
        if (close == nullptr || covered < q + 12) break;
        char check[5];
        record_check(q, data + covered, static_cast<size_t>(close - data) - covered, check);
        if (memcmp(data + q + 8, check, 4) != 0) break;
        size_t next = static_cast<size_t>(close - data) + 6;
        if (next < length && data[next] == '\n') ++next;
        q = next;
    }
    return q;
}

int create_log_file(const char16_t* path) {
    {
        KeepLastError keep;
        (void)file_delete(path);  // a file that stays is written over below
    }
    if (file_exists(path)) return 0;
    FileGuard file;
    if (file_create(file.out(), path) != 0)
        fatal_error("LogModule", "Can't create file %s", wstring_to_utf8(path));
    if (file_write_str(file.get(), kHeader) != 0 || file_write_str(file.get(), kFooter) != 0) {
        // A file without its whole header and footer is no day file: records must not follow it.
        KeepLastError keep;
        file_close(file.out());
        (void)file_delete(path);
        return 1;
    }
    // The new file's name must outlive a power cut with the records that follow into it: its
    // folder is synced once here, each record's bytes as it is written.
    char16_t folder[kPathCapacity] = {};
    if (path_split(path, folder) != 0 || file_sync(file.get()) != 0 ||
        dir_sync(folder[0] != 0 ? folder : u".") != 0) {
        KeepLastError keep;
        file_close(file.out());
        (void)file_delete(path);
        return 1;
    }
    return 0;
}

int repair_log_file(const char16_t* path) {
    if (!file_exists(path)) return 0;
    char* data = nullptr;
    size_t length = 0;
    if (file_read_all(path, &data, &length) != 0) return 1;
    size_t keep = good_length(data, length);
    int rc = keep == 0 ? file_delete(path) : file_write_all(path, data, keep);
    free(data);
    return rc;
}

int reconcile_day_file(const char16_t* path) {
    char16_t backup[kPathCapacity];
    backup_path(path, backup);
    repair_log_file(path);
    if (!file_exists(backup)) return 0;
    repair_log_file(backup);
    if (!file_exists(backup)) return 0;
    // The copy wins when it is at least as large: it was taken from a complete file.
    if (!file_exists(path) || size_of(backup) >= size_of(path)) {
        // A file that stays makes the move below fail, which is told.
        (void)file_delete(path);
        return file_move(backup, path);
    }
    return file_delete(backup);
}

int write_record(const char* vault_id, const char* session_id, const char* user_id,
                 const LogEntry& entry, int32_t code) {
    // Outside a run there is no log folder to write to.
    if (!g_started) return 0;
    FILETIME now = 0;
    time_now(&now);
    xml record(4096);
    xml::cursor_id id;
    if (record.create(&id, "log") != 0 || record.set_attribute(0, "log/h", "0000") != 0 ||
        record.set_text(0, "log/d", time_format(now)) != 0)
        return 1;
    if (session_id != nullptr && session_id[0] != 0) {
        // The session id opens a running session: only its digest is kept.
        uint8_t digest[kSha1DigestSize];
        char text[kSha1TextLength + 1];
        sha1_digest(session_id, strlen(session_id), digest);
        base64_encode(digest, sizeof digest, text, sizeof text, nullptr);
        if (record.set_text(0, "log/s", text) != 0) return 1;
    }
    if ((vault_id != nullptr && vault_id[0] != 0 && record.set_text(0, "log/c", vault_id) != 0) ||
        (user_id != nullptr && user_id[0] != 0 && record.set_text(0, "log/u", user_id) != 0) ||
        (code != 0 && record.set_int(0, "log/e", code) != 0) ||
        (entry.text != nullptr && entry.text[0] != 0 &&
         record.set_text(0, "log/t", string_cut_utf8(entry.text, kTextMax).c_str()) != 0) ||
        (entry.number != 0 && record.set_uint(0, "log/tc", entry.number) != 0) ||
        (entry.request_time != 0 &&
         record.set_text(0, "log/ds", time_format(entry.request_time)) != 0) ||
        (entry.command != nullptr && entry.command[0] != 0 &&
         record.set_text(0, "log/m", entry.command) != 0) ||
        (entry.vault_login != nullptr && entry.vault_login[0] != 0 &&
         record.set_text(0, "log/cl", string_cut_utf8(entry.vault_login, 16).c_str()) != 0) ||
        (entry.user_login != nullptr && entry.user_login[0] != 0 &&
         record.set_text(0, "log/ul", string_cut_utf8(entry.user_login, 16).c_str()) != 0) ||
        (entry.login_local_time != 0 &&
         record.set_text(0, "log/dl", time_format(entry.login_local_time)) != 0))
        return 1;
    char* text = nullptr;
    if (record.to_string(0, nullptr, &text, XML_COMPACT) != 0) return 1;
    std::string line(text);
    free(text);

    FILETIME day = 0;
    log_get_times(&day, nullptr);
    if (!same_date(now, day) || log_file_name()[0] == 0) {
        // Best effort: a new day's file is made below.
        if (log_file_name()[0] != 0) (void)file_delete(log_file_path());
        FILETIME backup = now;
        time_add_seconds(&backup, kBackupSeconds);
        log_set_times(&now, &backup);
        TimeParts parts;
        time_to_parts(now, &parts);
        log_make_file_name(parts.year, parts.month, parts.day, log_file_name(), u".log");
        path_join(log_file_path(), g_folder, log_file_name());
        if (create_log_file(log_file_path()) != 0) {
            log_file_name()[0] = 0;  // the next record tries a new file again
            return 1;
        }
    }

    FileGuard file;
    if (file_open(file.out(), log_file_path(), 0) != 0)
        fatal_error("LogModule", "Can't open file %s", wstring_to_utf8(log_file_path()));
    // Without the length the record would land at offset 0, over the header and the records.
    uint64_t at = 0;
    if (file_length(file.get(), &at) != 0) return 1;
    char tail[kFooterLength];
    bool footer = false;
    {
        // A tail that cannot be read is no footer: the record then follows what is there.
        KeepLastError keep;
        footer = at >= kFooterLength &&
                 file_seek(file.get(), static_cast<int64_t>(at - kFooterLength), 0) == 0 &&
                 file_read(file.get(), tail, kFooterLength) == 0 &&
                 memcmp(tail, kFooter, kFooterLength) == 0;
    }
    if (footer) at -= kFooterLength;

    // The check covers what lies between the start tag and the end tag.
    size_t covered = line.find('>') + 1;
    size_t close = line.rfind("</log>");
    char check[5];
    record_check(at, line.data() + covered, close - covered, check);
    memcpy(line.data() + line.find("0000"), check, 4);
    line += '\n';
    line += kFooter;
    if (file_seek(file.get(), static_cast<int64_t>(at), 0) != 0) return 1;
    // The record is on the disk before the request it records is answered (the caller answers
    // only after this returns): a power cut right after the answer keeps it.
    if (file_write(file.get(), line.data(), line.size()) != 0 || file_sync(file.get()) != 0) {
        KeepLastError keep;
        restore_day_file(file.out(), at, footer);
        return 1;
    }
    file_close(file.out());

    FILETIME next = 0;
    log_get_times(nullptr, &next);
    if (time_compare(&now, &next) > 0) {
        char16_t backup[kPathCapacity];
        backup_path(log_file_path(), backup);
        // The copy is only a fallback for a day file a crash broke: the record stands without it.
        (void)file_copy(log_file_path(), backup);
        time_add_seconds(&next, kBackupSeconds);
        log_set_times(nullptr, &next);
    }
    return 0;
}

int log_request(const char* /*module*/, const char* vault_id, const char* user_id, xml* request,
                xml* response) {
    if (request == nullptr || response == nullptr) return 0;
    char command[65];
    read_text(request, "Envelope/Header/request/command", command, sizeof command);
    for (const char* quiet : kQuiet)
        if (strcmp(command, quiet) == 0) return 0;
    LogEntry entry;
    entry.request_time = read_time(request, "Envelope/Header/request/datetime");
    entry.command = command;
    char session[64];
    bool login = strcmp(command, "login") == 0;
    if (login) {
        read_text(response, "Envelope/Body/return/session_id", session, sizeof session);
        entry.login_local_time = read_time(request, "Envelope/Body/login/local_time");
    } else {
        read_text(request, "Envelope/Header/request/session_id", session, sizeof session);
    }
    char vault_login[17] = "", user_login[17] = "";
    if (!login && command[0] != 0) {
        read_text(request, xml::format_path(request, "Envelope/Body/%s/vaulto_login_name", command),
                  vault_login, sizeof vault_login);
        read_text(request, xml::format_path(request, "Envelope/Body/%s/user_login_name", command),
                  user_login, sizeof user_login);
    }
    entry.vault_login = vault_login;
    entry.user_login = user_login;
    int32_t code = 0;
    {
        KeepLastError keep;
        if (response->get_int(0, "Envelope/Body/return/code", &code) != 0) code = 0;
    }
    return write_record(vault_id, session, user_id, entry, code);
}

void log_text(const char* /*module*/, const char* vault_id, const char* user_id, const char* format,
              ...) {
    std::vector<char> text(kTextMax * 4 + 1);
    va_list args;
    va_start(args, format);
    if (format != nullptr) vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    LogEntry entry;
    std::string cut = string_cut_utf8(text.data(), kTextMax);
    entry.text = cut.c_str();
    write_record(vault_id, nullptr, user_id, entry, 0);
}

int get_log(xml* request, xml* response) {
    char vault[17], user[17];
    read_text(request, "Envelope/Body/get_log/vaulto_id", vault, sizeof vault);
    read_text(request, "Envelope/Body/get_log/user_id", user, sizeof user);
    FILETIME from = read_time(request, "Envelope/Body/get_log/from_date");
    FILETIME to = read_time(request, "Envelope/Body/get_log/to_date");
    FILETIME today = *time_today();
    if (to == 0) time_now(&to);
    if (from == 0) from = to;
    time_truncate_day(&from);
    time_truncate_day(&to);
    if (time_compare(&to, &today) > 0) to = today;
    if (time_compare(&from, &to) > 0) from = to;

    xml answer(8192);
    xml::cursor_id id;
    if (answer.create(&id, "logfile") != 0 || answer.set_text(0, "logfile/vaulto_id", vault) != 0 ||
        answer.set_text(0, "logfile/user_id", user) != 0 ||
        answer.set_time(0, "logfile/from_date", &from) != 0 ||
        answer.set_time(0, "logfile/to_date", &to) != 0)
        return 1;

    // Day files of earlier days are deleted when the day changes: only today's can hold records.
    FILETIME day = 0;
    if (g_started && log_file_name()[0] != 0) log_get_times(&day, nullptr);
    xml records(8192);
    if (time_compare(&to, &today) == 0 && day != 0 && same_date(day, today) &&
        store_load_document(&records, log_file_path(), "logfile") == 0) {
        // One pass with the cursor: reaching record i by its index would walk from the first.
        bool more = records.first(0, "logfile/log") == 0;
        for (; more; more = records.next(0, "logfile/log") == 0) {
            char c[17], u[17];
            read_text(&records, "logfile/log/c", c, sizeof c);
            read_text(&records, "logfile/log/u", u, sizeof u);
            if ((vault[0] != 0 && strcmp(vault, c) != 0) || (user[0] != 0 && strcmp(user, u) != 0))
                continue;
            if (answer.append(0, "logfile/log") != 0 ||
                answer.copy_from(0, "logfile/log", &records, 0, "logfile/log") != 0)
                return 1;
            // Every session digest goes, however many a changed day file put into the record
            // (the writer puts one at most); a record without one has nothing to remove.
            uint32_t digests = 0;
            (void)answer.count(0, "logfile/log/s", &digests);  // none: 0
            for (; digests > 0; --digests)
                if (answer.remove(0, "logfile/log/s") != 0) return 1;
        }
    }

    char16_t temp[kPathCapacity];
    if (temp_file_name(temp, kPathCapacity) != 0 ||
        store_save_document(&answer, 0, temp, XML_SAVE_ENCRYPTED) != 0)
        return 1;
    uint64_t size = size_of(temp);
    char size_text[24];
    snprintf(size_text, sizeof size_text, "%" PRIu64, size);
    if (response->append(0, "Envelope/Body/attachment") != 0 ||
        response->set_text(0, "Envelope/Body/attachment/type", "log") != 0 ||
        response->set_text(0, "Envelope/Body/attachment/file_name", wstring_to_utf8(temp)) != 0 ||
        response->set_text(0, "Envelope/Body/attachment/size", size_text) != 0)
        return 1;
    return 0;
}

int dispatch(xml* request, xml* response) {
    if (request == nullptr || response == nullptr) return 0;
    char command[65];
    read_text(request, "Envelope/Header/request/command", command, sizeof command);
    // A log that could not be read is told, not answered as an empty success.
    if (strcmp(command, "get_log") == 0 && get_log(request, response) != 0) {
        const uint32_t cause = error_cause(ERR_READ);
        xml::cursor_id ret = xml::kNoCursor;
        if (response->open_cursor(&ret, 0, "Envelope/Body/return") != 0) return 1;
        CursorGuard guard(response, ret);
        return refuse_request(response, ret, cause);
    }
    return 0;
}

int init() {
    trace_start();
    const char* folder = Config::get("module[name=Log]/home_dir");
    if (folder[0] == 0) folder = Config::get("program/home_dir");
    if (folder[0] == 0) folder = ".";
    utf8_to_utf16(folder, strlen(folder), g_folder, kPathCapacity);

    bool searched = false;
    // A backup whose day file is gone takes its place.
    for (const std::u16string& backup : files_matching(u"*-00.log.backup", &searched)) {
        std::u16string day = backup.substr(0, backup.size() - 7);
        // Best effort: a backup that cannot be moved is reconciled by the next start.
        if (!file_exists(day.c_str())) (void)file_move(backup.c_str(), day.c_str());
    }
    std::vector<std::u16string> days = files_matching(u"*-00.log", &searched);
    if (!searched) return 1;
    for (const std::u16string& day : days) {
        reconcile_day_file(day.c_str());
        // Best effort: the day is reconciled into the store already.
        (void)file_delete(day.c_str());
    }
    for (const std::u16string& stored : files_matching(u"*-00.log.store", &searched)) {
        std::u16string day = stored.substr(0, stored.size() - 6);
        (void)file_delete(day.c_str());
    }
    g_started = true;
    return 0;
}

void end() {
    if (g_started) {
        // Best effort at the stop: the file was only the day's marker.
        if (log_file_name()[0] != 0) (void)file_delete(log_file_path());
        log_file_name()[0] = 0;
        g_started = false;
    }
    trace_stop();
}

}  // namespace LogModule
