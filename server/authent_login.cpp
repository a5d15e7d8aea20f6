// AuthentModule: login, the password commands, the server's login switch and stop, and the
// permission steps in front of set_vaulto_key, get_log and the pack and directory commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codecs/crypt.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"
#include "foundation/trace_log.h"
#include "server/authent_attachments.h"
#include "server/authent_module.h"
#include "server/authent_support.h"
#include "server/command_table.h"
#include "server/document_files.h"
#include "server/message.h"
#include "server/store_handler.h"

namespace AM = AuthentModule;

namespace {

const char* const kModule = "AuthentModule";
// A user with this many failed logins since his last success is locked for a while. The lock
// only slows guessing down: whoever holds the drive can copy the store and guess elsewhere, so
// a lock that never ended would protect nothing and only shut the owner out after a few typing
// mistakes. The first lock lasts 15 minutes, each further one before a successful login twice
// as long as the one before, and none more than a day.
constexpr int32_t kLockAfter = 3;
constexpr int64_t kLockFirstSeconds = 15 * 60;
constexpr int64_t kLockLongestSeconds = 24 * 3600;
// Locks counted beyond this number all last the longest wait anyway.
constexpr int32_t kLocksCounted = 64;
// Login records kept after a successful login.
constexpr uint32_t kLoginRecordsKept = 12;
// Password codes are 28 characters; a longer value is read far enough to be seen as different.
constexpr size_t kCodeRead = 64;
// The client's local time as it sent it.
constexpr size_t kLocalTimeSize = 33;
constexpr const char* kInitialPasswordMarker = "******";

// The file whose existence disables logins for every vault but "operator".
bool marker_path(char16_t* out) {
    out[0] = 0;
    const char* home = Config::get("module[name=Authent]/home_dir");
    const char* name = Config::get("program/name");
    if (*home == 0 || *name == 0) return false;
    char16_t home16[kPathCapacity], file[kPathCapacity];
    wstring_copy(home16, kPathCapacity, string_to_wide(home));
    wstring_copy(file, kPathCapacity, string_to_wide(name));
    wstring_append(file, kPathCapacity, u".login_disabled");
    return path_join(out, home16, file)[0] != 0;
}

bool logins_disabled() {
    char16_t path[kPathCapacity];
    return marker_path(path) && file_exists(path);
}

int32_t read_int(xml* doc, xml::cursor_id id, const char* path) {
    int32_t value = 0;
    (void)doc->get_int(id, path, &value);  // a missing or unreadable number counts as 0
    return value;
}

// The permission of init_user_password and reset_user_password on TU: an administrator of the
// requester's vault for its members, "support" and "manager".
bool may_set_password(const AM::RequestIds& ids) {
    if (AM::is_member(ids.vaulto, ids.target_user) && AM::is_vaulto_admin(ids.user, ids.vaulto))
        return true;
    return strcmp(ids.vaulto, "support") == 0 || strcmp(ids.vaulto, "manager") == 0;
}

// --- The lock after failed logins ---
// A locked user's state record holds locked_until (the lock's end, UTC, in the stored time form)
// and lock_count (the locks since his last successful login or unlock), besides the counter of
// failed logins that started the lock.

// Removes every element of that name from the record (a damaged one may hold several, or one
// with children that no value can be set into).
void remove_all(xml* doc, xml::cursor_id state, const char* path) {
    uint32_t count = 0;
    if (doc->count(state, path, &count) != 0) return;
    for (; count > 0 && doc->remove(state, path) == 0; --count) {
    }
}

// The wait of the given lock (1 for the first).
int64_t lock_seconds(int32_t lock) {
    int64_t seconds = kLockFirstSeconds;
    for (int32_t i = 1; i < lock && seconds < kLockLongestSeconds; ++i) seconds *= 2;
    return seconds < kLockLongestSeconds ? seconds : kLockLongestSeconds;
}

// The locks counted in the record, within 0 and kLocksCounted.
int32_t lock_count(xml* doc, xml::cursor_id state) {
    int32_t locks = read_int(doc, state, "user/lock_count");
    return locks < 0 ? 0 : locks > kLocksCounted ? kLocksCounted : locks;
}

// Sets the lock's end to the given number of seconds from now, on a whole second as it is
// stored and shown; returns it.
FILETIME set_lock_end(xml* doc, xml::cursor_id state, FILETIME now, int64_t seconds) {
    FILETIME until = (now + kFileTimeSecond - 1) / kFileTimeSecond * kFileTimeSecond;
    time_add_seconds(&until, seconds);
    remove_all(doc, state, "user/locked_until");
    // Should the end not be written, the next attempt finds none it can read and starts the
    // wait again from then: the user stays locked either way.
    (void)doc->set_time(state, "user/locked_until", &until);
    return until;
}

// Starts a lock: one more lock counted, and a wait that grows with them. Returns its end.
FILETIME start_lock(xml* doc, xml::cursor_id state, FILETIME now) {
    int32_t locks = lock_count(doc, state);
    if (locks < kLocksCounted) ++locks;
    remove_all(doc, state, "user/lock_count");
    // A lost count only makes this lock's successors shorter; the lock itself holds.
    (void)doc->set_int(state, "user/lock_count", locks);
    return set_lock_end(doc, state, now, lock_seconds(locks));
}

// The end of a locked user's lock, made sound first: an end that cannot be read (a damaged
// record, or one kept by an older program whose locks never ended) starts the wait of the
// counted locks now, and an end beyond the longest wait from now (the clock was put back) is
// brought to it. *changed tells whether the record was changed so.
FILETIME lock_end(xml* doc, xml::cursor_id state, FILETIME now, bool* changed) {
    char text[32] = {};
    // An end that cannot be read is handled below as unreadable.
    (void)doc->get_text(state, "user/locked_until", text, sizeof(text));
    FILETIME until = 0, longest = now;
    time_add_seconds(&longest, kLockLongestSeconds);
    *changed = true;
    if (!time_parse_stored(text, &until)) {
        int32_t locks = lock_count(doc, state);
        return set_lock_end(doc, state, now, lock_seconds(locks > 0 ? locks : 1));
    }
    if (until > longest) return set_lock_end(doc, state, now, kLockLongestSeconds);
    *changed = false;
    return until;
}

// Sets the failed logins since the last success back to none. A counter that takes no value (a
// damaged record) goes: a missing one counts as none too.
void clear_failed_logins(xml* doc, xml::cursor_id state) {
    if (doc->set_text(state, "user/login_error_counter", "0") != 0)
        remove_all(doc, state, "user/login_error_counter");
}

// Counts one more failed login. A counter that takes no value (a damaged record) is replaced, so
// that failed logins go on counting towards the lock.
void count_failed_login(xml* doc, xml::cursor_id state) {
    if (doc->add_int(state, "user/login_error_counter", 1) != 0) {
        int32_t failed = read_int(doc, state, "user/login_error_counter");
        remove_all(doc, state, "user/login_error_counter");
        // Should even the new one not be written, the attempt is still refused.
        (void)doc->set_int(state, "user/login_error_counter", failed + 1);
    }
    // The total is a statistic only.
    (void)doc->add_int(state, "user/total_errors", 1);
}

// Forgets the lock and the locks counted, with the failed logins (not the total).
void clear_lock(xml* doc, xml::cursor_id state) {
    clear_failed_logins(doc, state);
    remove_all(doc, state, "user/locked_until");
    remove_all(doc, state, "user/lock_count");
}

// Unlocks the user at once (record made when missing) and saves the table; not 0 when it could
// not be saved.
int unlock_user(const char* user_id) {
    AM::RecordCursor state;
    if (AM::open_state(&state, user_id, true)) clear_lock(AM::user_state(), state.id());
    state.close();
    return AM::save_user_state();
}

// The key file of a user in the store: "<user id>-00.vtk".
void key_file_name(const char* user_id, char16_t* out) {
    wstring_copy(out, kPathCapacity, string_to_wide(user_id));
    wstring_append(out, kPathCapacity, u"-00.vtk");
}

}  // namespace

