#include "server/authent_rights.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "server/authent_module.h"
#include "server/authent_support.h"
#include "server/document_files.h"
#include "server/message.h"
#include "server/store_module.h"
#include "server/vaulto_catalog.h"

namespace AM = AuthentModule;

namespace {

// The longest full path the check walks: a catalog path, "/" and a pack id.
constexpr size_t kFullPathSize = 258;

// "-", "r" and "w" stand for themselves; anything else, absence included, is "w".
char normal_right(const char* text) {
    char c = text != nullptr ? text[0] : 0;
    return c == '-' || c == 'r' ? c : 'w';
}

// The user's rights record to work on: the cache (filled on first use) or the database.
bool rights_record(const char* vaulto_id, const char* user_id, xml* cache,
                   AM::RecordCursor* record) {
    if (cache == nullptr) return AM::open_rights(record, user_id, vaulto_id);
    if (!cache->is_open(0)) {
        AM::RecordCursor found;
        bool stored = AM::open_rights(&found, user_id, vaulto_id);
        if (cache->create(nullptr, "user_rights") != 0 ||
            (stored &&
             cache->copy_from(0, "user_rights", AM::database(), found.id(), "user_rights") != 0)) {
            // A copy without the record would read as "no record", which grants everything:
            // the database answers instead, and the next call builds the copy again.
            cache->clear();
            return AM::open_rights(record, user_id, vaulto_id);
        }
    }
    uint32_t has = 0;
    (void)cache->count(0, "user_rights/vaulto_id", &has);  // the copy's own root: cannot fail
    return has != 0 && record->open(cache, 0, "user_rights");
}

}  // namespace

bool AM::names_pack_rights(const char* vaulto_id, const char* user_id) {
    RecordCursor record;
    if (!rights_record(vaulto_id, user_id, nullptr, &record)) return false;
    uint32_t entries = 0;
    (void)record.doc()->count(record.id(), "user_rights/pack_right", &entries);  // its own root
    return entries != 0;
}

char AM::pack_right_of(const char* vaulto_id, const char* user_id, const char* pack_id,
                       const char* path, xml* cache) {
    RecordCursor record;
    if (!rights_record(vaulto_id, user_id, cache, &record)) return 'w';
    xml* doc = record.doc();
    char text[16];
    read_field(record, "user_rights/vaulto_right", text, sizeof(text));
    char right = normal_right(text);
    uint32_t entries = 0;
    (void)doc->count(record.id(), "user_rights/pack_right", &entries);  // the record's own root
    if (entries == 0) return right;

    char full[kFullPathSize];
    string_copy(full, sizeof(full), path != nullptr && *path != 0 ? path : "/");
    size_t length = strlen(full);
    if (length == 0 || full[length - 1] != '/') string_append(full, sizeof(full), "/");
    string_append(full, sizeof(full), pack_id != nullptr ? pack_id : "");

    // Each folder on the way and the pack itself can only lower the right.
    char* element = full[0] == '/' ? full + 1 : full;
    while (right != '-' && *element != 0) {
        char* slash = strchr(element, '/');
        if (slash != nullptr) *slash = 0;
        if (*element != 0 &&
            doc->find(record.id(), "user_rights/pack_right", "pack_id", element) == 0) {
            // A missing letter counts as "w", like an unknown one.
            (void)doc->get_text(record.id(), "user_rights/pack_right/right", text, sizeof(text));
            char r = normal_right(text);
            if (right == 'w' && (r == 'r' || r == '-')) right = r;
            if (right == 'r' && r == '-') right = '-';
        }
        if (slash == nullptr) break;
        element = slash + 1;
    }
    return right;
}

bool AM::check_pack_right(const char* vaulto_id, const char* user_id, const char* pack_id,
                          const char* path, char needed, xml* cache) {
    char right = pack_right_of(vaulto_id, user_id, pack_id, path, cache);
    if (needed == 'r') return right == 'r' || right == 'w';
    return right == 'w';
}

