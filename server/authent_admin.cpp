// AuthentModule: the administration of vaults, users, memberships and rights, the operator's
// overview commands, and the documents that carry vault, user and rights data to the client.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/time_helpers.h"
#include "server/authent_attachments.h"
#include "server/authent_module.h"
#include "server/authent_support.h"
#include "server/control_module.h"
#include "server/document_files.h"
#include "server/message.h"
#include "server/store_handler.h"

namespace AM = AuthentModule;

namespace {

// Limits of the fields the administration copies from a client's document.
constexpr size_t kClientNameSize = 65;  // client/name: 64 characters
constexpr size_t kUserNameSize = 41;    // a user's name: 40 characters
constexpr size_t kFieldSize = 129;      // every other text field: 128 characters
constexpr size_t kRightSize = 16;       // vaulto_right: 15 characters
constexpr const char* kMaskedCode = "********";

const char* const kPostalFields[] = {"name",   "organization", "street", "city",
                                     "region", "zip",          "country"};

bool is_manager(const char* vaulto_id) {
    return strcmp(vaulto_id, "manager") == 0;
}
bool is_support_or_manager(const char* vaulto_id) {
    return strcmp(vaulto_id, "support") == 0 || strcmp(vaulto_id, "manager") == 0;
}
bool is_operator(const char* vaulto_id) {
    return strcmp(vaulto_id, "operator") == 0;
}

int save_temp(xml* doc, char16_t* out, size_t capacity) {
    return document_save_temp(doc, 0, XML_SAVE_ENCRYPTED, out, capacity);
}

// A document whose root (named root) is a copy of the record at the cursor.
bool copy_record(xml* doc, const char* root, const AM::RecordCursor& record) {
    return doc->create(nullptr, root) == 0 &&
           doc->copy_from(0, root, AM::database(), record.id(), root) == 0;
}

// Loads the attachment of that type: 0, or the refusal code (11003 missing, 11004 unreadable).
uint32_t load_attachment(xml* request, const char* type, const char* root, xml* doc) {
    char16_t file[kPathCapacity];
    if (Message::find_attachment(request, type, file, kPathCapacity) != 0)
        return ERR_ATTACHMENT_MISSING;
    if (document_load(doc, file, root) != 0) return ERR_ATTACHMENT_CORRUPTED;
    return 0;
}

std::string join(const char* a, const char* b) {
    return std::string(a) + "/" + b;
}

// Copies a marked text field of the client's document (path from its root) into the record at
// the same path below the record's root; *copied (when given) tells whether it was marked. 1 when
// the record did not take the value.
int copy_marked(xml* sent, const std::string& sent_path, const AM::RecordCursor& record,
                const std::string& record_path, size_t limit, bool* copied = nullptr) {
    if (copied != nullptr) *copied = false;
    if (!sent->is_marked(0, sent_path.c_str())) return 0;
    std::string value(limit, '\0');
    // A marked field without a value empties the record's.
    (void)sent->get_text(0, sent_path.c_str(), value.data(), limit);
    value.resize(strlen(value.c_str()));
    if (AM::database()->set_text(record.id(), record_path.c_str(), value.c_str()) != 0) return 1;
    if (copied != nullptr) *copied = true;
    return 0;
}

// The phones of the client's document (list sent_list) into the record's list record_list: a
// phone whose type or number is marked is found by its __id__ or added (with a new id when the
// sent one is empty, starts with "?" or is too long); phones are never removed. 1 when a phone
// could not be written.
int copy_phones(xml* sent, const char* sent_list, const AM::RecordCursor& record,
                const char* record_list) {
    xml* db = AM::database();
    if (sent->first(0, sent_list) != 0) return 0;
    do {
        std::string type_path = join(sent_list, "phone_type");
        std::string number_path = join(sent_list, "phone_number");
        bool type_marked = sent->is_marked(0, type_path.c_str());
        bool number_marked = sent->is_marked(0, number_path.c_str());
        if (!type_marked && !number_marked) continue;
        // A phone sent without an id is a new one; marked fields without a value empty the
        // record's.
        char id[AM::kElementIdSize + 1] = {};
        (void)sent->get_attribute(0, join(sent_list, "__id__").c_str(), id, sizeof(id));
        if (id[0] == 0 || id[0] == '?' || strlen(id) >= AM::kElementIdSize) {
            if (AM::new_unique_element_id(db, record.id(), record_list, id, sizeof(id)) != 0)
                return 1;
        }
        AM::RecordCursor phone;
        if (!phone.open_found(db, record.id(), record_list, "__id__", id)) {
            if (!phone.open_appended(db, record.id(), record_list)) return 1;
            if (db->set_attribute(phone.id(), "phone/__id__", id) != 0) {
                // A phone without its id could never be found again.
                phone.close();
                KeepLastError keep;
                (void)AM::remove_last(db, record.id(), record_list);
                return 1;
            }
        }
        if (type_marked) {
            char type[kFieldSize] = {};
            (void)sent->get_attribute(0, type_path.c_str(), type, sizeof(type));
            if (db->set_attribute(phone.id(), "phone/phone_type", type) != 0) return 1;
        }
        if (number_marked) {
            char number[kFieldSize] = {};
            (void)sent->get_text(0, number_path.c_str(), number, sizeof(number));
            if (db->set_text(phone.id(), "phone/phone_number", number) != 0) return 1;
        }
    } while (sent->next(0, sent_list) == 0);
    return 0;
}

// The permission of the commands on another user's data: TU himself, an administrator of the
// requester's vault for its members, and the given system vaults.
bool may_touch_user(const AM::RequestIds& ids, const char* user_id, bool support_too) {
    if (AM::same_id(user_id, ids.user)) return true;
    if (AM::is_member(ids.vaulto, user_id) && AM::is_vaulto_admin(ids.user, ids.vaulto))
        return true;
    return support_too ? is_support_or_manager(ids.vaulto) : is_manager(ids.vaulto);
}

// The permission of the membership commands on vault T: its own administrators and "manager".
bool administers(const AM::RequestIds& ids, const char* vaulto_id) {
    if (is_manager(ids.vaulto)) return true;
    return AM::same_id(vaulto_id, ids.vaulto) && AM::is_vaulto_admin(ids.user, ids.vaulto);
}

void read_body(xml* request, const AM::RequestIds& ids, const char* field, char* out, size_t size) {
    char path[160];
    snprintf(path, sizeof(path), "Envelope/Body/%s/%s", ids.command, field);
    out[0] = 0;
    (void)request->get_text(0, path, out, size);  // a field not sent reads as ""
}

// Adds the two membership entries of a user in vault T (each unless present): the user's vaulto
// entry (vaulto_id, vaulto_login_name, client_name of T) and T's member entry. 1 when they could
// not be written: the entries it added are gone again.
int add_membership(const char* vaulto_id, const char* user_id, const char* login,
                   const char* user_name) {
    xml* db = AM::database();
    AM::RecordCursor vaulto, user;
    if (!AM::open_vaulto(&vaulto, vaulto_id) || !AM::open_user(&user, user_id)) return 0;
    char vaulto_login[kIdSize], client_name[kClientNameSize];
    AM::read_field(vaulto, "vaulto/vaulto_login_name", vaulto_login, sizeof(vaulto_login));
    AM::read_field(vaulto, "vaulto/client/name", client_name, sizeof(client_name));
    AM::RecordCursor entry, member;
    bool entry_added = false, member_added = false;
    // One side without the other would make him a member by half.
    auto undo = [&]() {
        entry.close();
        member.close();
        KeepLastError keep;
        if (entry_added) (void)AM::remove_last(db, user.id(), "user/vaulto");
        if (member_added) (void)AM::remove_last(db, vaulto.id(), "vaulto/user");
        return 1;
    };
    if (!entry.open_found(db, user.id(), "user/vaulto", "vaulto_id", vaulto_id)) {
        if (!entry.open_appended(db, user.id(), "user/vaulto")) return 1;
        entry_added = true;
        if (db->set_text(entry.id(), "vaulto/vaulto_id", vaulto_id) != 0 ||
            db->set_text(entry.id(), "vaulto/vaulto_login_name", vaulto_login) != 0)
            return undo();
    }
    if (db->set_text(entry.id(), "vaulto/client_name", client_name) != 0) return undo();
    if (!member.open_found(db, vaulto.id(), "vaulto/user", "user_id", user_id)) {
        if (!member.open_appended(db, vaulto.id(), "vaulto/user")) return undo();
        member_added = true;
        if (db->set_text(member.id(), "user/user_id", user_id) != 0 ||
            db->set_text(member.id(), "user/user_login_name", login) != 0 ||
            db->set_text(member.id(), "user/user_name", user_name) != 0)
            return undo();
    }
    return 0;
}

// A new user id that names no user, no user state record and no stored key file. The id
// counter lives in the settings file and reaches the store catalog only now and then, so a
// damaged or older settings file counts again through ids already handed out; taking one would
// give two users one id. Bounded: the counter is at most one save interval behind.
bool unused_user_id(char* out) {
    constexpr int kMaxSkips = 1000;
    for (int i = 0; i < kMaxSkips; ++i) {
        if (StoreHandler::new_user_id(out) == nullptr || *out == 0) return false;
        AM::RecordCursor user, state;
        if (AM::open_user(&user, out) || AM::open_state(&state, out, false)) continue;
        char16_t key_file[kPathCapacity];
        wstring_copy(key_file, kPathCapacity, string_to_wide(out));
        wstring_append(key_file, kPathCapacity, u"-00.vtk");
        if (!StoreHandler::store_file_exists(key_file)) return true;
    }
    return false;
}

// The finish of the commands that change a vault or its members: the save, "vaulto" when T is
// the requester's vault, "vaultos" for "manager", and T's sessions told. The command's answer:
// a change that could not be saved is refused with the cause.
int finish_vaulto_change(xml* response, xml::cursor_id ret, const AM::RequestIds& ids,
                         const char* vaulto_id) {
    if (AM::save_database() != 0) return AM::refuse_unsaved(response, ret);
    if (AM::same_id(vaulto_id, ids.vaulto)) AM::attach_data(response, "vaulto", vaulto_id, nullptr);
    if (is_manager(ids.vaulto)) AM::attach_data(response, "vaultos", nullptr, nullptr);
    ControlModule::post_mail("vaulto", vaulto_id, nullptr);
    return 0;
}

}  // namespace

