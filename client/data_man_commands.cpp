// The commands: each checks locally what it can, builds one request, posts it, applies the
// response and shows an error box when the command failed. Also the two server wrappers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "client/data_man.h"
#include "client/data_man_state.h"
#include "client/keys.h"
#include "codecs/crypt.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/time_helpers.h"
#include "server/document_files.h"
#include "server/message.h"
#include "server/vaulto_catalog.h"

namespace DataMan {

using namespace detail;

namespace {

// --- Error boxes --------------------------------------------------------------------------------

// Which codes a failed command shows with their own text, besides the ones every command does.
enum class Box : uint8_t {
    Common,           // get_pack_right
    Password,         // modify_user_password
    MoveDirectory,    // move_directory
    Pack,             // delete_pack_by_id, delete_sel_pack, rename_directory, rename_pack
    DeleteDirectory,  // delete_directory
    MoveCopyPack,     // move/copy to the current directory, move/copy the selected pack
    GetPack,          // get_pack
    ReplacePack,      // replace_pack
    NewPack,          // new_pack
    NewDirectory,     // new_directory
};

bool listed(uint32_t code, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes)
        if (c == code) return true;
    return false;
}

bool own_text(Box box, uint32_t code) {
    // A change that may have been stored all the same did not simply fail.
    if (listed(code, {ERR_CONNECTION_OPEN, ERR_COMMUNICATION_FAILED, ERR_COMMUNICATION_FAILED_2,
                      ERR_NO_RIGHT, ERR_CHANGE_UNSETTLED}))
        return true;
    switch (box) {
        case Box::Common:
            return false;
        case Box::Password:
            return code == ERR_INVALID_PASSWORD;
        case Box::MoveDirectory:
            return listed(code, {ERR_INTERNAL, ERR_DIRECTORY_NOT_IN_VAULTO,
                                 ERR_INVALID_DESTINATION_DIRECTORY});
        case Box::Pack:
            return listed(code, {ERR_INTERNAL, ERR_PACK_NOT_IN_VAULTO});
        case Box::DeleteDirectory:
            return listed(code,
                          {ERR_INTERNAL, ERR_DIRECTORY_NOT_IN_VAULTO, ERR_PACK_NOT_IN_VAULTO});
        case Box::MoveCopyPack:
            return listed(code, {ERR_INTERNAL, ERR_DIRECTORY_NOT_IN_VAULTO, ERR_PACK_NOT_IN_VAULTO,
                                 ERR_INVALID_DESTINATION_DIRECTORY});
        case Box::GetPack:
            return listed(code, {ERR_CANCELLED, ERR_INTERNAL, ERR_PACK_NOT_IN_VAULTO});
        case Box::ReplacePack:
            return listed(code, {ERR_CANCELLED, ERR_INTERNAL, ERR_PACK_NOT_IN_VAULTO,
                                 ERR_VAULTO_QUOTA_EXCEEDED});
        case Box::NewPack:
            return listed(code, {ERR_CANCELLED, ERR_INTERNAL, ERR_DIRECTORY_NOT_IN_VAULTO,
                                 ERR_VAULTO_QUOTA_EXCEEDED});
        case Box::NewDirectory:
            return listed(code, {ERR_INTERNAL, ERR_DIRECTORY_NOT_IN_VAULTO});
    }
    return false;
}

std::string slot_text(Slot slot, const char* path);

// The text that names the folder the answer gives at path (with_folder), or the one without
// it when the answer names none.
std::u16string folder_cause(xml* response, const char* path, uint32_t with_folder,
                            uint32_t without) {
    char16_t folder[kPathCapacity] = {};
    // Without the folder the cause is told without it.
    if (response == nullptr || response->get_wtext(0, path, folder, kPathCapacity) != 0)
        folder[0] = 0;
    if (folder[0] == 0) return text_get(without);
    return text_format(with_folder, folder, nullptr);
}

// The cause of a failure in words the user can act on, or "" when the code tells none: a full
// drive (with the room the store lacks when the answer says), a read-only drive, a drive or
// folder gone or failing (named when the answer names it; a change that went away with its
// drive may have been stored all the same), a damaged pack with no good copy.
std::u16string cause_of(Box box, uint32_t code, xml* response) {
    switch (code) {
        case ERR_DISK_FULL: {
            char needed[24] = "";
            // Without the figure the cause is told without it.
            if (response != nullptr)
                (void)response->get_text(0, "Envelope/Body/return/space_needed", needed,
                                         sizeof needed);
            if (needed[0] == 0) return drive_cause(code);
            return text_format(27391, string_to_wide(needed), nullptr);
        }
        case ERR_READ_ONLY_DRIVE:
            return drive_cause(code);
        case ERR_CONTAINER_GONE:
            return folder_cause(response, "Envelope/Body/return/gone_folder", 27951, 27952);
        case ERR_CONTAINER_STALE:
            return folder_cause(response, "Envelope/Body/return/gone_folder", 27964, 27965);
        case ERR_CHANGE_UNSETTLED:
            return folder_cause(response, "Envelope/Body/return/gone_folder", 27956, 27957);
        case ERR_CONTAINER_FAILED:
            return folder_cause(response, "Envelope/Body/return/failed_folder", 27959, 27972);
        case ERR_FILE_CORRUPT: {
            if (box != Box::GetPack && box != Box::Pack && box != Box::ReplacePack &&
                box != Box::MoveCopyPack)
                return u"";
            std::string name = slot_text(kSelPack, "pack/pack_info/title");
            if (name.empty()) name = slot_text(kSelPack, "pack/pack_id");
            return text_format(27394, string_to_wide(name.c_str()), nullptr);
        }
        default:
            return u"";
    }
}

// Held boxes (HeldErrorBox): how many holds live, and the cause of the last failure held.
int g_held_boxes = 0;
std::u16string g_held_cause;

void show_error(Box box, uint32_t code, xml* response = nullptr) {
    if (g_held_boxes > 0) {
        g_held_cause = cause_of(box, code, response);
        return;
    }
    uint32_t shown = ERR_OPERATION_FAILED;
    if (own_text(box, code)) {
        shown = code;
    } else if (code == ERR_INVALID_SEQUENCE_NUMBER) {
        shown = box == Box::NewDirectory ? ERR_CONNECTION_OPEN : ERR_COMMUNICATION_FAILED_3;
    } else if (code == ERR_INVALID_SESSION_ID) {
        return;
    } else if (code == ERR_ATTACHMENT_CORRUPTED &&
               (box == Box::ReplacePack || box == Box::NewPack)) {
        shown = ERR_COMMUNICATION_FAILED_3;
    }
    std::u16string message = text_get(shown);
    const std::u16string cause = cause_of(box, code, response);
    if (!cause.empty()) message += u"\n\n" + cause;
    // A failure wears the error sign, as the storage's own write error does; a cancel the user
    // asked for is only a note.
    hook_message_box(message.c_str(), MessageButtons::Ok,
                     code == ERR_CANCELLED ? MessageIcon::Information : MessageIcon::Error);
}

// unsaved: the cause the server gave for a failed login it counted but could not save (0: it
// saved it, or the answer does not say).
void show_login_error(uint32_t code, uint32_t unsaved) {
    const bool own =
        listed(code, {ERR_CONNECTION_OPEN, ERR_COMMUNICATION_FAILED, ERR_COMMUNICATION_FAILED_2,
                      ERR_UNDEFINED_USER_ID, ERR_UNDEFINED_VAULTO_ID, ERR_USER_SUSPENDED,
                      ERR_VAULTO_SUSPENDED, ERR_INVALID_PASSWORD, ERR_INVALID_VAULTO_KEY,
                      ERR_NO_VAULTO_RIGHT, ERR_VAULTO_EXPIRED});
    if (own) {
        std::u16string message = text_get(code);
        // The refusal itself first; then why it was kept only in memory.
        if (unsaved != 0) {
            message += u"\n\n";
            message += text_get(unsaved == ERR_DISK_FULL ? 27990 : 27991);
        }
        hook_message_box(message.c_str(), MessageButtons::Ok, MessageIcon::None);
    } else if (code == ERR_INVALID_SEQUENCE_NUMBER) {
        hook_message_box(text_get(ERR_COMMUNICATION_FAILED_3), MessageButtons::Ok,
                         MessageIcon::None);
    } else {
        hook_message_box(text_get(26232), MessageButtons::Ok, MessageIcon::Warning);
    }
}

// --- Texts --------------------------------------------------------------------------------------

// UTF-16 of the caller into UTF-8; the buffer is wiped when it held a secret.
class Utf8 {
public:
    explicit Utf8(const char16_t* text, bool secret = false) : secret_(secret) {
        if (text == nullptr) text = u"";
        const size_t length = wstring_length(text);
        text_.resize(utf16_to_utf8(text, length, nullptr, 0) + 1);
        text_.resize(utf16_to_utf8(text, length, text_.data(), text_.size()));
    }
    ~Utf8() {
        if (secret_ && !text_.empty()) secure_zero(text_.data(), text_.size());
    }
    Utf8(const Utf8&) = delete;
    Utf8& operator=(const Utf8&) = delete;
    const char* get() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }
    // Cuts the text to what a login field keeps (Config::login_length), wiping what goes.
    Utf8& cut_to_login_length() {
        const size_t n = Config::login_length(text_.c_str());
        if (secret_) secure_zero(text_.data() + n, text_.size() - n);
        text_.resize(n);
        return *this;
    }

private:
    std::string text_;
    bool secret_;
};

