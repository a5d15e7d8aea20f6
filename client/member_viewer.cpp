#include "client/member_viewer.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "client/data_man.h"
#include "codecs/pack_file.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/win_helpers.h"

namespace {

constexpr uint32_t kTextFinishedWithFile = 27710;
constexpr uint32_t kTextDiscardUnstored = 27711;

uint64_t steady_ms() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool plain_name(const char16_t* id) {
    if (id == nullptr || id[0] == 0) return false;
    size_t n = 0;
    for (; id[n] != 0; ++n) {
        const char16_t c = id[n];
        if (!string_is_ascii_alnum(c) && c != u'-' && c != u'_') return false;
        if (n > 64) return false;
    }
    return true;
}

constexpr char kRecordFirstLine[] = "stickVaulto work folder";

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool is_hex_digest(const std::string& s) {
    if (s.size() != 2 * kSha1DigestSize) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A text field of a record: a line of its own, never empty.
bool plain_line(const std::string& s) {
    return !s.empty() && s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

}  // namespace

namespace {

bool all_of_set(const std::string& s, const char* set) {
    return s.find_first_not_of(set) == std::string::npos;
}

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr size_t kStoreUidLength = 32;
constexpr size_t kBaseMax = 64;
constexpr size_t kRunMax = 64;

bool is_store_uid(const std::string& s) {
    return s.size() == kStoreUidLength && all_of_set(s, kHexDigits);
}
bool is_base(const std::string& s) {
    return !s.empty() && s.size() <= kBaseMax && all_of_set(s, kBase64Digits);
}
bool is_run(const std::string& s) {
    return !s.empty() && s.size() <= kRunMax && all_of_set(s, kHexDigits);
}
// A value that may be missing is written as "-".
std::string or_dash(const std::string& s) {
    return s.empty() ? "-" : s;
}
// A text that reads back as the same UTF-8 (the record keeps wide texts).
bool round_trips(const std::string& s) {
    return wstring_to_utf8(string_to_wide(s.c_str())) == s && s.find('\0') == std::string::npos;
}
// A name of a file below the folder as a record line takes it.
bool record_name(const std::string& name) {
    return pack_name_is_safe(name.data(), name.size()) && plain_line(name) && round_trips(name);
}

}  // namespace

std::string work_record_text(const WorkRecord& r) {
    std::string t = kRecordFirstLine;
    t += "\nrun " + r.run;
    t += "\nvault " + or_dash(is_store_uid(r.vault) ? r.vault : std::string());
    t += "\nbase " + or_dash(is_base(r.base) ? r.base : std::string());
    t += "\npack ";
    t += wstring_to_utf8(r.pack.pack_id.c_str());
    t += "\ncompress " + std::to_string(r.pack.compress);
    t += r.whole ? "\nwhole 1" : "\nwhole 0";
    const std::string title = wstring_to_utf8(r.pack.title.c_str());
    // A title that would break the line is left out: the catalog's own title is used first.
    if (plain_line(title) && round_trips(title)) t += "\ntitle " + title;
    // A name no line can hold (a file of the user's named with a line break) is left out: that
    // file then only counts as the user's own once more.
    for (const std::string& f : r.files)
        if (record_name(f)) t += "\nfile " + f;
    for (const WorkRecord::Member& m : r.members)
        t += "\nmember " + m.handed + " " + (m.stored.empty() ? "-" : m.stored) + " " + m.name;
    if (is_base(r.pending)) {
        t += "\npending " + r.pending;
        for (const WorkRecord::Storing& f : r.storing)
            if (is_hex_digest(f.digest) && record_name(f.name))
                t += "\nstoring " + f.digest + " " + f.name;
    }
    t += "\n";
    return t;
}

int work_record_parse(const char* data, size_t size, WorkRecord& out) {
    out = WorkRecord{};
    if (data == nullptr) return fail(ERR_BAD_DATA);
    const std::string text(data, size);
    // The lines in the order the writer puts them; title may be missing, file, member and storing
    // repeat, and storing comes only after pending.
    static const char* const kOrder[] = {"run",   "vault", "base",   "pack",    "compress", "whole",
                                         "title", "file",  "member", "pending", "storing"};
    constexpr size_t kOrderSize = sizeof kOrder / sizeof kOrder[0];
    size_t next = 0;  // the first key that may come now
    size_t at = 0;
    bool first = true;
    auto bad = [&out] {
        out = WorkRecord{};
        return fail(ERR_BAD_DATA);
    };
    const auto safe_name = record_name;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return bad();  // a record ends with a newline
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kRecordFirstLine) return bad();
            first = false;
            continue;
        }
        const size_t space = line.find(' ');
        if (space == std::string::npos) return bad();
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        size_t k = next;
        while (k < kOrderSize && key != kOrder[k]) ++k;
        // A key out of its place, twice, unknown, or a required one passed over.
        if (k == kOrderSize) return bad();
        for (size_t skipped = next; skipped < k; ++skipped)
            if (skipped < 6) return bad();
        const bool repeats = key == "file" || key == "member" || key == "storing";
        if (key == "storing" && out.pending.empty()) return bad();
        next = repeats ? k : k + 1;
        if (key == "run") {
            if (!is_run(value)) return bad();
            out.run = value;
        } else if (key == "vault") {
            if (value != "-" && !is_store_uid(value)) return bad();
            if (value != "-") out.vault = value;
        } else if (key == "base") {
            if (value != "-" && !is_base(value)) return bad();
            if (value != "-") out.base = value;
        } else if (key == "pack") {
            const std::u16string id = string_to_wide(value.c_str());
            if (!plain_name(id.c_str()) || !round_trips(value)) return bad();
            out.pack.pack_id = id;
        } else if (key == "compress") {
            // As the writer writes a number: decimal, no sign, no leading zero, 32 bits.
            if (value.empty() || value.size() > 10 || !all_of_set(value, "0123456789") ||
                (value.size() > 1 && value[0] == '0'))
                return bad();
            uint64_t n = 0;
            for (const char c : value) n = n * 10 + static_cast<uint64_t>(c - '0');
            if (n > UINT32_MAX) return bad();
            out.pack.compress = static_cast<uint32_t>(n);
        } else if (key == "whole") {
            if (value != "0" && value != "1") return bad();
            out.whole = value == "1";
        } else if (key == "title") {
            if (!plain_line(value) || !round_trips(value)) return bad();
            out.pack.title = string_to_wide(value.c_str());
        } else if (key == "file") {
            if (!safe_name(value)) return bad();
            for (const std::string& f : out.files)
                if (f == value) return bad();
            out.files.push_back(value);
        } else if (key == "pending") {
            if (!is_base(value)) return bad();
            out.pending = value;
        } else if (key == "storing") {
            // "<digest> <name>"
            WorkRecord::Storing f;
            if (value.size() < 2 * kSha1DigestSize + 2 || value[2 * kSha1DigestSize] != ' ')
                return bad();
            f.digest = value.substr(0, 2 * kSha1DigestSize);
            f.name = value.substr(2 * kSha1DigestSize + 1);
            if (!is_hex_digest(f.digest) || !safe_name(f.name)) return bad();
            for (const WorkRecord::Storing& other : out.storing)
                if (other.name == f.name) return bad();
            out.storing.push_back(std::move(f));
        } else {
            // "<handed> <stored or -> <name>": the name last, as it may hold spaces.
            if (value.size() < 2 * kSha1DigestSize + 4) return bad();
            WorkRecord::Member m;
            m.handed = value.substr(0, 2 * kSha1DigestSize);
            std::string rest = value.substr(2 * kSha1DigestSize);
            if (rest[0] != ' ') return bad();
            rest.erase(0, 1);
            if (rest.compare(0, 2, "- ") == 0) {
                rest.erase(0, 2);
            } else {
                if (rest.size() < 2 * kSha1DigestSize + 2 || rest[2 * kSha1DigestSize] != ' ')
                    return bad();
                m.stored = rest.substr(0, 2 * kSha1DigestSize);
                rest.erase(0, 2 * kSha1DigestSize + 1);
                if (!is_hex_digest(m.stored)) return bad();
            }
            m.name = rest;
            if (!is_hex_digest(m.handed) || !safe_name(m.name)) return bad();
            for (const WorkRecord::Member& other : out.members)
                if (other.name == m.name) return bad();
            out.members.push_back(std::move(m));
        }
    }
    // Everything up to whole must be there.
    if (first || next < 6) return bad();
    return 0;
}

