// The client data manager on a big vault: a store made by the first-start installer whose vault
// catalog holds the packs in 200 folders, every pack's file really in the store and the catalog
// beside them (all written through the storage code, with every description encrypted under the
// vault key), the in-process server started on it, and DataMan logging in, listing every folder
// the way the pack list does (the folder's packs from the index by folder, each opened through the
// listed-pack slot, its title and path with names read and selected), adding five packs and
// logging out.
// Each step's time is printed beside its goal and the number of files the store holds. After the
// adds the floor of a change is timed in the same run: the stored catalog's bytes written into
// every container of the main store with fsync and hashed twice, what the format makes every
// change cost; one added pack is printed as a multiple of it.
//
// Without arguments the vault is made with 10,000 and then with 20,000 packs, each in a process
// of its own, and the growth of every step is printed: a start, a login or an added pack that
// costs more than 2.2 times as much at twice the packs grows faster than the vault. Then 10,000
// packs mirrored into two containers, beside the one-container figures. The pack ids are the
// store's own, so the packs spread over the container's folders as in a real store.
//
// Right after the start the floor of its listing is timed on the same tree: find listing every
// regular file of the store's containers, the least any listing of them costs; the start is
// printed as a multiple of it.
//
// Usage: bench_data_man [--big] | bench_data_man packs [folders [containers]] [--keep DIR]
//   (none)      10,000 and 20,000 packs in one container, 10,000 in two; 200 folders
//   --big       the same, then 100,000 packs in 1,000 folders in one and in two containers
//               (each of these takes minutes to make)
//   packs ...   one vault of that many packs (folders default 200, containers 1 to 3,
//               default 1)
//   --keep DIR  the vault is made in DIR once and kept; a later run with the same figures takes
//               it as it is and times only the start, its floor and the login (run it several
//               times)
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "big_vault.h"
#include "codecs/aes256.h"
#include "codecs/sha1.h"
#include "codecs/xml_protected.h"

namespace {

using namespace big_vault;
using Clock = std::chrono::steady_clock;

// Goals at 10,000 packs, and the growth allowed at twice as many.
constexpr double kStartGoal = 300, kLoginGoal = 300, kAddGoal = 100, kGrowthGoal = 2.2;
// One added pack against the floor of a change (see catalog_floor_ms): at most 2 times at 10,000
// packs, where the small files every add syncs weigh more, and 1.5 times from 100,000 on.
constexpr double kFloorGoalSmall = 2, kFloorGoalLarge = 1.5;
// The session's first add against a later one, and the peak memory of a run from 100,000 packs
// on against the size of the stored catalog.
constexpr double kFirstAddGoal = 1.5, kMemoryGoal = 6;
constexpr uint32_t kLargeVault = 100000;

// The resident memory of the process now and at its peak since the last reset_peak, in MB,
// from /proc/self/status.
void memory_mb(double* now, double* peak) {
    *now = *peak = 0;
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) return;
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned long long kb = 0;
        if (sscanf(line, "VmRSS: %llu kB", &kb) == 1) *now = static_cast<double>(kb) / 1024.0;
        if (sscanf(line, "VmHWM: %llu kB", &kb) == 1) *peak = static_cast<double>(kb) / 1024.0;
    }
    fclose(f);
}