bool is_empty(const char16_t* text) {
    return text == nullptr || text[0] == 0;
}

// A folder path as the catalog keeps it and as a request gave it: the server puts a missing
// leading "/" in front.
bool same_folder_path(const std::string& stored, const std::string& sent) {
    if (stored == sent) return true;
    return !sent.empty() && sent[0] != '/' && stored.size() == sent.size() + 1 &&
           stored[0] == '/' && stored.compare(1, std::string::npos, sent) == 0;
}

// --- One request --------------------------------------------------------------------------------

// The frame every command shares: the request and its response, the temporary files the command
// made for it, and the failure path with its box. Whatever happens, the request and response are
// freed (the response's attachment files deleted) and the command's own files removed.
class Exchange {
public:
    Exchange(const char* command, Box box) : command_(command), box_(box) {}
    ~Exchange() {
        KeepLastError keep;
        Message::free_request(&request_, &response_);
        for (const std::u16string& file : own_)
            if (file_exists(file.c_str())) (void)file_delete(file.c_str());  // best effort
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // A local refusal: the box, nothing sent.
    int refuse(uint32_t code) {
        show_error(box_, code);
        return fail(code);
    }
    int begin() { return Message::new_request(&request_, command_); }
    int param(const char* field, const char* value) {
        return request_.set_text(0, field_path(field), value);
    }
    int wparam(const char* field, const char16_t* value) {
        return request_.set_wtext(0, field_path(field), value == nullptr ? u"" : value);
    }
    int attach(const char* type, const char16_t* file) {
        return Message::add_attachment(&request_, type, file);
    }
    // A file of the command's own, removed at the end when the server has not taken it.
    void own(const char16_t* file) { own_.emplace_back(file); }

    int send(ProgressCallback progress) {
        sent_ = true;
        return Message::send_request(&request_, &response_, progress);
    }
    void process() {
        processed_ = true;
        process_response(&response_, 1);
    }
    // The failure path: the response is applied (its messages shown), then the box.
    int failed() {
        KeepLastError keep;
        const uint32_t code = last_error;
        if (sent_ && !processed_) process();
        show_error(box_, code, sent_ ? &response_ : nullptr);
        return 1;
    }
    // Sends, applies the response and reports.
    int run(ProgressCallback progress = nullptr) {
        if (send(progress) != 0) return failed();
        process();
        return 0;
    }
    xml& response() { return response_; }

private:
    const char* field_path(const char* field) {
        snprintf(path_, sizeof path_, "Envelope/Body/%s/%s", command_, field);
        return path_;
    }

    const char* command_;
    Box box_;
    xml request_;
    xml response_;
    bool sent_ = false;
    bool processed_ = false;
    std::vector<std::u16string> own_;
    char path_[128] = {};
};

bool is_open(Slot slot) {
    return state().slots[slot].open;
}

// A text of a slot's record ("" when missing).
std::string slot_text(Slot slot, const char* path) {
    std::string text;
    KeepLastError keep;
    read_text(slot_cursor(slot), path, &text);
    return text;
}

// A new pack_info document's compact text encrypted with the held vault key, written to a new
// temporary file for an attachment. Without a held key nothing is written: the built-in key
// must never protect a description.
int write_description(xml* info, char16_t* file, Exchange* x) {
    HeldKey key;
    if (key.get() == nullptr) return fail(ERR_INVALID_VAULTO_KEY);
    char* text = nullptr;
    if (info->to_string(0, nullptr, &text, XML_COMPACT) != 0) return 1;
    char* encrypted = nullptr;
    const int made = Crypt::encrypt_string(text, &encrypted, key.get());
    free_wiped(text);
    if (made != 0 || encrypted == nullptr) {
        free(encrypted);
        return made != 0 ? 1 : fail(ERR_CRYPT);
    }
    int result = temp_file_name(file, kPathCapacity);
    if (result == 0) {
        x->own(file);
        result = file_write_all(file, encrypted, strlen(encrypted));
    }
    free(encrypted);
    return result;
}

// A description holding only a title.
int title_description(const char16_t* title, char16_t* file, Exchange* x) {
    xml info;
    if (info.create(nullptr, "pack_info") != 0 ||
        info.set_wtext(0, "pack_info/title", title == nullptr ? u"" : title) != 0)
        return 1;
    return write_description(&info, file, x);
}

// The encrypted description in a pack file's crypt header, written to a temporary file.
int header_description(const char16_t* pack_file, char16_t* file, Exchange* x) {
    FileGuard handle;
    if (file_open(handle.out(), pack_file, FILE_OPEN_READ) != 0) return 1;
    uint64_t size = 0;
    if (file_length(handle.get(), &size) != 0) return 1;
    const size_t length = size < Crypt::kChunkSize ? static_cast<size_t>(size) : Crypt::kChunkSize;
    std::vector<uint8_t> head(length + 1);
    if (length != 0 && file_read(handle.get(), head.data(), length) != 0) return 1;
    CryptHeader header;
    if (Crypt::parse_header(head.data(), length, size, &header) != 0) return 1;
    xml crypt;
    if (crypt.parse_buffer(nullptr, reinterpret_cast<const char*>(head.data()),
                           static_cast<size_t>(header.data_offset)) != 0)
        return 1;
    const char* description = nullptr;
    if (crypt.get_text_ptr(0, "crypt/pack_info", &description) != 0) return 1;
    if (description == nullptr || description[0] == 0) return fail(ERR_BAD_DATA);
    if (temp_file_name(file, kPathCapacity) != 0) return 1;
    x->own(file);
    return file_write_all(file, description, strlen(description));
}

// The path a pack moved or copied into a directory gets: "/" for the root, else the directory's
// long id. False when the directory is not in the catalog.
bool destination_path(const char* directory_id, std::string* out) {
    if (directory_id[0] == 0) {
        out->assign(1, '/');
        return true;
    }
    const PackRef* ref = find_pack(directory_id);
    if (ref == nullptr) return false;
    *out = long_id(ref->path, ref->id);
    return true;
}

std::string parent_path(const PackRef& ref) {
    return ref.path.empty() ? "/" : ref.path;
}

// A move or copy of a pack: the local tests, then the request.
int move_or_copy_pack(const char* pack_id, const std::string& new_path, Exchange* x) {
    const PackRef* ref = find_pack(pack_id);
    if (ref == nullptr) return fail(ERR_BAD_PARAMETER);
    if (parent_path(*ref) == new_path) return fail(ERR_INVALID_DESTINATION_DIRECTORY);
    if (x->begin() != 0 || x->param("pack_id", pack_id) != 0 ||
        x->param("path", new_path.c_str()) != 0)
        return x->refuse(last_error);
    return x->run();
}

int move_or_copy_to_cur_dir(const char* command, const char16_t* pack_id) {
    Exchange x(command, Box::MoveCopyPack);
    if (!is_open(kCurDir)) return x.refuse(ERR_OPEN);
    if (is_empty(pack_id)) return x.refuse(ERR_NO_DATA);
    std::string path;
    if (cur_dir_path_utf8(&path) != 0) return x.refuse(last_error);
    Utf8 id(pack_id);
    return move_or_copy_pack(id.get(), path, &x);
}

int move_or_copy_sel_pack(const char* command, const char16_t* destination_id) {
    Exchange x(command, Box::MoveCopyPack);
    if (!is_open(kSelPack)) return x.refuse(ERR_OPEN);
    if (destination_id == nullptr) return x.refuse(ERR_NO_DATA);
    Utf8 destination(destination_id);
    std::string path;
    if (!destination_path(destination.get(), &path)) return fail(ERR_BAD_PARAMETER);
    const std::string id = slot_text(kSelPack, "pack/pack_id");
    return move_or_copy_pack(id.c_str(), path, &x);
}

}  // namespace

