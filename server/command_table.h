// The command tables of the server modules that answer requests by name (AuthentModule and
// StoreModule): one row per command the server knows, each with the module's handler or none.
// A table may be written in any order; the module sorts it once at start and then finds a command
// by binary search with byte-wise comparison.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/xml.h"

// A module's answer to one request: request and response documents and an open cursor on the
// response's Envelope/Body/return. 0 lets the request go on to the next module; non-zero stops it,
// after the handler has written return/code and set last_error.
using CommandHandler = int (*)(xml* request, xml* response, xml::cursor_id ret);

// One row: the command name and its handler; a null handler lets the request pass the module.
struct CommandEntry {
    const char* name;
    CommandHandler handler;
};

// The longest command name, in bytes (without terminator).
constexpr size_t kCommandNameMax = 64;

// Sorts the rows ascending by byte-wise comparison of their names (swapping whole rows).
void command_table_sort(CommandEntry* table, size_t count);
// Row index of the command in a sorted table, or -1 (also for a null or empty name).
int command_table_find(const CommandEntry* table, size_t count, const char* command);

// Reads Envelope/Header/request/command (cut to kCommandNameMax bytes) into a buffer of at least
// kCommandNameMax + 1 bytes; "" when there is none.
void command_of(xml* request, char* out, size_t size);

// A handler's refusal: writes the code into return/code at the cursor, sets last_error to 1 and
// returns 1. What the user needs to act on goes with it: return/space_needed (MiB) for a full
// store, return/gone_folder for a container gone (ERR_CONTAINER_GONE, ERR_CHANGE_UNSETTLED),
// return/failed_folder for a container that refused a write (ERR_CONTAINER_FAILED).
int refuse_request(xml* response, xml::cursor_id ret, uint32_t code);

// The code a failure left in last_error, as the answer's code; otherwise when it left none that
// says more than that something failed.
uint32_t error_cause(uint32_t otherwise);
