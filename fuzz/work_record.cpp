// A work folder's record lies in the temporary folder, where anything may have changed it: the
// reader must never read past the text, and whatever it takes must write back as it was read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/member_viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WorkRecord record;
    if (work_record_parse(reinterpret_cast<const char*>(data), size, record) != 0) return 0;
    // Names that climb out of the folder are never taken.
    for (const WorkRecord::Member& m : record.members)
        if (m.name.empty() || m.name[0] == '/' || m.name.find("..") == 0) abort();
    const std::string text = work_record_text(record);
    WorkRecord again;
    if (work_record_parse(text.data(), text.size(), again) != 0) abort();
    if (work_record_text(again) != text) abort();
    return 0;
}
