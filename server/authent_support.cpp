/*
 * Shared helpers of the AuthentModule handlers: reading the requester and target ids of a request,
 * comparing ids and secrets, and RecordCursor, an owning cursor that the open_* functions root at
 * one record of the authentication database or the user state table. A record is found by value
 * with find or find2 on a duplicate of a list cursor, so the list cursor itself never moves, and
 * the duplicate's guard closes it once open has made the record's own cursor. Adding a record
 * appends an element and then writes its ids; when a write fails, remove_last takes the last
 * element away again. The attachment helpers save a document into an encrypted temporary file and
 * name it in the response.
 */
#include "server/authent_support.h"

#include <cstdio>
#include <cstring>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "server/authent_module.h"
#include "server/command_table.h"
#include "server/document_files.h"

namespace AM = AuthentModule;

void AM::read_request_ids(xml* request, RequestIds* ids) {
    *ids = RequestIds{};
    command_of(request, ids->command, sizeof(ids->command));
    // A missing id reads as "", which names nobody: the handlers refuse or default on it.
    (void)request->get_text(0, "Envelope/Header/request/vaulto_id", ids->vaulto, kIdSize);
    (void)request->get_text(0, "Envelope/Header/request/user_id", ids->user, kIdSize);
    // The command was found in the table, so its name is a plain word that fits a path.
    char path[128];
    // The prefix, the command of at most 64 characters and the suffix need at most 89 bytes with
    // the terminator, so the path always fits its 128. For the command add_user this gives
    // "Envelope/Body/add_user/vaulto_id".
    snprintf(path, sizeof(path), "Envelope/Body/%s/vaulto_id", ids->command);
    (void)request->get_text(0, path, ids->target_vaulto, kIdSize);
    snprintf(path, sizeof(path), "Envelope/Body/%s/user_id", ids->command);
    (void)request->get_text(0, path, ids->target_user, kIdSize);
}

bool AM::is_system_vaulto(const char* vaulto_id) {
    // A null id is no system vault, and the match is exact and case-sensitive: "Operator" is not
    // one.
    return vaulto_id != nullptr &&
           (strcmp(vaulto_id, "operator") == 0 || strcmp(vaulto_id, "support") == 0 ||
            strcmp(vaulto_id, "manager") == 0);
}

bool AM::same_id(const char* a, const char* b) {
    // Testing only a for emptiness is enough: an empty b then differs from a non-empty a in
    // strcmp.
    return a != nullptr && b != nullptr && *a != 0 && strcmp(a, b) == 0;
}