// Starts the peak over from the memory the process holds now (the making of the vault is no
// part of the program's figures).
void reset_peak() {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return;
    fputs("5", f);
    fclose(f);
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of the process in ms: on a busy machine the wall time of a step also
// counts the time other processes had the processor, this only the step's own work.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// What the store catalog in memory says about the main container's files.
uint64_t kept_file_count() {
    char text[32] = {};
    if (StoreHandler::catalog()->get_text(
            0, "store_catalog/store[store_id=00]/container/no_of_files", text, sizeof text) != 0)
        return 0;
    return strtoull(text, nullptr, 10);
}

// The folders of the main store's containers, as the store catalog in memory lists them.
std::vector<std::string> container_folders() {
    std::vector<std::string> folders;
    xml* catalog = StoreHandler::catalog();
    xml::cursor_id c = xml::kNoCursor;
    if (catalog->duplicate_cursor(&c, 0) != 0) return folders;
    if (catalog->find(c, "store_catalog/store", "store_id", "00") == 0 &&
        catalog->first(c, "store_catalog/store/container") == 0) {
        do {
            char path[4096] = {};
            if (catalog->get_text(c, "store_catalog/store/container/path", path, sizeof path) == 0)
                folders.emplace_back(path);
        } while (catalog->next(c, "store_catalog/store/container") == 0);
    }
    catalog->close_cursor(c);
    return folders;
}

// What the format makes every change to the catalog cost at the least: the stored catalog's
// bytes written once into every container and forced to the disk, and hashed twice (the file's
// checksum and the change record's digest). The median of five rounds, in ms.
double catalog_floor_ms(size_t* containers, uint64_t* bytes, uint64_t* plain_bytes) {
    std::vector<std::string> folders = container_folders();
    *containers = folders.size();
    *bytes = *plain_bytes = 0;
    if (folders.empty()) return 0;
    char16_t stored[kPathCapacity];
    if (DirContainerHandler::make_file_name(u"stickVaulto-00.vto", kPathCapacity, stored,
                                            wide(folders[0]).c_str()) == nullptr)
        die("catalog file name");
    std::ifstream in(wstring_to_utf8(stored), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.empty()) die("reading the stored catalog");
    *bytes = text.size();
    uint8_t* plain = nullptr;
    size_t plain_length = 0;
    *plain_bytes =
        xml_protected_text(stored, nullptr, &plain, &plain_length) == 0 ? plain_length : 0;
    free_wiped(plain, plain_length);
    constexpr int kRounds = 5;
    double rounds[kRounds];
    for (int r = 0; r < kRounds; ++r) {
        const auto start = Clock::now();
        for (const std::string& folder : folders) {
            const std::string file = folder + "/floor-bench.tmp";
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 ||
                write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
                fsync(fd) != 0)
                die("writing the floor file");
            close(fd);
        }
        uint8_t digest[kSha1DigestSize];
        for (int pass = 0; pass < 2; ++pass) sha1_digest(text.data(), text.size(), digest);
        rounds[r] = ms_since(start);
        for (const std::string& folder : folders) unlink((folder + "/floor-bench.tmp").c_str());
    }
    std::sort(rounds, rounds + kRounds);
    return rounds[kRounds / 2];
}

// What knowing the containers' versions adds to a change: before it, every container of the main
// store is looked at whole (its mark read and compared, the head of the last file written there
// read), and after it the version note is written into each (no sync). The median of 21 rounds,
// in ms, and of the looks alone into *looks_ms.
double versions_ms(size_t* containers, double* looks_ms) {
    xml* catalog = StoreHandler::catalog();
    std::vector<xml::cursor_id> cursors;
    for (uint32_t i = 0;; ++i) {
        xml::cursor_id c = xml::kNoCursor;
        if (catalog->duplicate_cursor(&c, 0) != 0) die("cursor");
        if (catalog->find(c, "store_catalog/store", "store_id", "00") != 0 ||
            catalog->go_to(c, "store_catalog/store/container", i) != 0 ||
            catalog->open_cursor(&c, c, "store_catalog/store/container") != 0) {
            catalog->close_cursor(c);
            break;
        }
        cursors.push_back(c);
    }
    *containers = cursors.size();
    std::vector<std::string> notes;
    for (const std::string& folder : container_folders()) {
        std::string text;
        if (ContainerHandler::read_version_note(wide(folder).c_str(), text) != 0)
            die("reading a version note");
        notes.push_back(text);
    }
    constexpr int kRounds = 21;
    double rounds[kRounds], looks[kRounds];
    for (int r = 0; r < kRounds; ++r) {
        const auto start = Clock::now();
        ContainerHandler::begin_change();
        for (xml::cursor_id c : cursors)
            if (ContainerHandler::check_identity(catalog, c) != 0) die("a container's look");
        ContainerHandler::end_change();
        looks[r] = ms_since(start);
        for (size_t i = 0; i < cursors.size() && i < notes.size(); ++i)
            if (ContainerHandler::write_version_note(catalog, cursors[i], notes[i]) != 0)
                die("writing a version note");
        rounds[r] = ms_since(start);
    }
    for (xml::cursor_id c : cursors) catalog->close_cursor(c);
    std::sort(rounds, rounds + kRounds);
    std::sort(looks, looks + kRounds);
    *looks_ms = looks[kRounds / 2];
    return rounds[kRounds / 2];
}

// The floor of the start's listing: find listing every regular file below the folders (by the
// type the listing gives, no look at each file), in ms; the files it counted into *files.
double listing_floor_ms(const std::vector<std::string>& folders, uint64_t* files) {
    std::string command = "find";
    for (const std::string& folder : folders) command += " '" + folder + "'";
    command += " -type f | wc -l";
    const auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) die("find");
    unsigned long long counted = 0;
    if (fscanf(pipe, "%llu", &counted) != 1) counted = 0;
    if (pclose(pipe) != 0) die("find");
    *files = counted;
    return ms_since(start);
}