int AM::write_pack_right_file(const char* path, const char* vaulto_id, const char* pack_id,
                              char16_t* out, size_t capacity) {
    if (out == nullptr || capacity < kPathCapacity) return fail(ERR_BAD_PARAMETER);
    out[0] = 0;
    xml doc("PackRight", 0);
    if (doc.create(nullptr, "pack_right") != 0) return 1;
    char created_by[kIdSize] = {};
    StoreModule::get_created_by(vaulto_id, pack_id, created_by, sizeof(created_by));
    if (doc.set_text(0, "pack_right/vaulto_id", vaulto_id) != 0 ||
        doc.set_text(0, "pack_right/pack_id", pack_id) != 0 ||
        doc.set_text(0, "pack_right/path", path) != 0 ||
        doc.set_text(0, "pack_right/created_by", created_by) != 0)
        return 1;

    RecordCursor vaulto;
    if (open_vaulto(&vaulto, vaulto_id) && database()->first(vaulto.id(), "vaulto/user") == 0) {
        do {
            // A member entry shows what it holds; a missing field is shown empty.
            char user_id[kIdSize], login[kIdSize], name[64] = {};
            (void)database()->get_text(vaulto.id(), "vaulto/user/user_id", user_id,
                                       sizeof(user_id));
            (void)database()->get_text(vaulto.id(), "vaulto/user/user_login_name", login,
                                       sizeof(login));
            RecordCursor user;
            if (open_user(&user, user_id)) read_field(user, "user/name", name, sizeof(name));
            char right[2] = {pack_right_of(vaulto_id, user_id, pack_id, path, nullptr), 0};
            if (doc.append(0, "pack_right/user") != 0 ||
                doc.set_text(0, "pack_right/user/user_id", user_id) != 0 ||
                doc.set_text(0, "pack_right/user/user_login_name", login) != 0 ||
                doc.set_text(0, "pack_right/user/user_name", name) != 0 ||
                doc.set_text(0, "pack_right/user/right", right) != 0)
                return 1;
        } while (database()->next(vaulto.id(), "vaulto/user") == 0);
    }
    return document_save_temp(&doc, 0, XML_SAVE_ENCRYPTED, out, capacity);
}

namespace {

// The pack or folder a pack_right command names. The path the catalog holds decides, so that a
// client cannot escape a folder's restriction by naming another path. For an id the catalog does
// not hold, the path named must be a real chain of the vault's folders; false when it is not.
bool read_pack(xml* request, const AM::RequestIds& ids, char* pack_id, char* path) {
    char field[128];
    // Both are optional: no pack id names the folder itself, no path the vault's root.
    snprintf(field, sizeof(field), "Envelope/Body/%s/pack_id", ids.command);
    (void)request->get_text(0, field, pack_id, StoreModule::kPackIdSize);
    snprintf(field, sizeof(field), "Envelope/Body/%s/path", ids.command);
    (void)request->get_text(0, field, path, StoreModule::kPackPathSize);
    char known[StoreModule::kPackPathSize];
    if (StoreModule::get_pack_path(ids.vaulto, pack_id, known, sizeof(known))) {
        string_copy(path, StoreModule::kPackPathSize, known);
        return true;
    }
    xml::cursor_id vaulto = xml::kNoCursor;
    if (!StoreModule::find_vaulto(ids.vaulto, &vaulto)) return true;
    CursorGuard guard(StoreModule::vaultos(), vaulto);
    return StoreModule::is_folder_path(path, vaulto);
}

int attach_pack_right(xml* response, const char* path, const char* vaulto_id, const char* pack_id) {
    char16_t file[kPathCapacity];
    if (AM::write_pack_right_file(path, vaulto_id, pack_id, file, kPathCapacity) != 0) return 1;
    return AM::attach_file(response, "pack_right", file);
}

}  // namespace