HeldErrorBox::HeldErrorBox() {
    if (g_held_boxes++ == 0) g_held_cause.clear();
}

HeldErrorBox::~HeldErrorBox() {
    --g_held_boxes;
}

std::u16string held_error_cause() {
    return g_held_cause;
}

std::u16string drive_cause(uint32_t code) {
    if (code == ERR_DISK_FULL) return text_get(27392);
    if (code == ERR_READ_ONLY_DRIVE) return text_get(27393);
    return u"";
}

// --- Server -------------------------------------------------------------------------------------

int start_server() {
    // The server turns a vault key kept by an older configuration file into a key file at
    // login, and only the client knows how key files are written.
    StoreModule::set_key_file_writer(create_key_file);
    const int result = Message::start_server();
    if (result == 0) state().server_started = true;
    // The start's check of the store is done with the listing it made.
    heap_release_free();
    return result;
}

void stop_server() {
    if (!state().server_started) return;
    Message::stop_server();
    state().server_started = false;
}

// --- Session ------------------------------------------------------------------------------------

int login(const char16_t* user_login_name, const char16_t* password,
          const char16_t* vaulto_login_name) {
    State& s = state();
    if (s.logged_in) logout();
    s.login_locked_until = 0;
    Utf8 user(user_login_name);
    Utf8 secret(password, true);
    Utf8 vault(vaulto_login_name);
    // The password code and the key files rest on exactly what the login fields keep.
    user.cut_to_login_length();
    secret.cut_to_login_length();
    vault.cut_to_login_length();
    // The key file of the answer is read with the session's password, which logout has wiped.
    Config::set_login(vault.get(), user.get(), nullptr, secret.get());
    char code[kDigestSize] = {};
    // Cannot fail: the buffer holds a digest.
    (void)digest_password(user.get(), secret.get(), code, sizeof code);
    FILETIME now = 0;
    time_now(&now);
    time_to_local(&now);
    char local_time[32];
    time_format(now, local_time, sizeof local_time, nullptr);

    xml request, response;
    Message::new_request(&request, "login");
    // A request missing a field is refused by the server, which the login reports.
    (void)request.set_text(0, "Envelope/Body/login/user_login_name", user.get());
    (void)request.set_text(0, "Envelope/Body/login/password_code", code);
    (void)request.set_text(0, "Envelope/Body/login/vaulto_login_name", vault.get());
    (void)request.set_text(0, "Envelope/Body/login/local_time", local_time);
    secure_zero(code, sizeof code);
    if (Message::send_request(&request, &response, nullptr) != 0) {
        const uint32_t failure = last_error;
        // Kept for the login window, which tells the user when he may try again.
        char until[32] = {};
        if (response.get_text(0, "Envelope/Body/return/locked_until", until, sizeof until) == 0)
            time_parse_stored(until, &s.login_locked_until);
        int32_t unsaved = 0;
        {
            // An answer without the note was saved.
            KeepLastError keep;
            if (response.get_int(0, "Envelope/Body/return/unsaved", &unsaved) != 0) unsaved = 0;
        }
        // A lock that ends at a time is told by the login window, which writes that time as
        // the interface writes every date; "suspended" alone would read as for good.
        if (!(failure == ERR_USER_SUSPENDED && s.login_locked_until != 0))
            show_login_error(failure, unsaved > 0 ? static_cast<uint32_t>(unsaved) : 0);
        Message::free_request(&request, &response);
        Config::clear_password();
        return fail(failure);
    }

    FILETIME server = 0;
    if (response.get_time(0, "Envelope/Body/return/datetime", &server) == 0) {
        FILETIME clock = 0;
        time_now(&clock);
        s.server_time_offset = time_diff_seconds(server, clock);
    }
    open_cache(vault.get());
    const char* holder = nullptr;
    if (response.get_text_ptr(0, "Envelope/Body/return/holder_name", &holder) == 0)
        // The holder's name is only shown; without it the title shows none.
        (void)doc().set_text(0, "DataMan/holder/holder_name", holder);
    process_response(&response, 0);
    s.logged_in = true;
    Message::free_request(&request, &response);
    // The stored catalog read, parsed and copied for the session leaves free stretches behind.
    heap_release_free();
    return 0;
}