// --- Attachment documents --------------------------------------------------------------------

int AM::write_vaulto_file(const char* vaulto_id, char16_t* out, size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    RecordCursor vaulto;
    if (!open_vaulto(&vaulto, vaulto_id)) return fail(ERR_UNDEFINED_VAULTO_ID);
    xml* db = database();
    // Each member's counter of failed logins, as the user state table holds it now.
    if (db->first(vaulto.id(), "vaulto/user") == 0) {
        do {
            // A member without a state record, or without a counter in it, has no failed logins.
            char user_id[kIdSize], counter[16] = "0";
            (void)db->get_text(vaulto.id(), "vaulto/user/user_id", user_id, sizeof(user_id));
            RecordCursor state;
            if (open_state(&state, user_id, false)) {
                (void)state.doc()->get_text(state.id(), "user/login_error_counter", counter,
                                            sizeof(counter));
                if (*counter == 0) string_copy(counter, sizeof(counter), "0");
            }
            if (db->set_text(vaulto.id(), "vaulto/user/login_error_counter", counter) != 0)
                return 1;
        } while (db->next(vaulto.id(), "vaulto/user") == 0);
    }
    xml doc("Vaulto", 0);
    if (!copy_record(&doc, "vaulto", vaulto)) return 1;
    return save_temp(&doc, out, capacity);
}

