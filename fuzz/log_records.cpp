// Day files of the activity log are read back at start to cut them after their last good
// record: any bytes must be walked within their length.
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
    return 0;
}