FILETIME login_locked_until() {
    return state().login_locked_until;
}

void logout() {
    if (!state().logged_in) return;
    KeepLastError keep;
    close_cache();
    xml request, response;
    Message::new_request(&request, "logout");
    Message::send_request(&request, &response, nullptr);
    Message::free_request(&request, &response);
}

void ping() {
    if (!state().logged_in) return;
    KeepLastError keep;
    xml request, response;
    Message::new_request(&request, "ping");
    Message::send_request(&request, &response, nullptr);
    process_response(&response, 1);
    Message::free_request(&request, &response);
}

int modify_user_password(const char16_t* old_password, const char16_t* new_password) {
    Exchange x("modify_user_password", Box::Password);
    if (!is_open(kCurUser)) return x.refuse(ERR_OPEN);
    const std::string vault = slot_text(kCurVaulto, "vaulto/vaulto_login_name");
    const std::string user = slot_text(kCurUser, "user/user_login_name");
    Utf8 old_secret(old_password, true);
    Utf8 new_secret(new_password, true);
    // Cut as a login cuts, so that the new password opens what it protects at the next login.
    old_secret.cut_to_login_length();
    new_secret.cut_to_login_length();
    char old_code[kDigestSize] = {};
    char new_code[kDigestSize] = {};
    // Cannot fail: the buffers hold a digest.
    (void)digest_password(user.c_str(), old_secret.get(), old_code, sizeof old_code);
    (void)digest_password(user.c_str(), new_secret.get(), new_code, sizeof new_code);
    // The vault key travels under the new password.
    char16_t key_file[kPathCapacity];
    char16_t vault_wide[kPathCapacity];
    copy_wide(vault.c_str(), vault_wide, kPathCapacity);
    int result = 0;
    {
        HeldKey key;
        if (key.get() == nullptr) {
            result = fail(ERR_INVALID_VAULTO_KEY);
        } else if ((result = temp_file_name(key_file, kPathCapacity)) == 0) {
            x.own(key_file);
            result = write_key_file(key.get(), vault_wide, key_file, new_secret.get());
        }
    }
    if (result == 0) {
        result = x.begin() != 0 || x.param("vaulto_login_name", vault.c_str()) != 0 ||
                 x.param("user_login_name", user.c_str()) != 0 ||
                 x.param("old_password_code", old_code) != 0 ||
                 x.param("new_password_code", new_code) != 0 ||
                 x.attach("vaulto_key", key_file) != 0;
    }
    secure_zero(old_code, sizeof old_code);
    secure_zero(new_code, sizeof new_code);
    if (result != 0) return x.refuse(last_error);
    return x.run();
}