std::u16string work_record_path(const std::u16string& folder) {
    return folder + u".work";
}

namespace {

std::string new_run_id() {
    std::string bytes(8, '\0');
    // Without the random source the clock still tells runs apart.
    if (random_bytes(bytes.data(), bytes.size()) != 0) {
        FILETIME now = 0;
        time_now(&now);
        bytes = std::to_string(steady_ms()) + std::to_string(now);
    }
    return hex_of(bytes);
}

std::string g_run_id;

}  // namespace

const std::string& work_run_id() {
    if (g_run_id.empty()) g_run_id = new_run_id();
    return g_run_id;
}

void work_run_id_renew() {
    g_run_id = new_run_id();
}

namespace {

// The digest a work record keeps of a file as the stamp saw it; "" for a file that is not there.
std::string stamp_digest(const FileStamp& stamp) {
    if (!stamp.exists) return {};
    return stamp.digest.size() == kSha1DigestSize ? hex_of(stamp.digest) : stamp.digest;
}

}  // namespace

std::string work_file_digest(const char16_t* path) {
    return stamp_digest(FileStamp::of(path));
}

FileStamp FileStamp::of(const char16_t* path) {
    FileStamp stamp;
    // A symbolic link, a pipe or a device is no content of a pack's: never read through.
    if (path == nullptr || !native_is_regular_file(wstring_to_utf8(path))) return stamp;
    const uint32_t saved = last_error;
    FileHandle h = kInvalidFile;
    if (file_open(&h, path, FILE_OPEN_READ) != 0) {
        last_error = saved;
        return stamp;
    }
    FileGuard guard(h);
    stamp.exists = true;
    // A time that cannot be read stays 0: the content still tells a change.
    (void)file_handle_time(h, &stamp.time);
    Sha1Context ctx;
    sha1_init(&ctx);
    uint64_t left = 0;
    if (file_length(h, &left) != 0) {
        // Its content unknown, the file is taken as unreadable, not as empty.
        stamp.digest = "unreadable";
        last_error = saved;
        return stamp;
    }
    std::vector<char> buffer(1 << 16);
    while (left > 0) {
        const size_t n = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
        if (file_read(h, buffer.data(), n) != 0) {
            // An unreadable file never matches a readable one.
            stamp.digest = "unreadable";
            last_error = saved;
            return stamp;
        }
        sha1_update(&ctx, buffer.data(), n);
        left -= n;
    }
    uint8_t digest[kSha1DigestSize];
    sha1_final(&ctx, digest);
    stamp.digest.assign(reinterpret_cast<const char*>(digest), kSha1DigestSize);
    last_error = saved;
    return stamp;
}

