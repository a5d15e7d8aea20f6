#include "client/pack_jobs.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "client/data_man.h"
#include "client/held_key.h"
#include "client/keys.h"
#include "codecs/pack_file.h"
#include "codecs/settings.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "server/pack_header.h"

namespace PackJobs {

namespace {

constexpr uint32_t kTextCantCreateDirectory = 10508;
constexpr uint32_t kTextNotEnoughSpace = 10315;
constexpr uint64_t kMiB = 1048576;
// Room kept free beyond the pack itself, in MiB.
constexpr uint64_t kSpareMiB = 8;
constexpr size_t kSubtypeCapacity = 21;
constexpr int kCompressMethods = 3;
constexpr char kDefaultMethodPath[] = "Settings/compress/default_compress_method";
constexpr char kPasswordRecordRoot[] = "password_file";

// The key of the current vault for the length of one job; wiped on every way out.
class KeyCopy {
public:
    KeyCopy() = default;
    ~KeyCopy() { secure_zero(key_, sizeof key_); }
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;
    int fetch() { return DataMan::get_vaulto_key(key_, sizeof key_); }
    const char* get() const { return key_; }

private:
    char key_[DataMan::kVaultoKeySize] = {};
};

FreeSpaceQuery& free_space_query() {
    static FreeSpaceQuery query;
    return query;
}

void show_cant_create(const char16_t* path) {
    hook_message_box(text_format(kTextCantCreateDirectory, path, nullptr), MessageButtons::Ok,
                     MessageIcon::Error);
}

// Whether `bytes` in whole MiB plus the spare room stays below the free space of the file
// system holding `path`. A space that cannot be read counts as none.
bool room_for(uint64_t bytes, const char16_t* path) {
    uint64_t free_mib = 0;
    const uint32_t saved = last_error;
    const FreeSpaceQuery& query = free_space_query();
    const int result = query ? query(path, &free_mib) : disk_space(path, nullptr, &free_mib);
    last_error = saved;
    if (result != 0) return false;
    return bytes / kMiB + kSpareMiB < free_mib;
}

int refuse_for_space(const char16_t* path, const std::function<void()>& before_refusal) {
    if (before_refusal) before_refusal();
    hook_message_box(text_format(kTextNotEnoughSpace, path, nullptr), MessageButtons::Ok,
                     MessageIcon::Error);
    return fail(ERR_NOT_ENOUGH_SPACE);
}

// The stored names (UTF-8) of the selected pack's members of those indexes and the sum of
// their sizes. 0 / error code.
int selected_pack_members(const std::vector<uint32_t>& indexes, std::vector<std::string>& names,
                          uint64_t& size) {
    names.clear();
    size = 0;
    char16_t name[kPathCapacity];
    for (uint32_t index : indexes) {
        if (DataMan::open_sel_file(index) != 0) return 1;
        uint64_t member_size = 0;
        const int named = DataMan::get_sel_file_full_name(name, kPathCapacity);
        const uint32_t saved = last_error;
        if (named == 0 && DataMan::get_sel_file_size(&member_size) != 0) member_size = 0;
        last_error = saved;
        DataMan::close_sel_file();
        if (named != 0) return 1;
        names.emplace_back(wstring_to_utf8(name));
        size += member_size;
    }
    return 0;
}

bool selected_pack_is_password_record() {
    char16_t subtype[kSubtypeCapacity] = {};
    const uint32_t saved = last_error;
    if (DataMan::get_sel_pack_subtype(subtype, kSubtypeCapacity) != 0) subtype[0] = 0;
    last_error = saved;
    return std::u16string(subtype) == u"password_file";
}

// The callback of the export under way. The export asks its replace question through the hook
// table; everything else reaches the caller's callback.
ProgressCallback g_export_callback = nullptr;

bool export_progress(uint32_t code, const char16_t* text, int32_t value) {
    if (code == ConfirmOverwrite) return hook_confirm_replace(text);
    return progress_report(g_export_callback, code, text, value);
}

class ExportCallback {
public:
    explicit ExportCallback(ProgressCallback callback) { g_export_callback = callback; }
    ~ExportCallback() { g_export_callback = nullptr; }
    ExportCallback(const ExportCallback&) = delete;
    ExportCallback& operator=(const ExportCallback&) = delete;
};

// Builds the filelist's pack into a fresh temporary file and hands it to send, which passes it
// to the server; the temporary file goes whatever happens.
template <typename Send>
int build_and_send(xml* filelist, ProgressCallback callback, bool* built, Send send,
                   const VersionNote& note = {}) {
    if (built != nullptr) *built = false;
    char16_t target[kPathCapacity];
    if (temp_file_name(target, kPathCapacity) != 0) return 1;
    TempFileGuard temp(target);
    DataMan::set_progress_callback(callback);
    if (build_pack_file(target, filelist, callback) != 0) return 1;
    if (built != nullptr) *built = true;
    if (note) {
        // The version the catalog will list once the store has it, read as the server reads it.
        PackHeader header;
        KeepLastError keep;
        if (pack_header_read(target, &header) == 0 && header.content_sum[0] != 0)
            note(header.content_sum);
    }
    WaitCursor sending;
    return send(target) == 0 ? 0 : 1;
}

}  // namespace

bool can_build_pack(size_t entries, uint64_t total, bool has_title) {
    return entries > 0 && has_title && total > 0 && total < kPackTotalLimit;
}

int write_filelist(xml* document, const std::vector<SourceEntry>& entries,
                   const std::u16string& title, int compress) {
    document->clear();
    xml::cursor_id c = xml::kNoCursor;
    if (document->create(&c, "filelist") != 0) return 1;
    const std::u16string t = title.substr(0, wstring_whole_length(title.c_str(), kPackTitleMax));
    if (document->set_wtext(c, "filelist/title", t.c_str()) != 0 ||
        document->set_int(c, "filelist/compress", compress) != 0)
        return 1;
    // The cursor remembers each element append made, so the plain paths below reach it.
    char number[24];
    for (const SourceEntry& e : entries) {
        if (document->append(c, "filelist/file") != 0 ||
            document->set_wtext(c, "filelist/file/shortfilename", e.short_name.c_str()) != 0 ||
            document->set_wtext(c, "filelist/file/fullfilename", e.full_name.c_str()) != 0 ||
            document->set_time(c, "filelist/file/filetime", &e.time) != 0)
            return 1;
        snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(e.size));
        if (!e.folder) {
            if (document->set_text(c, "filelist/file/filesize", number) != 0) return 1;
            continue;
        }
        if (document->set_uint(c, "filelist/file/no_of_dirfiles", e.file_count) != 0 ||
            document->set_text(c, "filelist/file/dirsize", number) != 0)
            return 1;
        if (!e.files.empty() && document->append(c, "filelist/file/files") != 0) return 1;
        for (const SourceFile& f : e.files) {
            snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(f.size));
            if (document->append(c, "filelist/file/files/file") != 0 ||
                document->set_wtext(c, "filelist/file/files/file/fullfilename",
                                    f.full_name.c_str()) != 0 ||
                document->set_text(c, "filelist/file/files/file/filesize", number) != 0)
                return 1;
        }
        // The builder reads the folder flag as an attribute of the entry.
        if (document->set_attribute(c, "filelist/file/dir", "yes") != 0) return 1;
    }
    document->close_cursor(c);
    return 0;
}

