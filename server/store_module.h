// StoreModule: the second link of the request chain. It answers the commands about packs,
// directories, stores and containers, and keeps the vault catalogs of the vaults that have a
// logged-in user in its document Vaultos (root Vaultos, prefix "t"): one vaulto {vaulto_catalog,
// login_counter} per such vault, in order of first login.
//
// The command table holds one row per command of the server but "ping"; dispatch looks the
// request's command up, answers 11001 for a command the server does not know, lets a row without
// handler pass and otherwise returns the handler's result. Everything runs on the user-interface
// thread.
#pragma once

#include <cstddef>
#include <functional>

#include "foundation/xml.h"
#include "server/command_table.h"

namespace StoreModule {

// Makes Vaultos and sorts the command table. 0, or 1 when the document cannot be made.
int init();
// Drops every vault catalog (they are in the store already) and frees Vaultos.
void end();
// True between a successful init and end.
bool is_started();
// The Vaultos document, after any reading of it still running behind has been joined.
xml* vaultos();
// Hands work that only reads Vaultos, through its own cursor, to a helper that may still run
// when the request that started it has answered (the kept text a login makes): whatever touches
// Vaultos or its vaults' caches next joins it first, through vaultos(), catalog_caches() or
// wait_vaultos_reading(), which also close the cursor. Waits for any such work before.
void read_vaultos_behind(xml::cursor_id cursor, std::function<void()> work);
// Joins the work handed to read_vaultos_behind, if any, and closes its cursor.
void wait_vaultos_reading();

// Second module of the request chain: 0 lets the request go on, 1 stops it.
int dispatch(xml* request, xml* response);
// Row index of the request's command in the (sorted) table, or -1.
int find_command(xml* request);
size_t command_count();
const CommandEntry* command_at(size_t index);

// Mailbox delivery of a "vaulto_catalog" item: the user's copy of the vault's catalog as an
// attachment. Other types: 0, nothing done.
int attach_vaulto_catalog(xml* response, const char* type, const char* vaulto_id,
                          const char* user_id);
// The user id that created a pack or folder of the vault ("" when unknown).
int get_created_by(const char* vaulto_id, const char* pack_id, char* out, size_t size);

// --- Handlers of the command table (CommandHandler) ---

int login(xml* request, xml* response, xml::cursor_id ret);
int logout(xml* request, xml* response, xml::cursor_id ret);
int set_vaulto_key(xml* request, xml* response, xml::cursor_id ret);
int get_vaulto_catalog(xml* request, xml* response, xml::cursor_id ret);
int get_store_catalog(xml* request, xml* response, xml::cursor_id ret);
int new_pack(xml* request, xml* response, xml::cursor_id ret);
int replace_pack(xml* request, xml* response, xml::cursor_id ret);
int get_pack(xml* request, xml* response, xml::cursor_id ret);
int copy_pack(xml* request, xml* response, xml::cursor_id ret);
int move_pack(xml* request, xml* response, xml::cursor_id ret);
int rename_pack(xml* request, xml* response, xml::cursor_id ret);
int delete_pack(xml* request, xml* response, xml::cursor_id ret);
int new_directory(xml* request, xml* response, xml::cursor_id ret);
int move_directory(xml* request, xml* response, xml::cursor_id ret);
int delete_directory(xml* request, xml* response, xml::cursor_id ret);
int check_store_consistency(xml* request, xml* response, xml::cursor_id ret);
int new_store(xml* request, xml* response, xml::cursor_id ret);
int modify_store(xml* request, xml* response, xml::cursor_id ret);
int delete_store(xml* request, xml* response, xml::cursor_id ret);
int new_container(xml* request, xml* response, xml::cursor_id ret);
int modify_container(xml* request, xml* response, xml::cursor_id ret);
int delete_container(xml* request, xml* response, xml::cursor_id ret);
int set_as_primary_container(xml* request, xml* response, xml::cursor_id ret);

}  // namespace StoreModule
