#include "server/authent_module.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/trace_log.h"
#include "server/document_files.h"
#include "server/store_handler.h"

namespace AM = AuthentModule;

namespace {

const char* const kModule = "AuthentModule";

xml g_database("AuthentDataBase", 0);
xml g_user_state("UserStateTable", 0);
xml::cursor_id g_vaultos = xml::kNoCursor;
xml::cursor_id g_users = xml::kNoCursor;
xml::cursor_id g_rights = xml::kNoCursor;
bool g_started = false;

// Every command of the server but "ping", in the catalogue's order; init sorts it.
CommandEntry g_commands[] = {
    {"add_user", AM::add_user},
    {"check_store_consistency", AM::pass_command},
    {"copy_pack", AM::check_pack_command},
    {"delete_vaulto", AM::refuse_command},
    {"delete_container", AM::pass_command},
    {"delete_directory", AM::check_pack_command},
    {"delete_pack", AM::check_pack_command},
    {"delete_store", AM::pass_command},
    {"delete_user", AM::delete_user},
    {"enable_logins", AM::enable_logins},
    {"get_active_users", AM::get_active_users},
    {"get_all_vaultos", AM::get_all_vaultos},
    {"get_all_users", AM::get_all_users},
    {"get_directory_right", AM::get_pack_right},
    {"get_log", AM::get_log},
    {"get_pack", nullptr},
    {"get_pack_right", AM::get_pack_right},
    {"get_process_list", nullptr},
    {"get_server_status", AM::get_server_status},
    {"get_store_catalog", nullptr},
    {"get_todays_statistics", AM::get_todays_statistics},
    {"get_vaulto_catalog", nullptr},
    {"get_vaulto_data", AM::get_vaulto_data},
    {"get_user_data", AM::get_user_data},
    {"init_user_password", AM::init_user_password},
    {"knock", AM::knock},
    {"login", AM::login},
    {"logout", nullptr},
    {"modify_container", AM::pass_command},
    {"modify_directory_right", AM::modify_pack_right},
    {"modify_pack_right", AM::modify_pack_right},
    {"modify_store", AM::pass_command},
    {"modify_vaulto_data", AM::modify_vaulto_data},
    {"modify_user_data", AM::modify_user_data},
    {"modify_user_password", AM::modify_user_password},
    {"modify_user_rights", AM::modify_user_rights},
    {"move_directory", AM::check_pack_command},
    {"move_pack", AM::check_pack_command},
    {"new_container", AM::pass_command},
    {"new_directory", AM::check_pack_command},
    {"new_pack", AM::check_pack_command},
    {"new_store", AM::pass_command},
    {"new_vaulto", AM::refuse_command},
    {"new_user", AM::new_user},
    {"permit_user", AM::permit_user},
    {"rename_directory", AM::check_pack_command},
    {"rename_pack", AM::check_pack_command},
    {"replace_pack", AM::check_pack_command},
    {"reset_user_password", AM::reset_user_password},
    {"set_as_primary_container", AM::pass_command},
    {"set_vaulto_key", AM::set_vaulto_key},
    {"stop", AM::stop},
    {"suspend_user", AM::suspend_user},
};
constexpr size_t kCommandCount = sizeof(g_commands) / sizeof(g_commands[0]);

void forget_documents() {
    g_database.clear();
    g_user_state.clear();
    g_vaultos = g_users = g_rights = xml::kNoCursor;
    g_started = false;
}

// Digits of element ids: 0-9, A-Z, a-z, '@', '$' for the values 0 to 63.
char id_digit(uint32_t value) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@$";
    return digits[value & 63];
}

// The commands that change the database or the user state table. One refused or failed after
// it changed them leaves them as the store holds them: each is kept in its text form before the
// command and again after each save, and put back when the answer is not a success.
const char* const kChangingCommands[] = {
    "add_user",
    "delete_user",
    "init_user_password",
    "login",
    "modify_directory_right",
    "modify_pack_right",
    "modify_user_data",
    "modify_user_password",
    "modify_user_rights",
    "modify_vaulto_data",
    "new_user",
    "permit_user",
    "reset_user_password",
    "suspend_user",
};