int default_compress_method() {
    xml settings;
    int32_t method = 0;
    const uint32_t saved = last_error;
    if (settings_read_document("Settings", &settings, "Settings") != 0 ||
        settings.get_int(0, kDefaultMethodPath, &method) != 0 || method < 0 ||
        method >= kCompressMethods)
        method = 0;
    last_error = saved;
    return method;
}

int build_pack_file(const char16_t* target, xml* filelist, ProgressCallback callback) {
    xml::cursor_id c = xml::kNoCursor;
    if (filelist->open_cursor(&c, 0, "filelist") != 0) return 1;
    // The pack names the vault it belongs to: none is built without the vault's id.
    KeyCopy key;
    char16_t owner[17] = {};
    int result = key.fetch();
    if (result == 0) result = DataMan::get_cur_vaulto_id(owner, 17);
    if (result == 0) result = filelist->set_wtext(c, "filelist/owner", owner);
    filelist->close_cursor(c);
    if (result == 0) {
        PackFile pack;
        result = pack.build(filelist, target, key.get(), callback);
    }
    if (result != 0) {
        KeepLastError keep;
        (void)file_delete(target);  // best effort: the failure is what the caller hears of
        return 1;
    }
    return 0;
}

int store_new_pack(xml* filelist, const char16_t* directory_id, const char16_t* subtype,
                   ProgressCallback callback, bool* built, std::u16string* new_id) {
    char16_t id[DataMan::kPackIdSize] = {};
    if (new_id != nullptr) new_id->clear();
    const int result = build_and_send(filelist, callback, built, [&](const char16_t* target) {
        return DataMan::new_pack(target, directory_id, subtype, id, DataMan::kPackIdSize);
    });
    if (result == 0 && new_id != nullptr) *new_id = id;
    return result;
}