// --- login -----------------------------------------------------------------------------------

int AM::login(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    const char* vaulto_id = ids.target_vaulto;
    const char* user_id = ids.target_user;

    FILETIME now, local;
    time_now(&now);
    local = now;
    time_to_local(&local);
    if (response->set_time(ret, "return/datetime", &local) != 0 ||
        response->set_text(ret, "return/holder_name", Config::get("holder/holder_name")) != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);

    if (strcmp(vaulto_id, "operator") != 0 && logins_disabled())
        return refuse(response, ret, ERR_LOGIN_DISABLED);
    if (*user_id == 0) return refuse(response, ret, ERR_UNDEFINED_USER_ID);

    xml* state_doc = user_state();
    RecordCursor state;
    if (!open_state(&state, user_id, true)) return refuse(response, ret, ERR_OPERATION_FAILED);

    // Every attempt from here on leaves a record of its own in the user's history, also one
    // that names no vault this server knows.
    RecordCursor vaulto;
    bool known = open_vaulto(&vaulto, vaulto_id);
    char vaulto_login[kIdSize] = {}, client_name[65] = {}, local_time[kLocalTimeSize] = {};
    if (known) {
        read_field(vaulto, "vaulto/vaulto_login_name", vaulto_login, sizeof(vaulto_login));
        read_field(vaulto, "vaulto/client/name", client_name, sizeof(client_name));
    } else {
        // What the client sent, only to be shown in the history; "" when it sent nothing.
        (void)request->get_text(0, "Envelope/Body/login/vaulto_login_name", vaulto_login,
                                sizeof(vaulto_login));
    }
    (void)request->get_text(0, "Envelope/Body/login/local_time", local_time, sizeof(local_time));
    RecordCursor record;
    if (!record.open_appended(state_doc, state.id(), "user/login"))
        return refuse(response, ret, ERR_OPERATION_FAILED);
    // An attempt is recorded whole or not at all.
    auto drop_record = [&]() {
        record.close();
        (void)remove_last(state_doc, state.id(), "user/login");  // a refusal follows
    };
    if (state_doc->set_text(record.id(), "login/vaulto_id", vaulto_id) != 0 ||
        state_doc->set_text(record.id(), "login/vaulto_login_name", vaulto_login) != 0 ||
        state_doc->set_text(record.id(), "login/client_name", client_name) != 0 ||
        state_doc->set_time(record.id(), "login/logged_on", &now) != 0 ||
        state_doc->set_time(record.id(), "login/server_time", &local) != 0 ||
        state_doc->set_text(record.id(), "login/local_time", local_time) != 0 ||
        state_doc->set_text(record.id(), "login/status_code", "0") != 0) {
        drop_record();
        return refuse(response, ret, ERR_OPERATION_FAILED);
    }

    // A refusal notes its code in the record; a wrong password or a stranger to the vault also
    // counts as a failed login, saved at once, and the failed login that reaches the limit
    // starts a lock. A refusal that changed the lock saves the table at once too. The answer
    // names the end of a lock that holds, so the user can be told when to try again.
    FILETIME locked_until = 0;
    auto refused = [&](uint32_t code, bool counts, bool save = false) {
        char text[16];
        snprintf(text, sizeof(text), "%u", code);
        // A record still reading "0" would show the refusal as a success.
        if (state_doc->set_text(record.id(), "login/status_code", text) != 0) drop_record();
        if (counts) {
            count_failed_login(state_doc, state.id());
            if (read_int(state_doc, state.id(), "user/login_error_counter") >= kLockAfter)
                locked_until = start_lock(state_doc, state.id(), now);
        }
        // The refusal stands without the lock's end, which the next attempt names again.
        if (locked_until != 0) (void)response->set_time(ret, "return/locked_until", &locked_until);
        if (counts || save) {
            record.close();
            state.close();
            // The refusal stands whether or not the store took the count: memory keeps it, so
            // the lock engages in this run as it would with room, and the next save that
            // succeeds writes it. The answer also names why it was not saved (a full drive), so
            // the user knows the count is kept only until the program ends.
            keep_refused_login_notes();
            if (save_user_state() != 0) {
                char cause[16];
                snprintf(cause, sizeof(cause), "%u", error_cause(ERR_WRITE));
                // Without the note the refusal is still told, only not why it was not kept.
                (void)response->set_text(ret, "return/unsaved", cause);
            }
        }
        return refuse(response, ret, code);
    };

    if (!known) return refused(ERR_UNDEFINED_VAULTO_ID, false);
    bool flag = false;
    if (database()->get_bool(vaulto.id(), "vaulto/suspended", &flag) == 0 && flag)
        return refused(ERR_VAULTO_SUSPENDED, false);
    FILETIME expires = 0;
    (void)database()->get_time(vaulto.id(), "vaulto/vaulto_expiration_date", &expires);  // 0: none
    if (expires != 0 && time_compare(&expires, &now) < 0) return refused(ERR_VAULTO_EXPIRED, false);

    RecordCursor user;
    char stored[kCodeRead] = {};
    if (open_user(&user, user_id))
        read_field(user, "user/authentication/password_code", stored, sizeof(stored));
    if (*stored == 0) return refused(ERR_UNDEFINED_USER_ID, false);

    RecordCursor member;
    bool belongs = open_member(&member, vaulto_id, user_id);
    bool suspended =
        belongs && database()->get_bool(member.id(), "user/suspended", &flag) == 0 && flag;
    // A member suspended by an administrator stays refused; a lock after failed logins lasts
    // until its end and then gives the user a new round of attempts.
    if (suspended) {
        wipe(stored, sizeof(stored));
        return refused(ERR_USER_SUSPENDED, false);
    }
    if (read_int(state_doc, state.id(), "user/login_error_counter") >= kLockAfter) {
        bool changed = false;
        FILETIME until = lock_end(state_doc, state.id(), now, &changed);
        if (time_compare(&now, &until) < 0) {
            wipe(stored, sizeof(stored));
            locked_until = until;
            return refused(ERR_USER_SUSPENDED, false, changed);
        }
        clear_failed_logins(state_doc, state.id());
        remove_all(state_doc, state.id(), "user/locked_until");
    }

    char sent[kCodeRead] = {};
    // No code sent matches no stored code.
    (void)request->get_text(0, "Envelope/Body/login/password_code", sent, sizeof(sent));
    bool matches = same_secret(sent, stored);
    wipe(sent, sizeof(sent));
    wipe(stored, sizeof(stored));
    if (!matches) return refused(ERR_INVALID_PASSWORD, true);
    if (!belongs) return refused(ERR_NO_VAULTO_RIGHT, true);

    // Success.
    {
        RecordCursor rights;
        open_or_add_rights(&rights, user_id, vaulto_id);
    }
    clear_lock(state_doc, state.id());
    record.close();
    // Trimming the history is housekeeping: what stays over goes at the next success.
    uint32_t kept = 0;
    (void)state_doc->count(state.id(), "user/login", &kept);
    for (; kept > kLoginRecordsKept; --kept)
        if (state_doc->remove(state.id(), "user/login[0]") != 0) break;
    {
        xml history("LoginList", 0);
        char16_t file[kPathCapacity];
        if (history.create(nullptr, "user") == 0 &&
            history.copy_from(0, "user", state_doc, state.id(), "user") == 0 &&
            document_save_temp(&history, 0, XML_SAVE_PLAIN, file, kPathCapacity) == 0)
            attach_file(response, "login_list", file);
    }
    state.close();
    // A login whose record and cleared lock were not kept is no success, but for want of room:
    // the user of a drive too full to take his record must still get in to make room. The
    // record then reaches the store with the table's next save in this run; until then the
    // store keeps the stricter counters.
    if (save_user_state() != 0 && last_error != ERR_DISK_FULL)
        return refuse_unsaved(response, ret);

    uint32_t marker = 0;
    if (user.is_open())
        (void)database()->count(user.id(), "user/authentication/password", &marker);  // own root
    // The user with an initial password must be asked for his own.
    if (marker != 0 && response->set_text(0, "Envelope/Body/message/type", "11500") != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);
    user.close();
    member.close();
    vaulto.close();
    attach_data(response, "vaulto", vaulto_id, nullptr);
    attach_data(response, "user", nullptr, user_id);
    attach_data(response, "user_rights", nullptr, user_id);
    return 0;
}

