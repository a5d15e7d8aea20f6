// The processes of the system, the calling thread and the environment.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/last_error.h"
#include "foundation/win_helpers.h"

// Lists each /proc entry with a purely numeric name, together with the first line of its comm file
// with the newline removed. Returns ERR_GET through fail when /proc cannot be opened.
int process_list(std::vector<ProcessEntry>& out) {
    out.clear();
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return fail(ERR_GET);
    while (dirent* entry = readdir(processes)) {
        char* end = nullptr;
        unsigned long pid = strtoul(entry->d_name, &end, 10);
        // Names such as "self" are skipped: the parse must consume at least one digit and end
        // exactly at the terminator.
        if (end == entry->d_name || *end != 0) continue;
        char path[64], name[256] = {};
        snprintf(path, sizeof(path), "/proc/%lu/comm", pid);
        // The "e" mode sets close-on-exec on the stream.
        FILE* comm = fopen(path, "re");
        if (comm == nullptr) continue;  // the process ended meanwhile
        if (fgets(name, sizeof(name), comm) == nullptr) name[0] = 0;
        fclose(comm);
        name[strcspn(name, "\n")] = 0;
        out.push_back(ProcessEntry{static_cast<uint32_t>(pid), name});
    }
    closedir(processes);
    return 0;
}

int thread_id() {
    return static_cast<int>(gettid());
}

const char* env_get(const char* name) {
    return getenv(name);
}