int AM::write_user_file(const char* user_id, char16_t* out, size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    RecordCursor user;
    if (!open_user(&user, user_id)) return fail(ERR_UNDEFINED_USER_ID);
    xml doc("User", 0);
    if (!copy_record(&doc, "user", user)) return 1;
    char code[8] = {};
    // The code must never leave unmasked, whatever form a damaged record gives it: a document
    // whose mask did not take is not handed out. An empty code stays empty.
    const char* path = "user/authentication/password_code";
    bool stored = doc.get_text(0, path, code, sizeof(code)) == 0
                      ? *code != 0
                      : doc.get_attribute(0, path, code, sizeof(code)) == 0;
    if (stored && doc.set_text(0, path, kMaskedCode) != 0) {
        wipe(code, sizeof(code));
        return 1;
    }
    wipe(code, sizeof(code));
    return save_temp(&doc, out, capacity);
}

int AM::write_user_rights_file(const char* user_id, char16_t* out, size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (!is_started()) return fail(ERR_NO_INIT);
    xml doc("UserRights", 0);
    if (doc.create(nullptr, "rights") != 0 || doc.set_text(0, "rights/user_id", user_id) != 0)
        return 1;
    xml* db = database();
    xml::cursor_id scan = xml::kNoCursor;
    if (db->duplicate_cursor(&scan, rights_cursor()) != 0) return 1;
    CursorGuard guard(db, scan);
    if (db->first(scan, "rights/user_rights") == 0) {
        do {
            // A record without a user id is nobody's; a missing right is none.
            char id[kIdSize + 1] = {};
            (void)db->get_text(scan, "rights/user_rights/user_id", id, sizeof(id));
            if (!same_id(id, user_id)) continue;
            char vaulto_id[kIdSize] = {}, right[kRightSize] = {};
            bool admin = false, key_manager = false;
            (void)db->get_text(scan, "rights/user_rights/vaulto_id", vaulto_id, sizeof(vaulto_id));
            (void)db->get_bool(scan, "rights/user_rights/admin_right", &admin);
            (void)db->get_bool(scan, "rights/user_rights/key_manager_right", &key_manager);
            (void)db->get_text(scan, "rights/user_rights/vaulto_right", right, sizeof(right));
            if (doc.append(0, "rights/user_rights") != 0 ||
                doc.set_text(0, "rights/user_rights/user_id", user_id) != 0 ||
                doc.set_text(0, "rights/user_rights/vaulto_id", vaulto_id) != 0 ||
                doc.set_bool(0, "rights/user_rights/admin_right", admin) != 0 ||
                doc.set_bool(0, "rights/user_rights/key_manager_right", key_manager) != 0 ||
                doc.set_text(0, "rights/user_rights/vaulto_right", right) != 0)
                return 1;
        } while (db->next(scan, "rights/user_rights") == 0);
    }
    return save_temp(&doc, out, capacity);
}

int AM::write_vaultos_file(char16_t* out, size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (!is_started()) return fail(ERR_NO_INIT);
    xml doc("Vaultos", 0);
    if (doc.create(nullptr, "vaultos") != 0 ||
        doc.copy_from(0, "vaultos", database(), vaultos_cursor(), "vaultos") != 0)
        return 1;
    return save_temp(&doc, out, capacity);
}

int AM::write_users_file(char16_t* out, size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    if (!is_started()) return fail(ERR_NO_INIT);
    xml doc("Users", 0);
    if (doc.create(nullptr, "users") != 0 ||
        doc.copy_from(0, "users", database(), users_cursor(), "users") != 0)
        return 1;
    if (doc.first(0, "users/user") == 0) {
        do {
            // The codes must never leave unmasked: a list whose mask did not take everywhere
            // is not handed out.
            if (doc.set_text(0, "users/user/authentication/password_code", kMaskedCode) != 0)
                return 1;
        } while (doc.next(0, "users/user") == 0);
    }
    return save_temp(&doc, out, capacity);
}