// --- Directories --------------------------------------------------------------------------------

int move_directory(const char16_t* directory_id, const char16_t* destination_id) {
    Exchange x("move_directory", Box::MoveDirectory);
    if (!is_open(kCatalog)) return x.refuse(ERR_OPEN);
    if (is_empty(directory_id) || destination_id == nullptr) return x.refuse(ERR_NO_DATA);
    Utf8 id(directory_id);
    Utf8 destination(destination_id);
    const PackRef* ref = find_pack(id.get());
    if (ref == nullptr) return fail(ERR_BAD_PARAMETER);
    std::string new_path;
    if (!destination_path(destination.get(), &new_path)) return fail(ERR_BAD_PARAMETER);
    if (new_path == parent_path(*ref)) return fail(ERR_INVALID_DESTINATION_DIRECTORY);
    // The destination may not be the directory itself or lie inside it; a sibling whose id
    // merely begins with the same characters is no such place.
    const std::string own = long_id(ref->path, ref->id);
    if (new_path.compare(0, own.size(), own) == 0 &&
        (new_path.size() == own.size() || new_path[own.size()] == '/'))
        return fail(ERR_INVALID_DESTINATION_DIRECTORY);
    if (x.begin() != 0 || x.param("pack_id", id.get()) != 0 ||
        x.param("path", new_path.c_str()) != 0)
        return x.refuse(last_error);
    return x.run();
}

