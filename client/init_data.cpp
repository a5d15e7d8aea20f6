/*
 * Builds a new store from an init document in one pass: the document is copied and checked whole
 * before anything is made, then the home folder, the container folders and their marks, the store
 * catalog, the authentication database, an empty user state table and an optional vault catalog
 * are written in that order. Each finished document is saved through save_everywhere into every
 * container folder. A Made record grows as folders and catalog records appear, and any failure
 * calls its undo, which finds the containers through the catalog's records. Passwords exist in
 * plain form only in the private copy and short-lived buffers, which are overwritten once the
 * password code is made.
 */
#include "client/init_data.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/keys.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/hooks.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"
#include "foundation/string_helpers.h"
#include "foundation/text_table.h"
#include "foundation/time_helpers.h"
#include "server/container_handler.h"
#include "server/document_files.h"
#include "server/message.h"

namespace {

// Texts are read with at most 1023 characters; a longer one does not fit and is refused.
constexpr size_t kTextSize = 1024;
// A password is read with at most 127 bytes, more than its first Config::kLoginLength characters
// can take; it is then cut to those characters as a login cuts it.
constexpr size_t kPasswordSize = 128;
// The cut at the end of the password is an index into this buffer, so the buffer is kept wider
// than a login field and the read keeps at least as much as a login does.
static_assert(kPasswordSize > Config::kLoginFieldSize);
// The installer reads container[0], container[1] and container[2] of store "00".
constexpr size_t kContainerMax = 3;

// On these three vault ids a user other than "admin" still gets a rights record, but with no right
// set in it.
bool is_system_vaulto(const char* id) {
    return strcmp(id, "operator") == 0 || strcmp(id, "support") == 0 || strcmp(id, "manager") == 0;
}

// A text of the document, whole: false when it is missing, empty or too long.
bool read_text(xml* doc, xml::cursor_id id, const char* path, std::string* out) {
    char text[kTextSize + 1] = {};
    if (doc->get_text(id, path, text, sizeof(text)) != 0) return false;
    size_t length = strlen(text);
    if (length == 0 || length >= kTextSize) return false;
    out->assign(text, length);
    return true;
}

// An id or login name: present (ERR_BAD_DATA otherwise) and within the ids' alphabet and
// length (ERR_INVALID_DATA otherwise), so it can name a stored file and a record.
uint32_t check_id(xml* doc, xml::cursor_id id, const char* path) {
    // The extra slot works as in read_text: an id of kIdSize characters or more reads at that
    // length and is refused by the length test below.
    char text[kIdSize + 1] = {};
    // A missing or unreadable id reads as "", which is refused below.
    (void)doc->get_text(id, path, text, sizeof(text));
    if (*text == 0) return ERR_BAD_DATA;
    if (strlen(text) >= kIdSize || !Message::id_is_valid(text, kIdSize - 1))
        return ERR_INVALID_DATA;
    return 0;
}

// The message text is looked up by its id and formatted with the path; the hook table shows it
// with a single Ok button.
void show(uint32_t text_id, const std::u16string& path) {
    hook_message_box(text_format(text_id, path.c_str(), nullptr), MessageButtons::Ok);
}

// What the installer made, so that a failure removes exactly that.
struct Made {
    std::u16string home;  // the home folder, when the installer created it
    // The container folders made so far, in the order they were made; save_everywhere writes into
    // each of them, while undo finds containers through the catalog instead.
    std::vector<std::u16string> containers;
    // Set right after the catalog is created, so undo can walk its container records; it points at
    // a local of init_data_install, which outlives every call to undo.
    xml* catalog = nullptr;  // holds a record for every container made

