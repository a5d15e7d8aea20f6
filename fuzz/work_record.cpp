// A work folder's record lies in the temporary folder, where anything may have changed it: the
// reader must never read past the text, and whatever it takes must write back as it was read.
//
// Seeds: the records a work folder writes itself when files are handed to a viewer and stored
// again, with member names in folders, with spaces and with leading dots, and while a store is
// on its way.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/member_viewer.h"
#include "foundation/file_helpers.h"
#include "foundation/string_helpers.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"

namespace {

// Whether a member name stays inside the folder: relative, and no part of it empty, "." or "..".
// Names such as "..x" or "a..b" are plain names.
bool stays_inside(const std::string& name) {
    if (name.empty()) return false;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        const std::string part = name.substr(start, i - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = i + 1;
    }
    return true;
}

std::string record_file(const PackWorkFolder& folder) {
    return file_bytes(work_record_path(folder.path()).c_str());
}

std::vector<std::string> make_seeds() {
    std::vector<std::string> seeds;
    WatchedPack pack;
    pack.pack_id = u"P101";
    pack.title = u"Sz\u00e1ml\u00e1k 2026";
    pack.compress = 2;
    PackWorkFolder folder;
    if (folder.create(pack, true) != 0) __builtin_trap();
    seeds.push_back(record_file(folder));
    for (const char* name : {"a.txt", "..x", "folder/b c.txt", ".hidden/..y"}) {
        const std::u16string file = folder.path() + u"/" + string_to_wide(name);
        const std::u16string parent = file.substr(0, file.rfind(u'/'));
        (void)dir_create(parent.c_str());
        if (file_write_all(file.c_str(), name, 3) != 0 || folder.hand_out(file) != 0)
            __builtin_trap();
    }
    seeds.push_back(record_file(folder));
    folder.stored_now();
    seeds.push_back(record_file(folder));
    // A store on its way, with a file of the user's own among those sent.
    const std::u16string mine = folder.path() + u"/folder/mine.txt";
    if (file_write_all(mine.c_str(), "mine", 4) != 0) __builtin_trap();
    folder.note_storing("c3VtIG9mIGEgcGFjaw==", {folder.path() + u"/a.txt", mine});
    seeds.push_back(record_file(folder));
    folder.discard();
    for (const std::string& seed : seeds)
        if (seed.empty()) __builtin_trap();
    return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (fuzz_corpus_folder(*argc, *argv) != nullptr) fuzz_write_seeds(*argc, *argv, make_seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WorkRecord record;
    if (work_record_parse(reinterpret_cast<const char*>(data), size, record) != 0) return 0;
    // Names that climb out of the folder are never taken.
    for (const WorkRecord::Member& m : record.members)
        if (!stays_inside(m.name)) abort();
    for (const WorkRecord::Storing& f : record.storing)
        if (!stays_inside(f.name)) abort();
    for (const std::string& name : record.files)
        if (!stays_inside(name)) abort();
    const std::string text = work_record_text(record);
    WorkRecord again;
    if (work_record_parse(text.data(), text.size(), again) != 0) abort();
    if (work_record_text(again) != text) abort();
    return 0;
}
