// The main store follows its program folder when that has moved since the last start.
#include <string>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/trace_log.h"
#include "server/container_handler.h"
#include "server/store_handler.h"
#include "server/store_internal.h"
#include "server/store_support.h"
#include "server/store_versions.h"

using namespace store_internal;

namespace StoreHandler {

namespace {

// The program runs from the first container of the first store, the main store's.
constexpr char kFirstContainerPath[] = "store_catalog/store/container/path";

// Closes the store on every way out: it was closed before and stays so.
struct CatalogCloser {
    ~CatalogCloser() { g_catalog.clear(); }
};

// True when the loaded catalog already names folder for the first container; otherwise the
// catalog is given folder there.
bool names_folder(const char16_t* folder) {
    char16_t stored[kPathCapacity] = {};
    if (g_catalog.get_wtext(0, kFirstContainerPath, stored, kPathCapacity) != 0) stored[0] = 0;
    if (std::u16string(stored) == folder) return true;
    // A catalog that cannot take the new path is saved as it was: the next start tries again.
    (void)g_catalog.set_wtext(0, kFirstContainerPath, folder);
    return false;
}

}  // namespace

int follow_moved_container(const char16_t* folder, bool* moved) {
    if (moved != nullptr) *moved = false;
    if (folder == nullptr || folder[0] == 0) return fail(ERR_BAD_PARAMETER);
    if (g_catalog.is_open(0)) return fail(ERR_OPERATION_FAILED);
    char16_t file[kPathCapacity];
    if (DirContainerHandler::make_file_name(u"store-catalog-00.dat", kPathCapacity, file, folder) ==
        nullptr)
        return fail(ERR_BAD_PARAMETER);
    CatalogCloser closer;
    // Nothing older than what the store last wrote is written anywhere before the store's start
    // has asked about it.
    versions_forget();
    OlderCopiesPolicy serve(OlderCopies::Serve);
    // A damaged copy in folder is stood in for by a mirror's, and then repaired by the save.
    if (load_first_catalog(folder) != 0) return 1;
    if (versions_document(u"store-catalog-00.dat") > loaded_catalog_generation()) return 0;
    if (names_folder(folder)) return 0;

    // A change a crash cut short keeps its record in the primary container, which is found
    // only at its new place: it is completed before this change writes a record of its own.
    bool catalog_changed = false;
    recover_changes(&catalog_changed);
    if (catalog_changed) {
        if (load_first_catalog(folder) != 0) return 1;
        if (names_folder(folder)) return 0;
    }
    if (moved != nullptr) *moved = true;
    if (save_catalog() == 0) return 0;

    // A mirror that cannot be written (a drive that is not there) must not keep the program
    // from starting: the store's start asks about it, and then writes every container.
    const uint32_t error = last_error;
    trace_error("StoreHandler", "Moved container path saved into %s alone (error %u)",
                wstring_to_utf8(folder), error);
    return store_save_document(&g_catalog, 0, file, XML_SAVE_ENCRYPTED);
}

int read_at_start(const char16_t* folder, const char16_t* local_path, const char16_t* store_name) {
    if (folder == nullptr || folder[0] == 0 || local_path == nullptr)
        return fail(ERR_BAD_PARAMETER);
    if (g_catalog.is_open(0)) return fail(ERR_OPERATION_FAILED);
    CatalogCloser closer;
    // An older copy of what the store last wrote may be read here, but nothing is repaired from
    // it: the store's start asks about it first.
    versions_forget();
    OlderCopiesPolicy serve(OlderCopies::Serve);
    if (load_first_catalog(folder) != 0) return 1;
    // The program folder may have moved: folder is the first container, whatever path the
    // catalog still records (follow_moved_container records it).
    names_folder(folder);
    // A container that is not there is asked about by the store's start; until then it is
    // neither read nor written.
    Cursor store;
    if (open_store("00", store)) {
        for (uint32_t i = 0; i < container_count(store.id);) {
            Cursor c;
            if (!open_container_at(store.id, i, c)) break;
            KeepLastError keep;
            if (ContainerHandler::container_exists(&g_catalog, c.id) &&
                ContainerHandler::check_container(&g_catalog, c.id) == 0) {
                ++i;
                continue;
            }
            c.close();
            if (g_catalog.go_to(store.id, "store/container", i) != 0 ||
                g_catalog.remove(store.id, "store/container") != 0)
                break;
        }
    }
    return get_store_file(local_path, store_name);
}

}  // namespace StoreHandler