// --- Passwords -------------------------------------------------------------------------------

int AM::init_user_password(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    RecordCursor user;
    if (!open_user(&user, ids.target_user)) return refuse(response, ret, ERR_UNDEFINED_USER_ID);
    if (!may_set_password(ids)) return refuse(response, ret, ERR_NO_RIGHT);
    char code[kCodeRead] = {}, old_code[kCodeRead] = {};
    (void)request->get_text(0, "Envelope/Body/init_user_password/new_password_code", code,
                            sizeof(code));
    // An empty code would read at login as "no password"; it sets nothing.
    if (*code == 0) return refuse(response, ret, ERR_INCOMPLETE_MESSAGE);
    code[28] = 0;
    read_field(user, "user/authentication/password_code", old_code, sizeof(old_code));
    xml* db = database();
    if (db->set_text(user.id(), "user/authentication/password_code", code) != 0 ||
        db->set_text(user.id(), "user/authentication/password", kInitialPasswordMarker) != 0) {
        // A new code without its marker would never be asked to change: the old one stays.
        uint32_t error = last_error;
        if (*old_code != 0)
            (void)db->set_text(user.id(), "user/authentication/password_code", old_code);
        wipe(code, sizeof(code));
        wipe(old_code, sizeof(old_code));
        return refuse(response, ret, error != 0 ? error : ERR_OPERATION_FAILED);
    }
    wipe(code, sizeof(code));
    wipe(old_code, sizeof(old_code));
    user.close();
    // The new password and the lifted lock reach the store together or not at all.
    StoreHandler::Change change;
    if (save_database() != 0 || unlock_user(ids.target_user) != 0 || change.commit() != 0)
        return refuse_unsaved(response, ret);
    return 0;
}

