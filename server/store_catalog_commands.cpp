// StoreModule: the commands that log in and out, set the vault key's stamp and fetch the
// catalogs, and the mailbox delivery of a vault's catalog.
#include <cstdio>
#include <cstring>

#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/trace_log.h"
#include "server/catalog_caches.h"
#include "server/command_table.h"
#include "server/container_handler.h"
#include "server/document_files.h"
#include "server/message.h"
#include "server/store_handler.h"
#include "server/store_module.h"
#include "server/vaulto_catalog.h"

namespace SM = StoreModule;

namespace {

const char* const kModule = "StoreModule";
// The configuration file of an older sibling program, which kept the vault key itself.
const char16_t* const kOldConfiguration = u"deskVaulto-00.Conf";
constexpr size_t kStampSize = 29;  // a key stamp: 28 characters

void store_name(const char* id, const char16_t* tail, char16_t* out) {
    wstring_copy(out, kPathCapacity, string_to_wide(id));
    wstring_append(out, kPathCapacity, tail);
}

// True when some container of the main store holds the file, readable or not.
bool held_by_any_container(const char16_t* name) {
    xml* catalog = StoreHandler::catalog();
    if (!catalog->is_open(0)) return false;
    xml::cursor_id store = xml::kNoCursor;
    if (catalog->duplicate_cursor(&store, 0) != 0) return false;
    CursorGuard guard(catalog, store);
    if (catalog->find(store, "store_catalog/store", "store_id", "00") != 0) return false;
    if (catalog->first(store, "store_catalog/store/container") != 0) return false;
    do {
        xml::cursor_id container = xml::kNoCursor;
        if (catalog->open_cursor(&container, store, "store_catalog/store/container") != 0) continue;
        CursorGuard container_guard(catalog, container);
        if (ContainerHandler::container_file_exists(catalog, container, name)) return true;
    } while (catalog->next(store, "store_catalog/store/container") == 0);
    return false;
}

// Loads the vault's catalog from the store into a new entry of Vaultos, or begins an empty one
// when no container holds a catalog of the vault (*fetched tells which). A catalog that exists
// but cannot be read is never replaced: the result is then 1 with ERR_GET and Vaultos is
// unchanged. *in_place holds the text the catalog was parsed from when it could be read where
// it lies (its text stays null otherwise); early, when given, is then started on its copy
// (encrypted while the text is parsed), else left as it is. The memory of the session's first
// change is readied for a catalog read (warm_catalog_saves) while it is parsed.
int load_vaulto(const char* vaulto_id, xml::cursor_id* out, bool* fetched_out,
                StoreHandler::StoreText* in_place, TextCopyBehind* early) {
    *fetched_out = false;
    xml* vaultos = SM::vaultos();
    char16_t name[kPathCapacity], local[kPathCapacity];
    store_name(vaulto_id, u"-00.vto", name);
    if (temp_file_name(local, kPathCapacity) != 0) return fail(ERR_GET);
    TempFileGuard discard(local);
    // The file's text is parsed straight into Vaultos: a catalog built once, not loaded into a
    // document of its own and copied over.
    struct Text {
        uint8_t* data = nullptr;
        size_t length = 0;
        ~Text() { free_wiped(data, length); }
    } text;
    // The clean case reads the stored copy once where it lies, without copying it out first;
    // the caller keeps it for the user's copy.
    const char* plain = nullptr;
    size_t plain_length = 0;
    bool fetched = StoreHandler::read_store_text(name, in_place);
    if (fetched) {
        plain = in_place->text;
        plain_length = in_place->length;
        // Best effort: a copy not started is made after the parse.
        if (early != nullptr) (void)early->start(plain, plain_length, XML_SAVE_ENCRYPTED);
    } else if ((fetched = StoreHandler::get_store_file(local, name) == 0)) {
        if (document_load_text(local, &text.data, &text.length) != 0) {
            trace_error(kModule, "Can't load vaulto catalog (%s)", vaulto_id);
            return fail(ERR_GET);
        }
        plain = reinterpret_cast<const char*>(text.data);
        plain_length = text.length;
    } else if (held_by_any_container(name)) {
        trace_error(kModule, "Can't get vaulto catalog (%s)", vaulto_id);
        return fail(ERR_GET);
    }
    // The session's first change then finds its memory ready, readied on helpers beside the
    // parse: the answer waits for the stored form's block, and made after the parse, on a
    // machine slow to give fresh pages, it held the answer back. The block of the text the
    // change patches is readied here, unless the catalog is to go out as it stands (early, read
    // in place): the helper that makes that text after the answer's copy readies it then, and a
    // catalog then found out of order is stored at once, its text made in a block grown as it
    // is written. A catalog already in memory was stored or copied before, which left it so; a
    // failure only costs that change time.
    if (fetched)
        SM::warm_catalog_saves(
            vaulto_id, plain_length, early != nullptr && in_place->text != nullptr,
            in_place->text != nullptr && !in_place->from_heap ? in_place->capacity : 0);
    xml::cursor_id entry = xml::kNoCursor;
    if (vaultos->duplicate_cursor(&entry, 0) != 0) return fail(ERR_GET);
    if (vaultos->append(entry, "Vaultos/vaulto") != 0 ||
        vaultos->open_cursor(out, entry, "Vaultos/vaulto") != 0) {
        vaultos->close_cursor(entry);
        return fail(ERR_GET);
    }
    int made = 0;
    if (fetched) {
        // Only a catalog of this vault is taken: another document, or another vault's catalog
        // under this vault's name, leaves the entry without one, and the entry goes below.
        char id[kIdSize + 1] = {};
        made = vaultos->parse_into(*out, "vaulto", plain) != 0 ||
               vaultos->get_text(*out, "vaulto/vaulto_catalog/vaulto_id", id, sizeof(id)) != 0 ||
               strcmp(id, vaulto_id) != 0;
        if (made != 0) trace_error(kModule, "Can't load vaulto catalog (%s)", vaulto_id);
    } else {
        made = vaultos->set_text(*out, "vaulto/vaulto_catalog/vaulto_id", vaulto_id);
    }
    if (made != 0 || vaultos->set_text(*out, "vaulto/login_counter", "1") != 0) {
        // No half-made entry stays behind, nor the text readied for its changes.
        vaultos->close_cursor(*out);
        *out = xml::kNoCursor;
        (void)vaultos->remove(entry, "Vaultos/vaulto");  // best effort, the failure is told
        vaultos->close_cursor(entry);
        if (fetched) SM::drop_catalog_caches(vaulto_id);
        return fail(ERR_GET);
    }
    vaultos->close_cursor(entry);
    *fetched_out = fetched;
    return 0;
}

int add_file_attachment(xml* response, const char* type, const char16_t* file) {
    if (Message::add_attachment(response, type, file) != 0) {
        // Best effort: the file was made for this answer only.
        (void)file_delete(file);
        return 1;
    }
    return 0;
}

// Names a file in a new attachment placed before the response's first one.
int insert_first_attachment(xml* response, const char* type, const char16_t* file) {
    xml::cursor_id body = xml::kNoCursor;
    if (response->open_cursor(&body, 0, "Envelope/Body") != 0) return 1;
    CursorGuard guard(response, body);
    char name[4 * kPathCapacity];
    utf16_to_utf8(file, wstring_length(file), name, sizeof(name));
    if (response->insert_before(body, "Body/attachment[0]") != 0 ||
        response->set_text(body, "Body/attachment/type", type) != 0 ||
        response->set_text(body, "Body/attachment/file_name", name) != 0)
        return 1;
    return 0;
}

// A user without a key file whose store still holds the older program's configuration gets
// his key file made from the key kept there; the old file goes only once the new one is stored.
void convert_old_key(const char* user_id) {
    SM::KeyFileWriter writer = SM::key_file_writer();
    char16_t key_name[kPathCapacity];
    store_name(user_id, u"-00.vtk", key_name);
    if (writer == nullptr || StoreHandler::store_file_exists(key_name) ||
        !StoreHandler::store_file_exists(kOldConfiguration))
        return;
    char16_t local[kPathCapacity], key_file[kPathCapacity];
    if (temp_file_name(local, kPathCapacity) != 0) return;
    TempFileGuard discard(local);
    if (StoreHandler::get_store_file(local, kOldConfiguration) != 0) return;
    char password[Config::kLoginFieldSize] = {};
    Config::get_login(nullptr, nullptr, nullptr, password);
    xml old("Config", 0);
    int loaded = old.load_from_encrypted_file(nullptr, local, "Config", password);
    char key[33] = {};
    // A missing key reads as "" and is turned down below with a key of the wrong length.
    if (loaded == 0) (void)old.get_text(0, "Config/vaulto_key", key, sizeof(key));
    old.clear();
    if (loaded != 0 || strlen(key) != 32 || temp_file_name(key_file, kPathCapacity) != 0) {
        secure_zero(password, sizeof(password));
        secure_zero(key, sizeof(key));
        return;
    }
    char16_t key16[40] = {}, password16[Config::kLoginFieldSize] = {};
    utf8_to_utf16(key, strlen(key), key16, 40);
    utf8_to_utf16(password, strlen(password), password16, Config::kLoginFieldSize);
    secure_zero(password, sizeof(password));
    secure_zero(key, sizeof(key));
    TempFileGuard discard_key(key_file);
    int written = writer(u"stickVaulto", key_file, key16, password16);
    secure_zero(key16, sizeof(key16));
    secure_zero(password16, sizeof(password16));
    if (written != 0) return;
    (void)file_set_attributes(key_file, 0);  // the writer marks it read-only; the guard deletes it
    // The key file takes the old configuration's place in one change.
    StoreHandler::Change change;
    if (StoreHandler::put_store_file(key_file, key_name) != 0) return;
    StoreHandler::delete_store_file(kOldConfiguration);
    if (change.commit() != 0) return;
    trace_info(kModule, "key file of %s made from the old configuration", user_id);
}

}  // namespace

