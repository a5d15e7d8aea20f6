// A day file of the activity log left by an ended run, and its ".backup" copy, are reconciled at
// the next start: each is cut after its last good record (deleted when its header fails) and the
// larger survives under the day file's name, the backup when both are the same size. Whatever
// the two files hold, the reconciled day file must be exactly that, and no backup may be left.
//
// The input: a first byte whose bit 0 says the day file exists and bit 1 the backup, then the day
// file's bytes, a NUL and the backup's.
//
// Seeds: day files the log's writer makes for a real server's requests, an earlier state of one
// as its backup, and a day file cut short in a record (fuzz/log_day_files.h).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/file_helpers.h"
#include "fuzz/log_day_files.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"
#include "server/log_module.h"

namespace {

constexpr uint8_t kDayFile = 1;
constexpr uint8_t kBackup = 2;

std::string seed(uint8_t present, const std::string& day, const std::string& backup) {
    return std::string(1, static_cast<char>(present)) + day + '\0' + backup;
}

// The file's good part, or nothing when its header fails.
std::optional<std::string> good_part(const std::string& text) {
    const size_t good = LogModule::good_length(text.data(), text.size());
    if (good == 0) return std::nullopt;
    return text.substr(0, good);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) == nullptr) return 0;
    const fuzz_log::Written& w = fuzz_log::written();
    fuzz_write_seeds(*argc, *argv,
                     {seed(kDayFile | kBackup, w.late, w.early),
                      seed(kDayFile | kBackup, fuzz_log::cut_short(), w.late),
                      seed(kDayFile | kBackup, w.early, w.early), seed(kBackup, "", w.late),
                      seed(kDayFile, fuzz_log::cut_short(), "")});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::u16string day = fuzz_private_path("2026-03-01-00.log");
    static const std::u16string backup = day + u".backup";
    if (size == 0) return 0;
    const uint8_t present = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.find('\0');
    const std::string day_text = rest.substr(0, split);
    const std::string backup_text = split == std::string::npos ? "" : rest.substr(split + 1);
    (void)file_delete(day.c_str());
    (void)file_delete(backup.c_str());
    if ((present & kDayFile) != 0 &&
        file_write_all(day.c_str(), day_text.data(), day_text.size()) != 0)
        abort();
    if ((present & kBackup) != 0 &&
        file_write_all(backup.c_str(), backup_text.data(), backup_text.size()) != 0)
        abort();

    std::optional<std::string> expected;
    if ((present & kDayFile) != 0) expected = good_part(day_text);
    if ((present & kBackup) != 0) {
        const std::optional<std::string> copy = good_part(backup_text);
        if (copy && (!expected || copy->size() >= expected->size())) expected = copy;
    }

    (void)LogModule::reconcile_day_file(day.c_str());
    if (file_exists(backup.c_str())) abort();
    if (file_exists(day.c_str()) != expected.has_value()) abort();
    if (expected && file_bytes(day.c_str()) != *expected) abort();
    return 0;
}