int AM::attach_data(xml* response, const char* type, const char* vaulto_id, const char* user_id) {
    char16_t file[kPathCapacity];
    int written;
    if (strcmp(type, "vaulto") == 0)
        written = write_vaulto_file(vaulto_id, file, kPathCapacity);
    else if (strcmp(type, "user") == 0)
        written = write_user_file(user_id, file, kPathCapacity);
    else if (strcmp(type, "user_rights") == 0)
        written = write_user_rights_file(user_id, file, kPathCapacity);
    else if (strcmp(type, "vaultos") == 0)
        written = write_vaultos_file(file, kPathCapacity);
    else if (strcmp(type, "users") == 0)
        written = write_users_file(file, kPathCapacity);
    else
        return fail(ERR_BAD_PARAMETER);
    if (written != 0) return 1;
    return attach_file(response, type, file);
}

int AM::attach_changed_data(xml* response, const char* type, const char* vaulto_id,
                            const char* user_id) {
    if (type == nullptr) return 0;
    if (strcmp(type, "user") == 0) {
        attach_data(response, "user", nullptr, user_id);
        attach_data(response, "user_rights", nullptr, user_id);
    } else if (strcmp(type, "vaulto") == 0) {
        attach_data(response, "vaulto", vaulto_id, nullptr);
    } else if (strcmp(type, "vaultos") == 0) {
        attach_data(response, "vaultos", nullptr, nullptr);
    }
    return 0;
}

// --- Vaults ----------------------------------------------------------------------------------

int AM::get_vaulto_data(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    RecordCursor vaulto;
    if (!open_vaulto(&vaulto, ids.target_vaulto))
        return refuse(response, ret, ERR_UNDEFINED_VAULTO_ID);
    if (!same_id(ids.target_vaulto, ids.vaulto) && !is_support_or_manager(ids.vaulto))
        return refuse(response, ret, ERR_NO_RIGHT);
    vaulto.close();
    // The document is the whole answer.
    if (attach_data(response, "vaulto", ids.target_vaulto, nullptr) != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);
    return 0;
}

int AM::modify_vaulto_data(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    const char* target = ids.target_vaulto;
    if (*target == 0) return refuse(response, ret, ERR_INCOMPLETE_MESSAGE);
    xml sent("Vaulto", 0);
    if (uint32_t code = load_attachment(request, "vaulto", "vaulto", &sent))
        return refuse(response, ret, code);
    RecordCursor vaulto;
    if (!open_vaulto(&vaulto, target)) return refuse(response, ret, ERR_UNDEFINED_VAULTO_ID);
    if (!is_manager(ids.vaulto)) {
        // A vault's own administrator changes its customer data, never its expiry or quota.
        if (!administers(ids, target) || sent.is_marked(0, "vaulto/vaulto_expiration_date") ||
            sent.is_marked(0, "vaulto/vaulto_quota"))
            return refuse(response, ret, ERR_NO_RIGHT);
    }

    // A field the record does not take (a damaged one) is a change that did not happen: the
    // command fails rather than report it done.
    bool renamed = false;
    int failed = copy_marked(&sent, "vaulto/client/name", vaulto, "vaulto/client/name",
                             kClientNameSize, &renamed);
    for (const char* field : kPostalFields) {
        std::string path = std::string("vaulto/client/postal_address/") + field;
        failed |= copy_marked(&sent, path, vaulto, path, kFieldSize);
    }
    failed |= copy_marked(&sent, "vaulto/client/email", vaulto, "vaulto/client/email", kFieldSize);
    failed |= copy_marked(&sent, "vaulto/vaulto_expiration_date", vaulto,
                          "vaulto/vaulto_expiration_date", kFieldSize);
    failed |= copy_marked(&sent, "vaulto/vaulto_quota", vaulto, "vaulto/vaulto_quota", kFieldSize);
    failed |= copy_phones(&sent, "vaulto/client/phone", vaulto, "vaulto/client/phone");
    if (failed != 0) return refuse(response, ret, ERR_OPERATION_FAILED);

    if (renamed) {
        // Every member's membership entry carries the customer's name.
        char name[kClientNameSize];
        read_field(vaulto, "vaulto/client/name", name, sizeof(name));
        xml* db = database();
        if (db->first(vaulto.id(), "vaulto/user") == 0) {
            do {
                char user_id[kIdSize];
                // A member without an id has no entry to update.
                (void)db->get_text(vaulto.id(), "vaulto/user/user_id", user_id, sizeof(user_id));
                RecordCursor entry;
                if (open_membership(&entry, user_id, target) &&
                    db->set_text(entry.id(), "vaulto/client_name", name) != 0)
                    return refuse(response, ret, ERR_OPERATION_FAILED);
            } while (db->next(vaulto.id(), "vaulto/user") == 0);
        }
    }
    vaulto.close();
    return finish_vaulto_change(response, ret, ids, target);
}

// --- Users -----------------------------------------------------------------------------------

int AM::get_user_data(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    RecordCursor user;
    if (!open_user(&user, ids.target_user)) return refuse(response, ret, ERR_UNDEFINED_USER_ID);
    user.close();
    if (!may_touch_user(ids, ids.target_user, true)) return refuse(response, ret, ERR_NO_RIGHT);
    // The documents are the whole answer.
    if (attach_data(response, "user", nullptr, ids.target_user) != 0 ||
        attach_data(response, "user_rights", nullptr, ids.target_user) != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);
    return 0;
}