struct Kept {
    bool active = false;
    bool save_failed = false;
    bool keep_notes = false;  // a refused login keeps what it noted, saved or not
    std::string database, user_state;
};
Kept g_kept;

// The texts hold the users' password codes: they are wiped before their memory goes.
void wipe_text(std::string* text) {
    if (!text->empty()) secure_zero(text->data(), text->size());
    text->clear();
}

void forget_kept() {
    wipe_text(&g_kept.database);
    wipe_text(&g_kept.user_state);
    g_kept = Kept();
}

bool keep_text(xml* doc, std::string* out) {
    char* text = nullptr;
    if (doc->to_string(0, nullptr, &text, XML_COMPACT) != 0 || text == nullptr) return false;
    wipe_text(out);
    *out = text;
    free_wiped(text);
    return true;
}

// The three list cursors every handler goes through; the lists are made when missing.
bool open_lists() {
    const char* lists[] = {"authent_database/vaultos", "authent_database/users",
                           "authent_database/rights"};
    xml::cursor_id* cursors[] = {&g_vaultos, &g_users, &g_rights};
    for (int i = 0; i < 3; ++i) {
        uint32_t n = 0;
        if (g_database.count(0, lists[i], &n) != 0 ||
            (n == 0 && g_database.append(0, lists[i]) != 0) ||
            g_database.open_cursor(cursors[i], 0, lists[i]) != 0)
            return false;
    }
    return true;
}

// Puts the documents back as they were last kept; false when that failed (out of memory).
bool put_back_kept() {
    g_vaultos = g_users = g_rights = xml::kNoCursor;
    return g_database.parse(nullptr, g_kept.database.c_str()) == 0 && open_lists() &&
           g_user_state.parse(nullptr, g_kept.user_state.c_str()) == 0;
}

FILETIME g_first_id_time = 0;  // the time of the run's first element id; 0 until then
uint32_t g_id_counter = 1;

bool rights_flag(const char* user_id, const char* vaulto_id, const char* field) {
    if (!g_started || user_id == nullptr || vaulto_id == nullptr || *user_id == 0 ||
        *vaulto_id == 0)
        return false;
    xml::cursor_id c = xml::kNoCursor;
    if (g_database.duplicate_cursor(&c, g_rights) != 0) return false;
    CursorGuard guard(&g_database, c);
    if (g_database.find2(c, "rights/user_rights", "user_id", user_id, "vaulto_id", vaulto_id) != 0)
        return false;
    char path[64];
    snprintf(path, sizeof(path), "rights/user_rights/%s", field);
    bool value = false;
    (void)g_database.get_bool(c, path, &value);  // a missing flag grants nothing
    return value;
}

}  // namespace

int AM::init() {
    command_table_sort(g_commands, kCommandCount);
    forget_documents();
    if (store_document_load(&g_database, kDatabaseFile, "authent_database") != 0) {
        trace_error(kModule, "Can't load AuthentDataBase");
        forget_documents();
        return 1;
    }
    // Every vault, user and rights path of the handlers goes through these three cursors. The
    // lists are made when the database lacks one, so that the cursors always exist.
    if (!open_lists()) {
        trace_error(kModule, "Can't load AuthentDataBase");
        forget_documents();
        return 1;
    }
    if (store_document_load(&g_user_state, kUserStateFile, "userstate_table") != 0) {
        trace_error(kModule, "Can't load UserStateTable");
        forget_documents();
        return 1;
    }
    g_started = true;
    trace_info(kModule, "init() OK");
    return 0;
}

void AM::end() {
    forget_documents();
    trace_info(kModule, "end() OK");
}

bool AM::is_started() {
    return g_started;
}

xml* AM::database() {
    return &g_database;
}
xml* AM::user_state() {
    return &g_user_state;
}
xml::cursor_id AM::vaultos_cursor() {
    return g_vaultos;
}
xml::cursor_id AM::users_cursor() {
    return g_users;
}
xml::cursor_id AM::rights_cursor() {
    return g_rights;
}

