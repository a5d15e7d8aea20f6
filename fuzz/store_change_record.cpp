// A change record is read back from a container folder, which may sit on a damaged or foreign
// disk: any bytes must be refused or read within bounds, and what is accepted must be written
// back as the very same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/store_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The record is read as text with a NUL appended, as file_read_all gives it.
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<store_internal::ChangeEntry> entries;
    if (!store_internal::parse_change_record(text.c_str(), entries)) return 0;
    if (store_internal::change_record_text(entries) != text.c_str()) abort();
    return 0;
}
