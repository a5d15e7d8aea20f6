// Reading the cache: open and close operations of the slots, getters, ready-made documents (user
// and vault lists, the catalog, the tree map), the usage of the vault and the write checks.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/data_man.h"
#include "client/data_man_state.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"
#include "server/document_files.h"
#include "server/store_handler.h"

namespace DataMan {

using namespace detail;

namespace {

bool is_open(Slot slot) {
    return state().slots[slot].open;
}

void set_open(Slot slot, bool open) {
    state().slots[slot].open = open;
}

// The slot's cursor for a getter: ERR_OPEN when the flag is clear, the reader's ERR_BAD_DATA when
// the flag is set but the cache holds nothing there.
int getter_cursor(Slot slot, xml::cursor_id* out) {
    *out = xml::kNoCursor;
    if (!is_open(slot)) return fail(ERR_OPEN);
    *out = slot_cursor(slot);
    return *out == xml::kNoCursor ? fail(ERR_BAD_DATA) : 0;
}

// Each plain text getter of a slot goes through here. It returns 1 when getter_cursor refuses the
// slot, which has already set ERR_OPEN or ERR_BAD_DATA. Otherwise it returns the document's own
// result for the element at path below the slot's cursor.
int get_wide(Slot slot, const char* path, char16_t* buffer, size_t capacity) {
    xml::cursor_id c;
    if (getter_cursor(slot, &c) != 0) return 1;
    return doc().get_wtext(c, path, buffer, capacity);
}

// Reads the text in place and accepts only what parse_size accepts. For example, "1024" gives
// 1024, while "-5", "12kb" or a number past 2^64 gives ERR_BAD_DATA. A missing element fails in
// get_text_ptr before parsing.
int get_size(Slot slot, const char* path, uint64_t* out) {
    xml::cursor_id c;
    if (getter_cursor(slot, &c) != 0) return 1;
    const char* text = nullptr;
    if (doc().get_text_ptr(c, path, &text) != 0) return 1;
    return parse_size(text, out) ? 0 : fail(ERR_BAD_DATA);
}

// The time is read by the document's own get_time, so its format rules and errors pass straight to
// the caller.
int get_time_at(Slot slot, const char* path, FILETIME* out) {
    xml::cursor_id c;
    if (getter_cursor(slot, &c) != 0) return 1;
    return doc().get_time(c, path, out);
}

// Once the slot is usable, this always returns 0. The count's own result is ignored, so a missing
// path leaves *out at the 0 set just before it.
int count_at(Slot slot, const char* path, uint32_t* out) {
    xml::cursor_id c;
    if (getter_cursor(slot, &c) != 0) return 1;
    *out = 0;
    // A pack without a description has no files.
    (void)doc().count(c, path, out);
    return 0;
}

// The parts of a member name: separators may be '/' or '\'.
enum class NamePart { Last, Folder, InnermostFolder };

// The name is split at the last '/' or '\'. For example, "a/b\c.txt" gives Last "c.txt", Folder
// "a/b" and InnermostFolder "b". "a/c.txt" gives InnermostFolder "a". "c.txt" gives Last "c.txt",
// while Folder and InnermostFolder give an empty text, because result stays empty when there is no
// separator. A trailing separator, as in "a/", makes Last empty.
int get_name_part(Slot slot, NamePart part, char16_t* buffer, size_t capacity) {
    xml::cursor_id c;
    if (getter_cursor(slot, &c) != 0) return 1;
    std::string name;
    if (read_text(c, "file/name", &name) != 0) return 1;
    const size_t last = name.find_last_of("/\\");
    std::string result;
    if (part == NamePart::Last) {
        result = last == std::string::npos ? name : name.substr(last + 1);
    } else if (last != std::string::npos) {
        result = name.substr(0, last);
        if (part == NamePart::InnermostFolder) {
            const size_t inner = result.find_last_of("/\\");
            if (inner != std::string::npos) result = result.substr(inner + 1);
        }
    }
    // copy_wide converts UTF-8 to UTF-16 and cuts at a whole character, so a long name is
    // shortened but never split inside a surrogate pair.
    copy_wide(result.c_str(), buffer, capacity);
    return 0;
}

// Both reads ignore their results, so a missing path or id goes on as an empty text. This returns
// 0 even when path_with_names sets ERR_OPEN because the current user is closed. In that case the
// buffer holds only the titles.
int pack_path_with_names(Slot slot, char16_t* buffer, size_t capacity) {
    xml::cursor_id c;
    if (getter_cursor(slot, &c) != 0) return 1;
    std::string path, id;
    read_text(c, "pack/path", &path);
    read_text(c, "pack/pack_id", &id);
    path_with_names(path.c_str(), id.c_str(), buffer, capacity);
    return 0;
}

// Copies a text element of the cache into a caller's document when it is there.
void copy_text(xml* out, const char* out_path, xml::cursor_id c, const char* path) {
    const char* value = nullptr;
    // When the element is missing, the output document is left unchanged. A failure of set_text is
    // ignored, so the caller cannot tell a copied field from a skipped one.
    if (doc().get_text_ptr(c, path, &value) == 0) (void)out->set_text(0, out_path, value);
}

// Copies every same-named record below the cursor into the caller's list.
void copy_records(xml* out, const char* out_path, xml::cursor_id c, const char* path) {
    // The walk is a duplicate, so the slot's own cursor never moves. The guard closes the
    // duplicate on every return.
    xml::cursor_id walk = xml::kNoCursor;
    if (doc().duplicate_cursor(&walk, c) != 0) return;
    CursorGuard guard(&doc(), walk);
    if (doc().first(walk, path) != 0) return;
    do {
        // The first failed append or copy stops the loop silently. Records copied up to that point
        // stay in the output, and the caller still gets success.
        if (out->append(0, out_path) != 0 || out->copy_from(0, out_path, &doc(), walk, path) != 0)
            return;
    } while (doc().next(walk, path) == 0);
}

// Text as an XML text value.
void append_escaped(std::string* out, const std::string& text) {
    // Only the five XML special characters are replaced. All other bytes, UTF-8 sequences
    // included, are copied unchanged. For example, a<b & 'c' becomes a&lt;b &amp; &apos;c&apos;.
    for (char ch : text) {
        switch (ch) {
            case '&':
                *out += "&amp;";
                break;
            case '<':
                *out += "&lt;";
                break;
            case '>':
                *out += "&gt;";
                break;
            case '"':
                *out += "&quot;";
                break;
            case '\'':
                *out += "&apos;";
                break;
            default:
                *out += ch;
        }
    }
}

// The first max_units UTF-16 units' worth of a UTF-8 text.
std::string cut_to_units(const std::string& text, size_t max_units) {
    // The length of each sequence is read from its lead byte. A 4-byte sequence counts as two
    // UTF-16 units, and every other sequence counts as one. For example, with max_units 3, "a",
    // then "é" (lead 0xC3, 2 bytes), then an emoji (lead 0xF0) gives units 1, then 2, and the
    // emoji would need 4, so the cut is after "é". A character is never split.
    size_t units = 0;
    size_t i = 0;
    while (i < text.size()) {
        const uint8_t lead = static_cast<uint8_t>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t needed = length == 4 ? 2 : 1;
        if (units + needed > max_units) break;
        units += needed;
        i += length;
    }
    // When the last sequence is cut short in the text, i passes the end. The comparison then keeps
    // the whole text.
    return text.substr(0, i < text.size() ? i : text.size());
}

// The current directory's path inside the catalog as its packs carry it.
int cur_dir_path(std::string* out) {
    // The root, an empty cur_dir_id, is "/" without touching the slot. Any other directory is
    // long_id of its own path and id. For example, path "/A" with id "P7" gives "/A/P7", and path
    // "/" with id "P7" gives "/P7". That is the path its child packs carry.
    State& s = state();
    if (!is_open(kCurDir)) return fail(ERR_OPEN);
    if (s.cur_dir_id[0] == 0) {
        out->assign(1, '/');
        return 0;
    }
    std::string path;
    if (read_text(slot_cursor(kCurDir), "pack/path", &path) != 0) return 1;
    *out = long_id(path, s.cur_dir_id);
    return 0;
}

// At the root, open_cur_dir opens no cursor, so only a directory with an id has a cursor to
// release. The flag is cleared either way.
void close_dir() {
    State& s = state();
    if (s.cur_dir_id[0] != 0) release_slot(kCurDir);
    set_open(kCurDir, false);
}

}  // namespace

namespace detail {

// This exposes the anonymous helper to the other DataMan sources through detail. The result and
// errors are the same.
int cur_dir_path_utf8(std::string* out) {
    return cur_dir_path(out);
}

}  // namespace detail

// --- Open and close -----------------------------------------------------------------------------

int open_cur_vaulto() {
    // Opening only sets the flag the getters test. The cursor is whatever the slot already holds,
    // so a getter can still answer ERR_BAD_DATA.
    if (!state().logged_in) return fail(ERR_OPEN);
    set_open(kCurVaulto, true);
    return 0;
}

// The return value tells the caller whether there was anything to close. Closing twice is
// harmless.
bool close_cur_vaulto() {
    const bool was = is_open(kCurVaulto);
    set_open(kCurVaulto, false);
    return was;
}

int open_cur_user() {
    if (!state().logged_in) return fail(ERR_OPEN);
    set_open(kCurUser, true);
    return 0;
}

void close_cur_user() {
    set_open(kCurUser, false);
}

// Reopening goes through close_catalog first, so a listed pack opened from the old catalog is
// closed before the flag is set again.
int open_catalog() {
    if (!state().logged_in) return fail(ERR_OPEN);
    if (is_open(kCatalog)) close_catalog();
    set_open(kCatalog, true);
    return 0;
}

// The listed pack is closed first because it was opened by catalog index. After the catalog
// closes, its index would no longer be checked.
void close_catalog() {
    if (!is_open(kCatalog)) return;
    close_listed_pack();
    set_open(kCatalog, false);
}

// The admin state has its own flag rather than a slot flag. Nothing here opens the admin slots.
int open_admin() {
    if (!state().logged_in) return fail(ERR_OPEN);
    state().admin_open = true;
    return 0;
}

// The old directory is closed before the new id is stored, so the slot never holds a cursor for an
// id other than cur_dir_id. The id is only remembered here and is opened by open_cur_dir.
// remember_id cuts it at 19 bytes, and an empty id means the root.
int set_cur_dir_id(const char* directory_id) {
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    close_dir();
    remember_id(state().cur_dir_id, directory_id);
    return 0;
}

int open_cur_dir() {
    State& s = state();
    if (!s.logged_in) return fail(ERR_OPEN);
    close_dir();
    // The root has no catalog entry, so no cursor is opened for an empty id. Its getters answer
    // from cur_dir_id or the current user instead. When the id is not in the catalog, the flag
    // stays cleared by close_dir.
    if (s.cur_dir_id[0] != 0 && open_pack_by_id(kCurDir, s.cur_dir_id) != 0) return 1;
    set_open(kCurDir, true);
    return 0;
}

void close_cur_dir() {
    if (is_open(kCurDir)) close_dir();
}

int select_pack_by_index(uint32_t n) {
    State& s = state();
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    // The id is cleared before the index is checked, so a failed selection leaves nothing selected
    // rather than the previous pack.
    close_sel_pack();
    s.sel_pack_id[0] = 0;
    // Entries with an empty id cannot be selected, because open_sel_pack opens by id.
    if (n >= s.packs.size() || s.packs[n].id.empty()) return fail(ERR_BAD_PARAMETER);
    remember_id(s.sel_pack_id, s.packs[n].id.c_str());
    return 0;
}

int open_sel_pack() {
    State& s = state();
    if (!s.logged_in) return fail(ERR_OPEN);
    close_sel_pack();
    // The flag is set only after the cursor opens, so a failed open leaves the pack closed.
    if (open_pack_by_id(kSelPack, s.sel_pack_id) != 0) return 1;
    set_open(kSelPack, true);
    return 0;
}

void close_sel_pack() {
    if (!is_open(kSelPack)) return;
    release_slot(kSelPack);
    set_open(kSelPack, false);
}

bool is_sel_pack_open() {
    return is_open(kSelPack);
}

int open_sel_file(uint32_t n) {
    if (!is_open(kSelPack)) return fail(ERR_OPEN);
    close_sel_file();
    char path[64];
    // A full uint32_t is at most 10 digits, so the path fits the 64 bytes. Unlike
    // open_listed_file, n is not checked against the file count here, so an index past the end is
    // left to open_slot to refuse.
    snprintf(path, sizeof path, "pack/pack_info/file[%u]", n);
    if (open_slot(kSelFile, slot_cursor(kSelPack), path) != 0) return 1;
    set_open(kSelFile, true);
    return 0;
}

void close_sel_file() {
    if (!is_open(kSelFile)) return;
    release_slot(kSelFile);
    set_open(kSelFile, false);
}

int open_listed_pack(uint32_t n) {
    State& s = state();
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    close_listed_pack();
    if (open_pack_at(kListedPack, n) != 0) return 1;
    // The index holds the entries in catalog order.
    remember_id(s.listed_pack_id, n < s.packs.size() ? s.packs[n].id.c_str() : "");
    set_open(kListedPack, true);
    return 0;
}

// *out is reset before any check, so on every failure after the null test the caller holds
// kNoCursor rather than a stale cursor. A cursor handed back must be closed by the caller.
int open_catalog_entry(uint32_t n, xml::cursor_id* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    *out = xml::kNoCursor;
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    if (n >= state().packs.size()) return fail(ERR_BAD_PARAMETER);
    return open_entry(n, out);
}

void close_listed_pack() {
    if (!is_open(kListedPack)) return;
    release_slot(kListedPack);
    // Clearing the remembered id keeps it in step with the slot, so a closed listed pack never
    // reports an id.
    state().listed_pack_id[0] = 0;
    set_open(kListedPack, false);
}

int open_listed_file(uint32_t n) {
    if (!is_open(kListedPack)) return fail(ERR_OPEN);
    close_listed_file();
    uint32_t files = 0;
    (void)doc().count(slot_cursor(kListedPack), "pack/pack_info/file", &files);
    if (n >= files) return fail(ERR_BAD_PARAMETER);
    char path[64];
    snprintf(path, sizeof path, "pack/pack_info/file[%u]", n);
    if (open_slot(kListedFile, slot_cursor(kListedPack), path) != 0) return 1;
    set_open(kListedFile, true);
    return 0;
}

void close_listed_file() {
    if (!is_open(kListedFile)) return;
    release_slot(kListedFile);
    set_open(kListedFile, false);
}

// --- Current records ----------------------------------------------------------------------------

int get_holder_name(char16_t* buffer, size_t capacity) {
    // This reads from the document root without a slot or an open flag, so it works whenever the
    // cache holds the element.
    return doc().get_wtext(0, "DataMan/holder/holder_name", buffer, capacity);
}

// The result is 0 when not logged in. Otherwise it is the local clock moved by the server offset
// in seconds, so a clock 30 seconds behind the server with an offset of 30 gives the server's
// time.
FILETIME server_now() {
    if (!state().logged_in) return 0;
    FILETIME now = 0;
    time_now(&now);
    time_add_seconds(&now, state().server_time_offset);
    return now;
}

// The buffer is checked first so that an empty result can be written. A caller that is not logged
// in gets "" rather than a stale text.
void get_server_now_text(char16_t* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    buffer[0] = 0;
    if (!state().logged_in) return;
    char text[64];
    time_format(server_now(), text, sizeof text, "date shorttime");
    copy_wide(text, buffer, capacity);
}

int get_cur_vaulto_id(char16_t* buffer, size_t capacity) {
    return get_wide(kCurVaulto, "vaulto/vaulto_id", buffer, capacity);
}

// This builds a new user_list document. The vault id, login name and client name are copied only
// where present, followed by every vaulto/user record. Missing fields are left out rather than
// reported.
int get_cur_vaulto_user_list(xml* out) {
    xml::cursor_id c;
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    if (getter_cursor(kCurVaulto, &c) != 0) return 1;
    if (out->create(nullptr, "user_list") != 0) return 1;
    copy_text(out, "user_list/vaulto_id", c, "vaulto/vaulto_id");
    copy_text(out, "user_list/vaulto_login_name", c, "vaulto/vaulto_login_name");
    copy_text(out, "user_list/client_name", c, "vaulto/client/name");
    copy_records(out, "user_list/user", c, "vaulto/user");
    return 0;
}

int get_cur_user_id(char16_t* buffer, size_t capacity) {
    return get_wide(kCurUser, "user/user_id", buffer, capacity);
}

int get_cur_user_login_name(char16_t* buffer, size_t capacity) {
    return get_wide(kCurUser, "user/user_login_name", buffer, capacity);
}

int get_cur_user_name(char16_t* buffer, size_t capacity) {
    return get_wide(kCurUser, "user/name", buffer, capacity);
}

int get_cur_user_vaulto_list(xml* out) {
    xml::cursor_id c;
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    if (getter_cursor(kCurUser, &c) != 0) return 1;
    if (out->create(nullptr, "vaulto_list") != 0) return 1;
    copy_text(out, "vaulto_list/user_id", c, "user/user_id");
    copy_text(out, "vaulto_list/user_login_name", c, "user/user_login_name");
    copy_text(out, "vaulto_list/user_name", c, "user/name");
    copy_records(out, "vaulto_list/vaulto", c, "user/vaulto");
    return 0;
}

// Only the flag is tested. The list is read by its full path from the document root, not through
// the slot's cursor.
int get_cur_user_login_list(xml* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    if (!is_open(kCurUser)) return fail(ERR_OPEN);
    if (out->create(nullptr, "login_list") != 0) return 1;
    return out->copy_from(0, "login_list", &doc(), 0, "DataMan/cur_user/login_list");
}

// --- Catalog ------------------------------------------------------------------------------------

int get_catalog(xml* out) {
    xml::cursor_id c;
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    if (getter_cursor(kCatalog, &c) != 0) return 1;
    if (out->create(nullptr, "vaulto_catalog") != 0) return 1;
    // The catalog is copied whole below a new root of the same name. The caller's document is
    // replaced by create even if the copy fails.
    return out->copy_from(0, "vaulto_catalog", &doc(), c, "vaulto_catalog");
}

int get_pack_count(uint32_t* count) {
    if (count == nullptr) return fail(ERR_BAD_PARAMETER);
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    *count = static_cast<uint32_t>(state().packs.size());
    return 0;
}

int get_pack_indexes_by_path(const char* path, std::vector<uint32_t>* out) {
    if (path == nullptr || out == nullptr) return fail(ERR_BAD_PARAMETER);
    // The output is cleared before the open check, so a caller never keeps indexes from an earlier
    // call.
    out->clear();
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    folder_pack_indexes(path, out);
    return 0;
}

int get_cur_dir_pack_indexes(std::vector<uint32_t>* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    out->clear();
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    std::string path;
    // cur_dir_path needs the current directory open, so this also fails with ERR_OPEN when the
    // catalog is open but the directory is not.
    if (cur_dir_path(&path) != 0) return 1;
    folder_pack_indexes(path, out);
    return 0;
}

// A cursor on the catalog entry of the pack with that id (ERR_OPEN without a catalog,
// ERR_BAD_PARAMETER for an id it does not hold).
static int open_entry_by_id(const char* pack_id, xml::cursor_id* c) {
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    State& s = state();
    // by_id holds the first entry of each id, so an id used twice always resolves to its earliest
    // entry. A null id is treated as not found.
    auto found = pack_id == nullptr ? s.by_id.end() : s.by_id.find(pack_id);
    if (found == s.by_id.end()) return fail(ERR_BAD_PARAMETER);
    return open_entry(found->second, c);
}

int get_pack_subtype_by_id(const char* pack_id, char16_t* buffer, size_t capacity) {
    xml::cursor_id c;
    if (open_entry_by_id(pack_id, &c) != 0) return 1;
    // The guard closes the entry cursor opened above whatever get_wtext returns.
    CursorGuard guard(&doc(), c);
    return doc().get_wtext(c, "pack/pack_subtype", buffer, capacity);
}

int get_pack_index_by_id(const char* pack_id, uint32_t* index) {
    if (index == nullptr) return fail(ERR_BAD_PARAMETER);
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    const PackRef* ref = pack_id == nullptr ? nullptr : find_pack(pack_id);
    if (ref == nullptr) return fail(ERR_BAD_PARAMETER);
    *index = static_cast<uint32_t>(ref - state().packs.data());
    return 0;
}

int get_pack_title_by_id(const char* pack_id, char16_t* buffer, size_t capacity) {
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    const PackRef* ref = pack_id == nullptr ? nullptr : find_pack(pack_id);
    if (ref == nullptr) return fail(ERR_BAD_PARAMETER);
    copy_wide(ref->title.c_str(), buffer, capacity);
    return 0;
}

int get_pack_version_by_id(const char* pack_id, std::string* content_sum, FILETIME* changed_on) {
    xml::cursor_id c;
    if (open_entry_by_id(pack_id, &c) != 0) return 1;
    CursorGuard guard(&doc(), c);
    // The optional fields may be missing. The saved error is restored, so their failed reads leave
    // last_error as it was and the call still returns 0.
    const uint32_t saved = last_error;
    if (content_sum != nullptr && read_text(c, "pack/content_sum", content_sum) != 0)
        content_sum->clear();
    // changed_on falls back to created_on, and then to 0 when both are missing. For example, an
    // entry created but never changed reports its creation time.
    if (changed_on != nullptr && doc().get_time(c, "pack/changed_on", changed_on) != 0 &&
        doc().get_time(c, "pack/created_on", changed_on) != 0)
        *changed_on = 0;
    last_error = saved;
    return 0;
}

std::string get_store_uid() {
    return StoreHandler::store_uid();
}

int get_path_with_names_by_id(const char* pack_id, char16_t* buffer, size_t capacity) {
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    const PackRef* ref = find_pack(pack_id);
    // An id the index lacks is still formatted, with an empty path, so the buffer gets the login
    // name and its own title part rather than an error.
    path_with_names(ref != nullptr ? ref->path.c_str() : "", pack_id, buffer, capacity);
    return 0;
}

int get_tree_view_map(xml* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    // open_catalog only sets the flag, so the catalog slot may have no cursor yet. It is opened
    // here on the cached catalog before anything is read.
    if (slot_cursor(kCatalog) == xml::kNoCursor &&
        open_slot(kCatalog, 0, "DataMan/cur_vaulto/vaulto_catalog") != 0)
        return 1;
    // Built as one text and parsed once: appending node by node would cost a walk of the list
    // each time.
    std::string text = "<TreeViewMap>";
    // Only folder entries become nodes. Every text is escaped, so an id, path or title holding '<'
    // or '&' cannot break the parse.
    for (const PackRef& ref : state().packs) {
        if (!ref.is_folder) continue;
        text += "<Node><pack_id>";
        append_escaped(&text, ref.id);
        text += "</pack_id><path>";
        append_escaped(&text, ref.path);
        text += "</path><pack_long_id>";
        append_escaped(&text, long_id(ref.path, ref.id));
        text += "</pack_long_id><name>";
        // The name is cut to kTitleMax UTF-16 units, which cut_to_units measures so that a
        // surrogate pair is never split.
        append_escaped(&text, cut_to_units(ref.title, kTitleMax));
        text += "</name></Node>";
    }
    text += "</TreeViewMap>";
    return out->parse(nullptr, text.c_str());
}

int get_catalog_usage(uint32_t* count, double* size_mib, int32_t* percent) {
    if (count == nullptr || size_mib == nullptr || percent == nullptr)
        return fail(ERR_BAD_PARAMETER);
    if (!is_open(kCatalog)) return fail(ERR_OPEN);
    uint32_t packs = 0;
    uint64_t bytes = 0;
    for (const PackRef& ref : state().packs) {
        // Only entries flagged as packs count, so folders add neither to the count nor to the
        // bytes.
        if (!ref.is_pack) continue;
        ++packs;
        bytes += ref.size;
    }
    // The division turns bytes into MiB. For example, 262144000 bytes gives 250.0.
    double size = static_cast<double>(bytes) / 1048576.0;
    *count = packs;
    *percent = -1;
    const char* quota_text = nullptr;
    uint64_t quota = 0;
    // The percent stays -1 when the quota is missing, unparsable or 0, which also avoids dividing
    // by zero. For example, 250.0 with a quota text of "1000" gives 25. A share beyond the int32_t
    // range is clamped to 2147483647.
    if (doc().get_text_ptr(0, "DataMan/cur_vaulto/vaulto/vaulto_quota", &quota_text) == 0 &&
        parse_size(quota_text, &quota) && quota != 0) {
        const double share = 100.0 * size / static_cast<double>(quota);
        *percent = share >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(share);
    }
    // A vault of small packs never shows 0.0.
    if (size > 0.00001 && size < 0.1) size = 0.1;
    *size_mib = size;
    return 0;
}

// --- Listed pack and file -----------------------------------------------------------------------

int get_listed_pack_type(char16_t* buffer, size_t capacity) {
    return get_wide(kListedPack, "pack/pack_type", buffer, capacity);
}

int get_listed_pack_subtype(char16_t* buffer, size_t capacity) {
    return get_wide(kListedPack, "pack/pack_subtype", buffer, capacity);
}

int get_listed_pack_file_count(uint32_t* count) {
    if (count == nullptr) return fail(ERR_BAD_PARAMETER);
    // A listed pack without files answers 0 and success, through count_at.
    return count_at(kListedPack, "pack/pack_info/file", count);
}

int get_listed_pack_title(char16_t* buffer, size_t capacity) {
    return get_wide(kListedPack, "pack/pack_info/title", buffer, capacity);
}

int get_listed_pack_id(char16_t* buffer, size_t capacity) {
    return get_wide(kListedPack, "pack/pack_id", buffer, capacity);
}

int get_listed_pack_path(char16_t* buffer, size_t capacity) {
    return get_wide(kListedPack, "pack/path", buffer, capacity);
}

int get_listed_pack_path_with_names(char16_t* buffer, size_t capacity) {
    return pack_path_with_names(kListedPack, buffer, capacity);
}

int get_listed_file_name(char16_t* buffer, size_t capacity) {
    return get_name_part(kListedFile, NamePart::Last, buffer, capacity);
}

// This gives the last folder of the file's name. For example, it gives "b" for "a/b/c.txt", and ""
// for a name with no separator.
int get_listed_file_folder_name(char16_t* buffer, size_t capacity) {
    return get_name_part(kListedFile, NamePart::InnermostFolder, buffer, capacity);
}

int get_listed_file_folder(char16_t* buffer, size_t capacity) {
    return get_name_part(kListedFile, NamePart::Folder, buffer, capacity);
}

// --- Current directory --------------------------------------------------------------------------

int get_cur_dir_id(char16_t* buffer, size_t capacity) {
    // At the root, cur_dir_id is empty, so this copies "" and succeeds.
    if (!is_open(kCurDir)) return fail(ERR_OPEN);
    copy_wide(state().cur_dir_id, buffer, capacity);
    return 0;
}

int get_cur_dir_created_by(char16_t* buffer, size_t capacity) {
    // The root has no pack entry to read, so it answers ERR_NO_DATA. When the directory is closed,
    // get_wide answers ERR_OPEN instead.
    if (is_open(kCurDir) && state().cur_dir_id[0] == 0) return fail(ERR_NO_DATA);
    return get_wide(kCurDir, "pack/created_by", buffer, capacity);
}

int get_cur_dir_created_on(FILETIME* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    if (is_open(kCurDir) && state().cur_dir_id[0] == 0) return fail(ERR_NO_DATA);
    return get_time_at(kCurDir, "pack/created_on", out);
}

int get_cur_dir_title(char16_t* buffer, size_t capacity) {
    if (!is_open(kCurDir)) return fail(ERR_OPEN);
    // The root is titled with the current user's login name. That name is read through the user
    // slot's cursor without testing the user's open flag.
    if (state().cur_dir_id[0] == 0) {
        const xml::cursor_id user = slot_cursor(kCurUser);
        if (user == xml::kNoCursor) return fail(ERR_BAD_DATA);
        return doc().get_wtext(user, "user/user_login_name", buffer, capacity);
    }
    return get_wide(kCurDir, "pack/pack_info/title", buffer, capacity);
}

int get_cur_dir_parent_path(char16_t* buffer, size_t capacity) {
    if (!is_open(kCurDir)) return fail(ERR_OPEN);
    // The root has no parent, so its parent path is an empty text rather than "/".
    if (state().cur_dir_id[0] == 0) {
        copy_wide("", buffer, capacity);
        return 0;
    }
    return get_wide(kCurDir, "pack/path", buffer, capacity);
}

int get_cur_dir_path(char16_t* buffer, size_t capacity) {
    std::string path;
    if (cur_dir_path(&path) != 0) return 1;
    copy_wide(path.c_str(), buffer, capacity);
    return 0;
}

// --- Selected pack and file ---------------------------------------------------------------------

int get_sel_pack_subtype(char16_t* buffer, size_t capacity) {
    return get_wide(kSelPack, "pack/pack_subtype", buffer, capacity);
}

int get_sel_pack_size(uint64_t* size) {
    if (size == nullptr) return fail(ERR_BAD_PARAMETER);
    return get_size(kSelPack, "pack/size", size);
}

// This sums the size of every file in the description, unlike get_sel_pack_size, which reads the
// pack's own total. Files whose size is missing or unparsable add nothing. A pack with no files
// returns 0 with *size at 0.
int get_sel_pack_files_size(uint64_t* size) {
    if (size == nullptr) return fail(ERR_BAD_PARAMETER);
    xml::cursor_id c;
    if (getter_cursor(kSelPack, &c) != 0) return 1;
    *size = 0;
    xml::cursor_id walk = xml::kNoCursor;
    // A duplicate cursor walks the files so that the selected pack's slot cursor stays on the
    // pack.
    if (doc().duplicate_cursor(&walk, c) != 0) return 1;
    CursorGuard guard(&doc(), walk);
    if (doc().first(walk, "pack/pack_info/file") != 0) return 0;
    do {
        const char* text = nullptr;
        uint64_t one = 0;
        if (doc().get_text_ptr(walk, "pack/pack_info/file/size", &text) == 0 &&
            parse_size(text, &one))
            *size += one;
    } while (doc().next(walk, "pack/pack_info/file") == 0);
    return 0;
}

int get_sel_pack_created_on(FILETIME* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    return get_time_at(kSelPack, "pack/created_on", out);
}

int get_sel_pack_created_by(char16_t* buffer, size_t capacity) {
    return get_wide(kSelPack, "pack/created_by", buffer, capacity);
}

int get_sel_pack_compress(uint32_t* type) {
    if (type == nullptr) return fail(ERR_BAD_PARAMETER);
    xml::cursor_id c;
    if (getter_cursor(kSelPack, &c) != 0) return 1;
    const char* text = nullptr;
    // Three cases give the starting value. A missing element keeps 1. A present text that
    // parse_size rejects becomes 0. A parsed number is kept, and the next step clamps it. For
    // example, absent gives 1, "2" gives 2, "x" gives 0, and "7" gives 0.
    uint64_t value = 1;
    if (doc().get_text_ptr(c, "pack/pack_info/compress", &text) == 0 && !parse_size(text, &value))
        value = 0;
    // A number the program does not know counts as stored.
    *type = value <= 3 ? static_cast<uint32_t>(value) : 0;
    return 0;
}

int get_sel_pack_file_count(uint32_t* count) {
    if (count == nullptr) return fail(ERR_BAD_PARAMETER);
    return count_at(kSelPack, "pack/pack_info/file", count);
}

int get_sel_pack_title(char16_t* buffer, size_t capacity) {
    return get_wide(kSelPack, "pack/pack_info/title", buffer, capacity);
}

int get_sel_pack_id(char16_t* buffer, size_t capacity) {
    return get_wide(kSelPack, "pack/pack_id", buffer, capacity);
}

int get_sel_pack_path(char16_t* buffer, size_t capacity) {
    return get_wide(kSelPack, "pack/path", buffer, capacity);
}

int get_sel_pack_path_with_names(char16_t* buffer, size_t capacity) {
    return pack_path_with_names(kSelPack, buffer, capacity);
}

int get_sel_file_size(uint64_t* size) {
    if (size == nullptr) return fail(ERR_BAD_PARAMETER);
    return get_size(kSelFile, "file/size", size);
}

int get_sel_file_datetime(FILETIME* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    return get_time_at(kSelFile, "file/datetime", out);
}

int get_sel_file_name(char16_t* buffer, size_t capacity) {
    return get_name_part(kSelFile, NamePart::Last, buffer, capacity);
}

int get_sel_file_full_name(char16_t* buffer, size_t capacity) {
    return get_wide(kSelFile, "file/name", buffer, capacity);
}

int get_sel_file_folder(char16_t* buffer, size_t capacity) {
    return get_name_part(kSelFile, NamePart::Folder, buffer, capacity);
}

// --- Write checks -------------------------------------------------------------------------------

namespace {

// The cursor on the current user's rights entry of the vault (a new cursor the caller closes),
// or kNoCursor when there is none.
xml::cursor_id rights_entry(const std::string& vaulto_id) {
    // Without a rights slot cursor, no entry is found, and can_write_path then allows writing.
    const xml::cursor_id rights = slot_cursor(kCurRights);
    if (rights == xml::kNoCursor) return xml::kNoCursor;
    xml& d = doc();
    xml::cursor_id walk = xml::kNoCursor;
    if (d.duplicate_cursor(&walk, rights) != 0) return xml::kNoCursor;
    if (d.first(walk, "rights/user_rights") == 0) {
        do {
            const char* id = nullptr;
            // Missing fields stay null.
            (void)d.get_text_ptr(walk, "rights/user_rights/vaulto_id", &id);
            // An entry without a vaulto_id matches an empty vaulto_id, which is what
            // can_write_path passes when the current vault is closed. On a match, the walk cursor
            // itself is handed back open.
            if (vaulto_id == (id == nullptr ? "" : id)) return walk;
        } while (d.next(walk, "rights/user_rights") == 0);
    }
    // The cursor is closed only when nothing matched. A matching cursor is closed by the caller's
    // guard.
    d.close_cursor(walk);
    return xml::kNoCursor;
}

// "-" and "r" stand for themselves; anything else is "w".
char right_of(const char* text, char otherwise) {
    // A null text and every other value give the fallback. can_write_path passes 'w' for the vault
    // right, and pack_right_of passes 0, meaning that the entry sets no narrowing.
    if (text != nullptr && strcmp(text, "-") == 0) return '-';
    if (text != nullptr && strcmp(text, "r") == 0) return 'r';
    return otherwise;
}

// The pack right of one component inside the entry, or 0 when it sets none.
char pack_right_of(xml::cursor_id entry, const std::string& component) {
    xml& d = doc();
    xml::cursor_id walk = xml::kNoCursor;
    if (d.duplicate_cursor(&walk, entry) != 0) return 0;
    CursorGuard guard(&d, walk);
    if (d.first(walk, "rights/user_rights/pack_right") != 0) return 0;
    do {
        const char* id = nullptr;
        // Missing fields stay null.
        (void)d.get_text_ptr(walk, "rights/user_rights/pack_right/pack_id", &id);
        if (id != nullptr && component == id) {
            const char* right = nullptr;
            (void)d.get_text_ptr(walk, "rights/user_rights/pack_right/right", &right);
            return right_of(right, 0);
        }
    } while (d.next(walk, "rights/user_rights/pack_right") == 0);
    return 0;
}

}  // namespace

bool can_write_path(const char* path, const char* pack_id) {
    // keep preserves last_error, so the reads and lookups of this check never change the error a
    // caller sees.
    KeepLastError keep;
    std::string vaulto_id;
    if (is_open(kCurVaulto)) read_text(slot_cursor(kCurVaulto), "vaulto/vaulto_id", &vaulto_id);
    const xml::cursor_id entry = rights_entry(vaulto_id);
    // Write access is refused only when a rights entry matches the current vault. Without a
    // matching entry, everything is writable.
    if (entry == xml::kNoCursor) return true;
    CursorGuard guard(&doc(), entry);
    // A null or empty path is the root, and the trailing '/' keeps the id a separate component.
    // For example, path "/A/B" with pack_id "P" gives "/A/B/P", and an empty path gives "/P".
    std::string chain = path == nullptr || path[0] == 0 ? "/" : path;
    if (chain.back() != '/') chain += '/';
    chain += pack_id == nullptr ? "" : pack_id;
    const char* vault_right = nullptr;
    // A missing right stays null: read as the default.
    (void)doc().get_text_ptr(entry, "rights/user_rights/vaulto_right", &vault_right);
    // A missing or unknown vault right reads as 'w'. Only "-" or "r" at the vault level refuses
    // before any component is checked.
    char right = right_of(vault_right, 'w');
    size_t start = chain[0] == '/' ? 1 : 0;
    // The components are checked from the outermost inward, and the loop stops at the first "-" or
    // "r". For "/A/B/P", the order is A, B, then P, so "r" on A refuses even if P itself sets
    // nothing. No deeper entry can restore 'w'.
    while (right == 'w' && start < chain.size()) {
        size_t end = chain.find('/', start);
        if (end == std::string::npos) end = chain.size();
        const char narrowed = pack_right_of(entry, chain.substr(start, end - start));
        if (narrowed != 0) right = narrowed;
        start = end + 1;
    }
    return right == 'w';
}

bool can_write_sel_pack() {
    State& s = state();
    // A closed user, a closed selected pack or a pack without an id always answers false. It never
    // falls through to can_write_path.
    if (!is_open(kCurUser) || !is_open(kSelPack) || s.sel_pack_id[0] == 0) return false;
    std::string path;
    KeepLastError keep;
    // A missing path reads as "", and can_write_path treats that as the root.
    read_text(slot_cursor(kSelPack), "pack/path", &path);
    return can_write_path(path.c_str(), s.sel_pack_id);
}

bool can_write_dir(const char* directory_id) {
    State& s = state();
    if (!is_open(kCurUser) || !is_open(kCurDir)) return false;
    std::string vault_right;
    {
        KeepLastError keep;
        // This reads the first user_rights' vaulto_right through the rights slot, without matching
        // the vault id the way rights_entry does. keep stops a missing value from changing
        // last_error.
        read_text(slot_cursor(kCurRights), "rights/user_rights/vaulto_right", &vault_right);
    }
    // Unlike a pack's check, an empty vault right here means no writing.
    if (vault_right.empty() || vault_right[0] != 'w') return false;
    // A null directory_id means the current directory. At the root, the path is left empty and the
    // id is empty, so the chain is "/" and only the vault right can refuse.
    if (directory_id == nullptr) {
        std::string path;
        KeepLastError keep;
        if (s.cur_dir_id[0] != 0) read_text(slot_cursor(kCurDir), "pack/path", &path);
        return can_write_path(path.c_str(), s.cur_dir_id);
    }
    // An empty id is the root, and it has already passed the vault right check.
    if (directory_id[0] == 0) return true;
    const PackRef* ref = find_pack(directory_id);
    // An id the catalog index lacks cannot be checked, so it is refused.
    if (ref == nullptr) return false;
    return can_write_path(ref->path.c_str(), directory_id);
}

}  // namespace DataMan