    // KeepLastError keeps the code of the failure being reported, so that errors raised during
    // cleanup do not replace it.
    void undo() {
        KeepLastError keep;
        if (catalog != nullptr && catalog->first(0, "store_catalog/store/container") == 0) {
            do {
                xml::cursor_id c = xml::kNoCursor;
                // Inside a do-while, continue jumps to the next() test, so a record whose cursor
                // cannot be opened is skipped rather than retried.
                if (catalog->open_cursor(&c, 0, "store_catalog/store/container") != 0) continue;
                ContainerHandler::delete_container(catalog, c);
                catalog->close_cursor(c);
            } while (catalog->next(0, "store_catalog/store/container") == 0);
        }
        // Best effort: the failure being reported matters more than a folder left behind.
        if (!home.empty()) (void)dir_delete_temp(home.c_str());
    }
};

// Saves the document into every container and checks that each file is there.
int save_everywhere(xml* doc, const char16_t* store_name, Made* made) {
    // Each folder gets its own hashed file and directory names; a failure in any folder, even
    // after earlier ones succeeded, undoes the whole installation. The caller must therefore only
    // return 1 and not undo a second time.
    for (const std::u16string& folder : made->containers) {
        char16_t file[kPathCapacity], dir[kPathCapacity];
        if (DirContainerHandler::make_file_name(store_name, kPathCapacity, file, folder.c_str()) ==
                nullptr ||
            DirContainerHandler::make_dir_name(store_name, kPathCapacity, dir, folder.c_str()) ==
                nullptr) {
            // Without a built name there is no file path, so the message shows the folder joined
            // with the store name.
            show(ERR_CANT_CREATE_FILE, folder + u"/" + store_name);
            made->undo();
            return fail(ERR_CREATE);
        }
        // The file is checked to exist after the save and before it is made private, so a save
        // that reports success without writing a file still counts as a failure.
        if ((!dir_exists(dir) && dir_create_private(dir) != 0) ||
            document_save(doc, 0, file, XML_SAVE_ENCRYPTED) != 0 || !file_exists(file) ||
            file_make_private(file) != 0) {
            show(ERR_CANT_CREATE_FILE, file);
            made->undo();
            return fail(ERR_CREATE);
        }
    }
    return 0;
}

// Overwrites the value of a text element in place before it is dropped.
void wipe_value(xml* doc, xml::cursor_id id, const char* path) {
    // The pointer refers to the element's own text, so zeroing through it clears the password in
    // the document's memory before the element is removed.
    const char* value = nullptr;
    if (doc->get_text_ptr(id, path, &value) == 0 && value != nullptr)
        secure_zero(const_cast<char*>(value), strlen(value));
}

// Returns 0 or the first error code found; each go_to moves cursor 0 onto a record, so the
// relative field paths that follow read that record.
uint32_t validate(xml* init) {
    std::string text;
    char probe[kTextSize + 1] = {};
    // Fields that cannot be read read as "" or 0 and are refused as missing.
    (void)init->get_text(0, "init/program_name", probe, sizeof(probe));
    if (*probe == 0) return ERR_BAD_DATA;
    // The probe has the same extra slot as in read_text, so a name of 1024 characters or more is
    // refused rather than cut.
    if (strlen(probe) >= kTextSize || !init_data_is_alnum(probe)) return ERR_INVALID_DATA;
    if (!read_text(init, 0, "init/program/home_dir", &text)) return ERR_BAD_DATA;

    uint32_t vaults = 0, users = 0;
    (void)init->count(0, "init/authent_database/vaultos/vaulto", &vaults);
    if (vaults == 0) return ERR_INVALID_DATA;
    for (uint32_t i = 0; i < vaults; ++i) {
        if (init->go_to(0, "init/authent_database/vaultos/vaulto", i) != 0) return ERR_BAD_DATA;
        for (const char* field : {"init/authent_database/vaultos/vaulto/vaulto_id",
                                  "init/authent_database/vaultos/vaulto/vaulto_login_name"})
            if (uint32_t code = check_id(init, 0, field)) return code;
        if (!read_text(init, 0, "init/authent_database/vaultos/vaulto/client/name", &text))
            return ERR_BAD_DATA;
    }
    (void)init->count(0, "init/authent_database/users/user", &users);
    if (users == 0) return ERR_INVALID_DATA;
    for (uint32_t i = 0; i < users; ++i) {
        if (init->go_to(0, "init/authent_database/users/user", i) != 0) return ERR_BAD_DATA;
        for (const char* field : {"init/authent_database/users/user/user_id",
                                  "init/authent_database/users/user/user_login_name"})
            if (uint32_t code = check_id(init, 0, field)) return code;
        if (!read_text(init, 0, "init/authent_database/users/user/name", &text))
            return ERR_BAD_DATA;
        // Only the presence of a password matters here, so the buffer is zeroed before its result
        // is used.
        char password[kPasswordSize] = {};
        (void)init->get_text(0, "init/authent_database/users/user/authentication/password",
                             password, sizeof(password));
        bool has_password = *password != 0;
        secure_zero(password, sizeof(password));
        if (!has_password) return ERR_BAD_DATA;
        // Every membership names a vault of the document.
        uint32_t memberships = 0;
        (void)init->count(0, "init/authent_database/users/user/vaulto", &memberships);
        for (uint32_t m = 0; m < memberships; ++m) {
            char vaulto_id[kIdSize + 1] = {};
            if (init->go_to(0, "init/authent_database/users/user/vaulto", m) != 0)
                return ERR_BAD_DATA;
            (void)init->get_text(0, "init/authent_database/users/user/vaulto/vaulto_id", vaulto_id,
                                 sizeof(vaulto_id));
            xml::cursor_id scan = xml::kNoCursor;
            // The search runs on a copy of cursor 0, so cursor 0 stays on the current membership
            // and the loop can move on to the next one.
            if (init->duplicate_cursor(&scan, 0) != 0) return ERR_BAD_DATA;
            bool known = *vaulto_id != 0 && init->find(scan, "init/authent_database/vaultos/vaulto",
                                                       "vaulto_id", vaulto_id) == 0;
            init->close_cursor(scan);
            if (!known) return ERR_INVALID_DATA;
        }
    }
    if (!read_text(init, 0, "init/store_catalog/store[store_id=00]/container[0]/path", &text))
        return ERR_BAD_DATA;
    // A first vault catalog is stored under its vault id.
    char stamp[kTextSize] = {};
    (void)init->get_text(0, "init/vaulto_catalog/vaulto_key_stamp", stamp, sizeof(stamp));
    // A stamp with an invalid id is refused. A stamp with no id (ERR_BAD_DATA) passes, and
    // installation then writes no vault catalog; an id without a stamp is never checked.
    uint32_t catalog = check_id(init, 0, "init/vaulto_catalog/vaulto_id");
    if (*stamp != 0 && catalog == ERR_INVALID_DATA) return catalog;
    return 0;
}

}  // namespace

