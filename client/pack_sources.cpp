#include "client/pack_sources.h"

#include <algorithm>
#include <utility>

#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"

namespace {

constexpr uint32_t kTextFileTooBig = 26918;
constexpr uint32_t kTextFolderTooBig = 26919;

void show_message(uint32_t id, const std::u16string& path) {
    hook_message_box(text_format(id, path.c_str(), nullptr), MessageButtons::Ok,
                     MessageIcon::Warning);
}

std::u16string last_component(const std::u16string& path) {
    const char16_t* name = path_file_name(path.c_str());
    return name != nullptr ? std::u16string(name) : path;
}

// The folder part of a path by its text ("." when it has none), as the refusals name it.
std::u16string parent_of(const std::u16string& path) {
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) return u".";
    return slash == 0 ? u"/" : path.substr(0, slash);
}

}  // namespace

bool pack_path_is_holdable(const std::u16string& path) {
    for (const char16_t u : path) {
        if (u == u'/') continue;
        // The file helpers read a backslash as a separator, so inside a name it is one too many.
        if (u == u'\\' || !path_char_is_valid(u)) return false;
    }
    return true;
}

namespace {

// A path as the messages name it: from the folder the user picked it in, unless the trouble lies
// in that folder; a tab or a line break, which would vanish in the message, as its control
// picture.
std::u16string shown_name(const std::u16string& path, const std::u16string& base) {
    std::u16string shown = path;
    const std::u16string prefix = !base.empty() && base.back() == u'/' ? base : base + u'/';
    if (pack_path_is_holdable(base) && path.size() >= prefix.size() &&
        path.compare(0, prefix.size(), prefix) == 0)
        shown = path.substr(prefix.size());
    for (char16_t& c : shown) {
        if (c < 32)
            c = static_cast<char16_t>(0x2400 + c);
        else if (c == 127)
            c = 0x2421;
    }
    return shown;
}

}  // namespace

void PackSourceList::refuse(const std::u16string& path, const std::u16string& base) {
    refused_.push_back(shown_name(path, base));
}

std::vector<DirSkip> PackSourceList::take_left_out() {
    std::vector<DirSkip> left;
    left.swap(left_out_);
    return left;
}

std::vector<std::u16string> PackSourceList::take_refused() {
    std::vector<std::u16string> names;
    names.swap(refused_);
    return names;
}

bool PackSourceList::has_name(const std::u16string& short_name) const {
    for (const Entry& e : entries_)
        if (wstring_equal_nocase(e.short_name, short_name)) return true;
    return false;
}

PackSourceList::Added PackSourceList::add_file(const std::u16string& path) {
    if (!pack_path_is_holdable(path)) {
        // The file helpers cannot even look at it; the system can tell whether it is there.
        if (native_path_kind(path.c_str()) != 2) return Added::Missing;
        refuse(path, parent_of(path));
        return Added::BadName;
    }
    FileInfo info;
    {
        KeepLastError keep;
        if (file_info(path.c_str(), &info) != 0 || (info.attributes & FILE_ATTR_DIRECTORY) != 0)
            return Added::Missing;
    }
    Entry e;
    e.short_name = last_component(path);
    if (has_name(e.short_name)) return Added::Duplicate;
    if (info.size > kPackMemberMax) {
        show_message(kTextFileTooBig, path);
        return Added::TooBig;
    }
    e.full_name = path;
    e.time = info.write_time;
    e.size = info.size;
    e.file_count = 1;
    entries_.push_back(std::move(e));
    file_count_ += 1;
    total_ += info.size;

    char16_t companion[kPathCapacity];
    if (path.size() < kPathCapacity) {
        KeepLastError keep;
        std::copy(path.begin(), path.end(), companion);
        companion[path.size()] = 0;
        if (file_web_companion(companion) == 0) {
            // The companion takes the page's time, as the page and its files belong together.
            if (add_folder(companion) == Added::Yes) entries_.back().time = info.write_time;
        }
    }
    return Added::Yes;
}