std::u16string file_name_extension(const char16_t* path) {
    const char16_t* name = path_file_name(path);
    if (name == nullptr) return {};
    const std::u16string n(name);
    const size_t dot = n.rfind(u'.');
    if (dot == std::u16string::npos || dot + 1 == n.size()) return {};
    return n.substr(dot + 1);
}

namespace {

// Every entry below folder that is not a folder, by full path; links and special files come with
// kind 2 (never followed), regular files with 1.
void walk_folder(const std::u16string& folder, std::vector<std::pair<std::u16string, int>>& out) {
    std::vector<std::u16string> names;
    if (dir_list_names(folder.c_str(), names) != 0) return;
    for (const std::u16string& path : names) {
        const std::string native = wstring_to_utf8(path.c_str());
        if (native_is_regular_file(native.c_str())) {
            out.emplace_back(path, 1);
            continue;
        }
        // A folder of its own (not a link to one) holds entries listed in their turn.
        std::string real;
        const size_t cut = native.rfind('/');
        std::string parent_real;
        if (native_path_kind(path.c_str()) == 1 && native_real_path(native.c_str(), real) &&
            cut != std::string::npos &&
            native_real_path(native.substr(0, cut).c_str(), parent_real) &&
            real == parent_real + native.substr(cut))
            continue;
        out.emplace_back(path, 2);
    }
}

// The name of a file below the folder, relative to it, '/' between folders.
std::string relative_name(const std::u16string& folder, const std::u16string& file) {
    if (file.size() <= folder.size() + 1 || file.compare(0, folder.size(), folder) != 0 ||
        file[folder.size()] != u'/')
        return {};
    return wstring_to_utf8(file.c_str() + folder.size() + 1);
}

}  // namespace