int replace_selected_pack(xml* filelist, ProgressCallback callback) {
    return build_and_send(filelist, callback, nullptr,
                          [](const char16_t* target) { return DataMan::replace_pack(target); });
}

namespace {

// The filelist of the given files below a work folder (full paths), grouped under their
// top-level entries in the order of stored_order (see replace_pack_from_files).
int folder_filelist(const std::u16string& root, const std::vector<std::u16string>& chosen,
                    const std::vector<std::u16string>& stored_order, const std::u16string& title,
                    uint32_t compress, xml& list) {
    // Each file by its name relative to the work folder, grouped under its top-level entry;
    // entries and the files of a folder keep the pack's order, new files follow.
    struct File {
        std::u16string full;
        std::u16string relative;
        uint64_t size;
    };
    std::unordered_map<std::u16string, size_t> rank;
    for (size_t i = 0; i < stored_order.size(); ++i) rank.emplace(stored_order[i], i);
    std::vector<File> files;
    for (const std::u16string& full : chosen) {
        File f;
        f.full = full;
        if (f.full.size() <= root.size() + 1 || f.full.compare(0, root.size(), root) != 0 ||
            f.full[root.size()] != u'/')
            return fail(ERR_BAD_PARAMETER);
        f.relative = f.full.substr(root.size() + 1);
        FileInfo info;
        if (file_info(full.c_str(), &info) != 0) return 1;
        f.size = info.size;
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.relative < b.relative; });
    auto top_of = [](const std::u16string& relative) {
        const size_t cut = relative.find(u'/');
        return cut == std::u16string::npos ? relative : relative.substr(0, cut);
    };
    auto rank_of = [&](const File& f) {
        const auto it = rank.find(f.relative);
        return it == rank.end() ? stored_order.size() : it->second;
    };
    std::unordered_map<std::u16string, size_t> top_rank;
    for (const File& f : files) {
        const size_t r = rank_of(f);
        auto [it, added] = top_rank.emplace(top_of(f.relative), r);
        if (!added) it->second = std::min(it->second, r);
    }
    std::stable_sort(files.begin(), files.end(), [&](const File& a, const File& b) {
        const std::u16string ta = top_of(a.relative), tb = top_of(b.relative);
        if (ta != tb) {
            const size_t ra = top_rank[ta], rb = top_rank[tb];
            return ra != rb ? ra < rb : ta < tb;
        }
        return rank_of(a) < rank_of(b);
    });