int AM::modify_user_password(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    char16_t key_file[kPathCapacity];
    if (Message::find_attachment(request, "vaulto_key", key_file, kPathCapacity) != 0)
        return refuse(response, ret, ERR_ATTACHMENT_MISSING);
    if (!same_id(ids.target_user, ids.user)) return refuse(response, ret, ERR_NO_RIGHT);
    RecordCursor user;
    if (!open_user(&user, ids.user)) return refuse(response, ret, ERR_UNDEFINED_USER_ID);

    char stored[kCodeRead] = {}, old_code[kCodeRead] = {}, new_code[kCodeRead] = {};
    read_field(user, "user/authentication/password_code", stored, sizeof(stored));
    // A code not sent reads as "", which is refused below.
    (void)request->get_text(0, "Envelope/Body/modify_user_password/old_password_code", old_code,
                            sizeof(old_code));
    (void)request->get_text(0, "Envelope/Body/modify_user_password/new_password_code", new_code,
                            sizeof(new_code));
    struct Wipe {
        char* a;
        char* b;
        char* c;
        ~Wipe() {
            wipe(a, kCodeRead);
            wipe(b, kCodeRead);
            wipe(c, kCodeRead);
        }
    } wiper{stored, old_code, new_code};
    if (*stored == 0 || !same_secret(old_code, stored))
        return refuse(response, ret, ERR_INVALID_PASSWORD);
    if (*new_code == 0) return refuse(response, ret, ERR_INCOMPLETE_MESSAGE);
    new_code[28] = 0;
    // The new key file must be a sound protected file before it replaces the old one.
    if (Crypt::verify_file(key_file) != 0) return refuse(response, ret, ERR_ATTACHMENT_CORRUPTED);

    // The key file and the database with the new password reach the store together or not at
    // all, so the password and the key file always match, whatever step a crash stops.
    char16_t name[kPathCapacity];
    key_file_name(ids.user, name);
    StoreHandler::Change change;
    if (StoreHandler::put_store_file(key_file, name) != 0) {
        uint32_t error = last_error;
        return refuse(response, ret, error != 0 ? error : ERR_WRITE);
    }
    xml* db = database();
    uint32_t had_marker = 0;
    // Until the commit the key file is not in place: a failure on the way abandons the change.
    if (db->count(user.id(), "user/authentication/password", &had_marker) != 0 ||
        db->set_text(user.id(), "user/authentication/password_code", new_code) != 0 ||
        db->remove(user.id(), "user/authentication/password") != 0 || save_database() != 0 ||
        change.commit() != 0) {
        uint32_t error = last_error;
        // The record as it was, so that memory keeps matching the store. Only a lack of memory
        // can stop writing back what was just there.
        (void)db->set_text(user.id(), "user/authentication/password_code", stored);
        if (had_marker != 0)
            (void)db->set_text(user.id(), "user/authentication/password", kInitialPasswordMarker);
        trace_error(kModule, "password of %s not changed: the database cannot be saved", ids.user);
        return refuse(response, ret, error != 0 ? error : ERR_WRITE);
    }
    return 0;
}

