// Handlers of the command tables whose commands the server does not serve yet. Each refuses
// with 10101 ("Operation failed") and a trace line, so a client never takes a command that did
// nothing for a success; the mailbox deliveries attach nothing. A handler's real definition
// replaces its line here.
#include "foundation/last_error.h"
#include "foundation/trace_log.h"
#include "server/authent_module.h"
#include "server/store_module.h"

namespace {

// Reads the command name from the request, writes it to the trace under the module's tag, and
// hands the handler the result of refuse_request, which writes ERR_OPERATION_FAILED into the
// response at ret. Nothing of the request is read apart from the command name.
int not_served(const char* module, xml* request, xml* response, xml::cursor_id ret) {
    // Room for kCommandNameMax characters and the terminator.
    char command[kCommandNameMax + 1];
    command_of(request, command, sizeof(command));
    trace_error(module, "Command not served (%s)", command);
    // The caller gets refuse_request's own result, whatever it is.
    return refuse_request(response, ret, ERR_OPERATION_FAILED);
}

}  // namespace

// Every AuthentModule handler passes the tag "AuthentModule", so a trace line shows which table
// refused the command; login and set_vaulto_key also exist in StoreModule and are told apart only
// by this tag.
int AuthentModule::login(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::set_vaulto_key(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::init_user_password(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::modify_user_password(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::reset_user_password(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
// Refused like the others: this handler does nothing before the refusal.
int AuthentModule::stop(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
// The pack named in the request is not looked at; the command is refused before any check of it.
int AuthentModule::check_pack_command(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::get_log(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::enable_logins(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::get_server_status(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::get_pack_right(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::modify_pack_right(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::get_vaulto_data(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::modify_vaulto_data(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::get_user_data(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::new_user(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::add_user(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::modify_user_data(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::modify_user_rights(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::delete_user(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::permit_user(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::suspend_user(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::get_all_vaultos(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::get_all_users(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::get_todays_statistics(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}
int AuthentModule::get_active_users(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("AuthentModule", request, response, ret);
}

// Unlike the command handlers it returns 0 and leaves the document as it is, so a caller that
// tests the result goes on with nothing attached.
int AuthentModule::attach_changed_data(xml*, const char*, const char*, const char*) {
    return 0;
}

// The StoreModule handlers pass the tag "StoreModule" in the same way.
int StoreModule::login(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::logout(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::set_vaulto_key(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::get_vaulto_catalog(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
int StoreModule::get_store_catalog(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
// Refused before the request's pack is read: no header is parsed and no catalog entry is made.
int StoreModule::new_pack(xml* request, xml* response, xml::cursor_id ret) {
    return not_served("StoreModule", request, response, ret);
}
// Same as new_pack: the existing entry stays as it is.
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
// No container is listed or compared: the refusal comes first.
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

// Returns 0 and attaches nothing, as attach_changed_data does.
int StoreModule::attach_vaulto_catalog(xml*, const char*, const char*, const char*) {
    return 0;
}

// Writes an empty string when the buffer has room, so the caller finds no creator rather than what
// the buffer held before; a null buffer or a size of 0 is left untouched, and 0 is returned in
// every case.
int StoreModule::get_created_by(const char*, const char*, char* out, size_t size) {
    if (out != nullptr && size != 0) out[0] = 0;
    return 0;
}
