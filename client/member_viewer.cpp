#include "client/member_viewer.h"

#include <stdlib.h>

#include <chrono>
#include <cstring>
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

}  // namespace

FileStamp FileStamp::of(const char16_t* path) {
    FileStamp stamp;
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

PackWorkFolder::~PackWorkFolder() {
    remove();
}

PackWorkFolder::PackWorkFolder(PackWorkFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

PackWorkFolder& PackWorkFolder::operator=(PackWorkFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

int PackWorkFolder::create(const char16_t* pack_id) {
    remove();
    if (!plain_name(pack_id)) return fail(ERR_BAD_PARAMETER);
    char16_t temp[kPathCapacity];
    if (temp_get_dir(temp, kPathCapacity) != 0) return fail(ERR_CREATE);
    // mkdtemp makes a new folder of its own (mode 0700) or fails; it never reuses one.
    std::string pattern = wstring_to_utf8(temp);
    pattern += "/";
    pattern += wstring_to_utf8(pack_id);
    pattern += "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return fail(ERR_CREATE);
    path_ = string_to_wide(pattern.c_str());
    return 0;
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
    KeepLastError keep;
    // Best effort: a folder left in the temporary folder harms nothing kept.
    (void)dir_delete_temp(path_.c_str());
    path_.clear();
}

ViewerRun run_viewer(const std::u16string& file, const std::u16string& command,
                     uint64_t quick_exit_ms) {
    ViewerRun run;
    run.before = FileStamp::of(file.c_str());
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

bool ask_discard_unstored(const std::u16string& file) {
    const char16_t* name = path_file_name(file.c_str());
    return hook_message_box(text_format(kTextDiscardUnstored, name, file.c_str()),
                            MessageButtons::YesNo, MessageIcon::Warning) == MessageAnswer::Yes;
}

PackWorkFolder::Outcome PackWorkFolder::view(
    const std::u16string& member, const std::u16string& command,
    const std::function<int(const char16_t* member)>& write_back, uint64_t quick_exit_ms,
    FileStamp* before) {
    const ViewerRun run = run_viewer(member, command, quick_exit_ms);
    if (before != nullptr) *before = run.before;
    if (run.failed) {
        remove();
        return Outcome::ViewerFailed;
    }
    bool changed = run.changed;
    if (run.handed_on) {
        // The program may have handed the file to an instance that is still showing it.
        if (!ask_finished_with(member)) return Outcome::NotFinished;
        changed = !(FileStamp::of(member.c_str()) == run.before);
    }
    if (!changed) {
        remove();
        return Outcome::Unchanged;
    }
    if (!write_back || write_back(member.c_str()) != 0) return Outcome::WriteBackFailed;
    remove();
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