    const xml::cursor_id c = 0;
    if (list.create(nullptr, "filelist") != 0) return 1;
    if (list.set_wtext(c, "filelist/title", title.c_str()) ||
        list.set_uint(c, "filelist/compress", compress))
        return 1;
    auto size_text = [](uint64_t size) { return std::to_string(size); };
    for (size_t i = 0; i < files.size();) {
        const std::u16string top = top_of(files[i].relative);
        if (list.append(c, "filelist/file") != 0) return 1;
        if (top == files[i].relative) {
            if (list.set_wtext(c, "filelist/file/fullfilename", files[i].full.c_str()) ||
                list.set_text(c, "filelist/file/filesize", size_text(files[i].size).c_str()))
                return 1;
            ++i;
            continue;
        }
        char16_t folder[kPathCapacity];
        if (path_join(folder, root.c_str(), top.c_str())[0] == 0 ||
            list.set_wtext(c, "filelist/file/fullfilename", folder) ||
            list.set_attribute(c, "filelist/file/dir", "yes") ||
            list.append(c, "filelist/file/files"))
            return 1;
        uint64_t sum = 0;
        uint32_t count = 0;
        for (; i < files.size() && top_of(files[i].relative) == top; ++i, ++count) {
            sum += files[i].size;
            if (list.append(c, "filelist/file/files/file") ||
                list.set_wtext(c, "filelist/file/files/file/fullfilename", files[i].full.c_str()) ||
                list.set_text(c, "filelist/file/files/file/filesize",
                              size_text(files[i].size).c_str()))
                return 1;
        }
        if (list.set_uint(c, "filelist/file/no_of_dirfiles", count) ||
            list.set_text(c, "filelist/file/dirsize", size_text(sum).c_str()))
            return 1;
    }
    return 0;
}

}  // namespace

std::u16string current_title(const WatchedPack& pack, bool* found) {
    char16_t title[DataMan::kTitleMax + 1] = {};
    const uint32_t saved = last_error;
    const std::string id = wstring_to_utf8(pack.pack_id.c_str());
    const bool listed =
        DataMan::get_pack_title_by_id(id.c_str(), title, DataMan::kTitleMax + 1) == 0;
    if (!listed || title[0] == 0) wstring_copy(title, DataMan::kTitleMax + 1, pack.title.c_str());
    last_error = saved;
    if (found != nullptr) *found = listed;
    return title;
}

int replace_pack_from_files(const WatchedPack& pack, const std::u16string& folder,
                            const std::vector<std::u16string>& files,
                            const std::vector<std::u16string>& stored_order,
                            ProgressCallback callback, const VersionNote& note) {
    WaitCursor wait;
    const std::u16string title = current_title(pack);
    xml list;
    if (folder_filelist(folder, files, stored_order, title, pack.compress, list) != 0) return 1;
    return build_and_send(
        &list, callback, nullptr,
        [&](const char16_t* target) {
            return DataMan::replace_pack_by_id(pack.pack_id.c_str(), target);
        },
        note);
}

int write_back_member(const WatchedPack& pack, const char16_t* member, ProgressCallback callback,
                      const VersionNote& note) {
    // A link planted in the member's place would bring the file it points at into the pack.
    if (member == nullptr || !native_is_regular_file(wstring_to_utf8(member)))
        return fail(ERR_BAD_PARAMETER);
    WaitCursor wait;
    const std::u16string title = current_title(pack);
    xml filelist;
    xml::cursor_id c = xml::kNoCursor;
    if (filelist.create(&c, "filelist") != 0 ||
        filelist.set_wtext(c, "filelist/title", title.c_str()) ||
        filelist.set_uint(c, "filelist/compress", pack.compress) ||
        filelist.append(c, "filelist/file") ||
        filelist.set_wtext(c, "filelist/file/fullfilename", member))
        return 1;
    filelist.close_cursor(c);
    return build_and_send(
        &filelist, callback, nullptr,
        [&](const char16_t* target) {
            return DataMan::replace_pack_by_id(pack.pack_id.c_str(), target);
        },
        note);
}

int unpack_selected_pack(PackWorkFolder& folder, ProgressCallback callback, bool whole) {
    WatchedPack watched;
    if (selected_watched_pack(watched) != 0) {
        if (last_error == 0) last_error = ERR_NO_DATA;
        return 1;
    }
    const char16_t* id = watched.pack_id.c_str();
    // A folder goes back into its pack as the members it was unpacked with; whatever else comes
    // to lie in it is the user's.
    std::vector<std::string> files;
    {
        uint32_t count = 0;
        if (DataMan::get_sel_pack_file_count(&count) != 0) return 1;
        std::vector<uint32_t> all(count);
        for (uint32_t i = 0; i < count; ++i) all[i] = i;
        uint64_t size = 0;
        if (selected_pack_members(all, files, size) != 0) return 1;
        for (std::string& f : files)
            for (char& c : f)
                if (c == '\\') c = '/';
    }
    if (folder.create(watched, whole, files) != 0) {
        const uint32_t error = last_error;
        char16_t temp[kPathCapacity] = {};
        // Without the temporary folder the message names the pack's folder alone.
        (void)temp_get_dir(temp, kPathCapacity);
        show_cant_create(path_join(nullptr, temp, id));
        return fail(error);
    }
    DataMan::set_progress_callback(callback);
    char16_t pack[kPathCapacity];
    if (DataMan::get_pack(pack, kPathCapacity) != 0) return 1;
    KeyCopy key;
    if (key.fetch() != 0) {
        KeepLastError keep;
        (void)file_delete(pack);  // best effort: the failure is what the caller hears of
        return 1;
    }
    return folder.unpack(pack, key.get(), callback) == 0 ? 0 : 1;
}