int AM::new_user(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    const char* target = ids.target_vaulto;
    xml sent("User", 0);
    if (uint32_t code = load_attachment(request, "user", "user", &sent))
        return refuse(response, ret, code);
    char login[kIdSize + 1], name[kUserNameSize];
    read_body(request, ids, "user_login_name", login, sizeof(login));
    (void)sent.get_text(0, "user/name", name, sizeof(name));  // no name is refused below
    if (*login == 0 || *name == 0 || !Message::id_is_valid(login, kIdSize - 1))
        return refuse(response, ret, ERR_INCOMPLETE_MESSAGE);
    if (!administers(ids, target) || equal_nocase(login, "admin"))
        return refuse(response, ret, ERR_NO_RIGHT);
    RecordCursor vaulto;
    if (!open_vaulto(&vaulto, target)) return refuse(response, ret, ERR_UNDEFINED_VAULTO_ID);
    RecordCursor taken;
    if (taken.open_found(database(), vaulto.id(), "vaulto/user", "user_login_name", login))
        return refuse(response, ret, ERR_USER_ID_USED);
    taken.close();
    vaulto.close();

    char user_id[16] = {};
    if (!unused_user_id(user_id)) return refuse(response, ret, ERR_OPERATION_FAILED);
    // The new record takes the login name that was checked and only the descriptive fields of
    // the client's document: nothing of it can bring in a password, a code or a membership.
    xml* db = database();
    RecordCursor user;
    if (!user.open_appended(db, users_cursor(), "users/user"))
        return refuse(response, ret, ERR_OPERATION_FAILED);
    // A user is made whole or not at all: what was written of him goes again. His record stays
    // the last of the list until the end.
    auto abandon = [&]() {
        user.close();
        RecordCursor vaulto;
        if (open_vaulto(&vaulto, target))
            (void)remove_found(db, vaulto.id(), "vaulto/user", "user_id", user_id);
        vaulto.close();
        (void)remove_found(db, rights_cursor(), "rights/user_rights", "user_id", user_id,
                           "vaulto_id", target);
        (void)remove_last(db, users_cursor(), "users/user");
        return refuse(response, ret, ERR_OPERATION_FAILED);  // sets the code reported
    };
    if (db->set_text(user.id(), "user/user_id", user_id) != 0 ||
        db->set_text(user.id(), "user/user_login_name", login) != 0 ||
        db->set_text(user.id(), "user/name", name) != 0)
        return abandon();
    // The descriptive fields are optional: only those the client sent are written.
    char text[kFieldSize];
    if (sent.get_text(0, "user/email", text, sizeof(text)) == 0 &&
        db->set_text(user.id(), "user/email", text) != 0)
        return abandon();
    for (const char* field : kPostalFields) {
        std::string path = std::string("user/postal_address/") + field;
        if (sent.get_text(0, path.c_str(), text, sizeof(text)) == 0 &&
            db->set_text(user.id(), path.c_str(), text) != 0)
            return abandon();
    }
    if (sent.first(0, "user/phone") == 0) {
        do {
            char id[kElementIdSize];
            if (new_unique_element_id(db, user.id(), "user/phone", id, sizeof(id)) != 0)
                return abandon();
            RecordCursor phone;
            if (!phone.open_appended(db, user.id(), "user/phone")) return abandon();
            char type[kFieldSize] = {};
            (void)sent.get_attribute(0, "user/phone/phone_type", type, sizeof(type));
            (void)sent.get_text(0, "user/phone/phone_number", text, sizeof(text));
            if (db->set_attribute(phone.id(), "phone/__id__", id) != 0 ||
                (*type != 0 && db->set_attribute(phone.id(), "phone/phone_type", type) != 0) ||
                db->set_text(phone.id(), "phone/phone_number", text) != 0)
                return abandon();
        } while (sent.next(0, "user/phone") == 0);
    }
    FILETIME now;
    time_now(&now);
    if (db->set_time(user.id(), "user/from_date", &now) != 0) return abandon();
    user.close();
    if (response->set_text(ret, "return/new_user_id", user_id) != 0) return abandon();

    if (add_membership(target, user_id, login, name) != 0) return abandon();

    xml rights("UserRights", 0);
    if (load_attachment(request, "user_rights", "rights", &rights) == 0) {
        RecordCursor record;
        if (!record.open_appended(db, rights_cursor(), "rights/user_rights")) return abandon();
        // Rights the client did not send are not given.
        bool admin = false, key_manager = false;
        char right[kRightSize] = {};
        (void)rights.get_bool(0, "rights/user_rights/admin_right", &admin);
        (void)rights.get_bool(0, "rights/user_rights/key_manager_right", &key_manager);
        (void)rights.get_text(0, "rights/user_rights/vaulto_right", right, sizeof(right));
        if (db->set_text(record.id(), "user_rights/user_id", user_id) != 0 ||
            db->set_text(record.id(), "user_rights/vaulto_id", target) != 0 ||
            db->set_bool(record.id(), "user_rights/admin_right", admin) != 0 ||
            db->set_bool(record.id(), "user_rights/key_manager_right", key_manager) != 0 ||
            db->set_text(record.id(), "user_rights/vaulto_right", right) != 0) {
            record.close();
            (void)remove_last(db, rights_cursor(), "rights/user_rights");
            return abandon();
        }
    }
    return finish_vaulto_change(response, ret, ids, target);
}

