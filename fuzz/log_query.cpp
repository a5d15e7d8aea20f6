// The get_log answer reads a request from outside and today's day file of the activity log, which
// lies in a folder anything may write to. Whatever both hold, the answer must either fail or
// attach a logfile document whose records all belong to the asked vault and user (when asked)
// and carry no session digest.
//
// The input: the request envelope's text, a NUL, then the day file's bytes.
//
// Seeds: get_log requests for a vault, a user, both, a day, and none of these, each with the day
// file the log's writer made for a real server's requests (fuzz/log_day_files.h), and that day
// file with a decoy session digest before the real one in a record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/trace_log.h"
#include "foundation/xml.h"
#include "fuzz/log_day_files.h"
#include "fuzz/seeds.h"
#include "server/log_module.h"
#include "server/message.h"

namespace {

std::string compact(xml* doc) {
    char* text = nullptr;
    if (doc->to_string(0, nullptr, &text, XML_COMPACT) != 0) __builtin_trap();
    std::string result(text);
    free(text);
    return result;
}

// A get_log request with the fields given (null: left out).
std::string request_text(const char* vault, const char* user, const char* from, const char* to) {
    xml request;
    if (Message::new_request(&request, "get_log") != 0) __builtin_trap();
    const char* const fields[][2] = {
        {"vaulto_id", vault}, {"user_id", user}, {"from_date", from}, {"to_date", to}};
    for (const auto& field : fields) {
        if (field[1] == nullptr) continue;
        const std::string path = std::string("Envelope/Body/get_log/") + field[0];
        if (request.set_text(0, path.c_str(), field[1]) != 0) __builtin_trap();
    }
    return compact(&request);
}

// The log running with today's day file, once per process.
void start_log() {
    static const bool started = [] {
        fuzz_store::install();
        LogEntry entry;
        entry.command = "login";
        if (LogModule::init() != 0 ||
            LogModule::write_record("stickVaulto", nullptr, "anna", entry, 0) != 0 ||
            log_file_name()[0] == 0)
            __builtin_trap();
        return true;
    }();
    (void)started;
}

// The text of a field ("" when it is missing).
std::string field(xml* doc, const char* path) {
    const char* text = nullptr;
    if (doc->get_text_ptr(0, path, &text) != 0 || text == nullptr) return "";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    const std::string& day = fuzz_log::written().late;
    char today[32];
    FILETIME now = 0;
    time_now(&now);
    std::snprintf(today, sizeof today, "%s", time_format(now));
    std::vector<std::string> seeds;
    for (const std::string& request :
         {request_text("stickVaulto", nullptr, nullptr, nullptr),
          request_text(nullptr, "anna", nullptr, nullptr),
          request_text("stickVaulto", "anna", today, today),
          request_text(nullptr, nullptr, "2026-03-01T00:00:00Z", nullptr),
          request_text("other", nullptr, nullptr, nullptr)})
        seeds.push_back(request + '\0' + day);
    seeds.push_back(request_text("stickVaulto", nullptr, nullptr, nullptr) + '\0' +
                    fuzz_log::cut_short());
    // A record holding two session digests, which the writer never makes but a changed day file
    // may hold.
    std::string decoy = day;
    const size_t digest = decoy.find("<s/>");
    if (digest == std::string::npos) __builtin_trap();
    decoy.insert(digest, "<s/>decoy");
    seeds.push_back(request_text("stickVaulto", nullptr, nullptr, nullptr) + '\0' + decoy);
    fuzz_write_seeds(*argc, *argv, seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    start_log();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    if (split == std::string::npos) return 0;
    xml request;
    if (request.parse(nullptr, input.substr(0, split).c_str()) != 0) return 0;
    const std::string day = input.substr(split + 1);
    if (file_write_all(log_file_path(), day.data(), day.size()) != 0) abort();

    // The answer as the server shapes it before a handler runs: the handler appends its
    // attachment to the body, next to the return code.
    xml response;
    if (response.create(nullptr, "Envelope") != 0 ||
        response.set_text(0, "Envelope/Body/return/code", "0") != 0)
        abort();
    if (LogModule::get_log(&request, &response) != 0) {
        Message::free_request(nullptr, &response);
        return 0;
    }
    char16_t file[kPathCapacity];
    if (Message::find_attachment(&response, "log", file, kPathCapacity) != 0) abort();
    xml answer;
    if (answer.load_from_encrypted_file(nullptr, file, "logfile", nullptr) != 0) abort();
    const std::string vault = field(&request, "Envelope/Body/get_log/vaulto_id");
    const std::string user = field(&request, "Envelope/Body/get_log/user_id");
    if (answer.first(0, "logfile/log") == 0) {
        do {
            uint32_t sessions = 0;
            (void)answer.count(0, "logfile/log/s", &sessions);
            if (sessions != 0) abort();
            // Asked ids of up to 16 characters select exactly the records of that vault and user.
            if (!vault.empty() && vault.size() <= 16 && field(&answer, "logfile/log/c") != vault)
                abort();
            if (!user.empty() && user.size() <= 16 && field(&answer, "logfile/log/u") != user)
                abort();
        } while (answer.next(0, "logfile/log") == 0);
    }
    Message::free_request(nullptr, &response);
    return 0;
}