int make_export_folder(const char16_t* folder) {
    if (folder == nullptr || folder[0] == 0) return 1;
    const uint32_t saved = last_error;
    const bool is_folder = dir_exists(folder);
    if (!is_folder && (file_exists(folder) || dir_create(folder) != 0)) {
        last_error = saved;
        show_cant_create(folder);
        return fail(ERR_CREATE);
    }
    return 0;
}

int export_selected_pack(const char16_t* target, const std::vector<uint32_t>& members,
                         ProgressCallback callback, const std::function<void()>& before_refusal) {
    uint64_t stored = 0;
    if (DataMan::get_sel_pack_size(&stored) != 0) return 1;
    // The chosen members by their stored names, and the room their files take.
    std::vector<std::string> names;
    uint64_t files = 0;
    if (members.empty()) {
        if (DataMan::get_sel_pack_files_size(&files) != 0) files = 0;
    } else if (selected_pack_members(members, names, files) != 0) {
        return 1;
    }
    char16_t temp[kPathCapacity] = {};
    if (temp_get_dir(temp, kPathCapacity) != 0) return 1;
    if (!room_for(stored, temp)) return refuse_for_space(temp, before_refusal);

    DataMan::set_progress_callback(callback);
    KeyCopy key;
    char16_t first[kPathCapacity] = {};
    int result = 1;
    // The server hands the stored pack over unread: its one read is the decrypting pass of the
    // unpacking, which checks the pack's checksum and puts no file in place before it held. A
    // pack that fails there is asked for once more the usual way, in which the server serves
    // only a copy it verified (another container's when this one is damaged) and repairs the
    // others.
    for (bool reader_verifies : {true, false}) {
        char16_t pack[kPathCapacity] = {};
        if (DataMan::get_pack(pack, kPathCapacity, reader_verifies) != 0) return 1;
        // The downloaded pack never outlives the export.
        TempFileGuard downloaded(pack);
        if (!room_for(files, target)) {
            (void)file_delete(pack);  // the guard tries again should this fail
            return refuse_for_space(target, before_refusal);
        }
        if (key.get()[0] == 0 && key.fetch() != 0) return 1;
        PackFile reader;
        {
            ExportCallback asking(callback);
            result = reader.extract(pack, target, key.get(), export_progress, first,
                                    members.empty() ? nullptr : &names);
        }
        {
            KeepLastError keep;
            (void)file_delete(pack);  // the guard tries again should this fail
        }
        if (result == 0 || reader.proved() || last_error == ERR_CANCELLED) break;
    }
    if (first[0] != 0 && selected_pack_is_password_record()) {
        // The export itself succeeded; a record that does not load stays as unpacked.
        const uint32_t unpack_error = last_error;
        password_record_make_readable(first);
        last_error = unpack_error;
    }
    return result == 0 ? 0 : 1;
}

void set_free_space_query(FreeSpaceQuery query) {
    free_space_query() = std::move(query);
}

int password_record_make_readable(const char16_t* file) {
    xml record;
    record.set_sensitive();
    xml::cursor_id c = xml::kNoCursor;
    if (record.load_from_encrypted_file(&c, file, kPasswordRecordRoot, nullptr) != 0) return 1;
    record.set_sensitive();
    return record.save_plain(0, file, XML_PRETTY);
}

}  // namespace PackJobs
