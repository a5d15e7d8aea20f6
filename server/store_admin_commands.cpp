// StoreModule: the store and container commands. Each reads its parameters, has StoreHandler do
// the work (which stores the store catalog itself) and answers with the refreshed store catalog.
//
// These commands reach every vault's files and create and delete folders anywhere the program
// may write, so they are open only to sessions of the system vault "operator", the vault that
// runs the server. A new container's folder must be given as an absolute, normalised path, must
// be new or empty, and may neither be nor hold nor lie inside any container of any store, the
// program's home folder or its temporary folder. Of an attached store or container document
// only the fields a store or container record has are taken.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "foundation/trace_log.h"
#include "server/command_table.h"
#include "server/document_files.h"
#include "server/message.h"
#include "server/store_handler.h"
#include "server/store_module.h"

namespace SM = StoreModule;

namespace {

const char* const kModule = "StoreModule";
// Store ids have two characters, container ids at most 16.
constexpr size_t kStoreIdSize = 3;
constexpr size_t kContainerIdSize = 17;
constexpr size_t kTypeSize = 17;

// A text of the request into out; false when it is longer than size - 1 bytes (out then "").
// A missing text reads as "".
bool read_bounded(xml* doc, xml::cursor_id id, const char* path, char* out, size_t size) {
    out[0] = 0;
    const char* text = nullptr;
    if (doc->get_text_ptr(id, path, &text) != 0 || text == nullptr) return true;
    size_t length = strnlen(text, size);
    if (length >= size) return false;
    memcpy(out, text, length + 1);
    return true;
}

bool read_param(xml* request, const char* command, const char* name, char* out, size_t size) {
    char path[128];
    snprintf(path, sizeof(path), "Envelope/Body/%s/%s", command, name);
    return read_bounded(request, 0, path, out, size);
}

// A name as the request gives it ("" when missing); the store handler cuts it to 64 characters.
const char* text_of(xml* request, const char* command, const char* name) {
    char path[128];
    snprintf(path, sizeof(path), "Envelope/Body/%s/%s", command, name);
    const char* text = nullptr;
    if (request->get_text_ptr(0, path, &text) != 0 || text == nullptr) return "";
    return text;
}

// Only the operator's sessions administer stores.
int refuse_unless_operator(xml* request, xml* response, xml::cursor_id ret) {
    char vaulto_id[kIdSize] = {};
    // A missing requester reads as "" and is refused.
    (void)request->get_text(0, "Envelope/Header/request/vaulto_id", vaulto_id, sizeof(vaulto_id));
    if (strcmp(vaulto_id, "operator") == 0) return 0;
    char command[kCommandNameMax + 1];
    command_of(request, command, sizeof(command));
    trace_error(kModule, "%s refused for vaulto %s", command, vaulto_id);
    return refuse_request(response, ret, ERR_NO_RIGHT);
}

// The answer after StoreHandler's operation: its error, or the store catalog attached.
int answer(xml* response, xml::cursor_id ret, int result, bool attach_catalog = true) {
    if (result != 0) {
        uint32_t error = last_error >= ERR_UNKNOWN ? last_error : ERR_OPERATION_FAILED;
        return refuse_request(response, ret, error);
    }
    if (!attach_catalog) return 0;
    char16_t file[kPathCapacity];
    if (StoreHandler::write_catalog_file(file, kPathCapacity) == 0 &&
        Message::add_attachment(response, "store_catalog", file) != 0)
        // Best effort: the file was made for this answer only.
        (void)file_delete(file);
    return 0;
}

// --- Container folders ------------------------------------------------------------------------

// The folder as the system resolves it: the real path of the longest part that exists, then the
// rest as written. Symbolic links cannot lead one container into another this way.
std::string resolved(const std::string& path) {
    std::string head = path, tail;
    for (;;) {
        std::string out;
        if (native_real_path(head.c_str(), out)) {
            if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
            return out;
        }
        size_t slash = head.find_last_of('/');
        if (slash == std::string::npos || head.size() <= 1) return path;
        tail = tail.empty() ? head.substr(slash + 1) : head.substr(slash + 1) + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

bool overlaps(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    auto inside = [](const std::string& inner, const std::string& outer) {
        if (outer == "/") return true;
        return inner.compare(0, outer.size(), outer) == 0 &&
               (inner.size() == outer.size() || inner[outer.size()] == '/');
    };
    return inside(a, b) || inside(b, a);
}

// Absolute, without empty, "." or ".." components, without a trailing "/" or a backslash.
bool is_normalised(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/' ||
        path.find('\\') != std::string::npos)
        return false;
    size_t at = 1;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = slash + 1;
    }
    return true;
}

// A folder that is missing, or an empty folder.
bool is_new_or_empty(const char16_t* folder) {
    if (!file_exists(folder)) return true;
    if (!dir_exists(folder)) return false;
    DirEnumGuard list;
    if (dir_open(list.out(), folder) != 0) return false;
    return dir_next(list.get()) != 0 && last_error == ERR_NO_DATA;
}

// Every folder a new container must keep clear of: the containers of every store, the
// program's home folder and its temporary folders, each as the system resolves it.
std::vector<std::string> reserved_folders() {
    std::vector<std::string> out;
    xml* catalog = StoreHandler::catalog();
    xml::cursor_id c = xml::kNoCursor;
    if (catalog->is_open(0) && catalog->duplicate_cursor(&c, 0) == 0) {
        CursorGuard guard(catalog, c);
        if (catalog->first(c, "store_catalog/store") == 0) {
            do {
                if (catalog->first(c, "store_catalog/store/container") != 0) continue;
                do {
                    char path[4 * kPathCapacity] = {};
                    if (read_bounded(catalog, c, "store_catalog/store/container/path", path,
                                     sizeof(path)) &&
                        path[0] != 0)
                        out.push_back(resolved(path));
                } while (catalog->next(c, "store_catalog/store/container") == 0);
            } while (catalog->next(c, "store_catalog/store") == 0);
        }
    }
    if (Config::is_filled()) {
        for (const char* key : {"program/home_dir", "program/temp_dir"}) {
            const char* folder = Config::get("%s", key);
            if (folder[0] != 0) out.push_back(resolved(folder));
        }
    }
    char16_t temp[kPathCapacity];
    if (temp_get_dir(temp, kPathCapacity) == 0 && temp[0] != 0)
        out.push_back(resolved(wstring_to_utf8(temp)));
    return out;
}

// The empty folders that are to become containers. The store makes a container's folder
// itself, so each is taken away just before and put back when the store did not take it.
class EmptyFolders {
public:
    void add(const char16_t* folder) { folders_.emplace_back(folder); }
    void clear_away() {
        // Best effort: an empty folder left over does no harm.
        for (const std::u16string& f : folders_) (void)dir_remove(f.c_str());
    }
    void put_back() {
        KeepLastError keep;
        for (const std::u16string& f : folders_)
            if (!file_exists(f.c_str())) (void)dir_create(f.c_str());
    }

private:
    std::vector<std::u16string> folders_;
};

// Whether path may become a new container's folder, given the folders it must keep clear of;
// the accepted folder, as resolved, joins them, and an existing empty one joins empties.
bool container_path_acceptable(const char* path, std::vector<std::string>* reserved,
                               EmptyFolders* empties) {
    std::string folder = path;
    char16_t wide[kPathCapacity];
    if (!utf8_is_valid(path, folder.size()) || !is_normalised(folder) ||
        utf8_to_utf16(path, folder.size(), nullptr, 0) >= kPathCapacity) {
        trace_error(kModule, "Container path refused, not an absolute normalised path (%s)", path);
        return false;
    }
    utf8_to_utf16(path, folder.size(), wide, kPathCapacity);
    if (!path_is_valid(wide)) {
        trace_error(kModule, "Container path refused, not a usable path (%s)", path);
        return false;
    }
    if (!is_new_or_empty(wide)) {
        trace_error(kModule, "Container path refused, folder not empty (%s)", path);
        return false;
    }
    std::string real = resolved(folder);
    for (const std::string& other : *reserved) {
        if (overlaps(real, other)) {
            trace_error(kModule, "Container path refused, overlaps %s (%s)", other.c_str(), path);
            return false;
        }
    }
    reserved->push_back(real);
    if (file_exists(wide)) empties->add(wide);
    return true;
}

// Copies one container record of an attached document (path, name, type) into a clean record;
// the path must be acceptable. ERR_INCOMPLETE_MESSAGE without a path, ERR_CREATE for a path
// that may not become a container.
int take_container(xml* from, xml::cursor_id source, const char* record, xml* to,
                   xml::cursor_id target, std::vector<std::string>* reserved,
                   EmptyFolders* empties) {
    std::string base = record;
    char path[4 * kPathCapacity], type[kTypeSize] = {};
    if (!read_bounded(from, source, (base + "/path").c_str(), path, sizeof(path)) || path[0] == 0)
        return fail(ERR_INCOMPLETE_MESSAGE);
    if (!container_path_acceptable(path, reserved, empties)) return fail(ERR_CREATE);
    if (from->get_attribute(source, (base + "/type").c_str(), type, sizeof(type)) == 0 &&
        type[0] != 0 && to->set_attribute(target, "container/type", type) != 0)
        return 1;
    if (to->set_text(target, "container/path", path) != 0) return 1;
    const char* name = nullptr;
    if (from->get_text_ptr(source, (base + "/name").c_str(), &name) == 0 && name != nullptr &&
        name[0] != 0 && to->set_text(target, "container/name", name) != 0)
        return 1;
    return 0;
}

// Loads the request's attachment of that type: ERR_ATTACHMENT_MISSING, ERR_ATTACHMENT_CORRUPTED.
int load_attachment(xml* request, const char* type, xml* doc) {
    char16_t file[kPathCapacity];
    if (Message::find_attachment(request, type, file, kPathCapacity) != 0)
        return fail(ERR_ATTACHMENT_MISSING);
    if (document_load(doc, file, nullptr) != 0) return fail(ERR_ATTACHMENT_CORRUPTED);
    return 0;
}

char root_of(xml* doc, char* out, size_t size) {
    if (doc->root_name(0, out, size) != 0) out[0] = 0;
    return out[0];
}

}  // namespace

