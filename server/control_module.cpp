#include "server/control_module.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "codecs/base64.h"
#include "codecs/sha1.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/trace_log.h"
#include "foundation/win_helpers.h"
#include "server/authent_module.h"
#include "server/command_table.h"
#include "server/document_files.h"
#include "server/log_module.h"
#include "server/message.h"
#include "server/store_module.h"

namespace CM = ControlModule;

namespace {

const char* const kModule = "ControlModule";
// Namespaces of the response: the SOAP 1.2 envelope and the server's own two schemas.
const char* const kSoapNamespace = "http://www.w3.org/2003/05/soap-envelope/";
const char* const kResponseNamespace = "http://stickvaulto.invalid/schema/response";
const char* const kReturnNamespace = "http://stickvaulto.invalid/schema/return";
// Ids and login names read from a request are read into buffers this large, so that an
// overlong value is seen as such rather than cut to something that names another record.
constexpr size_t kValueRead = 65;
// Mailbox item types are at most 32 characters.
constexpr size_t kItemTypeSize = 33;

xml g_active_users("ActiveUsers", 0);
xml g_mailboxes("Mailboxes", 0);

// Positions cursor 0 of ActiveUsers on the session with that id; false when there is none.
bool locate_session(const char* session_id) {
    return session_id != nullptr && *session_id != 0 &&
           g_active_users.find(0, "ActiveUsers/session", "session_id", session_id) == 0;
}

bool locate_mailbox(const char* session_id) {
    return session_id != nullptr && *session_id != 0 &&
           g_mailboxes.find(0, "Mailboxes/mailbox", "session_id", session_id) == 0;
}

// The matching rule of post_mail and kill_sessions: with both ids both must be equal, with one
// that one; with neither nothing matches.
bool matches(const char* vaulto_id, const char* user_id, const char* entry_vaulto,
             const char* entry_user) {
    if (vaulto_id == nullptr && user_id == nullptr) return false;
    if (vaulto_id != nullptr && strcmp(vaulto_id, entry_vaulto) != 0) return false;
    if (user_id != nullptr && strcmp(user_id, entry_user) != 0) return false;
    return true;
}

uint32_t read_uint(xml* doc, xml::cursor_id id, const char* path) {
    char text[24];
    if (doc->get_text(id, path, text, sizeof(text)) != 0) return 0;
    return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

int write_uint(xml* doc, xml::cursor_id id, const char* path, uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "%u", value);
    return doc->set_text(id, path, text);
}

// A command name: lower-case letters, digits and '_', at most kCommandNameMax bytes. Other text
// names no command and is never formatted into a path.
bool command_is_valid(const char* command) {
    if (*command == 0) return false;
    for (const char* p = command; *p != 0; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
    return true;
}

// Reads an id or login name of at most 16 characters; a value outside the id alphabet or longer
// clears valid and reads as "".
void read_id(xml* doc, const char* path, char* out, bool* valid) {
    char text[kValueRead];
    out[0] = 0;
    if (doc->get_text(0, path, text, sizeof(text)) != 0) return;
    if (!Message::id_is_valid(text, kIdSize - 1)) {
        *valid = false;
        return;
    }
    string_copy(out, kIdSize, text);
}

int set_code(xml* response, xml::cursor_id ret, uint32_t code) {
    return write_uint(response, ret, "return/code", code);
}

// The answer to a request with an id or login name outside the id alphabet.
int refuse_malformed_ids(xml* response, xml::cursor_id ret, const char* command) {
    trace_error(kModule, "invalid id in request (command=%s)", command);
    return set_code(response, ret, ERR_BAD_PARAMETER);
}

}  // namespace

int CM::init() {
    FILETIME check;
    time_now(&check);
    time_add_seconds(&check, 240);
    if (g_active_users.create(nullptr, "ActiveUsers") != 0 ||
        g_mailboxes.create(nullptr, "Mailboxes") != 0 ||
        g_active_users.set_time(0, "ActiveUsers/next_check_sessions_time", &check) != 0)
        return 1;
    return 0;
}

void CM::end() {
    g_active_users.clear();
    g_mailboxes.clear();
}

xml* CM::active_users() {
    return &g_active_users;
}
xml* CM::mailboxes() {
    return &g_mailboxes;
}

int CM::make_session_id(const char* vaulto_id, const char* user_id, uint32_t attempt, char* out) {
    if (out == nullptr) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    // Time, ids and clock alone are guessable; the random bytes make the id a secret.
    uint8_t random[16];
    if (random_bytes(random, sizeof(random)) != 0) return fail(ERR_GET);
    FILETIME now;
    time_now(&now);
    uint8_t time_bytes[8];
    for (int i = 0; i < 8; ++i) time_bytes[i] = static_cast<uint8_t>(now >> (8 * i));
    uint32_t tick = static_cast<uint32_t>(clock()) + attempt;
    uint8_t tick_bytes[4];
    for (int i = 0; i < 4; ++i) tick_bytes[i] = static_cast<uint8_t>(tick >> (8 * i));

    Sha1Context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, time_bytes, sizeof(time_bytes));
    if (vaulto_id != nullptr) sha1_update(&ctx, vaulto_id, strlen(vaulto_id));
    if (user_id != nullptr) sha1_update(&ctx, user_id, strlen(user_id));
    sha1_update(&ctx, tick_bytes, sizeof(tick_bytes));
    sha1_update(&ctx, random, sizeof(random));
    uint8_t digest[kSha1DigestSize];
    sha1_final(&ctx, digest);
    memset(random, 0, sizeof(random));
    return base64_encode(digest, sizeof(digest), out, kSessionIdSize, nullptr);
}