bool is_editor_side_file(const std::u16string& name) {
    if (name.empty()) return false;
    if (name.back() == u'~') return true;  // backups
    if (wstring_match(name.c_str(), u".~lock.*#") || wstring_match(name.c_str(), u"#*#"))
        return true;                                                         // locks, autosaves
    if (name.size() > 2 && name[0] == u'.' && name[1] == u'#') return true;  // lock links
    return name.size() > 5 && name[0] == u'.' && wstring_match(name.c_str(), u".*.swp");
}

int sort_work_folder(const std::u16string& folder, const std::vector<std::string>& member_names,
                     WorkFolderFiles& out) {
    out = WorkFolderFiles{};
    if (!dir_exists(folder.c_str())) return fail(ERR_NOT_EXIST);
    std::vector<std::pair<std::u16string, int>> entries;
    walk_folder(folder, entries);
    // A pack may hold thousands of members.
    const std::unordered_set<std::string> names(member_names.begin(), member_names.end());
    for (const auto& [path, kind] : entries) {
        // An editor's lock is often a link to nowhere (".#name" of emacs): nothing of the user's
        // is in it, so it is neither stored nor worth a word.
        const bool side = is_editor_side_file(path_file_name(path.c_str()));
        if (kind != 1) {
            if (!side) out.left_out.push_back(path);
            continue;
        }
        if (names.count(relative_name(folder, path)) != 0)
            out.members.push_back(path);
        else if (!side)
            out.added.push_back(path);
    }
    return 0;
}

bool settle_pending_store(WorkRecord& record, const std::u16string& folder,
                          const std::string& current_sum) {
    if (record.pending.empty() || current_sum != record.pending) return false;
    record.base = record.pending;
    for (const WorkRecord::Storing& f : record.storing) {
        char16_t file[kPathCapacity];
        if (!pack_name_is_safe(f.name.data(), f.name.size()) ||
            path_join(file, folder.c_str(), string_to_wide(f.name.c_str()))[0] == 0)
            continue;
        // A file changed since it was sent holds an edit the pack does not.
        if (work_file_digest(file) != f.digest) continue;
        bool listed = false;
        for (const std::string& name : record.files) listed = listed || name == f.name;
        if (!listed && !record.files.empty()) record.files.push_back(f.name);
        bool known = false;
        for (WorkRecord::Member& m : record.members) {
            if (m.name != f.name) continue;
            m.stored = f.digest;
            known = true;
        }
        if (!known) record.members.push_back({f.name, f.digest, f.digest});
    }
    record.pending.clear();
    record.storing.clear();
    return true;
}

std::string pack_content_sum(const std::u16string& pack_id) {
    std::string sum;
    const uint32_t saved = last_error;
    const std::string id = wstring_to_utf8(pack_id.c_str());
    if (DataMan::get_pack_version_by_id(id.c_str(), &sum, nullptr) != 0) sum.clear();
    last_error = saved;
    return sum;
}

PackWorkFolder::~PackWorkFolder() {
    remove();
}

PackWorkFolder::PackWorkFolder(PackWorkFolder&& other) noexcept
    : path_(std::move(other.path_)), record_(std::move(other.record_)) {
    other.path_.clear();
}

PackWorkFolder& PackWorkFolder::operator=(PackWorkFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        record_ = std::move(other.record_);
        other.path_.clear();
    }
    return *this;
}

int PackWorkFolder::create(const char16_t* pack_id) {
    WatchedPack pack;
    if (pack_id != nullptr) pack.pack_id = pack_id;
    return create(pack);
}