// Regular files below the folder open as fd (taken), by the types the system's listing gives and
// nothing else: a folder opened, read with a few calls into a large buffer, closed.
uint64_t count_files(int fd, std::vector<char>& buffer) {
    uint64_t n = 0;
    std::vector<std::string> folders;
    for (;;) {
        const ssize_t got = getdents64(fd, buffer.data(), buffer.size());
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            at += d->d_reclen;
            if (d->d_type == DT_REG) ++n;
            if (d->d_type == DT_DIR && strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
                folders.emplace_back(d->d_name);
        }
    }
    for (const std::string& folder : folders) {
        const int sub = openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) n += count_files(sub, buffer);
    }
    close(fd);
    return n;
}

// The same floor without find's own work: the folders walked in this process, one thread.
double walk_floor_ms(const std::vector<std::string>& folders, uint64_t* files) {
    const auto start = Clock::now();
    std::vector<char> buffer(64 * 1024);
    *files = 0;
    for (const std::string& folder : folders) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) *files += count_files(fd, buffer);
    }
    return ms_since(start);
}

struct Figures {
    double start_ms, login_ms, add_ms;
    double start_cpu, login_cpu, add_cpu;
};

const char* verdict(double value, double goal) {
    return value < goal ? "ok" : "MISSED";
}