int CM::new_session(const char* user_id, const char* vaulto_id, char* session_id,
                    xml::cursor_id* cursor) {
    if (cursor != nullptr) *cursor = xml::kNoCursor;
    if (session_id == nullptr) return fail(ERR_BAD_PARAMETER);
    if (user_id == nullptr) user_id = "";
    if (vaulto_id == nullptr) vaulto_id = "";
    // A repeat is all but impossible; the bound keeps a broken random source from looping.
    uint32_t attempt = 0;
    for (;; ++attempt) {
        if (attempt == 64) return fail(ERR_GET);
        if (make_session_id(vaulto_id, user_id, attempt, session_id) != 0) return 1;
        if (!locate_session(session_id)) break;
    }
    if (g_active_users.append(0, "ActiveUsers/session") != 0) return 1;
    if (g_active_users.set_text(0, "ActiveUsers/session/session_id", session_id) != 0 ||
        g_active_users.set_text(0, "ActiveUsers/session/vaulto_id", vaulto_id) != 0 ||
        g_active_users.set_text(0, "ActiveUsers/session/user_id", user_id) != 0 ||
        g_active_users.set_text(0, "ActiveUsers/session/last_request_id", "0") != 0 ||
        g_active_users.set_text(0, "ActiveUsers/session/last_response_id", "0") != 0 ||
        g_mailboxes.append(0, "Mailboxes/mailbox") != 0 ||
        g_mailboxes.set_text(0, "Mailboxes/mailbox/session_id", session_id) != 0 ||
        g_mailboxes.set_text(0, "Mailboxes/mailbox/vaulto_id", vaulto_id) != 0 ||
        g_mailboxes.set_text(0, "Mailboxes/mailbox/user_id", user_id) != 0) {
        // No half-made session stays behind; a mailbox left without its id is found by none.
        KeepLastError keep;
        (void)g_active_users.remove(0, "ActiveUsers/session");
        if (locate_mailbox(session_id)) (void)g_mailboxes.remove(0, "Mailboxes/mailbox");
        return 1;
    }
    if (cursor != nullptr && g_active_users.open_cursor(cursor, 0, "ActiveUsers/session") != 0) {
        KeepLastError keep;
        delete_session(session_id);
        return 1;
    }
    return 0;
}

void CM::delete_session(const char* session_id) {
    // Each is located just before: removing it cannot miss.
    if (locate_session(session_id)) (void)g_active_users.remove(0, "ActiveUsers/session");
    if (locate_mailbox(session_id)) (void)g_mailboxes.remove(0, "Mailboxes/mailbox");
}