bool AM::same_secret(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    size_t la = strlen(a), lb = strlen(b);
    size_t n = la > lb ? la : lb;
    // The length difference goes into diff, and the loop pads the shorter secret with zeros and
    // never stops early. For "abc" against "ab", diff starts at 3^2 = 1, and at i = 2 'c' meets 0,
    // so the result is false.
    unsigned diff = static_cast<unsigned>(la ^ lb);
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < la ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < lb ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

void AM::wipe(void* buffer, size_t size) {
    if (buffer != nullptr) secure_zero(buffer, size);
}

// --- RecordCursor ----------------------------------------------------------------------------

bool AM::RecordCursor::open(xml* doc, xml::cursor_id source, const char* path) {
    // Closing first lets a RecordCursor be reopened without leaking the cursor it held.
    close();
    if (doc == nullptr || doc->open_cursor(&id_, source, path) != 0) {
        // open_cursor may have written into id_ before failing, so id_ is reset to keep is_open
        // false; doc_ is already null from close.
        id_ = xml::kNoCursor;
        return false;
    }
    doc_ = doc;
    return true;
}

bool AM::RecordCursor::open_found(xml* doc, xml::cursor_id source, const char* list,
                                  const char* child, const char* value) {
    close();
    // A null or empty value matches nothing and costs no search.
    if (doc == nullptr || value == nullptr || *value == 0) return false;
    xml::cursor_id scan = xml::kNoCursor;
    // The search runs on a copy so that the shared list cursor passed as source keeps its place.
    if (doc->duplicate_cursor(&scan, source) != 0) return false;
    CursorGuard guard(doc, scan);
    if (doc->find(scan, list, child, value) != 0) return false;
    // open makes a cursor of its own through scan, so the guard may close scan on return.
    return open(doc, scan, list);
}

bool AM::RecordCursor::open_found2(xml* doc, xml::cursor_id source, const char* list,
                                   const char* child1, const char* value1, const char* child2,
                                   const char* value2) {
    close();
    if (doc == nullptr || value1 == nullptr || *value1 == 0 || value2 == nullptr || *value2 == 0)
        return false;
    xml::cursor_id scan = xml::kNoCursor;
    if (doc->duplicate_cursor(&scan, source) != 0) return false;
    CursorGuard guard(doc, scan);
    if (doc->find2(scan, list, child1, value1, child2, value2) != 0) return false;
    return open(doc, scan, list);
}

bool AM::RecordCursor::open_appended(xml* doc, xml::cursor_id source, const char* list) {
    close();
    if (doc == nullptr) return false;
    xml::cursor_id scan = xml::kNoCursor;
    if (doc->duplicate_cursor(&scan, source) != 0) return false;
    CursorGuard guard(doc, scan);
    if (doc->append(scan, list) != 0) return false;
    return open(doc, scan, list);
}

void AM::RecordCursor::close() {
    // Cursor 0 is passed as a source in open_state and is never closed here.
    if (doc_ != nullptr && id_ != xml::kNoCursor && id_ != 0) doc_->close_cursor(id_);
    id_ = xml::kNoCursor;
    doc_ = nullptr;
}

// --- Records ---------------------------------------------------------------------------------

bool AM::open_vaulto(RecordCursor* c, const char* vaulto_id) {
    return is_started() &&
           c->open_found(database(), vaultos_cursor(), "vaultos/vaulto", "vaulto_id", vaulto_id);
}

bool AM::open_user(RecordCursor* c, const char* user_id) {
    return is_started() &&
           c->open_found(database(), users_cursor(), "users/user", "user_id", user_id);
}

bool AM::open_member(RecordCursor* c, const char* vaulto_id, const char* user_id) {
    RecordCursor vaulto;
    // The vault's cursor closes when this function returns; c keeps its own cursor on the member
    // entry.
    if (!open_vaulto(&vaulto, vaulto_id)) return false;
    return c->open_found(database(), vaulto.id(), "vaulto/user", "user_id", user_id);
}

bool AM::open_rights(RecordCursor* c, const char* user_id, const char* vaulto_id) {
    // One rights record per pair: find2 has to match both the user id and the vault id.
    return is_started() && c->open_found2(database(), rights_cursor(), "rights/user_rights",
                                          "user_id", user_id, "vaulto_id", vaulto_id);
}

bool AM::open_membership(RecordCursor* c, const char* user_id, const char* vaulto_id) {
    RecordCursor user;
    if (!open_user(&user, user_id)) return false;
    return c->open_found(database(), user.id(), "user/vaulto", "vaulto_id", vaulto_id);
}

bool AM::open_or_add_rights(RecordCursor* c, const char* user_id, const char* vaulto_id) {
    if (open_rights(c, user_id, vaulto_id)) return true;
    if (!is_started() || user_id == nullptr || *user_id == 0 || vaulto_id == nullptr ||
        *vaulto_id == 0)
        return false;
    // The append happens only after the lookup failed, so a pair never gets a second record.
    if (!c->open_appended(database(), rights_cursor(), "rights/user_rights")) return false;
    if (database()->set_text(c->id(), "user_rights/user_id", user_id) != 0 ||
        database()->set_text(c->id(), "user_rights/vaulto_id", vaulto_id) != 0) {
        // A record without its ids would stand for nobody; it goes again.
        c->close();
        // c is closed first because it is rooted in the very element that remove_last deletes.
        KeepLastError keep;
        (void)remove_last(database(), rights_cursor(), "rights/user_rights");
        return false;
    }
    return true;
}

bool AM::open_state(RecordCursor* c, const char* user_id, bool add) {
    if (!is_started() || user_id == nullptr || *user_id == 0) return false;
    xml* state = user_state();
    if (c->open_found(state, 0, "userstate_table/user", "user_id", user_id)) return true;
    // With add false an absent record stays absent and nothing is written.
    if (!add || !c->open_appended(state, 0, "userstate_table/user")) return false;
    if (state->set_text(c->id(), "user/user_id", user_id) != 0) {
        // A record without its user id would stand for nobody; it goes again.
        c->close();
        KeepLastError keep;
        (void)remove_last(state, 0, "userstate_table/user");
        return false;
    }
    return true;
}

int AM::remove_found(xml* doc, xml::cursor_id source, const char* list, const char* child,
                     const char* value, const char* child2, const char* value2) {
    // A null or empty value counts as nothing found, which is a success.
    if (doc == nullptr || value == nullptr || *value == 0) return 0;
    xml::cursor_id scan = xml::kNoCursor;
    if (doc->duplicate_cursor(&scan, source) != 0) return 1;
    CursorGuard guard(doc, scan);
    // When child2 is null the single-key find is used and value2 is ignored.
    int found = child2 == nullptr ? doc->find(scan, list, child, value)
                                  : doc->find2(scan, list, child, value, child2, value2);
    // Any nonzero answer of the find is taken as no match, and no match is a success.
    if (found != 0) return 0;
    return doc->remove(scan, list);
}

int AM::remove_last(xml* doc, xml::cursor_id source, const char* list) {
    uint32_t n = 0;
    if (doc == nullptr || doc->count(source, list, &n) != 0) return 1;
    if (n == 0) return 0;
    // Indexes count from 0: with three members, "list[2]" goes.
    return doc->remove(source, xml::format_path(doc, "%s[%u]", list, n - 1));
}

bool AM::is_member(const char* vaulto_id, const char* user_id) {
    RecordCursor member;
    return open_member(&member, vaulto_id, user_id);
}

bool AM::is_vaulto_admin(const char* user_id, const char* vaulto_id) {
    // The user id comes first here, in the same order as the header's parameters.
    return get_admin_right(user_id, vaulto_id);
}

void AM::read_field(const RecordCursor& c, const char* path, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    // out is cleared before the read, so a closed cursor or a failed read leaves "".
    out[0] = 0;
    // A missing or unreadable field reads as "", as the header says.
    if (c.is_open()) (void)c.doc()->get_text(c.id(), path, out, size);
}

void AM::user_login_name(const char* user_id, char* out, size_t size) {
    RecordCursor user;
    // Cleared before the lookup, so an unknown user yields "".
    if (out != nullptr && size != 0) out[0] = 0;
    if (open_user(&user, user_id)) read_field(user, "user/user_login_name", out, size);
}

bool AM::equal_nocase(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    for (; *a != 0 && *b != 0; ++a, ++b) {
        // Adding 32 maps 'A'..'Z' onto 'a'..'z'; every other byte, non-ASCII ones included, is
        // compared unchanged.
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
        if (x != y) return false;
    }
    // The loop stops at the end of the shorter string, so "Ab" against "abc" is false because only
    // one of them has ended.
    return *a == *b;
}

// --- Attachments -----------------------------------------------------------------------------

int AM::attach_document(xml* response, const char* type, xml* doc, xml::cursor_id id) {
    char16_t file[kPathCapacity];
    // When the save fails there is no file to attach and none to delete.
    if (document_save_temp(doc, id, XML_SAVE_ENCRYPTED, file, kPathCapacity) != 0) return 1;
    return attach_file(response, type, file);
}

int AM::attach_file(xml* response, const char* type, const char16_t* file) {
    if (Message::add_attachment(response, type, file) != 0) {
        KeepLastError keep;
        (void)file_delete(file);  // best effort: the file was made for this answer only
        return 1;
    }
    return 0;
}

int AM::refuse(xml* response, xml::cursor_id ret, uint32_t code) {
    return refuse_request(response, ret, code);
}

int AM::refuse_unsaved(xml* response, xml::cursor_id ret) {
    // error_cause is handed ERR_WRITE as the fallback for when the save left no cause.
    return refuse_request(response, ret, error_cause(ERR_WRITE));
}