int delete_directory() {
    Exchange x("delete_directory", Box::DeleteDirectory);
    if (!is_open(kCurDir)) return x.refuse(ERR_OPEN);
    if (state().cur_dir_id[0] == 0) return x.refuse(ERR_NO_DATA);
    if (x.begin() != 0 || x.param("pack_id", state().cur_dir_id) != 0) return x.refuse(last_error);
    return x.run();
}

int rename_directory(const char16_t* title) {
    Exchange x("rename_directory", Box::Pack);
    if (!is_open(kCurDir)) return x.refuse(ERR_OPEN);
    State& s = state();
    const std::string path = s.cur_dir_id[0] == 0 ? "" : slot_text(kCurDir, "pack/path");
    char16_t file[kPathCapacity];
    if (title_description(title, file, &x) != 0) return x.refuse(last_error);
    if (x.begin() != 0 || x.param("pack_id", s.cur_dir_id) != 0 ||
        x.param("path", path.c_str()) != 0 || x.attach("pack_info", file) != 0)
        return x.refuse(last_error);
    return x.run();
}

int new_directory(const char16_t* title, char16_t* buffer, size_t capacity) {
    Exchange x("new_directory", Box::NewDirectory);
    if (!is_open(kCatalog) || !is_open(kCurDir)) return x.refuse(ERR_OPEN);
    std::string path;
    char16_t file[kPathCapacity];
    if (cur_dir_path_utf8(&path) != 0 || title_description(title, file, &x) != 0)
        return x.refuse(last_error);
    if (x.begin() != 0 || x.param("path", path.c_str()) != 0 || x.attach("pack_info", file) != 0)
        return x.refuse(last_error);
    if (x.send(nullptr) != 0) return x.failed();
    x.process();
    if (x.response().get_wtext(0, "Envelope/Body/return/pack_id", buffer, capacity) != 0)
        return x.failed();
    return 0;
}

// --- Packs --------------------------------------------------------------------------------------

int delete_pack_by_id(const char16_t* pack_id) {
    Exchange x("delete_pack", Box::Pack);
    if (!is_open(kCatalog)) return x.refuse(ERR_OPEN);
    if (is_empty(pack_id)) return x.refuse(ERR_NO_DATA);
    if (x.begin() != 0 || x.wparam("pack_id", pack_id) != 0) return x.refuse(last_error);
    return x.run();
}