void CM::post_mail(const char* type, const char* vaulto_id, const char* user_id) {
    if (type == nullptr || *type == 0 || !g_mailboxes.is_open(0)) return;
    uint32_t count = 0;
    // No mailboxes count as none.
    (void)g_mailboxes.count(0, "Mailboxes/mailbox", &count);
    for (uint32_t i = 0; i < count; ++i) {
        if (g_mailboxes.go_to(0, "Mailboxes/mailbox", i) != 0) break;
        char entry_vaulto[kIdSize], entry_user[kIdSize];
        // A missing id reads as "" and the mailbox is passed over.
        (void)g_mailboxes.get_text(0, "Mailboxes/mailbox/vaulto_id", entry_vaulto, kIdSize);
        (void)g_mailboxes.get_text(0, "Mailboxes/mailbox/user_id", entry_user, kIdSize);
        if (*entry_vaulto == 0 || *entry_user == 0) continue;
        if (!matches(vaulto_id, user_id, entry_vaulto, entry_user)) continue;
        if (g_mailboxes.find(0, "Mailboxes/mailbox/item", "type", type) == 0) continue;
        if (g_mailboxes.go_to(0, "Mailboxes/mailbox", i) != 0) break;
        // An item is only a hint to send fresh data: one that cannot be made whole is dropped.
        if (g_mailboxes.append(0, "Mailboxes/mailbox/item") == 0 &&
            g_mailboxes.set_text(0, "Mailboxes/mailbox/item/type", type) != 0)
            (void)g_mailboxes.remove(0, "Mailboxes/mailbox/item");
    }
}

void CM::kill_sessions(const char* vaulto_id, const char* user_id) {
    if (!g_active_users.is_open(0)) return;
    uint32_t i = 0;
    for (;;) {
        if (g_active_users.go_to(0, "ActiveUsers/session", i) != 0) break;
        char session_id[kSessionIdSize], entry_vaulto[kIdSize], entry_user[kIdSize];
        // A missing value reads as "": such a session is passed over or matches no id.
        (void)g_active_users.get_text(0, "ActiveUsers/session/session_id", session_id,
                                      kSessionIdSize);
        (void)g_active_users.get_text(0, "ActiveUsers/session/vaulto_id", entry_vaulto, kIdSize);
        (void)g_active_users.get_text(0, "ActiveUsers/session/user_id", entry_user, kIdSize);
        if (*session_id == 0 || !matches(vaulto_id, user_id, entry_vaulto, entry_user)) {
            ++i;
            continue;
        }
        LogModule::log_text(kModule, entry_vaulto, entry_user, "session %s killed", session_id);
        trace_info("ControlModule::message", "session killed (id=%s, vaulto_id=%s, user_id=%s)",
                   session_id, entry_vaulto, entry_user);
        // The next session now stands at index i.
        delete_session(session_id);
    }
}

int CM::copy_active_users(xml* target) {
    if (target == nullptr) return fail(ERR_BAD_PARAMETER);
    char* text = nullptr;
    if (g_active_users.to_string(0, nullptr, &text, XML_COMPACT) != 0) return 1;
    int parsed = target->parse(nullptr, text);
    free(text);
    if (parsed != 0) return 1;
    uint32_t count = 0;
    // No sessions count as none.
    (void)target->count(0, "ActiveUsers/session", &count);
    for (uint32_t i = 0; i < count;) {
        if (target->go_to(0, "ActiveUsers/session", i) != 0) break;
        uint32_t ids = 0;
        (void)target->count(0, "ActiveUsers/session/session_id", &ids);
        // The session ids are secrets: a copy that would keep one is no copy.
        if (ids == 0) {
            if (target->remove(0, "ActiveUsers/session") != 0) return 1;
            --count;
            continue;
        }
        if (target->remove(0, "ActiveUsers/session/session_id") != 0) return 1;
        ++i;
    }
    return 0;
}