int PackWorkFolder::create(const WatchedPack& pack, bool whole,
                           const std::vector<std::string>& files) {
    remove();
    if (!plain_name(pack.pack_id.c_str())) return fail(ERR_BAD_PARAMETER);
    char16_t temp[kPathCapacity];
    if (temp_get_dir(temp, kPathCapacity) != 0) return fail(ERR_CREATE);
    // mkdtemp makes a new folder of its own (mode 0700) or fails; it never reuses one.
    std::string pattern = wstring_to_utf8(temp);
    pattern += "/";
    pattern += wstring_to_utf8(pack.pack_id.c_str());
    pattern += "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return fail(ERR_CREATE);
    path_ = string_to_wide(pattern.c_str());
    record_ = WorkRecord{};
    record_.run = work_run_id();
    record_.pack = pack;
    record_.whole = whole;
    record_.files = files;
    record_.vault = DataMan::get_store_uid();
    record_.base = pack_content_sum(pack.pack_id);
    if (write_record() != 0) {
        KeepLastError keep;
        delete_all();
        return fail(ERR_CREATE);
    }
    return 0;
}

int PackWorkFolder::write_record() const {
    const std::string text = work_record_text(record_);
    // Written beside and renamed over the old one: a kill never leaves half a record.
    return file_write_all(work_record_path(path_).c_str(), text.data(), text.size());
}

int PackWorkFolder::hand_out(const std::u16string& member, FileStamp* stamp) {
    if (path_.empty() || member.size() <= path_.size() + 1 ||
        member.compare(0, path_.size(), path_) != 0 || member[path_.size()] != u'/')
        return fail(ERR_BAD_PARAMETER);
    const std::string name = wstring_to_utf8(member.c_str() + path_.size() + 1);
    for (const WorkRecord::Member& m : record_.members) {
        if (m.name != name) continue;
        if (stamp != nullptr) *stamp = FileStamp::of(member.c_str());
        return 0;
    }
    if (!pack_name_is_safe(name.data(), name.size())) return fail(ERR_BAD_PARAMETER);
    const FileStamp now = FileStamp::of(member.c_str());
    if (stamp != nullptr) *stamp = now;
    WorkRecord::Member m;
    m.name = name;
    m.handed = stamp_digest(now);
    if (m.handed.size() != 2 * kSha1DigestSize) return fail(ERR_OPEN);
    record_.members.push_back(std::move(m));
    if (write_record() == 0) return 0;
    KeepLastError keep;
    record_.members.pop_back();
    return 1;
}

void PackWorkFolder::note_storing(const std::string& content_sum,
                                  const std::vector<std::u16string>& files) {
    if (path_.empty()) return;
    record_.pending = content_sum;
    record_.storing.clear();
    // Only files whose content the record follows: the handed-out ones, and those new to the
    // pack. The others are whatever the pack held, sent again.
    std::unordered_set<std::string> known(record_.files.begin(), record_.files.end());
    for (const WorkRecord::Member& m : record_.members) known.erase(m.name);
    for (const std::u16string& file : files) {
        const std::string name = relative_name(path_, file);
        if (name.empty() || known.count(name) != 0) continue;
        const std::string digest = work_file_digest(file.c_str());
        if (is_hex_digest(digest)) record_.storing.push_back({name, digest});
    }
    KeepLastError keep;
    // Best effort: without the note a store cut short by the end of the run is offered once
    // more at the next login, as before it.
    (void)write_record();
}