bool init_data_is_alnum(const char* text) {
    if (text == nullptr) return false;
    // Bytes are read as unsigned, so each byte of a multi-byte UTF-8 character is 128 or more and
    // is refused. For example, "Prog1" passes and "Prog-1" fails at '-'.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p >= 128) return false;
        bool alnum =
            (*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z');
        if (!alnum) return false;
    }
    return true;
}

int init_data_install(xml* document) {
    if (document == nullptr || !document->is_open(0)) return fail(ERR_BAD_PARAMETER);
    xml init("Init", 0);
    if (init.create(nullptr, "init") != 0 || init.copy_from(0, "init", document, 0, "init") != 0)
        return 1;
    if (uint32_t code = validate(&init)) return fail(code);

    // The container folders (up to three of store "00"): none may exist yet.
    std::vector<std::u16string> folders;
    // Missing later paths are skipped, and containers are numbered by their place in folders:
    // container[0] and container[2] become records "0" and "1".
    for (uint32_t i = 0; i < kContainerMax; ++i) {
        char path[64];
        snprintf(path, sizeof(path), "init/store_catalog/store[store_id=00]/container[%u]/path", i);
        char16_t folder[kPathCapacity] = {};
        if (init.get_wtext(0, path, folder, kPathCapacity) != 0 || folder[0] == 0) {
            if (i == 0) return fail(ERR_BAD_DATA);
            continue;
        }
        folders.emplace_back(folder);
    }
    // Every folder is checked before anything is made, so this failure has nothing to undo.
    for (const std::u16string& folder : folders) {
        if (file_exists(folder.c_str())) {
            show(ERR_DIRECTORY_ALREADY_EXIST, folder);
            return fail(ERR_ALREADY_EXIST);
        }
    }

    Made made;
    // A record that cannot be written completely fails the installation, which then removes
    // what it made: a store with half a database is never left behind as a success.
    auto abandon = [&made]() {
        made.undo();
        return 1;
    };
    char16_t home[kPathCapacity];
    if (init.get_wtext(0, "init/program/home_dir", home, kPathCapacity) != 0) return 1;
    // made.home is set only when this call creates the folder, so undo never deletes a home folder
    // that already existed.
    if (!dir_exists(home)) {
        if (dir_create(home) != 0) {
            show(ERR_CANT_CREATE_DIRECTORY, home);
            return fail(ERR_CREATE);
        }
        made.home = home;
    }

    FILETIME now;
    time_now(&now);

    // The store catalog: store "00" with its containers, the first one primary.
    xml catalog("StoreCatalog", 0);
    if (catalog.create(nullptr, "store_catalog") != 0) return abandon();
    made.catalog = &catalog;
    // A counter of 0 or below becomes 1: a missing counter or -5 gives 1, and 7 gives 7.
    int32_t counter = 0;
    // A missing counter reads as 0: the store then counts from 1.
    (void)init.get_int(0, "init/store_catalog/pack_id_counter", &counter);
    if (catalog.set_uint(0, "store_catalog/pack_id_counter",
                         counter > 0 ? static_cast<uint32_t>(counter) : 1) != 0 ||
        catalog.set_text(0, "store_catalog/store/store_id", "00") != 0)
        return abandon();
    // The store's identity, which every container's mark names.
    char store_uid[kContainerUidSize];
    if (container_random_uid(store_uid) != 0 ||
        catalog.set_text(0, "store_catalog/store_uid", store_uid) != 0)
        return abandon();
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::u16string& folder = folders[i];
        // A folder is pushed into made only once it exists, so undo and save_everywhere never
        // touch a folder that this installer did not make.
        if (dir_create_private(folder.c_str()) != 0 || !dir_exists(folder.c_str())) {
            show(ERR_CANT_CREATE_DIRECTORY, folder);
            made.undo();
            return fail(ERR_CREATE);
        }
        made.containers.push_back(folder);
        char id[24];
        snprintf(id, sizeof(id), "%zu", i);
        if (catalog.append(0, "store_catalog/store/container") != 0 ||
            catalog.set_attribute(0, "store_catalog/store/container/__id__", id) != 0 ||
            catalog.set_attribute(0, "store_catalog/store/container/type", "directory") != 0 ||
            catalog.set_wtext(0, "store_catalog/store/container/path", folder.c_str()) != 0 ||
            catalog.set_time(0, "store_catalog/store/container/created_on", &now) != 0 ||
            (i == 0 && catalog.set_text(0, "store_catalog/store/container/primary", "yes") != 0)) {
            // The undo finds containers through their records, and this one may have none yet.
            KeepLastError keep;
            (void)dir_remove(folder.c_str());  // just made, so empty; best effort
            return abandon();
        }
        // The container's identity and its mark, before any file goes into the folder.
        char container_uid[kContainerUidSize];
        xml::cursor_id c = xml::kNoCursor;
        // The cursor is opened only after the uid is stored, so the mark is written from a
        // complete record; it is closed whether or not the mark succeeded.
        bool marked = container_random_uid(container_uid) == 0 &&
                      catalog.set_text(0, "store_catalog/store/container/container_uid",
                                       container_uid) == 0 &&
                      catalog.open_cursor(&c, 0, "store_catalog/store/container") == 0 &&
                      ContainerHandler::write_container_mark(&catalog, c) == 0;
        if (c != xml::kNoCursor) catalog.close_cursor(c);
        if (!marked) {
            KeepLastError keep;
            (void)dir_remove(folder.c_str());  // holds no mark, so empty; best effort
            show(ERR_CANT_CREATE_FILE, folder + u"/" + kContainerMarkName);
            return abandon();
        }
    }
    char size[kTextSize] = {};
    // The store size is optional: without one the store has none.
    (void)init.get_text(0, "init/store_catalog/store[store_id=00]/store_size", size, sizeof(size));
    // A missing size is written as an empty text into both store_size and given_size.
    if (catalog.set_text(0, "store_catalog/store/store_size", size) != 0 ||
        catalog.set_text(0, "store_catalog/store/given_size", size) != 0 ||
        catalog.set_time(0, "store_catalog/store/created_on", &now) != 0)
        return abandon();
    // save_everywhere has already undone everything on failure, so only 1 is returned here.
    if (save_everywhere(&catalog, u"store-catalog-00.dat", &made) != 0) return 1;

    // The authentication database.
    xml db("AuthentDataBase", 0);
    if (db.create(nullptr, "authent_database") != 0 ||
        db.append(0, "authent_database/vaultos") != 0 ||
        db.append(0, "authent_database/users") != 0 ||
        db.append(0, "authent_database/rights") != 0 ||
        init.first(0, "init/authent_database/vaultos/vaulto") != 0)
        return abandon();
    do {
        // Each vault record is copied whole and then stamped with the installation time.
        if (db.append(0, "authent_database/vaultos/vaulto") != 0 ||
            db.copy_from(0, "authent_database/vaultos/vaulto", &init, 0,
                         "init/authent_database/vaultos/vaulto") != 0 ||
            db.set_time(0, "authent_database/vaultos/vaulto/from_date", &now) != 0)
            return abandon();
    } while (init.next(0, "init/authent_database/vaultos/vaulto") == 0);

    if (init.first(0, "init/authent_database/users/user") != 0) return abandon();
    do {
        const char* user = "authent_database/users/user";
        char user_id[kIdSize], login[kIdSize], name[kTextSize];
        char password[kPasswordSize] = {}, code[DataMan::kDigestSize] = {};
        if (db.append(0, user) != 0 ||
            db.copy_from(0, user, &init, 0, "init/authent_database/users/user") != 0 ||
            db.get_text(0, "authent_database/users/user/user_id", user_id, sizeof(user_id)) != 0 ||
            db.get_text(0, "authent_database/users/user/user_login_name", login, sizeof(login)) !=
                0 ||
            db.get_text(0, "authent_database/users/user/name", name, sizeof(name)) != 0 ||
            db.get_text(0, "authent_database/users/user/authentication/password", password,
                        sizeof(password)) != 0)
            return abandon();
        // Cutting the password here makes the digest match the one a login computes from the same
        // characters.
        password[Config::login_length(password)] = 0;
        // The plain password is zeroed in the buffer and in both documents before the digest
        // result is checked, so it is wiped even when digesting fails.
        const int digested = DataMan::digest_password(login, password, code, sizeof(code));
        secure_zero(password, sizeof(password));
        wipe_value(&db, 0, "authent_database/users/user/authentication/password");
        wipe_value(&init, 0, "init/authent_database/users/user/authentication/password");
        const bool coded =
            digested == 0 &&
            db.remove(0, "authent_database/users/user/authentication/password") == 0 &&
            db.set_text(0, "authent_database/users/user/authentication/password_code", code) == 0;
        secure_zero(code, sizeof(code));
        if (!coded) return abandon();

        uint32_t memberships = 0;
        if (db.count(0, "authent_database/users/user/vaulto", &memberships) != 0) return abandon();
        for (uint32_t m = 0; m < memberships; ++m) {
            char vaulto_id[kIdSize] = {};
            xml::cursor_id vaulto = xml::kNoCursor;
            // Cursor 0 moves to the m-th membership of the current user, and the duplicate is then
            // moved by find onto the vault record with that id.
            if (db.go_to(0, "authent_database/users/user/vaulto", m) != 0 ||
                db.get_text(0, "authent_database/users/user/vaulto/vaulto_id", vaulto_id,
                            sizeof(vaulto_id)) != 0 ||
                db.duplicate_cursor(&vaulto, 0) != 0)
                return abandon();
            // A membership whose vault is not found gets no link and no rights, and the loop goes
            // on.
            if (db.find(vaulto, "authent_database/vaultos/vaulto", "vaulto_id", vaulto_id) != 0) {
                db.close_cursor(vaulto);
                continue;
            }
            char vaulto_login[kIdSize] = {}, client_name[kTextSize] = {};
            // The link is written both ways: the membership gets the vault's login name and client
            // name, and the vault gets a user entry with the user's id, login name and name.
            const bool linked =
                db.get_text(vaulto, "authent_database/vaultos/vaulto/vaulto_login_name",
                            vaulto_login, sizeof(vaulto_login)) == 0 &&
                db.get_text(vaulto, "authent_database/vaultos/vaulto/client/name", client_name,
                            sizeof(client_name)) == 0 &&
                db.set_text(0, "authent_database/users/user/vaulto/vaulto_login_name",
                            vaulto_login) == 0 &&
                db.set_text(0, "authent_database/users/user/vaulto/client_name", client_name) ==
                    0 &&
                db.append(vaulto, "authent_database/vaultos/vaulto/user") == 0 &&
                db.set_text(vaulto, "authent_database/vaultos/vaulto/user/user_id", user_id) == 0 &&
                db.set_text(vaulto, "authent_database/vaultos/vaulto/user/user_login_name",
                            login) == 0 &&
                db.set_text(vaulto, "authent_database/vaultos/vaulto/user/user_name", name) == 0;
            db.close_cursor(vaulto);
            if (!linked) return abandon();

            xml::cursor_id rights = xml::kNoCursor;
            const std::string record = "authent_database/rights/user_rights";
            // Each membership adds its own user_rights record. A login of "admin" gets only
            // admin_right, on every vault. Any other user gets admin, key manager and "w" rights
            // on ordinary vaults, and a record with only the two ids on operator, support or
            // manager.
            bool granted = db.duplicate_cursor(&rights, 0) == 0 &&
                           db.append(rights, record.c_str()) == 0 &&
                           db.set_text(rights, (record + "/user_id").c_str(), user_id) == 0 &&
                           db.set_text(rights, (record + "/vaulto_id").c_str(), vaulto_id) == 0;
            if (granted && strcmp(login, "admin") == 0) {
                granted = db.set_text(rights, (record + "/admin_right").c_str(), "true") == 0;
            } else if (granted && !is_system_vaulto(vaulto_id)) {
                granted =
                    db.set_text(rights, (record + "/admin_right").c_str(), "true") == 0 &&
                    db.set_text(rights, (record + "/key_manager_right").c_str(), "true") == 0 &&
                    db.set_text(rights, (record + "/vaulto_right").c_str(), "w") == 0;
            }
            db.close_cursor(rights);
            if (!granted) return abandon();
        }
    } while (init.next(0, "init/authent_database/users/user") == 0);
    if (save_everywhere(&db, u"authent-database-00.adb", &made) != 0) return 1;

    xml state("UserStateTable", 0);
    // The user state table is saved with its root element only.
    if (state.create(nullptr, "userstate_table") != 0) return abandon();
    if (save_everywhere(&state, u"userstate-table-00.dat", &made) != 0) return 1;

    // A vault catalog, when the document brings the first one (missing fields read as "").
    char vaulto_id[kIdSize + 1] = {}, stamp[kTextSize] = {};
    (void)init.get_text(0, "init/vaulto_catalog/vaulto_id", vaulto_id, sizeof(vaulto_id));
    (void)init.get_text(0, "init/vaulto_catalog/vaulto_key_stamp", stamp, sizeof(stamp));
    // Both the id and the stamp must be present; an id of "alpha" would be saved as
    // "alpha-00.vto".
    if (*vaulto_id != 0 && *stamp != 0) {
        xml vaulto_catalog("VaultoCatalog", 0);
        if (vaulto_catalog.create(nullptr, "vaulto_catalog") != 0 ||
            vaulto_catalog.set_text(0, "vaulto_catalog/vaulto_id", vaulto_id) != 0 ||
            vaulto_catalog.set_text(0, "vaulto_catalog/vaulto_key_stamp", stamp) != 0)
            return abandon();
        std::u16string name = string_to_wide(vaulto_id);
        name += u"-00.vto";
        if (save_everywhere(&vaulto_catalog, name.c_str(), &made) != 0) return 1;
    }
    return 0;
}
