#include "client/store_open.h"

#include "client/vault_install.h"
#include "codecs/settings.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/xml.h"
#include "server/store_handler.h"

namespace {

constexpr size_t kHolderMax = 64;

// A temporary copy of a base file read through the store; ERR_FILE_NOT_EXIST when no container
// holds it.
int read_base_file(const char16_t* container, const char16_t* name, char16_t* local) {
    if (temp_file_name(local, kPathCapacity) != 0) return 1;
    if (StoreHandler::read_at_start(container, local, name) == 0) return 0;
    return fail(last_error == ERR_NOT_EXIST || last_error == 0 ? ERR_FILE_NOT_EXIST : last_error);
}

}  // namespace

int store_open_at_start(const char16_t* container) {
    if (container == nullptr || container[0] == 0) return fail(ERR_BAD_PARAMETER);
    // No single copy is trusted: each base file is read through the store, from the first
    // container whose copy verifies, and a damaged copy is repaired from it. The store catalog
    // is loaded on the way.
    char16_t database_file[kPathCapacity] = {}, vaulto_file[kPathCapacity] = {};
    const int read = read_base_file(container, u"authent-database-00.adb", database_file);
    TempFileGuard discard_database(database_file);
    if (read != 0) return 1;
    const int read_vaulto = read_base_file(container, u"stickVaulto-00.vto", vaulto_file);
    TempFileGuard discard_vaulto(vaulto_file);
    if (read_vaulto != 0) return 1;
    xml database("AuthentDataBase", 0);
    if (database.load_from_encrypted_file(nullptr, database_file, "authent_database", nullptr) != 0)
        return fail(last_error != 0 ? last_error : ERR_FILE_CORRUPT);

    const uint32_t saved = last_error;
    settings_write_string("PrimaryContainer", container, SETTINGS_CURRENT_USER, nullptr, false);
    // The program folder may have moved since the last start (another drive, another folder):
    // the store follows it. A store that cannot follow is refused by the store's own start.
    StoreHandler::follow_moved_container(container);
    last_error = saved;

    char16_t holder[kHolderMax + 1] = {};
    // A vault without a holder's name leaves Config's empty.
    (void)database.get_wtext(
        0, "authent_database/vaultos/vaulto[vaulto_login_name=stickVaulto]/client/name", holder,
        kHolderMax + 1);
    // Config's own failure (no system temporary folder) leaves its folders empty, and the start
    // goes on without them.
    Config::create_default(kVaultProgramName, kVaultProgramName, holder, container);
    last_error = saved;
    return 0;
}