void PackWorkFolder::stored_now(const std::vector<std::u16string>* files) {
    if (path_.empty()) return;
    record_.base = pack_content_sum(record_.pack.pack_id);
    record_.pending.clear();
    record_.storing.clear();
    if (files != nullptr) {
        // What the pack holds now: its members from here on, each one's content as stored. The
        // pack keeps its order, so the names keep theirs; new ones follow.
        std::vector<std::string> names;
        for (const std::u16string& file : *files) {
            const std::string name = relative_name(path_, file);
            if (!name.empty()) names.push_back(name);
        }
        const std::unordered_set<std::string> now_held(names.begin(), names.end());
        // Files new to the pack (the user's own, added) are watched for changes from now on,
        // as a handed-out file is.
        std::unordered_set<std::string> handed(record_.files.begin(), record_.files.end());
        for (const WorkRecord::Member& m : record_.members) handed.insert(m.name);
        std::unordered_set<std::string> listed;
        std::vector<std::string> kept;
        for (const std::string& name : record_.files)
            if (now_held.count(name) != 0 && listed.insert(name).second) kept.push_back(name);
        for (const std::string& name : names)
            if (listed.insert(name).second) kept.push_back(name);
        record_.files = std::move(kept);
        for (size_t i = 0; i < files->size(); ++i) {
            const std::string name = relative_name(path_, (*files)[i]);
            if (name.empty() || handed.count(name) != 0) continue;
            const std::string now = work_file_digest((*files)[i].c_str());
            if (is_hex_digest(now)) record_.members.push_back({name, now, now});
            handed.insert(name);
        }
    }
    for (WorkRecord::Member& m : record_.members) {
        std::u16string file;
        if (member_path(m.name.c_str(), file) != 0) continue;
        const std::string now = work_file_digest(file.c_str());
        if (!now.empty()) m.stored = now;
    }
    KeepLastError keep;
    // Best effort: a record that still shows the older digest only makes the next run ask once
    // more about a file its pack already holds.
    (void)write_record();
}

bool PackWorkFolder::unchanged() const {
    return changed_members().empty();
}

std::vector<std::u16string> PackWorkFolder::changed_members() const {
    std::vector<std::u16string> out;
    for (const WorkRecord::Member& m : record_.members) {
        std::u16string file;
        if (member_path(m.name.c_str(), file) != 0) {
            // A name no path can be made of: nothing of it is deleted unseen.
            out.push_back(path_ + u"/" + string_to_wide(m.name.c_str()));
            continue;
        }
        const std::string now = work_file_digest(file.c_str());
        if (!now.empty() && now != m.handed && now != m.stored) out.push_back(file);
    }
    return out;
}

std::vector<std::u16string> PackWorkFolder::user_files() const {
    if (path_.empty() || record_.files.empty()) return {};
    WorkFolderFiles sorted;
    KeepLastError keep;
    (void)sort_work_folder(path_, record_.files, sorted);
    return sorted.added;
}

bool PackWorkFolder::nothing_to_lose() const {
    return unchanged() && user_files().empty();
}

void PackWorkFolder::drop(const std::vector<std::u16string>& files) {
    KeepLastError keep;
    for (const std::u16string& file : files) {
        // Only a file of this folder, and never through a link.
        if (relative_name(path_, file).empty() ||
            !native_is_regular_file(wstring_to_utf8(file.c_str())))
            continue;
        (void)file_delete(file.c_str());  // best effort: what stays is offered again
    }
}

int PackWorkFolder::member_path(const char* stored_name, std::u16string& out) const {
    out.clear();
    if (path_.empty() || stored_name == nullptr ||
        !pack_name_is_safe(stored_name, std::strlen(stored_name)))
        return fail(ERR_BAD_PARAMETER);
    char16_t joined[kPathCapacity];
    if (path_join(joined, path_.c_str(), string_to_wide(stored_name))[0] == 0)
        return fail(ERR_BAD_PARAMETER);
    out = joined;
    return 0;
}

int PackWorkFolder::unpack(const char16_t* pack_file, const char* key, ProgressCallback callback) {
    if (path_.empty()) return fail(ERR_BAD_PARAMETER);
    int result;
    {
        PackFile pack;
        result = pack.extract(pack_file, path_.c_str(), key, callback, nullptr);
    }
    KeepLastError keep;
    // Nothing downloaded outlives its use (best effort: the unpacking's result is the answer).
    (void)file_delete(pack_file);
    if (result != 0) remove();
    return result;
}

void PackWorkFolder::remove() {
    if (path_.empty()) return;
    if (nothing_to_lose()) {
        delete_all();
        return;
    }
    // An edit that is stored nowhere else stays with its record; the next run offers it.
    path_.clear();
    record_ = WorkRecord{};
}

void PackWorkFolder::adopt(const std::u16string& folder, const WorkRecord& record) {
    remove();
    path_ = folder;
    record_ = record;
}

void PackWorkFolder::discard() {
    delete_all();
}