Figures run(uint32_t packs, uint32_t folders, uint32_t containers, bool report_goals,
            const std::string& keep = "") {
    // The temporary folder in memory, as the program's own: the answers' attachments go there.
    const big_vault::Made made = big_vault::make(packs, folders, containers, true, keep);
    const std::string& root = made.root;
    const std::string& container = made.container;

    malloc_trim(0);
    reset_peak();
    auto start = Clock::now();
    double cpu = cpu_ms();
    if (DataMan::start_server() != 0) die("server start");
    Figures figures{};
    figures.start_ms = ms_since(start);
    figures.start_cpu = cpu_ms() - cpu;
    const uint64_t files_at_start = files_in(container);
    printf(
        "server start:          %8.1f ms   (%.1f ms processor; goal at 10,000 packs: under %.0f "
        "ms, %s; %llu files, %llu counted by the store)\n",
        figures.start_ms, figures.start_cpu, kStartGoal,
        report_goals ? verdict(figures.start_ms, kStartGoal) : "-",
        static_cast<unsigned long long>(files_at_start),
        static_cast<unsigned long long>(kept_file_count()));
    uint64_t floor_files = 0;
    const double find_ms = listing_floor_ms(container_folders(), &floor_files);
    printf(
        "the listing's floor:   %8.1f ms   (find -type f on the %zu container(s), %llu files; "
        "the start costs %.1fx it)\n",
        find_ms, container_folders().size(), static_cast<unsigned long long>(floor_files),
        find_ms > 0 ? figures.start_ms / find_ms : 0);
    const double walk_ms = walk_floor_ms(container_folders(), &floor_files);
    printf(
        "the same in-process:   %8.1f ms   (openat and getdents64 alone, one thread, %llu files; "
        "the start costs %.1fx it)\n",
        walk_ms, static_cast<unsigned long long>(floor_files),
        walk_ms > 0 ? figures.start_ms / walk_ms : 0);
    start = Clock::now();
    cpu = cpu_ms();
    if (DataMan::login(u"anna", big_vault::kPasswordWide, u"stickVaulto") != 0) die("login");
    figures.login_ms = ms_since(start);
    figures.login_cpu = cpu_ms() - cpu;
    if (DataMan::open_catalog() != 0 || DataMan::open_cur_vaulto() != 0 ||
        DataMan::open_cur_user() != 0)
        die("opening the vault");
    printf(
        "login:                 %8.1f ms   (%.1f ms processor; goal at 10,000 packs: under %.0f "
        "ms, %s; %llu descriptions decrypted)\n",
        figures.login_ms, figures.login_cpu, kLoginGoal,
        report_goals ? verdict(figures.login_ms, kLoginGoal) : "-",
        static_cast<unsigned long long>(DataMan::descriptions_decrypted()));
    if (!keep.empty()) {
        // A kept vault times the start and the login alone (the login only notes itself in the
        // store), and stays as it is for the next run.
        DataMan::close_catalog();
        DataMan::logout();
        DataMan::stop_server();
        return figures;
    }

    // Every folder as the pack list fills it: the folder's packs from the data manager's index
    // by folder, each opened and read as a row and selected. First in the tree's order (catalog
    // order, where the catalog cursor only walks forward), then last first, as a user jumping
    // back does: the cursor then walks the catalog's list from its beginning to the folder's
    // first pack, the part of a listing that still grows with the vault.
    xml map;
    if (DataMan::get_tree_view_map(&map) != 0) die("tree map");
    uint32_t count = 0;
    if (DataMan::get_pack_count(&count) != 0) die("pack count");
    std::vector<std::string> folder_ids;
    if (map.first(0, "TreeViewMap/Node") == 0) {
        do {
            char id[32] = {};
            if (map.get_text(0, "TreeViewMap/Node/pack_id", id, sizeof id) != 0) die("tree map");
            folder_ids.emplace_back(id);
        } while (map.next(0, "TreeViewMap/Node") == 0);
    }
    if (folder_ids.empty()) die("tree map");
    const std::string first_folder = folder_ids.front();
    auto list_folders = [](const std::vector<std::string>& ids, const char* title) {
        const auto from = Clock::now();
        const double cpu_from = cpu_ms();
        uint32_t listed = 0;
        std::vector<uint32_t> indexes;
        for (const std::string& id : ids) {
            if (DataMan::set_cur_dir_id(id.c_str()) != 0 || DataMan::open_cur_dir() != 0)
                die("opening a folder");
            if (DataMan::get_cur_dir_pack_indexes(&indexes) != 0) die("listing");
            char16_t dir_path[DataMan::kPathMax + 1];
            if (DataMan::get_cur_dir_path(dir_path, DataMan::kPathMax + 1) != 0) die("folder path");
            for (const uint32_t i : indexes) {
                char16_t path[DataMan::kPathMax + 1];
                char16_t title_text[DataMan::kTitleMax + 1];
                char16_t names[2 * DataMan::kPathMax + 1];
                // The reads the pack list makes for a row; every pack of the bench has a title.
                if (DataMan::open_listed_pack(i) != 0 ||
                    DataMan::get_listed_pack_path(path, DataMan::kPathMax + 1) != 0 ||
                    std::u16string(path) != dir_path ||
                    DataMan::get_listed_pack_title(title_text, DataMan::kTitleMax + 1) != 0 ||
                    DataMan::get_listed_pack_path_with_names(names, 2 * DataMan::kPathMax + 1) !=
                        0 ||
                    DataMan::select_pack_by_index(i) != 0 || DataMan::open_sel_pack() != 0)
                    die("listing");
                ++listed;
            }
            DataMan::close_listed_pack();
        }
        const double ms = ms_since(from);
        const double cpu = cpu_ms() - cpu_from;
        const double n = static_cast<double>(ids.size());
        // The figure to compare between vaults of different sizes is the time of one folder of
        // the same size (packs / folders packs each): "bench_data_man 10000 100" against
        // "bench_data_man 100000 1000".
        printf(
            "%-22s %8.1f ms   (%.1f ms processor; %u packs in %zu folders of %.0f packs)\n"
            "  one folder:          %8.3f ms   (%.3f ms processor; %.2f us a listed pack, %.2f us "
            "processor)\n",
            title, ms, cpu, listed, ids.size(), listed / n, ms / n, cpu / n,
            listed > 0 ? 1000.0 * ms / listed : 0.0, listed > 0 ? 1000.0 * cpu / listed : 0.0);
    };
    list_folders(folder_ids, "list every folder:");
    list_folders(std::vector<std::string>(folder_ids.rbegin(), folder_ids.rend()), "  last first:");

    // Five more packs in the first folder, one after the other as a user adds them. The median
    // of the five is the figure; the first add of a session is printed beside it, with its goal.
    // The bytes each add hashes and runs through the cipher are counted, to be set against the
    // catalog's size once its stored file is read for the floor.
    constexpr int kAdds = 5;
    double add_ms[kAdds], add_cpu[kAdds];
    uint64_t hashed[kAdds], ciphered[kAdds];
    double build_ms = 0;
    if (DataMan::set_cur_dir_id(first_folder.c_str()) != 0 || DataMan::open_cur_dir() != 0)
        die("opening a folder");
    for (int a = 0; a < kAdds; ++a) {
        char16_t pack[kPathCapacity];
        build_pack(root + "/new" + std::to_string(a) + ".txt", 100000, "The new one", pack,
                   &build_ms);
        const uint64_t hashed_before = sha1_bytes_hashed(), ciphered_before = aes_bytes_run();
        start = Clock::now();
        cpu = cpu_ms();
        if (DataMan::new_pack(pack, nullptr, nullptr) != 0) die("new pack");
        add_ms[a] = ms_since(start);
        add_cpu[a] = cpu_ms() - cpu;
        hashed[a] = sha1_bytes_hashed() - hashed_before;
        ciphered[a] = aes_bytes_run() - ciphered_before;
    }
    // The peak is read here: the floor below holds blocks of its own (the stored catalog read
    // back, its own image) that are no part of the program's memory.
    double now_mb = 0, peak_mb = 0;
    memory_mb(&now_mb, &peak_mb);
    const double first_add_ms = add_ms[0];
    const uint64_t last_hashed = hashed[kAdds - 1], last_ciphered = ciphered[kAdds - 1];
    std::sort(add_ms, add_ms + kAdds);
    std::sort(add_cpu, add_cpu + kAdds);
    figures.add_ms = add_ms[kAdds / 2];
    figures.add_cpu = add_cpu[kAdds / 2];
    if (DataMan::get_pack_count(&count) != 0) die("pack count");
    printf(
        "add one pack:          %8.1f ms   (median of %d adds; %.1f ms processor; goal at 10,000 "
        "packs: under %.0f ms, %s; building one took %.1f ms; %u entries, %llu files, %llu "
        "counted by the store)\n",
        figures.add_ms, kAdds, figures.add_cpu, kAddGoal,
        report_goals ? verdict(figures.add_ms, kAddGoal) : "-", build_ms, count,
        static_cast<unsigned long long>(files_in(container)),
        static_cast<unsigned long long>(kept_file_count()));
    printf("the session's first:   %8.1f ms   (%.2fx a later add, goal at most %.1fx, %s)\n",
           first_add_ms, first_add_ms / figures.add_ms, kFirstAddGoal,
           first_add_ms <= kFirstAddGoal * figures.add_ms ? "ok" : "MISSED");

    // The floor, measured in the same run on the same store beside the adds.
    size_t floor_containers = 0;
    uint64_t catalog_bytes = 0, plain_bytes = 0;
    const double floor_ms = catalog_floor_ms(&floor_containers, &catalog_bytes, &plain_bytes);
    const double floor_goal = packs >= kLargeVault ? kFloorGoalLarge : kFloorGoalSmall;
    printf(
        "floor of one change:   %8.1f ms   (catalog of %.1f MB written into %zu container(s) "
        "with fsync and hashed twice; one add costs %.2fx the floor, goal at most %.1fx, %s)\n",
        floor_ms, static_cast<double>(catalog_bytes) / 1e6, floor_containers,
        floor_ms > 0 ? figures.add_ms / floor_ms : 0, floor_goal,
        floor_ms > 0 && figures.add_ms <= floor_goal * floor_ms ? "ok" : "MISSED");
    size_t version_containers = 0;
    double looks_ms = 0;
    const double version_ms = versions_ms(&version_containers, &looks_ms);
    printf(
        "versions of a change:  %8.3f ms   (%.3f ms the marks and the last files written read in "
        "%zu container(s), the rest the version notes written; %.1f%% of the floor)\n",
        version_ms, looks_ms, version_containers, floor_ms > 0 ? 100 * version_ms / floor_ms : 0);
    // The stored form hashes its compressed bytes (the file's checksum) and its plain text (the
    // compress wrapper's checksum), and encrypts the compressed bytes: that is the format's floor.
    // Everything an add hashes or encrypts is counted, the new pack's few bytes included.
    const double stored = static_cast<double>(catalog_bytes),
                 plain = static_cast<double>(plain_bytes);
    if (stored > 0 && plain > 0)
        printf(
            "passes of one add:     SHA-1 over %.1f MB, %.2fx the stored form's two passes (%.1f "
            "MB); AES over %.1f MB, %.2fx its one pass (%.1f MB); the catalog's plain text is "
            "%.1f MB\n",
            static_cast<double>(last_hashed) / 1e6,
            static_cast<double>(last_hashed) / (stored + plain), (stored + plain) / 1e6,
            static_cast<double>(last_ciphered) / 1e6, static_cast<double>(last_ciphered) / stored,
            stored / 1e6, plain / 1e6);
    printf(
        "peak memory:           %8.1f MB   (from the start to the last add, %.1fx the stored "
        "catalog, goal at 100,000 packs: at most %.0fx%s)\n",
        peak_mb, stored > 0 ? peak_mb * 1024 * 1024 / stored : 0, kMemoryGoal,
        packs < kLargeVault                                           ? ""
        : stored > 0 && peak_mb * 1024 * 1024 <= kMemoryGoal * stored ? ", ok"
                                                                      : ", MISSED");

    start = Clock::now();
    DataMan::close_catalog();
    DataMan::logout();
    printf("logout:                %8.1f ms\n", ms_since(start));
    DataMan::stop_server();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (!made.temp.empty()) std::filesystem::remove_all(made.temp, ec);
    return figures;
}