int CM::get_process_list(xml* request, xml::cursor_id ret, xml* response) {
    char requester[kIdSize];
    // A missing requester reads as "" and is refused.
    (void)request->get_text(0, "Envelope/Header/request/vaulto_id", requester, kIdSize);
    if (strcmp(requester, "operator") != 0) return refuse_request(response, ret, ERR_NO_RIGHT);

    std::vector<ProcessEntry> processes;
    if (process_list(processes) != 0) return refuse_request(response, ret, ERR_GET);
    xml list("process_list", 0);
    if (list.create(nullptr, "process_list") != 0) return refuse_request(response, ret, ERR_GET);
    for (const ProcessEntry& process : processes) {
        if (!utf8_is_valid(process.name.c_str(), process.name.size())) continue;
        if (list.append(0, "process_list/process") != 0 ||
            write_uint(&list, 0, "process_list/process/process_id", process.id) != 0 ||
            list.set_text(0, "process_list/process/name", process.name.c_str()) != 0)
            return refuse_request(response, ret, ERR_GET);
    }
    char16_t file[kPathCapacity];
    if (document_save_temp(&list, 0, XML_SAVE_ENCRYPTED, file, kPathCapacity) != 0)
        return refuse_request(response, ret, ERR_GET);
    if (Message::add_attachment(response, "process_list", file) != 0) {
        // Best effort: the file was made for this answer only.
        (void)file_delete(file);
        return refuse_request(response, ret, ERR_GET);
    }
    return 0;
}

