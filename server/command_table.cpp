#include "server/command_table.h"

#include <cstdio>
#include <cstring>

#include "foundation/last_error.h"
#include "server/container_handler.h"
#include "server/store_handler.h"

void command_table_sort(CommandEntry* table, size_t count) {
    // Tables hold a few dozen rows and are sorted once per server start.
    for (size_t end = count; end > 1; --end) {
        bool swapped = false;
        for (size_t i = 0; i + 1 < end; ++i) {
            if (strcmp(table[i].name, table[i + 1].name) > 0) {
                CommandEntry row = table[i];
                table[i] = table[i + 1];
                table[i + 1] = row;
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

int command_table_find(const CommandEntry* table, size_t count, const char* command) {
    if (command == nullptr || *command == 0) return -1;
    size_t low = 0, high = count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        int order = strcmp(command, table[middle].name);
        if (order == 0) return static_cast<int>(middle);
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return -1;
}

void command_of(xml* request, char* out, size_t size) {
    if (out == nullptr || size == 0) return;
    out[0] = 0;
    if (request == nullptr) return;
    if (size > kCommandNameMax + 1) size = kCommandNameMax + 1;
    // A missing command reads as "", which no row of a table carries.
    (void)request->get_text(0, "Envelope/Header/request/command", out, size);
}

uint32_t error_cause(uint32_t otherwise) {
    return last_error != 0 && last_error != ERR_ERROR ? last_error : otherwise;
}

int refuse_request(xml* response, xml::cursor_id ret, uint32_t code) {
    if (response != nullptr) {
        char text[16];
        snprintf(text, sizeof(text), "%u", code);
        // The answer must carry the refusal: without it the client would read the code of
        // success. Whoever cannot write it can only pass that failure on.
        if (response->set_text(ret, "return/code", text) != 0) return 1;
        // How much room a full store lacks, so that the user knows how much to make.
        if (code == ERR_DISK_FULL && StoreHandler::space_needed() != 0) {
            snprintf(text, sizeof(text), "%llu",
                     static_cast<unsigned long long>(StoreHandler::space_needed()));
            if (response->set_text(ret, "return/space_needed", text) != 0) return 1;
        }
        // Which drive or folder is no longer there, so that the user knows what to put back.
        if ((code == ERR_CONTAINER_GONE || code == ERR_CONTAINER_STALE ||
             code == ERR_CHANGE_UNSETTLED) &&
            ContainerHandler::gone_folder()[0] != 0 &&
            response->set_wtext(ret, "return/gone_folder", ContainerHandler::gone_folder()) != 0)
            return 1;
        // Which folder refused a write, so that the user knows which drive to check.
        if (code == ERR_CONTAINER_FAILED && StoreHandler::failed_folder()[0] != 0 &&
            response->set_wtext(ret, "return/failed_folder", StoreHandler::failed_folder()) != 0)
            return 1;
    }
    return fail(ERR_ERROR);
}
