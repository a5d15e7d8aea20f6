// Day files of the activity log are read back at start to cut them after their last good
// record: any bytes must be walked within their length, and a file cut that way must read back
// whole (repairing it again changes nothing).
//
// Seeds: day files the log's writer makes for a real server's requests, and one cut short in a
// record (fuzz/log_day_files.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/log_day_files.h"
#include "fuzz/seeds.h"
#include "server/log_module.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) != nullptr)
        fuzz_write_seeds(
            *argc, *argv,
            {fuzz_log::written().early, fuzz_log::written().late, fuzz_log::cut_short()});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<char> text(data, data + size);
    size_t kept = LogModule::good_length(text.data(), text.size());
    if (kept > size) abort();
    if (kept != 0) {
        std::vector<char> cut(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept));
        if (LogModule::good_length(cut.data(), cut.size()) != kept) abort();
    }
    return 0;
}