int AM::add_user(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    const char* target = ids.target_vaulto;
    char source_login[kIdSize + 1], login[kIdSize + 1];
    read_body(request, ids, "add_vaulto_login_name", source_login, sizeof(source_login));
    read_body(request, ids, "add_user_login_name", login, sizeof(login));
    char source[kIdSize] = {}, user_id[kIdSize] = {};
    if (strlen(source_login) < kIdSize && strlen(login) < kIdSize) {
        get_vaulto_id(source_login, source, sizeof(source));
        get_user_id(source_login, login, user_id, sizeof(user_id));
    }
    if (*target == 0 || *source == 0 || *user_id == 0 || *login == 0)
        return refuse(response, ret, ERR_INCOMPLETE_MESSAGE);
    RecordCursor user;
    if (!open_user(&user, user_id)) return refuse(response, ret, ERR_UNDEFINED_USER_ID);
    char name[kUserNameSize];
    read_field(user, "user/name", name, sizeof(name));
    user.close();
    if (!administers(ids, target)) return refuse(response, ret, ERR_NO_RIGHT);
    RecordCursor vaulto;
    if (!open_vaulto(&vaulto, target)) return refuse(response, ret, ERR_UNDEFINED_VAULTO_ID);
    RecordCursor taken;
    // The login name must be free in T, and the user must not be a member already.
    if (taken.open_found(database(), vaulto.id(), "vaulto/user", "user_login_name", login) ||
        taken.open_found(database(), vaulto.id(), "vaulto/user", "user_id", user_id))
        return refuse(response, ret, ERR_USER_ID_USED);
    taken.close();
    vaulto.close();
    if (add_membership(target, user_id, login, name) != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);
    return finish_vaulto_change(response, ret, ids, target);
}

int AM::modify_user_data(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    const char* target = ids.target_user;
    RecordCursor user;
    if (!open_user(&user, target)) return refuse(response, ret, ERR_UNDEFINED_USER_ID);
    if (!may_touch_user(ids, target, false)) return refuse(response, ret, ERR_NO_RIGHT);
    xml sent("User", 0);
    if (uint32_t code = load_attachment(request, "user", "user", &sent))
        return refuse(response, ret, code);

    // A field the record does not take (a damaged one) is a change that did not happen: the
    // command fails rather than report it done.
    bool renamed = false;
    int failed = copy_marked(&sent, "user/name", user, "user/name", kUserNameSize, &renamed);
    failed |= copy_marked(&sent, "user/email", user, "user/email", kFieldSize);
    for (const char* field : kPostalFields) {
        std::string path = std::string("user/postal_address/") + field;
        failed |= copy_marked(&sent, path, user, path, kFieldSize);
    }
    failed |= copy_phones(&sent, "user/phone", user, "user/phone");
    if (failed != 0) return refuse(response, ret, ERR_OPERATION_FAILED);

    xml* db = database();
    if (renamed) {
        // His own member entry in each of his vaults carries his name.
        char name[kUserNameSize];
        read_field(user, "user/name", name, sizeof(name));
        if (db->first(user.id(), "user/vaulto") == 0) {
            do {
                char vaulto_id[kIdSize];
                // An entry without a vault id names no vault to update.
                (void)db->get_text(user.id(), "user/vaulto/vaulto_id", vaulto_id,
                                   sizeof(vaulto_id));
                RecordCursor member;
                if (open_member(&member, vaulto_id, target) &&
                    db->set_text(member.id(), "user/user_name", name) != 0)
                    return refuse(response, ret, ERR_OPERATION_FAILED);
            } while (db->next(user.id(), "user/vaulto") == 0);
        }
    }
    user.close();
    if (save_database() != 0) return refuse_unsaved(response, ret);
    if (is_member(ids.vaulto, target)) attach_data(response, "vaulto", ids.vaulto, nullptr);
    if (same_id(target, ids.user)) attach_data(response, "user", nullptr, target);
    if (is_manager(ids.vaulto)) attach_data(response, "vaultos", nullptr, nullptr);
    ControlModule::post_mail("user", nullptr, target);
    return 0;
}