int AM::reset_user_password(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    RecordCursor user;
    if (!open_user(&user, ids.target_user)) return refuse(response, ret, ERR_UNDEFINED_USER_ID);
    user.close();
    if (!may_set_password(ids)) return refuse(response, ret, ERR_NO_RIGHT);
    if (unlock_user(ids.target_user) != 0) return refuse_unsaved(response, ret);
    return 0;
}

// --- The server's switches -------------------------------------------------------------------

int AM::stop(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    if (strcmp(ids.vaulto, "operator") != 0) return refuse(response, ret, ERR_NO_RIGHT);
    trace_info(kModule, "stopped");
    // The code is what tells the server to stop.
    if (response->set_text(ret, "return/code", "11000") != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);
    return fail(ERR_STOPPED);
}

int AM::enable_logins(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    if (strcmp(ids.vaulto, "operator") != 0) return refuse(response, ret, ERR_NO_RIGHT);
    bool enable = false;
    (void)request->get_bool(0, "Envelope/Body/enable_logins/enable", &enable);  // none reads "no"
    char16_t marker[kPathCapacity];
    if (!marker_path(marker)) return refuse(response, ret, ERR_CREATE);
    if (enable) {
        if (file_delete(marker) != 0) return refuse(response, ret, ERR_DELETE);
        return 0;
    }
    FileGuard file;
    if (!file_exists(marker) && file_create(file.out(), marker) != 0)
        return refuse(response, ret, ERR_CREATE);
    return 0;
}