PackSourceList::Added PackSourceList::list_folder(const std::u16string& path,
                                                  std::vector<File>& files) {
    const std::u16string base = parent_of(path);
    WaitCursor wait;
    MemBuf mem;
    DirEntry* first = nullptr;
    const uint32_t saved = last_error;
    std::vector<DirSkip> skipped;
    if (dir_list(path.c_str(), &mem, &first, &skipped) != 0) {
        const bool unreadable_name = last_error == ERR_INVALID_DATA;
        last_error = saved;
        if (!unreadable_name) return Added::Missing;
        // A name the file helpers cannot even list (a backslash in it, or bytes that are no
        // UTF-8) stops the whole listing; the system's own listing finds which. Links are not
        // followed, so a name found only behind one leaves the folder itself named.
        const size_t before = refused_.size();
        std::vector<std::u16string> names;
        if (dir_list_names(path.c_str(), names) != 0) last_error = saved;
        for (const std::u16string& entry : names) {
            const std::u16string name = entry.substr(entry.rfind(u'/') + 1);
            if (!pack_path_is_holdable(name) || name.find(u'\uFFFD') != std::u16string::npos)
                refuse(entry, base);
        }
        if (refused_.size() == before) refuse(path, base);
        return Added::BadName;
    }
    bool refused = false;
    for (const DirEntry* d = first; d != nullptr; d = d->next) {
        char16_t member[kPathCapacity];
        if (path_join(member, d->path, d->name)[0] == 0) continue;
        if (!pack_path_is_holdable(member)) {
            refuse(member, base);
            refused = true;
            continue;
        }
        files.push_back({member, d->size});
    }
    // What the pack cannot hold goes unnoticed by the packing itself: it is named along with
    // the refused names, once the folder is taken.
    if (!refused)
        for (DirSkip& skip : skipped) left_out_.push_back({shown_name(skip.path, base), skip.kind});
    return refused ? Added::BadName : Added::Yes;
}

PackSourceList::Added PackSourceList::add_folder(const std::u16string& path) {
    if (!pack_path_is_holdable(path)) {
        if (native_path_kind(path.c_str()) != 1) return Added::Missing;
        refuse(path, parent_of(path));
        return Added::BadName;
    }
    FileInfo info;
    {
        KeepLastError keep;
        if (file_info(path.c_str(), &info) != 0 || (info.attributes & FILE_ATTR_DIRECTORY) == 0)
            return Added::Missing;
    }
    Entry e;
    e.folder = true;
    e.short_name = last_component(path);
    if (has_name(e.short_name)) return Added::Duplicate;
    e.full_name = path;
    e.time = info.write_time;
    // A folder goes in whole or not at all: what is left of it could be moved away afterwards.
    if (const Added listed = list_folder(path, e.files); listed != Added::Yes) return listed;
    for (const File& f : e.files) {
        if (f.size > kPackMemberMax) {
            show_message(kTextFolderTooBig, path);
            return Added::TooBig;
        }
        e.size += f.size;
    }
    e.file_count = static_cast<uint32_t>(e.files.size());
    file_count_ += e.file_count;
    total_ += e.size;
    entries_.push_back(std::move(e));
    return Added::Yes;
}

bool PackSourceList::remove(size_t index) {
    if (index >= entries_.size()) return false;
    std::u16string companion;
    if (!entries_[index].folder) {
        char16_t buffer[kPathCapacity];
        const std::u16string& full = entries_[index].full_name;
        std::copy(full.begin(), full.end(), buffer);
        buffer[full.size()] = 0;
        KeepLastError keep;
        if (file_web_companion(buffer) == 0) companion = buffer;
    }
    // The whole 64-bit sums go, so a large folder leaves no remainder behind.
    file_count_ -= entries_[index].file_count;
    total_ -= entries_[index].size;
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(index));
    if (!companion.empty()) {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].folder && entries_[i].full_name == companion) {
                remove(i);
                break;
            }
        }
    }
    return true;
}

bool PackSourceList::check_names() {
    const size_t before = refused_.size();
    // A file's own path cannot change; a folder may have gained names since it was listed.
    const size_t noted = left_out_.size();
    for (const Entry& e : entries_) {
        std::vector<File> files;
        if (e.folder) list_folder(e.full_name, files);
    }
    // What a pack cannot hold was said when the folder was taken.
    left_out_.resize(noted);
    return refused_.size() == before;
}

bool PackSourceList::can_build(const std::u16string& title) const {
    return PackJobs::can_build_pack(entries_.size(), total_, !title.empty());
}

int PackSourceList::write_filelist(xml* document, const std::u16string& title, int compress) const {
    return PackJobs::write_filelist(document, entries_, title, compress);
}