int AM::modify_user_rights(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    const char* target = ids.target_user;
    xml sent("UserRights", 0);
    if (uint32_t code = load_attachment(request, "user_rights", "rights", &sent))
        return refuse(response, ret, code);
    RecordCursor user;
    if (!open_user(&user, target)) return refuse(response, ret, ERR_UNDEFINED_USER_ID);
    char login[kIdSize];
    read_field(user, "user/user_login_name", login, sizeof(login));
    user.close();

    struct Change {
        char vaulto_id[kIdSize];
        bool admin_marked, key_manager_marked, right_marked;
        bool admin, key_manager;
        char right[kRightSize];
    };
    std::vector<Change> changes;
    const char* list = "rights/user_rights";
    if (sent.first(0, list) == 0) {
        do {
            Change change{};
            change.admin_marked = sent.is_marked(0, "rights/user_rights/admin_right");
            change.key_manager_marked = sent.is_marked(0, "rights/user_rights/key_manager_right");
            change.right_marked = sent.is_marked(0, "rights/user_rights/vaulto_right");
            if (!change.admin_marked && !change.key_manager_marked && !change.right_marked)
                continue;
            // No vault id names no vault of his and is refused below.
            char vaulto_id[kIdSize + 1] = {};
            (void)sent.get_text(0, "rights/user_rights/vaulto_id", vaulto_id, sizeof(vaulto_id));
            // Rights are given in a vault of which the user is a member, by its administrators
            // or by "manager"; one refused entry refuses them all.
            bool allowed = strlen(vaulto_id) < kIdSize && is_member(vaulto_id, target) &&
                           (is_vaulto_admin(ids.user, vaulto_id) || is_manager(ids.vaulto));
            if (!allowed) return refuse(response, ret, ERR_NO_RIGHT);
            string_copy(change.vaulto_id, sizeof(change.vaulto_id), vaulto_id);
            // A marked right without a value takes it away.
            (void)sent.get_bool(0, "rights/user_rights/admin_right", &change.admin);
            (void)sent.get_bool(0, "rights/user_rights/key_manager_right", &change.key_manager);
            (void)sent.get_text(0, "rights/user_rights/vaulto_right", change.right,
                                sizeof(change.right));
            changes.push_back(change);
        } while (sent.next(0, list) == 0);
    }
    xml* db = database();
    for (const Change& change : changes) {
        RecordCursor record;
        // A right that did not take is no success.
        if (!open_or_add_rights(&record, target, change.vaulto_id))
            return refuse(response, ret, ERR_OPERATION_FAILED);
        // The reserved user "admin" keeps his administration right.
        if ((change.admin_marked && strcmp(login, "admin") != 0 &&
             db->set_bool(record.id(), "user_rights/admin_right", change.admin) != 0) ||
            (change.key_manager_marked &&
             db->set_bool(record.id(), "user_rights/key_manager_right", change.key_manager) != 0) ||
            (change.right_marked &&
             db->set_text(record.id(), "user_rights/vaulto_right", change.right) != 0))
            return refuse(response, ret, ERR_OPERATION_FAILED);
    }
    if (save_database() != 0) return refuse_unsaved(response, ret);
    if (!is_manager(ids.vaulto)) attach_data(response, "user_rights", nullptr, target);
    return 0;
}

namespace {

// The permission of delete_user, permit_user and suspend_user on TU in T.
uint32_t membership_permission(const AM::RequestIds& ids) {
    AM::RecordCursor user;
    if (!AM::open_user(&user, ids.target_user)) return ERR_UNDEFINED_USER_ID;
    if (is_manager(ids.vaulto)) return 0;
    if (AM::same_id(ids.target_vaulto, ids.vaulto) &&
        AM::is_member(ids.target_vaulto, ids.target_user) &&
        AM::is_vaulto_admin(ids.user, ids.vaulto))
        return 0;
    return ERR_NO_RIGHT;
}

bool is_reserved_admin(const char* user_id) {
    char login[kIdSize];
    AM::user_login_name(user_id, login, sizeof(login));
    return AM::equal_nocase(login, "admin");
}

}  // namespace

int AM::delete_user(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    if (uint32_t code = membership_permission(ids)) return refuse(response, ret, code);
    if (is_reserved_admin(ids.target_user)) return refuse(response, ret, ERR_NO_RIGHT);
    const char* target = ids.target_vaulto;
    const char* user_id = ids.target_user;
    xml* db = database();
    {
        RecordCursor vaulto;
        if (open_vaulto(&vaulto, target))
            remove_found(db, vaulto.id(), "vaulto/user", "user_id", user_id);
    }
    uint32_t memberships = 0;
    {
        RecordCursor user;
        if (open_user(&user, user_id)) {
            remove_found(db, user.id(), "user/vaulto", "vaulto_id", target);
            // Memberships not counted are not known to be none: the record stays.
            if (db->count(user.id(), "user/vaulto", &memberships) != 0) memberships = 1;
        }
    }
    // The user state record and the stored key file stay with his history.
    if (memberships == 0) remove_found(db, users_cursor(), "users/user", "user_id", user_id);
    remove_found(db, rights_cursor(), "rights/user_rights", "user_id", user_id, "vaulto_id",
                 target);

    if (save_database() != 0) return refuse_unsaved(response, ret);
    if (same_id(target, ids.vaulto)) attach_data(response, "vaulto", target, nullptr);
    ControlModule::kill_sessions(target, user_id);
    if (is_manager(ids.vaulto)) attach_data(response, "vaultos", nullptr, nullptr);
    ControlModule::post_mail("vaulto", target, nullptr);
    return 0;
}

int AM::permit_user(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    if (uint32_t code = membership_permission(ids)) return refuse(response, ret, code);
    {
        RecordCursor member;
        if (open_member(&member, ids.target_vaulto, ids.target_user) &&
            database()->remove(member.id(), "user/suspended") != 0)
            return refuse(response, ret, ERR_OPERATION_FAILED);
    }
    if (save_database() != 0) return refuse_unsaved(response, ret);
    if (same_id(ids.target_vaulto, ids.vaulto))
        attach_data(response, "vaulto", ids.target_vaulto, nullptr);
    ControlModule::post_mail("vaulto", ids.target_vaulto, nullptr);
    return 0;
}