void PackWorkFolder::delete_all() {
    if (path_.empty()) return;
    KeepLastError keep;
    // Best effort: a folder left in the temporary folder is offered again by the next run, or
    // removed then when nothing in it changed. The record goes last, once the folder is gone.
    if (dir_delete_temp(path_.c_str()) == 0) (void)file_delete(work_record_path(path_).c_str());
    path_.clear();
    record_ = WorkRecord{};
}

namespace {

std::u16string g_viewed;

}  // namespace

const std::u16string& viewer_running_file() {
    return g_viewed;
}

ViewerRun run_viewer(const std::u16string& file, const std::u16string& command,
                     uint64_t quick_exit_ms, const FileStamp* before) {
    // Viewers run one at a time: the window that starts one is disabled until it ends.
    struct Viewing {
        explicit Viewing(const std::u16string& f) { g_viewed = f; }
        ~Viewing() { g_viewed.clear(); }
        Viewing(const Viewing&) = delete;
        Viewing& operator=(const Viewing&) = delete;
    } viewing(file);
    ViewerRun run;
    run.before = before != nullptr ? *before : FileStamp::of(file.c_str());
    CommandArgs args;
    if (win_command_split(command.c_str(), file.c_str(), args) != 0) {
        run.failed = true;
        return run;
    }
    const uint64_t started = steady_ms();
    const int code = win_run(args, true);
    const uint64_t took = steady_ms() - started;
    if (code == -1) {
        run.failed = true;
        return run;
    }
    run.changed = !(FileStamp::of(file.c_str()) == run.before);
    run.handed_on = !run.changed && took < quick_exit_ms;
    return run;
}

bool ask_finished_with(const std::u16string& file) {
    const char16_t* name = path_file_name(file.c_str());
    return hook_message_box(text_format(kTextFinishedWithFile, name, nullptr),
                            MessageButtons::YesNo, MessageIcon::Question) == MessageAnswer::Yes;
}

bool viewer_finished(bool handed_on, const std::u16string& file) {
    return !handed_on || ask_finished_with(file);
}

bool ask_discard_unstored(const std::u16string& file) {
    const char16_t* name = path_file_name(file.c_str());
    return hook_message_box(text_format(kTextDiscardUnstored, name, file.c_str()),
                            MessageButtons::YesNo, MessageIcon::Warning) == MessageAnswer::Yes;
}

PackWorkFolder::Outcome PackWorkFolder::view(
    const std::u16string& member, const std::u16string& command,
    const std::function<int(const char16_t* member)>& write_back, uint64_t quick_exit_ms,
    FileStamp* before, const FileStamp* in_pack) {
    FileStamp handed;
    if (hand_out(member, &handed) != 0) {
        // Without its record an edit would not outlive a crash: no viewer gets the file.
        remove();
        return Outcome::ViewerFailed;
    }
    const ViewerRun run = run_viewer(member, command, quick_exit_ms, &handed);
    const FileStamp held = in_pack != nullptr ? *in_pack : run.before;
    if (before != nullptr) *before = held;
    if (run.failed) {
        remove();
        return Outcome::ViewerFailed;
    }
    // The program may have handed the file to an instance that is still showing it.
    if (!viewer_finished(run.handed_on, member)) return Outcome::NotFinished;
    const bool changed = run.changed || !(FileStamp::of(member.c_str()) == held);
    if (!changed) {
        // The user's own files (a copy saved under a new name) are the caller's to ask about.
        if (user_files().empty()) remove();
        return Outcome::Unchanged;
    }
    if (!write_back || write_back(member.c_str()) != 0) return Outcome::WriteBackFailed;
    stored_now();
    if (user_files().empty()) remove();
    return Outcome::WrittenBack;
}

int selected_watched_pack(WatchedPack& out) {
    char16_t id[DataMan::kPathMax] = {};
    if (DataMan::get_sel_pack_id(id, DataMan::kPathMax) != 0 || id[0] == 0) return 1;
    out.pack_id = id;
    const uint32_t saved = last_error;
    if (DataMan::get_sel_pack_compress(&out.compress) != 0) out.compress = 1;
    char16_t title[DataMan::kTitleMax + 1] = {};
    // A pack without a title has none to keep.
    (void)DataMan::get_sel_pack_title(title, DataMan::kTitleMax + 1);
    out.title = title;
    last_error = saved;
    return 0;
}