int delete_sel_pack() {
    Exchange x("delete_pack", Box::Pack);
    if (!is_open(kSelPack)) return x.refuse(ERR_OPEN);
    const std::string id = slot_text(kSelPack, "pack/pack_id");
    if (x.begin() != 0 || x.param("pack_id", id.c_str()) != 0) return x.refuse(last_error);
    return x.run();
}

int move_pack_to_cur_dir(const char16_t* pack_id) {
    return move_or_copy_to_cur_dir("move_pack", pack_id);
}

int copy_pack_to_cur_dir(const char16_t* pack_id) {
    return move_or_copy_to_cur_dir("copy_pack", pack_id);
}

int move_sel_pack(const char16_t* destination_id) {
    return move_or_copy_sel_pack("move_pack", destination_id);
}

int copy_sel_pack(const char16_t* destination_id) {
    return move_or_copy_sel_pack("copy_pack", destination_id);
}

int rename_pack(const char16_t* title) {
    Exchange x("rename_pack", Box::Pack);
    if (!is_open(kSelPack)) return x.refuse(ERR_OPEN);
    const xml::cursor_id pack = slot_cursor(kSelPack);
    uint32_t described = 0;
    if (pack != xml::kNoCursor) (void)doc().count(pack, "pack/pack_info", &described);
    // A pack whose description never decrypted has nothing to keep but the title: renaming it
    // would replace its description by a title alone.
    if (described == 0) return x.refuse(ERR_NO_DATA);
    xml info;
    char16_t file[kPathCapacity];
    if (info.create(nullptr, "pack_info") != 0 ||
        info.copy_from(0, "pack_info", &doc(), pack, "pack/pack_info") != 0 ||
        info.set_wtext(0, "pack_info/title", title == nullptr ? u"" : title) != 0 ||
        write_description(&info, file, &x) != 0)
        return x.refuse(last_error);
    const std::string id = slot_text(kSelPack, "pack/pack_id");
    const std::string path = slot_text(kSelPack, "pack/path");
    if (x.begin() != 0 || x.param("pack_id", id.c_str()) != 0 ||
        x.param("path", path.c_str()) != 0 || x.attach("pack_info", file) != 0)
        return x.refuse(last_error);
    return x.run();
}

int get_pack_right(xml* out) {
    Exchange x("get_pack_right", Box::Common);
    if (!is_open(kSelPack)) return x.refuse(ERR_OPEN);
    if (out == nullptr) return x.refuse(ERR_BAD_PARAMETER);
    const std::string id = slot_text(kSelPack, "pack/pack_id");
    const std::string path = slot_text(kSelPack, "pack/path");
    if (x.begin() != 0 || x.param("pack_id", id.c_str()) != 0 || x.param("path", path.c_str()) != 0)
        return x.refuse(last_error);
    if (x.send(nullptr) != 0) return x.failed();
    x.process();
    char16_t file[kPathCapacity];
    if (Message::find_attachment(&x.response(), "pack_right", file, kPathCapacity) != 0 ||
        out->load_from_encrypted_file(nullptr, file, nullptr, nullptr) != 0)
        return x.failed();
    char16_t names[2 * kPathMax + 1] = {};
    path_with_names(path.c_str(), id.c_str(), names, 2 * kPathMax + 1);
    if (out->set_text(0, "pack_right/type", "pack") != 0 ||
        out->set_text(0, "pack_right/title", slot_text(kSelPack, "pack/pack_info/title").c_str()) !=
            0 ||
        out->set_wtext(0, "pack_right/path_with_names", names) != 0)
        return x.failed();
    return 0;
}

int get_pack(char16_t* buffer, size_t capacity, bool reader_verifies) {
    Exchange x("get_pack", Box::GetPack);
    if (!is_open(kSelPack)) return x.refuse(ERR_OPEN);
    if (buffer == nullptr || capacity == 0) return x.refuse(ERR_BAD_PARAMETER);
    const std::string id = slot_text(kSelPack, "pack/pack_id");
    if (x.begin() != 0 || x.param("pack_id", id.c_str()) != 0 ||
        (reader_verifies && x.param("reader_verifies", "yes") != 0))
        return x.refuse(last_error);
    if (x.send(state().progress) != 0) return x.failed();
    x.process();
    char16_t file[kPathCapacity];
    if (Message::find_attachment(&x.response(), "pack", file, kPathCapacity) != 0)
        return x.failed();
    // A cut path would name another file; the download is then dropped with the response.
    if (wstring_length(file) + 1 > capacity) {
        last_error = ERR_BUFFER_LENGTH;
        return x.failed();
    }
    wstring_copy(buffer, capacity, file);
    // The caller keeps the file: its entry leaves the response before the response is freed.
    // Nothing designated is a success: a response without the entry needs nothing.
    (void)x.response().remove(0, "Envelope/Body/attachment[type=pack]");
    return 0;
}

