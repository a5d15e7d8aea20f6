#include "client/store_open.h"

#include <string>

#include "client/vault_install.h"
#include "codecs/settings.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/xml.h"
#include "server/container_handler.h"
#include "server/store_handler.h"

namespace {

constexpr size_t kHolderMax = 64;

// The path of a store file in the container's hashed layout ("" when it does not fit).
std::u16string store_file(const char16_t* container, const char16_t* name) {
    char16_t path[kPathCapacity];
    if (DirContainerHandler::make_file_name(name, kPathCapacity, path, container) == nullptr)
        return {};
    return path;
}

}  // namespace

int store_open_at_start(const char16_t* container) {
    if (container == nullptr || container[0] == 0) return fail(ERR_BAD_PARAMETER);
    const std::u16string catalog_file = store_file(container, u"store-catalog-00.dat");
    const std::u16string database_file = store_file(container, u"authent-database-00.adb");
    const std::u16string vaulto_file = store_file(container, u"stickVaulto-00.vto");
    for (const std::u16string& file : {catalog_file, database_file, vaulto_file})
        if (file.empty() || !file_exists(file.c_str())) return fail(ERR_FILE_NOT_EXIST);
    xml catalog("StoreCatalog", 0), database("AuthentDataBase", 0);
    if (catalog.load_from_encrypted_file(nullptr, catalog_file.c_str(), "store_catalog", nullptr) !=
            0 ||
        database.load_from_encrypted_file(nullptr, database_file.c_str(), "authent_database",
                                          nullptr) != 0)
        return fail(last_error != 0 ? last_error : ERR_FILE_CORRUPT);
    catalog.clear();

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