int AM::find_command(xml* request) {
    char command[kCommandNameMax + 1];
    command_of(request, command, sizeof(command));
    return command_table_find(g_commands, kCommandCount, command);
}

size_t AM::command_count() {
    return kCommandCount;
}

const CommandEntry* AM::command_at(size_t index) {
    return index < kCommandCount ? &g_commands[index] : nullptr;
}

int AM::dispatch(xml* request, xml* response) {
    xml::cursor_id ret = xml::kNoCursor;
    if (response->open_cursor(&ret, 0, "Envelope/Body/return") != 0) return 1;
    CursorGuard guard(response, ret);
    int row = find_command(request);
    if (row < 0) {
        char command[kCommandNameMax + 1];
        command_of(request, command, sizeof(command));
        trace_error(kModule, "Unrecognized message (%s)", command);
        return refuse_request(response, ret, ERR_UNRECOGNIZED_MESSAGE);
    }
    if (g_commands[row].handler == nullptr) return 0;
    bool changing = false;
    for (const char* name : kChangingCommands)
        changing = changing || strcmp(name, g_commands[row].name) == 0;
    if (!changing) return g_commands[row].handler(request, response, ret);
    forget_kept();
    if (!keep_text(&g_database, &g_kept.database) || !keep_text(&g_user_state, &g_kept.user_state))
        return refuse_request(response, ret, ERR_MEMORY);
    g_kept.active = true;
    const int result = g_commands[row].handler(request, response, ret);
    int32_t code = 0;
    // A code that cannot be read is no success. A refused login keeps the notes it made of
    // the attempt (they reach the store with the next save that succeeds), also when its own
    // save failed: a failed login counted only in memory still counts towards the lock in this
    // run. A login that failed for want of a save otherwise goes back to what the store holds.
    const bool login = strcmp(g_commands[row].name, "login") == 0;
    if ((response->get_int(ret, "return/code", &code) != 0 || code != 0) &&
        (!login || (g_kept.save_failed && !g_kept.keep_notes))) {
        KeepLastError keep;
        if (!put_back_kept()) fatal_error(kModule, "the database cannot be put back");
    }
    forget_kept();
    return result;
}

int AM::save_database() {
    if (!g_started) return fail(ERR_NO_INIT);
    if (store_document_save(&g_database, 0, kDatabaseFile, XML_SAVE_COMPRESSED_ENCRYPTED) != 0) {
        trace_error(kModule, "Can't save AuthentDataBase");
        g_kept.save_failed = true;
        return 1;
    }
    // What the store now holds is what a refusal goes back to (inside a change, only once it
    // is committed).
    if (g_kept.active && !StoreHandler::Change::is_open() &&
        !keep_text(&g_database, &g_kept.database))
        return fail(ERR_MEMORY);
    return 0;
}

void AM::keep_refused_login_notes() {
    g_kept.keep_notes = true;
}

int AM::save_user_state() {
    if (!g_started) return fail(ERR_NO_INIT);
    if (store_document_save(&g_user_state, 0, kUserStateFile, XML_SAVE_COMPRESSED_ENCRYPTED) != 0) {
        trace_error(kModule, "Can't save UserStateTable");
        g_kept.save_failed = true;
        return 1;
    }
    if (g_kept.active && !StoreHandler::Change::is_open() &&
        !keep_text(&g_user_state, &g_kept.user_state))
        return fail(ERR_MEMORY);
    return 0;
}

void AM::make_element_id(FILETIME first, uint32_t n, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    TimeParts t;
    time_to_parts(first, &t);
    // Minutes on a calendar of 12 months of 32 days since 2000; only the low 30 bits are kept.
    uint32_t m =
        ((((static_cast<uint32_t>(t.year) - 2000) * 12 + t.month) * 32 + t.day) * 24 + t.hour) *
            60 +
        t.minute;
    char id[kElementIdSize];
    size_t length = 0;
    for (int shift = 24; shift >= 0; shift -= 6) id[length++] = id_digit(m >> shift);
    uint32_t v = n;
    do {
        id[length++] = id_digit(v);
        v >>= 6;
    } while (v != 0 && length < 10);
    id[length] = 0;
    string_copy(out, size, id);
}

