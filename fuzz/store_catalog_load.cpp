// The store catalog is read from the first container at every server start, and a container is a
// folder anything may write to. The input, shaped under the built-in key (fuzz/shaped_file.h),
// replaces "store-catalog-00.dat" of an installed store. Loading it must either fail and leave
// the catalog empty or give a store_catalog document. A catalog whose containers all lie inside
// the installed store's container folder then goes through the whole start (checks, statistics,
// id counter, consistency check); whatever a start accepted, the catalog it leaves in the store
// must load again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/xml.h"
#include "fuzz/installed_store.h"
#include "fuzz/seeds.h"
#include "fuzz/shaped_file.h"
#include "server/store_handler.h"

namespace {

constexpr char kCatalogFile[] = "store-catalog-00.dat";

// True when every container path of the loaded catalog names the installed container folder or
// a folder inside it: the start creates, lists and writes files in every container, and the fuzz
// run must not do that anywhere else.
bool containers_inside(const std::string& container) {
    xml* catalog = StoreHandler::catalog();
    xml::cursor_id c = xml::kNoCursor;
    if (catalog->duplicate_cursor(&c, 0) != 0) return false;
    bool inside = true;
    if (catalog->first(c, "store_catalog/store") == 0) {
        do {
            xml::cursor_id k = xml::kNoCursor;
            if (catalog->duplicate_cursor(&k, c) != 0) {
                inside = false;
                break;
            }
            if (catalog->first(k, "store_catalog/store/container") == 0) {
                do {
                    const char* path = nullptr;
                    (void)catalog->get_text_ptr(k, "store_catalog/store/container/path", &path);
                    const std::string text = path != nullptr ? path : "";
                    inside = inside && (text == container || text.rfind(container + "/", 0) == 0) &&
                             text.find("..") == std::string::npos &&
                             text.find('\\') == std::string::npos;
                } while (inside && catalog->next(k, "store_catalog/store/container") == 0);
            }
            catalog->close_cursor(k);
        } while (inside && catalog->next(c, "store_catalog/store") == 0);
    }
    catalog->close_cursor(c);
    return inside;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz_store::install();
    const std::u16string file = fuzz_store::store_file(kCatalogFile);
    const std::string plain = document_text(file.c_str(), nullptr);
    if (plain.empty()) __builtin_trap();
    fuzz_write_seeds(*argc, *argv,
                     {shaped_seed(0, file_bytes(file.c_str())), shaped_seed(kShapeEncrypt, plain)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz_store::Store& store = fuzz_store::install();
    fuzz_store::restore();
    const std::u16string file = fuzz_store::store_file(kCatalogFile);
    if (!write_shaped_file(file.c_str(), data, size, nullptr)) return 0;
    if (StoreHandler::load_catalog(file.c_str()) != 0) {
        if (StoreHandler::catalog()->is_open(0)) abort();
        return 0;
    }
    char root[32] = {};
    if (StoreHandler::catalog()->root_name(0, root, sizeof root) != 0 ||
        strcmp(root, "store_catalog") != 0)
        abort();
    if (!containers_inside(store.container)) {
        StoreHandler::catalog()->clear();
        return 0;
    }
    StoreHandler::init();
    StoreHandler::end();
    if (StoreHandler::load_catalog(file.c_str()) != 0) abort();
    StoreHandler::catalog()->clear();
    return 0;
}