int AM::suspend_user(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    if (uint32_t code = membership_permission(ids)) return refuse(response, ret, code);
    if (is_reserved_admin(ids.target_user)) return refuse(response, ret, ERR_NO_RIGHT);
    {
        RecordCursor member;
        if (!open_member(&member, ids.target_vaulto, ids.target_user))
            return refuse(response, ret, ERR_UNDEFINED_USER_ID);
        // A suspension that did not take must not be reported, nor his sessions ended.
        if (database()->set_bool(member.id(), "user/suspended", true) != 0)
            return refuse(response, ret, ERR_OPERATION_FAILED);
    }
    // A suspension that was not saved is none: his sessions stay.
    if (save_database() != 0) return refuse_unsaved(response, ret);
    ControlModule::kill_sessions(ids.target_vaulto, ids.target_user);
    if (same_id(ids.target_vaulto, ids.vaulto))
        attach_data(response, "vaulto", ids.target_vaulto, nullptr);
    ControlModule::post_mail("vaulto", ids.target_vaulto, nullptr);
    return 0;
}

// --- Overviews -------------------------------------------------------------------------------

namespace {

// The whole list of one kind ("vaultos" or "users") attached; only support and the manager may
// see it.
int attach_overview(xml* request, xml* response, xml::cursor_id ret, const char* type) {
    AM::RequestIds ids;
    AM::read_request_ids(request, &ids);
    if (!is_support_or_manager(ids.vaulto)) return AM::refuse(response, ret, ERR_NO_RIGHT);
    // The list is the whole answer.
    if (AM::attach_data(response, type, nullptr, nullptr) != 0)
        return AM::refuse(response, ret, ERR_OPERATION_FAILED);
    return 0;
}

// The operator's vault alone may ask for the figures of the running server.
bool asked_by_operator(xml* request) {
    AM::RequestIds ids;
    AM::read_request_ids(request, &ids);
    return is_operator(ids.vaulto);
}

}  // namespace

int AM::get_all_vaultos(xml* request, xml* response, xml::cursor_id ret) {
    return attach_overview(request, response, ret, "vaultos");
}

int AM::get_all_users(xml* request, xml* response, xml::cursor_id ret) {
    return attach_overview(request, response, ret, "users");
}

int AM::get_todays_statistics(xml* request, xml* response, xml::cursor_id ret) {
    if (!asked_by_operator(request)) return refuse(response, ret, ERR_NO_RIGHT);
    return 0;
}

int AM::get_active_users(xml* request, xml* response, xml::cursor_id ret) {
    if (!asked_by_operator(request)) return refuse(response, ret, ERR_NO_RIGHT);
    xml doc("ActiveUsers", 0);
    if (ControlModule::copy_active_users(&doc) != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);
    const char* list = "ActiveUsers/session";
    if (doc.first(0, list) == 0) {
        do {
            // A field the session lacks is shown empty (the counter as 0).
            char vaulto_id[kIdSize] = {}, user_id[kIdSize] = {}, counter[16] = {};
            (void)doc.get_text(0, "ActiveUsers/session/vaulto_id", vaulto_id, sizeof(vaulto_id));
            (void)doc.get_text(0, "ActiveUsers/session/user_id", user_id, sizeof(user_id));
            (void)doc.get_text(0, "ActiveUsers/session/last_request_id", counter, sizeof(counter));
            for (const char* field :
                 {"ActiveUsers/session/login_time", "ActiveUsers/session/last_request_time"}) {
                FILETIME t = 0;
                if (doc.get_time(0, field, &t) == 0 && t != 0) {
                    time_to_local(&t);
                    if (doc.set_time(0, field, &t) != 0)
                        return refuse(response, ret, ERR_OPERATION_FAILED);
                }
            }
            char vaulto_login[kIdSize] = {}, client_name[kClientNameSize] = {};
            char login[kIdSize] = {}, name[kUserNameSize] = {};
            RecordCursor vaulto, user;
            if (open_vaulto(&vaulto, vaulto_id)) {
                read_field(vaulto, "vaulto/vaulto_login_name", vaulto_login, sizeof(vaulto_login));
                read_field(vaulto, "vaulto/client/name", client_name, sizeof(client_name));
            }
            if (open_user(&user, user_id)) {
                read_field(user, "user/user_login_name", login, sizeof(login));
                read_field(user, "user/name", name, sizeof(name));
            }
            if (doc.set_text(0, "ActiveUsers/session/vaulto_login_name", vaulto_login) != 0 ||
                doc.set_text(0, "ActiveUsers/session/client_name", client_name) != 0 ||
                doc.set_text(0, "ActiveUsers/session/user_login_name", login) != 0 ||
                doc.set_text(0, "ActiveUsers/session/user_name", name) != 0 ||
                doc.set_text(0, "ActiveUsers/session/no_of_messages",
                             *counter != 0 ? counter : "0") != 0 ||
                doc.remove(0, "ActiveUsers/session/vaulto_id") != 0 ||
                doc.remove(0, "ActiveUsers/session/user_id") != 0 ||
                doc.remove(0, "ActiveUsers/session/last_request_id") != 0)
                return refuse(response, ret, ERR_OPERATION_FAILED);
        } while (doc.next(0, list) == 0);
        if (doc.sort(0, list, "vaulto_login_name", XML_SORT_ASCENDING) != 0)
            return refuse(response, ret, ERR_OPERATION_FAILED);
    }
    if (attach_document(response, "active_users", &doc, 0) != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);
    return 0;
}