int SM::login(xml* request, xml* response, xml::cursor_id ret) {
    char vaulto_id[kIdSize] = {}, user_id[kIdSize] = {};
    // Missing ids read as "" (the login module refused a login without them before).
    (void)request->get_text(0, "Envelope/Body/login/vaulto_id", vaulto_id, sizeof(vaulto_id));
    (void)request->get_text(0, "Envelope/Body/login/user_id", user_id, sizeof(user_id));

    if (!is_system_vaulto(vaulto_id)) {
        xml* vaultos = SM::vaultos();
        xml::cursor_id vaulto = xml::kNoCursor;
        bool fetched = false;
        StoreHandler::StoreText stored;
        // A user who reads every entry, whatever the catalog holds, gets a catalog just read
        // from the store as its text stands (below): the copy is encrypted on a helper while
        // the text is parsed. Dropped, its file deleted, when the catalog is not handed out so;
        // gone before the text.
        TextCopyBehind early;
        if (find_vaulto(vaulto_id, &vaulto)) {
            // A session not counted would let the entry go while it is still in use.
            if (vaultos->add_int(vaulto, "vaulto/login_counter", 1) != 0) {
                vaultos->close_cursor(vaulto);
                return refuse_request(response, ret, ERR_MODIFY);
            }
        } else if (load_vaulto(vaulto_id, &vaulto, &fetched, &stored,
                               reads_every_entry(vaulto_id, user_id) ? &early : nullptr) != 0) {
            return refuse_request(response, ret, ERR_GET);
        }
        CursorGuard guard(vaultos, vaulto);
        char16_t copy[kPathCapacity];
        // Stored at once; the user's copy goes with the answer even when the store refused it.
        // A catalog just read from the store in its stored order is what the store holds:
        // storing it again would write the same catalog.
        if (fetched && catalog_in_stored_order(vaulto)) {
            write_user_catalog(vaulto, vaulto_id, user_id, copy, kPathCapacity, stored.text,
                               stored.length, &early);
        } else {
            // The text read goes out no more: its block goes back to be kept before the save
            // takes it (the warm-up counted on that).
            early.finish();
            stored.release();
            if (save_vaulto_catalog(vaulto, vaulto_id, user_id, copy, kPathCapacity) != 0 ||
                copy[0] == 0)
                write_user_catalog(vaulto, vaulto_id, user_id, copy, kPathCapacity);
        }
        if (copy[0] != 0) add_file_attachment(response, "vaulto_catalog", copy);
        char16_t catalog[kPathCapacity];
        if (StoreHandler::write_catalog_file(catalog, kPathCapacity) == 0)
            add_file_attachment(response, "store_catalog", catalog);
    }

    convert_old_key(user_id);
    char16_t name[kPathCapacity], key_file[kPathCapacity];
    store_name(user_id, u"-00.vtk", name);
    if (*user_id != 0 && temp_file_name(key_file, kPathCapacity) == 0) {
        if (StoreHandler::get_store_file(key_file, name) == 0) {
            if (insert_first_attachment(response, "vaulto_key", key_file) != 0)
                // Best effort: the file was made for this answer only.
                (void)file_delete(key_file);
        } else {
            // No key file to hand out: nothing is named that does not exist.
            (void)file_delete(key_file);
        }
    }
    return 0;
}