int AM::get_pack_right(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    char pack_id[StoreModule::kPackIdSize], path[StoreModule::kPackPathSize];
    if (!read_pack(request, ids, pack_id, path))
        return refuse(response, ret, ERR_DIRECTORY_NOT_IN_VAULTO);
    if (attach_pack_right(response, path, ids.vaulto, pack_id) != 0)
        return refuse(response, ret, ERR_OPERATION_FAILED);
    return 0;
}

int AM::modify_pack_right(xml* request, xml* response, xml::cursor_id ret) {
    RequestIds ids;
    read_request_ids(request, &ids);
    char pack_id[StoreModule::kPackIdSize], path[StoreModule::kPackPathSize];
    if (!read_pack(request, ids, pack_id, path))
        return refuse(response, ret, ERR_DIRECTORY_NOT_IN_VAULTO);
    char created_by[kIdSize];
    StoreModule::get_created_by(ids.vaulto, pack_id, created_by, sizeof(created_by));

    char16_t file[kPathCapacity];
    if (Message::find_attachment(request, "pack_right", file, kPathCapacity) != 0)
        return refuse(response, ret, ERR_ATTACHMENT_MISSING);
    xml sent("PackRight", 0);
    if (document_load(&sent, file, "pack_right") != 0)
        return refuse(response, ret, ERR_ATTACHMENT_CORRUPTED);

    // Every marked entry is checked before anything changes: the requester needs write right
    // on the pack, each entry must name a member of the vault, and the creator keeps access.
    struct Change {
        char user_id[kIdSize];
        char right;
    };
    std::vector<Change> changes;
    const char* list = "pack_right/user";
    if (sent.first(0, list) == 0) {
        do {
            if (!sent.is_marked(0, "pack_right/user") &&
                !sent.is_marked(0, "pack_right/user/user_id") &&
                !sent.is_marked(0, "pack_right/user/right"))
                continue;
            Change change{};
            char text[kIdSize + 1] = {}, right[16] = {};
            // No user id names no member and is refused below; no letter counts as "w".
            (void)sent.get_text(0, "pack_right/user/user_id", text, sizeof(text));
            (void)sent.get_text(0, "pack_right/user/right", right, sizeof(right));
            if (strlen(text) >= kIdSize || !is_member(ids.vaulto, text))
                return refuse(response, ret, ERR_NO_RIGHT);
            string_copy(change.user_id, sizeof(change.user_id), text);
            change.right = normal_right(right);
            if (same_id(change.user_id, created_by) && change.right == '-')
                return refuse(response, ret, ERR_NO_RIGHT);
            changes.push_back(change);
        } while (sent.next(0, list) == 0);
    }
    if (is_system_vaulto(ids.vaulto) ||
        (!changes.empty() && !check_pack_right(ids.vaulto, ids.user, pack_id, path, 'w', nullptr)))
        return refuse(response, ret, ERR_NO_RIGHT);
    if (!changes.empty() && *pack_id == 0) return refuse(response, ret, ERR_INCOMPLETE_MESSAGE);

    for (const Change& change : changes) {
        RecordCursor record;
        if (!open_or_add_rights(&record, change.user_id, ids.vaulto)) continue;
        RecordCursor entry;
        bool added = false;
        if (!entry.open_found(database(), record.id(), "user_rights/pack_right", "pack_id",
                              pack_id)) {
            if (!entry.open_appended(database(), record.id(), "user_rights/pack_right")) continue;
            added = true;
        }
        char right[2] = {change.right, 0};
        if ((added && database()->set_text(entry.id(), "pack_right/pack_id", pack_id) != 0) ||
            database()->set_text(entry.id(), "pack_right/right", right) != 0) {
            // A right that did not take is no success; an entry without its pack goes again.
            entry.close();
            if (added) (void)remove_last(database(), record.id(), "user_rights/pack_right");
            return refuse(response, ret, ERR_OPERATION_FAILED);
        }
    }
    if (save_database() != 0) return refuse_unsaved(response, ret);
    attach_pack_right(response, path, ids.vaulto, pack_id);
    return 0;
}
