// ControlModule: the server's front door. For each request the poster hands over it reads the
// request, resolves which vault and user it is about, builds the response skeleton, opens or
// checks the session and the request's sequence number, offers the request to AuthentModule,
// StoreModule and LogModule in that order, answers get_process_list itself, delivers the
// session's mailbox, closes sessions, writes the response and logs the request.
//
// Its two documents live from init to end:
//   ActiveUsers: next_check_sessions_time, then one session per open session: session_id (28
//     characters), vaulto_id, user_id, last_request_id, last_response_id, last_request_time,
//     login_time.
//   Mailboxes: one mailbox per session: session_id, vaulto_id, user_id, then item {type}
//     elements (at most one per type) naming data the session's client receives with its next
//     successful answer: "vaulto_catalog" (StoreModule), "user", "vaulto", "vaultos"
//     (AuthentModule).
// A session ends by logout, a failed login, the end of a knock, kill_sessions or the stop.
//
// Commands: the names of the two module tables (command_table.h) and "ping", which only
// refreshes the session's times and counters. Everything runs on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/xml.h"

namespace ControlModule {

// Creates both documents and writes next_check_sessions_time (now + 240 s). Returns 0.
int init();
// Frees both documents: every session ends.
void end();

// Handles the request waiting in the bound request file end to end. 0 when the response's
// return/code is 0; else 1 with last_error: that code, or 10104 when the request cannot be read
// (no response is written then). An id or login name outside the id alphabet is answered with
// 10102 before any lookup or module; the session its session id names still records its
// sequence number, as for every answered request.
int process_request(int connection);

// Queues an item of the type for every mailbox that matches (vault and user; vault only; user
// only; nothing when both are null) and has both ids, unless it has one of that type already.
void post_mail(const char* type, const char* vaulto_id, const char* user_id);
// Closes every matching session with its mailbox, logging and tracing each.
void kill_sessions(const char* vaulto_id, const char* user_id);
// Fills target with a copy of ActiveUsers without the session ids.
int copy_active_users(xml* target);
// The answer of get_process_list: only the vault "operator" (else 11101); a process_list
// attachment with one process {process_id, name} per running process (10309 when the processes
// cannot be listed). Refusals leave last_error 1.
int get_process_list(xml* request, xml::cursor_id ret, xml* response);

// A session id for the ids: base64 of the SHA-1 digest of the time, the ids, the processor clock
// plus attempt, and 16 random bytes; 28 characters into out (kSessionIdSize). 1 with ERR_GET
// when the system has no random bytes to give.
int make_session_id(const char* vaulto_id, const char* user_id, uint32_t attempt, char* out);
// Opens a session and its mailbox for the ids; the id goes to session_id (kSessionIdSize) and, when
// cursor is given, a new cursor of the ActiveUsers document on the session (the caller closes it).
int new_session(const char* user_id, const char* vaulto_id, char* session_id,
                xml::cursor_id* cursor);
// Removes the session and its mailbox (nothing happens for an unknown id).
void delete_session(const char* session_id);

// The two documents, for the administration commands and for inspection.
xml* active_users();
xml* mailboxes();

}  // namespace ControlModule