int SM::logout(xml* request, xml* response, xml::cursor_id ret) {
    char vaulto_id[kIdSize] = {};
    // A missing id reads as "" and names no vaulto.
    (void)request->get_text(0, "Envelope/Header/request/vaulto_id", vaulto_id, sizeof(vaulto_id));
    if (is_system_vaulto(vaulto_id)) return 0;
    xml::cursor_id vaulto = xml::kNoCursor;
    if (lookup_vaulto(response, ret, vaulto_id, &vaulto) != 0) return 1;
    xml* vaultos = SM::vaultos();
    int32_t counter = 0;
    // A missing counter reads as 0: the entry goes with this session.
    (void)vaultos->get_int(vaulto, "vaulto/login_counter", &counter);
    if (counter < 2) {
        // The catalog is in the store already; the entry goes with its last session.
        xml::cursor_id scan = xml::kNoCursor;
        vaultos->close_cursor(vaulto);
        if (vaultos->duplicate_cursor(&scan, 0) == 0) {
            // Best effort: an entry that stays is only a copy of the stored catalog.
            if (vaultos->find(scan, "Vaultos/vaulto", "vaulto_catalog/vaulto_id", vaulto_id) == 0)
                (void)vaultos->remove(scan, "Vaultos/vaulto");
            vaultos->close_cursor(scan);
        }
        // Its caches go with it, the kept text of its catalog wiped.
        drop_catalog_caches(vaulto_id);
        return 0;
    }
    // Best effort: a count left high only keeps the cached entry longer.
    (void)vaultos->add_int(vaulto, "vaulto/login_counter", -1);
    vaultos->close_cursor(vaulto);
    return 0;
}