int SM::new_store(xml* request, xml* response, xml::cursor_id ret) {
    if (refuse_unless_operator(request, response, ret) != 0) return 1;
    xml given("StoreAttachment", 0);
    if (load_attachment(request, "store", &given) != 0)
        return refuse_request(response, ret, last_error);
    char root[16];
    uint32_t containers = 0;
    root_of(&given, root, sizeof(root));
    // None counted is refused below.
    (void)given.count(0, "store/container", &containers);
    if (strcmp(root, "store") != 0 || containers == 0)
        return refuse_request(response, ret, ERR_INCOMPLETE_MESSAGE);

    // A clean store document: its size, its name and its containers, nothing else.
    xml store("NewStore", 0);
    if (store.create(nullptr, "store") != 0) return refuse_request(response, ret, last_error);
    char size[24];
    if (!read_bounded(&given, 0, "store/store_size", size, sizeof(size)))
        return refuse_request(response, ret, ERR_INCOMPLETE_MESSAGE);
    if (store.set_text(0, "store/store_size", size) != 0)
        return refuse_request(response, ret, last_error);
    const char* name = nullptr;
    if (given.get_text_ptr(0, "store/name", &name) == 0 && name != nullptr && name[0] != 0 &&
        store.set_text(0, "store/name", name) != 0)
        return refuse_request(response, ret, last_error);
    std::vector<std::string> reserved = reserved_folders();
    EmptyFolders empties;
    for (uint32_t i = 0; i < containers; ++i) {
        xml::cursor_id source = xml::kNoCursor, target = xml::kNoCursor;
        if (given.go_to(0, "store/container", i) != 0 ||
            given.open_cursor(&source, 0, "store/container") != 0)
            return refuse_request(response, ret, ERR_INCOMPLETE_MESSAGE);
        CursorGuard source_guard(&given, source);
        if (store.append(0, "store/container") != 0 ||
            store.open_cursor(&target, 0, "store/container") != 0)
            return refuse_request(response, ret, ERR_MEMORY);
        CursorGuard target_guard(&store, target);
        if (take_container(&given, source, "container", &store, target, &reserved, &empties) != 0)
            return refuse_request(response, ret, last_error);
    }
    given.clear();
    empties.clear_away();
    int result = StoreHandler::new_store(&store);
    if (result != 0) empties.put_back();
    store.clear();
    return answer(response, ret, result);
}

