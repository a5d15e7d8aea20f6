// What a change answers when a container refused a write: the cause the user can act on, with
// the folder it concerns, rather than the bare code of the step that failed.
#include <string>

#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/trace_log.h"
#include "server/container_handler.h"
#include "server/store_handler.h"
#include "server/store_internal.h"

using namespace store_internal;

namespace {

// The folder the last ERR_CONTAINER_FAILED named.
std::u16string g_failed_folder;

// The codes of a step on a container's files that the drive refused.
bool refused_by_drive(uint32_t code) {
    switch (code) {
        case ERR_OPEN:
        case ERR_READ:
        case ERR_WRITE:
        case ERR_CREATE:
        case ERR_DELETE:
        case ERR_RENAME:
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace store_internal {

int container_failed(const MirrorSet* set, xml::cursor_id container) {
    const uint32_t error = last_error;
    // A container that went away (or was swapped for an older copy of its drive) explains
    // whatever failed in it, and trying again mends nothing until the drive is back.
    ContainerHandler::look_again();
    if (check_change_containers(set) != 0) return 1;
    last_error = error;
    char16_t folder[kPathCapacity];
    if (container == xml::kNoCursor || !refused_by_drive(error)) return 1;
    {
        KeepLastError keep;
        if (ContainerHandler::get_container_folder(&g_catalog, container, folder) != 0 ||
            folder[0] == 0)
            return 1;
    }
    g_failed_folder = folder;
    trace_error("StoreHandler", "Container refused a write (%s, error code=%u)",
                wstring_to_utf8(folder), error);
    return fail(ERR_CONTAINER_FAILED);
}

}  // namespace store_internal

namespace StoreHandler {

const char16_t* failed_folder() {
    return g_failed_folder.c_str();
}

}  // namespace StoreHandler
