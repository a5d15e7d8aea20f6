// Day files of the activity log are read back at start to cut them after their last good
// record: any bytes must be walked within their length, and a file cut that way must read back
// whole (repairing it again changes nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server/log_module.h"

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