int SM::delete_store(xml* request, xml* response, xml::cursor_id ret) {
    if (refuse_unless_operator(request, response, ret) != 0) return 1;
    char store_id[kStoreIdSize];
    if (!read_param(request, "delete_store", "store_id", store_id, sizeof(store_id)))
        return refuse_request(response, ret, ERR_UNDEFINED_STORE_ID);
    if (store_id[0] == 0) return refuse_request(response, ret, ERR_INCOMPLETE_MESSAGE);
    return answer(response, ret, StoreHandler::delete_store(store_id));
}

int SM::modify_store(xml* request, xml* response, xml::cursor_id ret) {
    if (refuse_unless_operator(request, response, ret) != 0) return 1;
    char store_id[kStoreIdSize];
    if (!read_param(request, "modify_store", "store_id", store_id, sizeof(store_id)))
        return refuse_request(response, ret, ERR_UNDEFINED_STORE_ID);
    return answer(
        response, ret,
        StoreHandler::rename_store(store_id, text_of(request, "modify_store", "store_name")));
}

int SM::new_container(xml* request, xml* response, xml::cursor_id ret) {
    if (refuse_unless_operator(request, response, ret) != 0) return 1;
    char store_id[kStoreIdSize];
    if (!read_param(request, "new_container", "store_id", store_id, sizeof(store_id)))
        return refuse_request(response, ret, ERR_UNDEFINED_STORE_ID);
    xml given("ContainerAttachment", 0);
    if (load_attachment(request, "container", &given) != 0)
        return refuse_request(response, ret, last_error);
    char root[16];
    root_of(&given, root, sizeof(root));
    if (strcmp(root, "container") != 0)
        return refuse_request(response, ret, ERR_INCOMPLETE_MESSAGE);
    xml container("NewContainer", 0);
    if (container.create(nullptr, "container") != 0)
        return refuse_request(response, ret, last_error);
    std::vector<std::string> reserved = reserved_folders();
    EmptyFolders empties;
    if (take_container(&given, 0, "container", &container, 0, &reserved, &empties) != 0)
        return refuse_request(response, ret, last_error);
    given.clear();
    empties.clear_away();
    int result = StoreHandler::new_container(store_id, &container);
    if (result != 0) empties.put_back();
    container.clear();
    return answer(response, ret, result);
}

