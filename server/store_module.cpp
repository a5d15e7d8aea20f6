/*
 * Holds the Vaultos document, the command table and at most one helper still reading Vaultos
 * behind an answered request. init sorts the table before any lookup and then creates the
 * document. vaultos(), end() and read_vaultos_behind() first join any pending reading and close
 * its cursor, so the helper is finished before the document is used again, cleared or handed to
 * new work. dispatch opens the response's return element, looks the request's command up, and acts
 * on the row: it refuses an unknown command, lets a row without a handler pass, or returns the
 * handler's result.
 */
#include "server/store_module.h"

#include "foundation/background_task.h"
#include "foundation/last_error.h"
#include "foundation/trace_log.h"
#include "server/catalog_caches.h"
#include "server/document_files.h"
#include "server/vaulto_catalog.h"

namespace {

const char* const kModule = "StoreModule";
// The namespace of the Vaultos root; catalogs made inside it carry the prefix "t".
const char* const kVaultosNamespace = "http://stickvaulto.invalid/schema/vaultos";

xml g_vaultos("Vaultos", StoreModule::kCatalogBlockHint);
// Set only after create succeeds in init, and cleared again by end.
bool g_started = false;
// A helper reading Vaultos after the request that started it has answered, and the cursor it
// reads through (none: no such work is pending). Both are touched on this thread only.
BackgroundTask g_reading;
// kNoCursor is the only sign that no reading is pending; wait_vaultos_reading tests this cursor,
// not the task.
xml::cursor_id g_reading_cursor = xml::kNoCursor;

// Every command of the server but "ping". Rows without a handler let the request pass.
CommandEntry g_commands[] = {
    {"add_user", nullptr},
    {"check_store_consistency", StoreModule::check_store_consistency},
    {"copy_pack", StoreModule::copy_pack},
    {"delete_vaulto", nullptr},
    {"delete_container", StoreModule::delete_container},
    {"delete_directory", StoreModule::delete_directory},
    {"delete_pack", StoreModule::delete_pack},
    {"delete_store", StoreModule::delete_store},
    {"delete_user", nullptr},
    {"enable_logins", nullptr},
    {"get_active_users", nullptr},
    {"get_all_vaultos", nullptr},
    {"get_all_users", nullptr},
    {"get_directory_right", nullptr},
    {"get_log", nullptr},
    {"get_pack", StoreModule::get_pack},
    {"get_pack_right", nullptr},
    {"get_process_list", nullptr},
    {"get_server_status", nullptr},
    {"get_store_catalog", StoreModule::get_store_catalog},
    {"get_todays_statistics", nullptr},
    {"get_vaulto_catalog", StoreModule::get_vaulto_catalog},
    {"get_vaulto_data", nullptr},
    {"get_user_data", nullptr},
    {"init_user_password", nullptr},
    {"knock", nullptr},
    {"login", StoreModule::login},
    {"logout", StoreModule::logout},
    {"modify_container", StoreModule::modify_container},
    {"modify_directory_right", nullptr},
    {"modify_pack_right", nullptr},
    {"modify_store", StoreModule::modify_store},
    {"modify_vaulto_data", nullptr},
    {"modify_user_data", nullptr},
    {"modify_user_password", nullptr},
    {"modify_user_rights", nullptr},
    {"move_directory", StoreModule::move_directory},
    {"move_pack", StoreModule::move_pack},
    {"new_container", StoreModule::new_container},
    {"new_directory", StoreModule::new_directory},
    {"new_pack", StoreModule::new_pack},
    {"new_store", StoreModule::new_store},
    {"new_vaulto", nullptr},
    {"new_user", nullptr},
    {"permit_user", nullptr},
    // A directory is renamed exactly as a pack is.
    {"rename_directory", StoreModule::rename_pack},
    {"rename_pack", StoreModule::rename_pack},
    {"replace_pack", StoreModule::replace_pack},
    {"reset_user_password", nullptr},
    {"set_as_primary_container", StoreModule::set_as_primary_container},
    {"set_vaulto_key", StoreModule::set_vaulto_key},
    {"stop", nullptr},
    {"suspend_user", nullptr},
};
// Derived from the array itself, so a row added above needs no other change.
constexpr size_t kCommandCount = sizeof(g_commands) / sizeof(g_commands[0]);

}  // namespace

int StoreModule::init() {
    // find_command returns indexes into this sorted order, and command_at reads the table in the
    // same order.
    command_table_sort(g_commands, kCommandCount);
    // On failure the table stays sorted but g_started stays false.
    if (g_vaultos.create(nullptr, "Vaultos", "t", kVaultosNamespace) != 0) return 1;
    g_started = true;
    trace_info(kModule, "init() OK");
    return 0;
}

void StoreModule::end() {
    // Joining first keeps the helper from reading a document that is being cleared.
    wait_vaultos_reading();
    drop_catalog_caches("");
    g_vaultos.clear();
    g_started = false;
    trace_info(kModule, "end() OK");
}

bool StoreModule::is_started() {
    return g_started;
}

xml* StoreModule::vaultos() {
    wait_vaultos_reading();
    return &g_vaultos;
}

void StoreModule::read_vaultos_behind(xml::cursor_id cursor, std::function<void()> work) {
    // Only one helper runs at a time: the previous one is joined and its cursor closed before this
    // cursor replaces it.
    wait_vaultos_reading();
    g_reading_cursor = cursor;
    g_reading.start(std::move(work));
}

void StoreModule::wait_vaultos_reading() {
    if (g_reading_cursor == xml::kNoCursor) return;
    g_reading.wait();
    // The cursor is closed only after the join, because the helper reads through it until it ends.
    g_vaultos.close_cursor(g_reading_cursor);
    g_reading_cursor = xml::kNoCursor;
}

int StoreModule::find_command(xml* request) {
    // One byte more than the longest name, for the terminator.
    char command[kCommandNameMax + 1];
    command_of(request, command, sizeof(command));
    // A negative row means the name matched no row.
    int row = command_table_find(g_commands, kCommandCount, command);
    if (row < 0) trace_error(kModule, "Unrecognized message (%s)", command);
    return row;
}

size_t StoreModule::command_count() {
    return kCommandCount;
}

const CommandEntry* StoreModule::command_at(size_t index) {
    return index < kCommandCount ? &g_commands[index] : nullptr;
}

int StoreModule::dispatch(xml* request, xml* response) {
    xml::cursor_id ret = xml::kNoCursor;
    // Without the return element nothing can be refused, so the chain stops with 1 and no error
    // code.
    if (response->open_cursor(&ret, 0, "Envelope/Body/return") != 0) return 1;
    // Closes ret on every way out, including after the handler returns.
    CursorGuard guard(response, ret);
    int row = find_command(request);
    if (row < 0) return refuse_request(response, ret, ERR_UNRECOGNIZED_MESSAGE);
    // A row without a handler answers 0, so the request goes on down the chain.
    if (g_commands[row].handler == nullptr) return 0;
    return g_commands[row].handler(request, response, ret);
}
