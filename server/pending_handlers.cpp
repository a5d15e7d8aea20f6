// Handlers of the command tables whose commands the server does not serve yet. Each refuses
// with 10101 ("Operation failed") and a trace line, so a client never takes a command that did
// nothing for a success; the mailbox deliveries attach nothing. A handler's real definition
// replaces its line here.
#include "foundation/last_error.h"
#include "foundation/trace_log.h"
#include "server/authent_module.h"
#include "server/store_module.h"

namespace {

int not_served(const char* module, xml* request, xml* response, xml::cursor_id ret) {
    char command[kCommandNameMax + 1];
    command_of(request, command, sizeof(command));
    trace_error(module, "Command not served (%s)", command);
    return refuse_request(response, ret, ERR_OPERATION_FAILED);
}

}  // namespace

int StoreModule::new_pack(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::replace_pack(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::get_pack(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::copy_pack(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::move_pack(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::rename_pack(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::delete_pack(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::new_directory(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::move_directory(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::delete_directory(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::check_store_consistency(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::new_store(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::modify_store(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::delete_store(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::new_container(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::modify_container(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::delete_container(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::set_as_primary_container(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