int SM::set_vaulto_key(xml* request, xml* response, xml::cursor_id ret) {
    char requester[kIdSize] = {}, user_id[kIdSize] = {}, target[kIdSize] = {};
    char stamp[kStampSize] = {};
    // Missing fields read as "": the lookups below refuse what they do not name.
    (void)request->get_text(0, "Envelope/Header/request/vaulto_id", requester, sizeof(requester));
    (void)request->get_text(0, "Envelope/Header/request/user_id", user_id, sizeof(user_id));
    (void)request->get_text(0, "Envelope/Body/set_vaulto_key/vaulto_id", target, sizeof(target));
    (void)request->get_text(0, "Envelope/Body/set_vaulto_key/vaulto_key_stamp", stamp,
                            sizeof(stamp));
    if (is_system_vaulto(requester)) return refuse_request(response, ret, ERR_NO_RIGHT);
    xml::cursor_id vaulto = xml::kNoCursor;
    if (lookup_vaulto(response, ret, target, &vaulto) != 0) return 1;
    xml* vaultos = SM::vaultos();
    CursorGuard guard(vaultos, vaulto);
    char current[kStampSize] = {};
    // No stamp yet reads as "".
    (void)vaultos->get_text(vaulto, "vaulto/vaulto_catalog/vaulto_key_stamp", current,
                            sizeof(current));
    if (*current != 0) {
        // A catalog's stamp is set once in its life.
        trace_error(kModule, "Vaulto key error (%s)", requester);
        refuse_request(response, ret, ERR_INVALID_VAULTO_KEY);
        return fail(ERR_INVALID_VAULTO_KEY);
    }
    if (vaultos->set_text(vaulto, "vaulto/vaulto_catalog/vaulto_key_stamp", stamp) != 0)
        return refuse_request(response, ret, ERR_MODIFY);
    char16_t copy[kPathCapacity];
    if (save_vaulto_catalog(vaulto, target, user_id, copy, kPathCapacity) != 0) {
        uint32_t error = last_error;
        // The stamp that could not be stored is not kept either.
        (void)vaultos->remove(vaulto, "vaulto/vaulto_catalog/vaulto_key_stamp");
        return refuse_request(response, ret, error != 0 ? error : ERR_WRITE);
    }
    if (copy[0] != 0) add_file_attachment(response, "vaulto_catalog", copy);
    return 0;
}

int SM::get_vaulto_catalog(xml* request, xml* response, xml::cursor_id ret) {
    char vaulto_id[kIdSize] = {}, user_id[kIdSize] = {};
    // Missing ids read as "" and name no vaulto.
    (void)request->get_text(0, "Envelope/Header/request/vaulto_id", vaulto_id, sizeof(vaulto_id));
    (void)request->get_text(0, "Envelope/Header/request/user_id", user_id, sizeof(user_id));
    xml::cursor_id vaulto = xml::kNoCursor;
    if (lookup_vaulto(response, ret, vaulto_id, &vaulto) != 0) return 1;
    CursorGuard guard(SM::vaultos(), vaulto);
    if (attach_user_catalog(response, vaulto, vaulto_id, user_id) != 0)
        return refuse_request(response, ret, ERR_GET);
    return 0;
}

int SM::get_store_catalog(xml*, xml* response, xml::cursor_id ret) {
    char16_t catalog[kPathCapacity];
    if (StoreHandler::write_catalog_file(catalog, kPathCapacity) != 0 ||
        add_file_attachment(response, "store_catalog", catalog) != 0)
        return refuse_request(response, ret, ERR_GET);
    return 0;
}

int SM::attach_vaulto_catalog(xml* response, const char* type, const char* vaulto_id,
                              const char* user_id) {
    if (type == nullptr || strcmp(type, "vaulto_catalog") != 0) return 0;
    xml::cursor_id vaulto = xml::kNoCursor;
    if (!find_vaulto(vaulto_id, &vaulto)) return fail(ERR_INTERNAL);
    CursorGuard guard(SM::vaultos(), vaulto);
    return attach_user_catalog(response, vaulto, vaulto_id, user_id);
}
