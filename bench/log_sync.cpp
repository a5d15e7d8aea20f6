// The activity log's cost of keeping each record on the disk before its request is answered:
// records written through LogModule (each appended and synced), printed beside the same bytes
// appended to a file without a sync, and with one fdatasync each (the floor a synced record
// cannot go below). The log folder is made below the folder given, so the figures are those of
// that folder's disk (the program's own log folder is in the private temporary folder).
// Usage: bench_log_sync [folder] [records]   (default: the current folder, 500)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/config.h"
#include "foundation/last_error.h"
#include "server/log_module.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void print(const char* label, int records, double seconds) {
    if (seconds < 0) {
        std::printf("  %-44s failed\n", label);
        return;
    }
    std::printf("  %-44s %9.1f us/record %10.0f records/s\n", label, seconds / records * 1e6,
                records / seconds);
}

// Appends a line of a record's size to a file, records times, each with or without a data sync.
double append_lines(const std::string& path, int records, bool sync) {
    const std::string line(220, 'r');
    const auto start = Clock::now();
    for (int i = 0; i < records; ++i) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                  (!sync || fdatasync(fd) == 0);
        close(fd);
        if (!ok) return -1;
    }
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path base = fs::absolute(argc > 1 ? argv[1] : ".") / "bench_log_sync";
    const int records = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(base / "tmp");
    // The program's home folder, and with it the log folder, below the folder given.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (base / "tmp").c_str(), 1);
    if (Config::create_default("stickVaulto", "stickVaulto", u"Bench", u"/nonexistent") != 0 ||
        LogModule::init() != 0) {
        std::fprintf(stderr, "cannot start the log (%u)\n", last_error);
        return 1;
    }
    std::printf("activity log, %d records of about 220 bytes, in %s\n", records,
                Config::get("module[name=Log]/home_dir"));
    LogEntry entry;
    entry.command = "get_vaulto_catalog";
    entry.vault_login = "stickVaulto";
    entry.user_login = "anna";
    // The first record makes the day file; it is not counted.
    (void)LogModule::write_record("stickVaulto", "session", "anna", entry, 0);
    auto start = Clock::now();
    bool ok = true;
    for (int i = 0; i < records && ok; ++i)
        ok = LogModule::write_record("stickVaulto", "session", "anna", entry, 0) == 0;
    const double logged = ok ? seconds_since(start) : -1;
    LogModule::end();
    const std::string peer = (base / "peer.log").string();
    const double plain = append_lines(peer, records, false);
    fs::remove(peer, ec);
    const double synced = append_lines(peer, records, true);
    print("LogModule::write_record (synced)", records, logged);
    print("peer: append, no sync", records, plain);
    print("peer: append + fdatasync", records, synced);
    fs::remove_all(base, ec);
    return ok ? 0 : 1;
}