int SM::delete_container(xml* request, xml* response, xml::cursor_id ret) {
    if (refuse_unless_operator(request, response, ret) != 0) return 1;
    char store_id[kStoreIdSize], container_id[kContainerIdSize];
    if (!read_param(request, "delete_container", "store_id", store_id, sizeof(store_id)))
        return refuse_request(response, ret, ERR_UNDEFINED_STORE_ID);
    if (!read_param(request, "delete_container", "container_id", container_id,
                    sizeof(container_id)))
        return refuse_request(response, ret, ERR_UNDEFINED_CONTAINER_ID);
    if (store_id[0] == 0 || container_id[0] == 0)
        return refuse_request(response, ret, ERR_INCOMPLETE_MESSAGE);
    return answer(response, ret, StoreHandler::delete_container(store_id, container_id));
}

int SM::modify_container(xml* request, xml* response, xml::cursor_id ret) {
    if (refuse_unless_operator(request, response, ret) != 0) return 1;
    char store_id[kStoreIdSize], container_id[kContainerIdSize];
    if (!read_param(request, "modify_container", "store_id", store_id, sizeof(store_id)))
        return refuse_request(response, ret, ERR_UNDEFINED_STORE_ID);
    if (!read_param(request, "modify_container", "container_id", container_id,
                    sizeof(container_id)))
        return refuse_request(response, ret, ERR_UNDEFINED_CONTAINER_ID);
    const char* name = text_of(request, "modify_container", "container_name");
    return answer(response, ret, StoreHandler::rename_container(store_id, container_id, name));
}

int SM::set_as_primary_container(xml* request, xml* response, xml::cursor_id ret) {
    if (refuse_unless_operator(request, response, ret) != 0) return 1;
    char store_id[kStoreIdSize], container_id[kContainerIdSize];
    if (!read_param(request, "set_as_primary_container", "store_id", store_id, sizeof(store_id)))
        return refuse_request(response, ret, ERR_UNDEFINED_STORE_ID);
    if (!read_param(request, "set_as_primary_container", "container_id", container_id,
                    sizeof(container_id)))
        return refuse_request(response, ret, ERR_UNDEFINED_CONTAINER_ID);
    return answer(response, ret, StoreHandler::set_primary_container(store_id, container_id));
}

int SM::check_store_consistency(xml* request, xml* response, xml::cursor_id ret) {
    if (refuse_unless_operator(request, response, ret) != 0) return 1;
    // The store to check is named in the command's own element; none means every store.
    char store_id[kStoreIdSize];
    if (!read_param(request, "check_store_consistency", "store_id", store_id, sizeof(store_id)))
        return refuse_request(response, ret, ERR_UNDEFINED_STORE_ID);
    return answer(response, ret, StoreHandler::check_consistency(store_id), false);
}
