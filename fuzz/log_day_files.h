// Shared by the fuzz targets of the activity log's readers: day files as the log's own writer
// makes them for the requests a real server answers on an installed store (fuzz/installed_store.h).
#pragma once

#include <string>

#include "foundation/trace_log.h"
#include "fuzz/installed_store.h"
#include "fuzz/shaped_file.h"
#include "server/log_module.h"
#include "server/message.h"

namespace fuzz_log {

struct Written {
    std::string early;  // after a login and a logout: the size a backup taken then has
    std::string late;   // once the client's own commands filled the vault, and a text record
};

// Made once per process: starts and stops the server, which leaves no day file behind.
inline const Written& written() {
    static const Written w = [] {
        Written made;
        fuzz_store::install();
        if (server_start() != 0) __builtin_trap();
        xml request, response;
        if (fuzz_store::login(&request, &response) != 0) __builtin_trap();
        Message::free_request(&request, &response);
        fuzz_store::logout();
        made.early = file_bytes(log_file_path());
        fuzz_store::fill_vault();
        LogModule::log_text("StoreModule", "stickVaulto", "anna", "K\xc3\xa9pek: %d packs", 3);
        made.late = file_bytes(log_file_path());
        server_stop();
        if (made.early.empty() || made.late.size() <= made.early.size()) __builtin_trap();
        return made;
    }();
    return w;
}

// The late day file cut in the middle of its last record, as a crash while appending leaves it.
inline std::string cut_short() {
    const std::string& late = written().late;
    const size_t last = late.rfind("<log ");
    return late.substr(0, last + (late.size() - last) / 2);
}

}  // namespace fuzz_log