int CM::process_request(int connection) {
    // The store files this request replaced or deleted are let go of once it is answered.
    struct ReleaseReplaced {
        ~ReleaseReplaced() { file_release_replaced(); }
    } release_replaced;
    // 1. The request; one that cannot be read gets no response at all.
    xml request("Request", 0);
    if (Message::get_request(connection, &request) != 0) return fail(ERR_BAD_DATA);
    // A request that goes unanswered still takes its attachment files away with it.
    auto unanswered = [&request]() {
        KeepLastError keep;
        Message::delete_attachment_files(&request);
        return 1;
    };

    // 2. Sequence number and command.
    uint32_t request_id = read_uint(&request, 0, "Envelope/Header/request/request_id");
    char command[kCommandNameMax + 1];
    command_of(&request, command, sizeof(command));
    bool is_login = strcmp(command, "login") == 0;
    bool is_knock = strcmp(command, "knock") == 0;
    bool opens = is_login || is_knock;
    bool closes = is_knock || strcmp(command, "logout") == 0;
    bool is_ping = strcmp(command, "ping") == 0;

    // 3. Target ids of the command, resolved from login names and defaulted to the requester's.
    bool ids_valid = true;
    char header_vaulto[kIdSize], header_user[kIdSize];
    read_id(&request, "Envelope/Header/request/vaulto_id", header_vaulto, &ids_valid);
    read_id(&request, "Envelope/Header/request/user_id", header_user, &ids_valid);
    char vaulto_id[kIdSize] = {}, user_id[kIdSize] = {};
    if (command_is_valid(command)) {
        char body[96];
        snprintf(body, sizeof(body), "Envelope/Body/%s", command);
        char path[160];
        char vaulto_login[kIdSize], user_login[kIdSize];
        snprintf(path, sizeof(path), "%s/vaulto_id", body);
        read_id(&request, path, vaulto_id, &ids_valid);
        snprintf(path, sizeof(path), "%s/vaulto_login_name", body);
        read_id(&request, path, vaulto_login, &ids_valid);
        snprintf(path, sizeof(path), "%s/user_id", body);
        read_id(&request, path, user_id, &ids_valid);
        snprintf(path, sizeof(path), "%s/user_login_name", body);
        read_id(&request, path, user_login, &ids_valid);
        if (ids_valid) {
            if (*vaulto_id == 0 && *vaulto_login != 0)
                AuthentModule::get_vaulto_id(vaulto_login, vaulto_id, kIdSize);
            if (*vaulto_id == 0) string_copy(vaulto_id, kIdSize, header_vaulto);
            if (*user_id == 0 && *user_login != 0)
                AuthentModule::get_user_id(*vaulto_login != 0 ? vaulto_login : vaulto_id,
                                           user_login, user_id, kIdSize);
            // The modules read the resolved ids from the request: without them it is no request.
            if (*vaulto_id != 0) {
                snprintf(path, sizeof(path), "%s/vaulto_id", body);
                if (request.set_text(0, path, vaulto_id) != 0) return unanswered();
            }
            if (*user_id != 0) {
                snprintf(path, sizeof(path), "%s/user_id", body);
                if (request.set_text(0, path, user_id) != 0) return unanswered();
            }
        }
    }
    if (!ids_valid) {
        // Nothing of a request with a malformed id reaches a lookup or a module; only the session
        // that its session id names records its sequence number.
        header_vaulto[0] = header_user[0] = vaulto_id[0] = user_id[0] = 0;
    }
    const char* requester_vaulto = opens ? vaulto_id : header_vaulto;
    const char* requester_user = opens ? user_id : header_user;

    // 4. The response skeleton.
    xml response("Response", 0);
    xml::cursor_id header = xml::kNoCursor, ret = xml::kNoCursor;
    // A response that cannot be built whole is not sent: a half-built one could tell of a
    // success that did not happen. The client then meets a failed exchange.
    if (response.create(nullptr, "Envelope", "soap", kSoapNamespace) != 0 ||
        response.add_namespaced_child(&header, 0, "Envelope/Header", "response", "r",
                                      kResponseNamespace) != 0)
        return unanswered();
    CursorGuard header_guard(&response, header);
    if (write_uint(&response, header, "response/request_id", request_id) != 0 ||
        response.set_text(header, "response/vaulto_id", requester_vaulto) != 0 ||
        response.set_text(header, "response/user_id", requester_user) != 0 ||
        response.set_text(header, "response/command", command) != 0 ||
        response.add_namespaced_child(&ret, 0, "Envelope/Body", "return", "p", kReturnNamespace) !=
            0)
        return unanswered();
    CursorGuard ret_guard(&response, ret);
    if (set_code(&response, ret, 0) != 0) return unanswered();
    // Set when a write into the response or the session failed; the answer is then not sent.
    bool broken = false;

    char session_id[kSessionIdSize] = {};
    bool session_open = false;
    do {
        // A session is never opened for ids that name nothing.
        if (!ids_valid && opens) {
            broken = refuse_malformed_ids(&response, ret, command) != 0;
            break;
        }
        // 5. The session.
        if (opens) {
            if (CM::new_session(requester_user, requester_vaulto, session_id, nullptr) != 0) {
                broken = set_code(&response, ret, last_error) != 0;
                break;
            }
            session_open = true;
            char language[4] = {};
            char path[160];
            snprintf(path, sizeof(path), "Envelope/Body/%s/language", command);
            // No language asked for reads as "" and means the default.
            (void)request.get_text(0, path, language, sizeof(language));
            if (response.set_text(ret, "return/session_id", session_id) != 0 ||
                response.set_text(header, "response/language", *language != 0 ? language : "hun") !=
                    0) {
                broken = true;
                break;
            }
        } else {
            char text[kValueRead];
            // A missing session id reads as "" and is refused below.
            (void)request.get_text(0, "Envelope/Header/request/session_id", text, sizeof(text));
            string_copy(session_id, kSessionIdSize, text);
            if (response.set_text(header, "response/session_id", session_id) != 0) {
                broken = true;
                break;
            }
            if (!Message::session_id_is_valid(text) || !locate_session(session_id)) {
                trace_error(kModule, "invalid session id (id=%s)", session_id);
                broken = set_code(&response, ret, ERR_INVALID_SESSION_ID) != 0;
                session_id[0] = 0;
                break;
            }
            session_open = true;
        }
        locate_session(session_id);

        // 6. Times.
        FILETIME now;
        time_now(&now);
        if (g_active_users.set_time(0, "ActiveUsers/session/last_request_time", &now) != 0 ||
            (opens && g_active_users.set_time(0, "ActiveUsers/session/login_time", &now) != 0)) {
            broken = true;
            break;
        }

        // 7. Sequence numbers: the request's id is stored before the test, so a refused request
        // still moves the sequence on.
        uint32_t last = read_uint(&g_active_users, 0, "ActiveUsers/session/last_request_id");
        uint32_t response_id =
            read_uint(&g_active_users, 0, "ActiveUsers/session/last_response_id") + 1;
        if (write_uint(&g_active_users, 0, "ActiveUsers/session/last_request_id", request_id) !=
                0 ||
            write_uint(&g_active_users, 0, "ActiveUsers/session/last_response_id", response_id) !=
                0 ||
            write_uint(&response, header, "response/response_id", response_id) != 0) {
            broken = true;
            break;
        }
        if (!opens) {
            if (request_id != last + 1) {
                trace_error(kModule, "invalid request id");
                broken = set_code(&response, ret, ERR_INVALID_SEQUENCE_NUMBER) != 0;
                break;
            }
            // Refused here, after the session took its number: the client counts every answered
            // request, so the next one must find the sequence in step.
            if (!ids_valid) {
                broken = refuse_malformed_ids(&response, ret, command) != 0;
                break;
            }
            char entry_vaulto[kIdSize], entry_user[kIdSize];
            // A missing id reads as "" and matches no requester's.
            (void)g_active_users.get_text(0, "ActiveUsers/session/vaulto_id", entry_vaulto,
                                          kIdSize);
            (void)g_active_users.get_text(0, "ActiveUsers/session/user_id", entry_user, kIdSize);
            if (strcmp(entry_vaulto, requester_vaulto) != 0 ||
                strcmp(entry_user, requester_user) != 0) {
                trace_error(kModule, "invalid session id");
                broken = set_code(&response, ret, ERR_INTERNAL) != 0;
                break;
            }
        }

        // 8. The module chain, get_process_list and the mailbox; ping only keeps the session.
        if (!is_ping) {
            bool passed = AuthentModule::dispatch(&request, &response) == 0 &&
                          StoreModule::dispatch(&request, &response) == 0 &&
                          LogModule::dispatch(&request, &response) == 0;
            if (passed) {
                if (strcmp(command, "get_process_list") == 0)
                    CM::get_process_list(&request, ret, &response);
                // Items are delivered with successful chains only; the others wait.
                while (locate_mailbox(session_id)) {
                    uint32_t items = 0;
                    // No items count as none.
                    (void)g_mailboxes.count(0, "Mailboxes/mailbox/item", &items);
                    if (items == 0) break;
                    char type[kItemTypeSize];
                    // An item without a type reads as "": nothing is attached for it.
                    (void)g_mailboxes.get_text(0, "Mailboxes/mailbox/item[0]/type", type,
                                               kItemTypeSize);
                    if (!Message::has_attachment(&response, type)) {
                        if (strcmp(type, "vaulto_catalog") == 0)
                            StoreModule::attach_vaulto_catalog(&response, type, requester_vaulto,
                                                               requester_user);
                        else if (strcmp(type, "user") == 0 || strcmp(type, "vaulto") == 0 ||
                                 strcmp(type, "vaultos") == 0)
                            AuthentModule::attach_changed_data(&response, type, requester_vaulto,
                                                               requester_user);
                    }
                    // An item that stays would be met again at once: the loop ends instead.
                    if (locate_mailbox(session_id) &&
                        g_mailboxes.remove(0, "Mailboxes/mailbox/item[0]") != 0)
                        break;
                }
            }

            // 9. Sessions that end with this answer. A refused answer carries no attachment: the
            // client would take what it names for the state of a change that never happened.
            // Only a folder path the client's tree no longer has brings the unchanged catalog,
            // so that the client sees the current tree.
            uint32_t code = read_uint(&response, ret, "return/code");
            if (code != 0 && code != ERR_DIRECTORY_NOT_IN_VAULTO)
                Message::drop_attachments(&response);
            if ((is_login && code != 0) || closes) CM::delete_session(session_id);
        }
    } while (false);

    // 10. Answer, clean up, log.
    FILETIME finished;
    time_now(&finished);
    if (broken || response.set_time(header, "response/datetime", &finished) != 0) {
        // A session whose id the client is never told would only wait for its timeout.
        if (opens && session_open) CM::delete_session(session_id);
        return unanswered();
    }
    // The request is in the activity log before it is answered: a success the log never
    // recorded is no success.
    if (LogModule::log_request(kModule, requester_vaulto, requester_user, &request, &response) !=
            0 &&
        read_uint(&response, ret, "return/code") == 0) {
        const uint32_t cause = error_cause(ERR_WRITE);
        trace_error(kModule, "request not logged (%u)", cause);
        Message::drop_attachments(&response);
        if (set_code(&response, ret, cause) != 0) return unanswered();
        if (opens && session_open) CM::delete_session(session_id);
    }
    Message::send_response(connection, &response);
    Message::delete_attachment_files(&request);
    if (session_open && locate_session(session_id)) {
        time_now(&finished);
        // Best effort: the request time was set when the request came in.
        (void)g_active_users.set_time(0, "ActiveUsers/session/last_request_time", &finished);
    }
    uint32_t code = read_uint(&response, ret, "return/code");
    if (code != 0) return fail(code);
    return 0;
}
