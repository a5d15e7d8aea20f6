// What the AuthentModule handlers share: the ids a request names, cursors on the records of the
// authentication database and the user state table, the membership and rights tests, and the
// step that hands a document to the client as an attachment.
//
// Ids reach the handlers checked: ControlModule lets no request with a vault or user id outside
// the id alphabet reach a module, and every value from a request is compared through
// xml::find / xml::find2, never formatted into a path. Everything runs on the user-interface
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/xml.h"
#include "server/message.h"

namespace AuthentModule {

// The requester (Envelope/Header/request) and the targets of the command
// (Envelope/Body/<command>/vaulto_id and user_id, resolved and defaulted by ControlModule).
struct RequestIds {
    char command[65] = {};
    char vaulto[kIdSize] = {};         // R: the requester's vault
    char user[kIdSize] = {};           // RU: the requester
    char target_vaulto[kIdSize] = {};  // T
    char target_user[kIdSize] = {};    // TU
};
void read_request_ids(xml* request, RequestIds* ids);

// "operator", "support" or "manager".
bool is_system_vaulto(const char* vaulto_id);
// Byte-wise equality of two ids where an empty or null id equals nothing.
bool same_id(const char* a, const char* b);
// Equality of two secrets that takes the same time wherever they differ (the length of the
// longer one decides the work done).
bool same_secret(const char* a, const char* b);
// Overwrites a buffer that held a secret.
void wipe(void* buffer, size_t size);

// A cursor of a document rooted at one element, closed when the object goes away.
class RecordCursor {
public:
    RecordCursor() = default;
    ~RecordCursor() { close(); }
    RecordCursor(const RecordCursor&) = delete;
    RecordCursor& operator=(const RecordCursor&) = delete;

    // Roots the cursor at the element path designates through source.
    bool open(xml* doc, xml::cursor_id source, const char* path);
    // Roots it at the first member of list whose child equals value (both values for find2).
    bool open_found(xml* doc, xml::cursor_id source, const char* list, const char* child,
                    const char* value);
    bool open_found2(xml* doc, xml::cursor_id source, const char* list, const char* child1,
                     const char* value1, const char* child2, const char* value2);
    // Roots it at a new element appended to list.
    bool open_appended(xml* doc, xml::cursor_id source, const char* list);
    void close();
    bool is_open() const { return id_ != xml::kNoCursor; }
    xml::cursor_id id() const { return id_; }
    xml* doc() const { return doc_; }

private:
    xml* doc_ = nullptr;
    xml::cursor_id id_ = xml::kNoCursor;
};

// Records of the authentication database; each opens the cursor on the record (paths through
// it begin with the record's element name) and answers false when there is none.
bool open_vaulto(RecordCursor* c, const char* vaulto_id);                       // "vaulto/..."
bool open_user(RecordCursor* c, const char* user_id);                           // "user/..."
bool open_member(RecordCursor* c, const char* vaulto_id, const char* user_id);  // "user/..."
bool open_rights(RecordCursor* c, const char* user_id, const char* vaulto_id);  // "user_rights/..."
// The user's membership entry of a vault in his own record ("vaulto/...").
bool open_membership(RecordCursor* c, const char* user_id, const char* vaulto_id);
// The rights record of the pair, made with user_id and vaulto_id when there is none.
bool open_or_add_rights(RecordCursor* c, const char* user_id, const char* vaulto_id);
// The user's record of the user state table ("user/..."), made with user_id when there is none
// and add is true.
bool open_state(RecordCursor* c, const char* user_id, bool add);

// Deletes the first member of list (a path through source) whose child equals value and, when
// child2 is given, whose child2 equals value2. Nothing found is a success. Cursors rooted inside
// the deleted element must be closed before.
int remove_found(xml* doc, xml::cursor_id source, const char* list, const char* child,
                 const char* value, const char* child2 = nullptr, const char* value2 = nullptr);

// Deletes the last member of list (a path through source): the undoing of an append whose record
// could not be written whole. An empty list is a success.
int remove_last(xml* doc, xml::cursor_id source, const char* list);

bool is_member(const char* vaulto_id, const char* user_id);
// The requester administers the members of the vault: admin_right in it.
bool is_vaulto_admin(const char* user_id, const char* vaulto_id);
// A field of a record into out ("" when missing).
void read_field(const RecordCursor& c, const char* path, char* out, size_t size);
// The user's stored login name ("" when he does not exist).
void user_login_name(const char* user_id, char* out, size_t size);
// ASCII letters compared without case.
bool equal_nocase(const char* a, const char* b);

// Saves the cursor's root encrypted into a new temporary file and names it in a new
// Envelope/Body/attachment of the response (the file is deleted again when that fails).
int attach_document(xml* response, const char* type, xml* doc, xml::cursor_id id);
// Names an existing temporary file in a new attachment (deleted when that fails).
int attach_file(xml* response, const char* type, const char16_t* file);

// A refusal that goes to the client: return/code and last_error 1; returns 1.
int refuse(xml* response, xml::cursor_id ret, uint32_t code);
// The refusal of a change that could not be saved, with the cause the save left in last_error
// (ERR_WRITE when it left none).
int refuse_unsaved(xml* response, xml::cursor_id ret);

}  // namespace AuthentModule