// The request that replaces a pack's file: its id, subtype and folder path, the new file and the
// description from the file's header.
int send_replace(Exchange& x, const std::string& id, const std::string& subtype,
                 const std::string& path, const char16_t* pack_file) {
    char16_t description[kPathCapacity];
    if (header_description(pack_file, description, &x) != 0) return x.refuse(last_error);
    if (x.begin() != 0 || x.param("pack_id", id.c_str()) != 0 ||
        (!subtype.empty() && x.param("pack_subtype", subtype.c_str()) != 0) ||
        x.param("path", path.c_str()) != 0 || x.attach("pack", pack_file) != 0 ||
        x.attach("pack_info", description) != 0)
        return x.refuse(last_error);
    return x.run(state().progress);
}

int replace_pack(const char16_t* pack_file) {
    Exchange x("replace_pack", Box::ReplacePack);
    if (!is_open(kCatalog) || !is_open(kSelPack) || !is_open(kCurDir)) return x.refuse(ERR_OPEN);
    if (is_empty(pack_file)) return x.refuse(ERR_BAD_PARAMETER);
    std::string path;
    if (cur_dir_path_utf8(&path) != 0) return x.refuse(last_error);
    return send_replace(x, slot_text(kSelPack, "pack/pack_id"),
                        slot_text(kSelPack, "pack/pack_subtype"), path, pack_file);
}

int replace_pack_by_id(const char16_t* pack_id, const char16_t* pack_file) {
    Exchange x("replace_pack", Box::ReplacePack);
    if (!is_open(kCatalog)) return x.refuse(ERR_OPEN);
    if (is_empty(pack_id) || is_empty(pack_file)) return x.refuse(ERR_BAD_PARAMETER);
    const Utf8 id(pack_id);
    const PackRef* ref = find_pack(id.get());
    // A pack that was deleted meanwhile is not brought back.
    if (ref == nullptr || !ref->is_pack) return x.refuse(ERR_PACK_NOT_IN_VAULTO);
    // The folder it lies in now: it may have been moved since it was opened.
    const std::string path = parent_path(*ref);
    std::string subtype;
    xml::cursor_id c = xml::kNoCursor;
    if (open_entry(state().by_id.at(id.get()), &c) == 0) {
        CursorGuard guard(&doc(), c);
        KeepLastError keep;
        read_text(c, "pack/pack_subtype", &subtype);
    }
    return send_replace(x, id.get(), subtype, path, pack_file);
}

int new_pack(const char16_t* pack_file, const char16_t* directory_id, const char16_t* pack_subtype,
             char16_t* new_id, size_t capacity) {
    Exchange x("new_pack", Box::NewPack);
    if (!is_open(kCatalog)) return x.refuse(ERR_OPEN);
    if (is_empty(pack_file)) return x.refuse(ERR_BAD_PARAMETER);
    std::string path;
    if (directory_id == nullptr) {
        if (cur_dir_path_utf8(&path) != 0) return x.refuse(last_error);
    } else {
        Utf8 directory(directory_id);
        if (!destination_path(directory.get(), &path)) return fail(ERR_BAD_PARAMETER);
    }
    if (x.begin() != 0 ||
        (pack_subtype != nullptr && x.wparam("pack_subtype", pack_subtype) != 0) ||
        x.param("path", path.c_str()) != 0 || x.attach("pack", pack_file) != 0)
        return x.refuse(last_error);
    if (new_id == nullptr || capacity == 0) return x.run(state().progress);
    new_id[0] = 0;
    // The answer names no id, but its catalog lists the new pack: the entry that was not there
    // before. The server appends each new entry, so when packs of others arrived with the same
    // answer, ours is the last one in the folder it was stored into.
    std::unordered_set<std::string> before;
    for (const PackRef& ref : state().packs) before.insert(ref.id);
    if (x.run(state().progress) != 0) return 1;
    const std::string* found = nullptr;
    for (const PackRef& ref : state().packs)
        if (ref.is_pack && before.count(ref.id) == 0 && same_folder_path(ref.path, path))
            found = &ref.id;
    // An id is ASCII: one that does not fit whole is not handed back at all.
    if (found != nullptr && found->size() < capacity)
        (void)utf8_to_utf16(found->c_str(), found->size() + 1, new_id, capacity);
    return 0;
}

}  // namespace DataMan