const char* AM::new_element_id() {
    if (g_first_id_time == 0) time_now(&g_first_id_time);
    char* id = static_cast<char*>(scratch_alloc(kElementIdSize));
    make_element_id(g_first_id_time, g_id_counter++, id, kElementIdSize);
    return id;
}

int AM::new_unique_element_id(xml* doc, xml::cursor_id id, const char* list_path, char* out,
                              size_t size) {
    if (out != nullptr && size != 0) out[0] = 0;
    if (doc == nullptr || list_path == nullptr || out == nullptr || size < kElementIdSize)
        return fail(ERR_BAD_PARAMETER);
    xml::cursor_id c = xml::kNoCursor;
    if (doc->duplicate_cursor(&c, id) != 0) return 1;
    CursorGuard guard(doc, c);
    // The counter moves on at every call, so a taken id is passed over within a few tries; the
    // bound only guards against a list that holds every id a run can make.
    for (uint32_t attempt = 0; attempt < 1u << 20; ++attempt) {
        string_copy(out, size, new_element_id());
        if (doc->find(c, list_path, "__id__", out) != 0) return 0;
    }
    out[0] = 0;
    return fail(ERR_OPERATION_FAILED);
}

int AM::get_vaulto_id(const char* vaulto_login_name, char* out, size_t size) {
    if (out == nullptr || size == 0) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (!g_started || vaulto_login_name == nullptr || *vaulto_login_name == 0) return 0;
    xml::cursor_id c = xml::kNoCursor;
    if (g_database.duplicate_cursor(&c, g_vaultos) != 0) return 1;
    CursorGuard guard(&g_database, c);
    // A record without a readable id answers "", as for no match.
    if (g_database.find(c, "vaultos/vaulto", "vaulto_login_name", vaulto_login_name) == 0)
        (void)g_database.get_text(c, "vaultos/vaulto/vaulto_id", out, size);
    return 0;
}

int AM::get_user_id(const char* vaulto, const char* user_login_name, char* out, size_t size) {
    if (out == nullptr || size == 0) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (!g_started || vaulto == nullptr || *vaulto == 0 || user_login_name == nullptr ||
        *user_login_name == 0)
        return 0;
    xml::cursor_id c = xml::kNoCursor;
    if (g_database.duplicate_cursor(&c, g_vaultos) != 0) return 1;
    CursorGuard guard(&g_database, c);
    // The vault is named by its login name or, when no vault has that login name, by its id.
    for (const char* key : {"vaulto_login_name", "vaulto_id"}) {
        if (g_database.find(c, "vaultos/vaulto", key, vaulto) != 0) continue;
        if (g_database.find(c, "vaultos/vaulto/user", "user_login_name", user_login_name) != 0)
            continue;
        // A member without a readable id is no match: the next key is tried.
        (void)g_database.get_text(c, "vaultos/vaulto/user/user_id", out, size);
        if (*out != 0) return 0;
    }
    return 0;
}

bool AM::get_admin_right(const char* user_id, const char* vaulto_id) {
    return rights_flag(user_id, vaulto_id, "admin_right");
}

bool AM::get_key_manager_right(const char* user_id, const char* vaulto_id) {
    return rights_flag(user_id, vaulto_id, "key_manager_right");
}

int AM::pass_command(xml*, xml*, xml::cursor_id) {
    return 0;
}

int AM::refuse_command(xml*, xml* response, xml::cursor_id ret) {
    return refuse_request(response, ret, ERR_NO_RIGHT);
}

int AM::knock(xml*, xml* response, xml::cursor_id ret) {
    FILETIME now;
    time_now(&now);
    time_to_local(&now);
    // The time is the whole answer.
    if (response->set_time(ret, "return/datetime", &now) != 0)
        return refuse_request(response, ret, ERR_OPERATION_FAILED);
    return 0;
}