// One run in a child process (the configuration, the server and DataMan are process-wide), its
// figures handed back through a pipe.
bool run_apart(uint32_t packs, uint32_t folders, uint32_t containers, bool report_goals,
               Figures* out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    fflush(stdout);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        Figures f = run(packs, folders, containers, report_goals);
        fflush(stdout);
        ssize_t written = write(fds[1], &f, sizeof f);
        _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    ssize_t got = read(fds[0], out, sizeof *out);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got == static_cast<ssize_t>(sizeof *out) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Prints the figures of two runs side by side: a, then b and b's share of a.
void compare(const char* title, const Figures& a, const Figures& b, double goal) {
    const struct {
        const char* step;
        double a, b, a_cpu, b_cpu;
    } rows[] = {{"server start", a.start_ms, b.start_ms, a.start_cpu, b.start_cpu},
                {"login", a.login_ms, b.login_ms, a.login_cpu, b.login_cpu},
                {"add one pack", a.add_ms, b.add_ms, a.add_cpu, b.add_cpu}};
    if (goal > 0)
        printf("--- %s (goal: at most %.1fx) ---\n", title, goal);
    else
        printf("--- %s ---\n", title);
    for (const auto& row : rows) {
        const double ratio = row.a > 0 ? row.b / row.a : 0;
        const double cpu_ratio = row.a_cpu > 0 ? row.b_cpu / row.a_cpu : 0;
        printf("%-14s %7.1f ms -> %7.1f ms  %.2fx %-6s   processor %6.1f ms -> %6.1f ms  %.2fx\n",
               (std::string(row.step) + ":").c_str(), row.a, row.b, ratio,
               goal <= 0       ? ""
               : ratio <= goal ? "ok"
                               : "MISSED",
               row.a_cpu, row.b_cpu, cpu_ratio);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool big = argc > 1 && strcmp(argv[1], "--big") == 0;
    if (argc > 1 && !big) {
        std::string keep;
        if (argc > 3 && strcmp(argv[argc - 2], "--keep") == 0) {
            keep = argv[argc - 1];
            argc -= 2;
        }
        const uint32_t packs = static_cast<uint32_t>(atoi(argv[1]));
        const uint32_t folders = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 200;
        const uint32_t containers = argc > 3 ? static_cast<uint32_t>(atoi(argv[3])) : 1;
        if (folders == 0 || containers < 1 || containers > 3 || argc > 4) {
            fprintf(stderr,
                    "usage: bench_data_man [--big] | bench_data_man packs [folders "
                    "[containers]] [--keep DIR]\n");
            return 1;
        }
        run(packs, folders, containers, packs == 10000 && containers == 1 && keep.empty(), keep);
        return 0;
    }
    constexpr uint32_t kFolders = 200;
    Figures small{}, large{}, mirrored{};
    printf("--- 10,000 packs ---\n");
    if (!run_apart(10000, kFolders, 1, true, &small)) return 1;
    printf("--- 20,000 packs ---\n");
    if (!run_apart(20000, kFolders, 1, false, &large)) return 1;
    printf("--- 10,000 packs, two containers ---\n");
    if (!run_apart(10000, kFolders, 2, false, &mirrored)) return 1;
    compare("growth from 10,000 to 20,000 packs", small, large, kGrowthGoal);
    compare("10,000 packs: one container -> two", small, mirrored, 0);
    if (!big) return 0;
    Figures huge{}, huge_mirrored{};
    printf("--- 100,000 packs in 1,000 folders ---\n");
    if (!run_apart(100000, 1000, 1, false, &huge)) return 1;
    printf("--- 100,000 packs in 1,000 folders, two containers ---\n");
    if (!run_apart(100000, 1000, 2, false, &huge_mirrored)) return 1;
    compare("10,000 packs -> 100,000", small, huge, 0);
    compare("100,000 packs: one container -> two", huge, huge_mirrored, 0);
    return 0;
}