int AM::get_server_status(xml*, xml* response, xml::cursor_id ret) {
    if (response->set_text(0, "Envelope/Body/server_status/login_enabled",
                           logins_disabled() ? "no" : "yes") != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);
    return 0;
}

// --- Permission steps ------------------------------------------------------------------------

int AM::set_vaulto_key(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    // Only a key manager of the vault itself may set its key's stamp.
    if (same_id(ids.target_vaulto, ids.vaulto) && is_member(ids.vaulto, ids.user) &&
        get_key_manager_right(ids.user, ids.vaulto))
        return 0;
    return refuse(response, ret, ERR_NO_RIGHT);
}

int AM::get_log(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    const char* vaulto = ids.target_vaulto;
    const char* user = ids.target_user;
    bool help_desk = strcmp(ids.vaulto, "support") == 0 || strcmp(ids.vaulto, "manager") == 0;
    bool allowed;
    if (help_desk || (*user != 0 && same_id(user, ids.user)))
        allowed = true;  // the help desk reads every log, a user his own records
    else
        // Another member's records or the whole log of a vault: its administrators only.
        allowed = same_id(vaulto, ids.vaulto) && is_vaulto_admin(ids.user, ids.vaulto);
    return allowed ? 0 : refuse(response, ret, ERR_NO_RIGHT);
}

int AM::check_pack_command(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    RecordCursor rights;
    char right[16] = {};
    if (open_rights(&rights, ids.user, ids.vaulto))
        read_field(rights, "user_rights/vaulto_right", right, sizeof(right));
    if (strchr(right, 'w') == nullptr) return refuse(response, ret, ERR_NO_RIGHT);
    // The vault's quota (MiB, 0 for none) goes on to the pack commands.
    RecordCursor vaulto;
    char quota[24] = {};
    if (open_vaulto(&vaulto, ids.vaulto)) read_field(vaulto, "vaulto/vaulto_quota", quota, 24);
    char* end = nullptr;
    unsigned long long value = strtoull(quota, &end, 10);
    if (end == quota || *end != 0 || quota[0] == '-' || value > 0xFFFFFFFFull) value = 0;
    char text[24], path[128];
    snprintf(text, sizeof(text), "%llu", value);
    snprintf(path, sizeof(path), "Envelope/Body/%s/vaulto_quota", ids.command);
    // The quota the client may have put there itself goes first, whatever its form: one that
    // took no value would stand for the vault's and leave the pack commands without a limit.
    if (request->remove(0, path) != 0 || request->set_text(0, path, text) != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);
    return 0;
}
