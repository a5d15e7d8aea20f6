// The client data manager on a big vault: a store made by the first-start installer whose vault
// catalog holds the packs in 200 folders, every pack's file really in the store and the catalog
// beside them (all written through the storage code, with every description encrypted under the
// vault key), the in-process server started on it, and DataMan logging in, listing every folder
// the way the pack list does (walking the catalog through the listed-pack slot, reading title and
// path with names of each pack of the folder and selecting it), adding one pack and logging out.
// Each step's time is printed beside its goal and the number of files the store holds.
//
// Without arguments the vault is made with 10,000 and then with 20,000 packs, each in a process
// of its own, and the growth of every step is printed: a start, a login or an added pack that
// costs more than 2.2 times as much at twice the packs grows faster than the vault.
// Usage: bench_data_man [packs] [folders]   (default: 10000 and 20000 packs, 200 folders)
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/data_man.h"
#include "client/init_data.h"
#include "client/keys.h"
#include "codecs/crypt.h"
#include "codecs/pack_file.h"
#include "foundation/config.h"
#include "foundation/file_helpers.h"
#include "foundation/last_error.h"
#include "foundation/string_helpers.h"
#include "server/container_handler.h"
#include "server/document_files.h"
#include "server/store_handler.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kKey = "K7P3MX9AB4RT2QW8ZC5VN6HJ1LD3FG0E";

// Goals at 10,000 packs, and the growth allowed at twice as many.
constexpr double kStartGoal = 300, kLoginGoal = 300, kAddGoal = 100, kGrowthGoal = 2.2;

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

std::u16string wide(const std::string& s) {
    std::u16string out(s.size() + 1, u'\0');
    out.resize(utf8_to_utf16(s.data(), s.size(), out.data(), out.size()));
    return out;
}

std::string encrypted(const std::string& plain) {
    char* text = nullptr;
    if (Crypt::encrypt_string(plain.c_str(), &text, kKey) != 0) return "";
    std::string result = text;
    free(text);
    return result;
}

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "bench_data_man: %s failed (%u)\n", what, last_error);
    exit(1);
}

// Pack ids as the store hands them out: 3 base-36 characters, 5 digits, "-00".
std::string pack_id(uint32_t n) {
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char id[16];
    snprintf(id, sizeof id, "%c%c%c%05u-00", digits[(n / 100000 / 1296) % 36],
             digits[(n / 100000 / 36) % 36], digits[(n / 100000) % 36], n % 100000);
    return id;
}

// The catalog text; the id of every pack (not folder) goes into pack_ids.
std::string catalog(uint32_t packs, uint32_t folders, uint64_t pack_size,
                    std::vector<std::string>& pack_ids) {
    std::string text =
        "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id>"
        "<vaulto_key_stamp>stampOfTheBenchKeyAAAAAAAAA=</vaulto_key_stamp>";
    uint32_t next = 1;
    for (uint32_t f = 0; f < folders; ++f) {
        const std::string folder = pack_id(next++);
        text +=
            "<pack><pack_id>" + folder +
            "</pack_id><pack_type>folder</pack_type><path>/"
            "</path><encrypted_pack_info>" +
            encrypted("<pack_info><title>Folder " + std::to_string(f) + "</title></pack_info>") +
            "</encrypted_pack_info><created_on>2026-01-01T00:00:00Z</created_on>"
            "<created_by>anna</created_by></pack>";
        const uint32_t in_folder = packs / folders + (f < packs % folders ? 1 : 0);
        for (uint32_t p = 0; p < in_folder; ++p) {
            const std::string id = pack_id(next++);
            pack_ids.push_back(id);
            text += "<pack><pack_id>" + id + "</pack_id><pack_type>pack</pack_type><path>/" +
                    folder + "</path><size>" + std::to_string(pack_size) +
                    "</size><encrypted_pack_info>" +
                    encrypted("<pack_info><owner>stickVaulto</owner><title>Pack " +
                              std::to_string(p) + " of folder " + std::to_string(f) +
                              "</title><compress>1</compress><file><name>docs/report-" +
                              std::to_string(p) +
                              ".txt</name><size>51234</size><datetime>"
                              "2026-01-01T00:00:00Z</datetime></file></pack_info>") +
                    "</encrypted_pack_info><created_on>2026-01-01T00:00:00Z</created_on>"
                    "<created_by>anna</created_by></pack>";
        }
    }
    return text + "</vaulto_catalog>";
}

// A pack of one text file of the given size, built into a new temporary file.
void build_pack(const std::string& source, size_t size, const char* title, char16_t* pack,
                double* ms) {
    std::ofstream(source) << std::string(size, 'a');
    xml list;
    list.create(nullptr, "filelist");
    list.set_text(0, "filelist/title", title);
    list.set_text(0, "filelist/owner", "stickVaulto");
    list.set_int(0, "filelist/compress", 2);
    list.append(0, "filelist/file");
    list.set_text(0, "filelist/file/fullfilename", source.c_str());
    list.set_int(0, "filelist/file/filesize", static_cast<int32_t>(size));
    auto start = Clock::now();
    PackFile builder;
    if (temp_file_name(pack, kPathCapacity) != 0 || builder.build(&list, pack, kKey, nullptr) != 0)
        die("building a pack");
    if (ms != nullptr) *ms = ms_since(start);
}

// Files below the container folder, counted apart from the store's own figures.
uint64_t files_in(const std::string& folder) {
    uint64_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec)) ++n;
    }
    return n;
}

// What the store catalog in memory says about the main container's files.
uint64_t kept_file_count() {
    char text[32] = {};
    if (StoreHandler::catalog()->get_text(
            0, "store_catalog/store[store_id=00]/container/no_of_files", text, sizeof text) != 0)
        return 0;
    return strtoull(text, nullptr, 10);
}

// While the vault is made, the store's writes skip forcing each file to the disk: the setup is
// not measured, and thousands of flushes would only make it slow. Everything else of a write
// (the copy, the rename into place) goes the usual way.
int no_sync(FileHandle) {
    return 0;
}

int plain_replace(const char16_t* source, const char16_t* target) {
    std::string from = wstring_to_utf8(source);
    return rename(from.c_str(), wstring_to_utf8(target)) == 0 ? 0 : 1;
}

struct Figures {
    double start_ms, login_ms, add_ms;
    double start_cpu, login_cpu, add_cpu;
};

const char* verdict(double value, double goal) {
    return value < goal ? "ok" : "MISSED";
}

Figures run(uint32_t packs, uint32_t folders, bool report_goals) {
    // A scratch tree of our own, so nothing touches the user's folders.
    const char* base = getenv("TMPDIR");
    std::string root =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/dmbench-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) die("mkdtemp");
    std::filesystem::create_directory(root + "/tmp");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    const std::string container = root + "/app/stickVaultoContainer";
    if (Config::create_default("stickVaulto", "stickVaulto", u"Bench Holder",
                               wide(container).c_str()) != 0)
        die("configuration");
    const std::string home = Config::get("program/home_dir");
    std::filesystem::create_directories(home + "/Temp");
    if (temp_set_dir(wide(home + "/Temp").c_str()) != 0) die("temporary folder");

    std::string init_text =
        "<init><holder><holder_name>Bench Holder</holder_name></holder><program><home_dir>" + home +
        "</home_dir></program><program_name>stickVaulto</program_name>"
        "<authent_database><vaultos><vaulto><vaulto_id>stickVaulto</vaulto_id>"
        "<vaulto_login_name>stickVaulto</vaulto_login_name><client><name>Bench Holder</name>"
        "</client></vaulto></vaultos><users><user><user_id>anna</user_id><user_login_name>anna"
        "</user_login_name><name>Anna</name><authentication><password>anna-pw</password>"
        "</authentication><vaulto><vaulto_id>stickVaulto</vaulto_id></vaulto></user></users>"
        "</authent_database><store_catalog><store><store_id>00</store_id><container><path>" +
        container +
        "</path><primary>yes</primary></container></store></store_catalog>"
        "<vaulto_catalog><vaulto_id>stickVaulto</vaulto_id><vaulto_key_stamp>"
        "stampOfTheBenchKeyAAAAAAAAA=</vaulto_key_stamp></vaulto_catalog></init>";
    xml init;
    if (init.parse(nullptr, init_text.c_str()) != 0 || init_data_install(&init) != 0)
        die("installing the store");

    // One real pack stands in for the content of every pack of the vault.
    auto start = Clock::now();
    char16_t sample[kPathCapacity];
    build_pack(root + "/sample.txt", 20000, "Sample", sample, nullptr);
    uint64_t sample_size = 0;
    if (file_size(sample, &sample_size) != 0) die("sizing the sample pack");
    std::vector<std::string> ids;
    const std::string text = catalog(packs, folders, sample_size, ids);
    xml vault_catalog;
    if (vault_catalog.parse(nullptr, text.c_str()) != 0) die("catalog");
    ContainerFileOps setup_ops = {};
    setup_ops.sync_file = no_sync;
    setup_ops.replace_file = plain_replace;
    container_set_file_ops(&setup_ops);
    if (StoreHandler::init() != 0) die("store");
    for (const std::string& id : ids)
        if (StoreHandler::put_store_file(sample, wide(id + ".pck").c_str()) != 0)
            die("storing a pack");
    file_delete(sample);
    if (store_document_save(&vault_catalog, 0, "stickVaulto-00.vto",
                            XML_SAVE_COMPRESSED_ENCRYPTED) != 0)
        die("storing the catalog");
    char16_t key_file[kPathCapacity];
    if (temp_file_name(key_file, kPathCapacity) != 0 ||
        DataMan::write_key_file(kKey, u"stickVaulto", key_file, "anna-pw") != 0 ||
        StoreHandler::put_store_file(key_file, u"anna-00.vtk") != 0)
        die("key file");
    file_delete(key_file);
    StoreHandler::end();
    container_set_file_ops(nullptr);
    sync();
    printf("vault of %u packs in %u folders made in %.0f ms; the store holds %llu files\n", packs,
           folders, ms_since(start), static_cast<unsigned long long>(files_in(container)));

    start = Clock::now();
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

    start = Clock::now();
    cpu = cpu_ms();
    if (DataMan::login(u"anna", u"anna-pw", u"stickVaulto") != 0) die("login");
    figures.login_ms = ms_since(start);
    figures.login_cpu = cpu_ms() - cpu;
    DataMan::open_catalog();
    DataMan::open_cur_vaulto();
    DataMan::open_cur_user();
    printf(
        "login:                 %8.1f ms   (%.1f ms processor; goal at 10,000 packs: under %.0f "
        "ms, %s; %llu descriptions decrypted)\n",
        figures.login_ms, figures.login_cpu, kLoginGoal,
        report_goals ? verdict(figures.login_ms, kLoginGoal) : "-",
        static_cast<unsigned long long>(DataMan::descriptions_decrypted()));

    // Every folder as the pack list fills it.
    start = Clock::now();
    xml map;
    if (DataMan::get_tree_view_map(&map) != 0) die("tree map");
    uint32_t count = 0;
    DataMan::get_pack_count(&count);
    uint32_t listed = 0;
    std::string first_folder;
    if (map.first(0, "TreeViewMap/Node") == 0) {
        do {
            char id[32] = {};
            map.get_text(0, "TreeViewMap/Node/pack_id", id, sizeof id);
            if (first_folder.empty()) first_folder = id;
            DataMan::set_cur_dir_id(id);
            if (DataMan::open_cur_dir() != 0) die("opening a folder");
            char16_t dir_path[DataMan::kPathMax + 1];
            DataMan::get_cur_dir_path(dir_path, DataMan::kPathMax + 1);
            for (uint32_t i = 0; i < count; ++i) {
                if (DataMan::open_listed_pack(i) != 0) die("listing");
                char16_t path[DataMan::kPathMax + 1];
                if (DataMan::get_listed_pack_path(path, DataMan::kPathMax + 1) != 0 ||
                    std::u16string(path) != dir_path)
                    continue;
                char16_t title[DataMan::kTitleMax + 1];
                char16_t names[2 * DataMan::kPathMax + 1];
                DataMan::get_listed_pack_title(title, DataMan::kTitleMax + 1);
                DataMan::get_listed_pack_path_with_names(names, 2 * DataMan::kPathMax + 1);
                DataMan::select_pack_by_index(i);
                DataMan::open_sel_pack();
                ++listed;
            }
            DataMan::close_listed_pack();
        } while (map.next(0, "TreeViewMap/Node") == 0);
    }
    const double list_ms = ms_since(start);
    printf("list every folder:     %8.1f ms   (%u packs in %u folders, %.2f ms a folder)\n",
           list_ms, listed, folders, list_ms / folders);

    // One more pack in the first folder.
    char16_t pack[kPathCapacity];
    double build_ms = 0;
    build_pack(root + "/new.txt", 100000, "The new one", pack, &build_ms);
    DataMan::set_cur_dir_id(first_folder.c_str());
    DataMan::open_cur_dir();
    start = Clock::now();
    cpu = cpu_ms();
    if (DataMan::new_pack(pack, nullptr, nullptr) != 0) die("new pack");
    figures.add_ms = ms_since(start);
    figures.add_cpu = cpu_ms() - cpu;
    DataMan::get_pack_count(&count);
    printf(
        "add one pack:          %8.1f ms   (%.1f ms processor; goal at 10,000 packs: under %.0f "
        "ms, %s; building it took %.1f ms; %u entries, %llu files, %llu counted by the store)\n",
        figures.add_ms, figures.add_cpu, kAddGoal,
        report_goals ? verdict(figures.add_ms, kAddGoal) : "-", build_ms, count,
        static_cast<unsigned long long>(files_in(container)),
        static_cast<unsigned long long>(kept_file_count()));

    start = Clock::now();
    DataMan::close_catalog();
    DataMan::logout();
    printf("logout:                %8.1f ms\n", ms_since(start));
    DataMan::stop_server();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return figures;
}

// One run in a child process (the configuration, the server and DataMan are process-wide), its
// figures handed back through a pipe.
bool run_apart(uint32_t packs, uint32_t folders, bool report_goals, Figures* out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    fflush(stdout);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        Figures f = run(packs, folders, report_goals);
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

}  // namespace

int main(int argc, char** argv) {
    const uint32_t folders = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 200;
    if (folders == 0) return 1;
    if (argc > 1) {
        const uint32_t packs = static_cast<uint32_t>(atoi(argv[1]));
        run(packs, folders, packs == 10000);
        return 0;
    }
    Figures small{}, large{};
    printf("--- 10,000 packs ---\n");
    if (!run_apart(10000, folders, true, &small)) return 1;
    printf("--- 20,000 packs ---\n");
    if (!run_apart(20000, folders, false, &large)) return 1;
    const struct {
        const char* step;
        double a, b, a_cpu, b_cpu;
    } rows[] = {{"server start", small.start_ms, large.start_ms, small.start_cpu, large.start_cpu},
                {"login", small.login_ms, large.login_ms, small.login_cpu, large.login_cpu},
                {"add one pack", small.add_ms, large.add_ms, small.add_cpu, large.add_cpu}};
    printf("--- growth from 10,000 to 20,000 packs (goal: at most %.1fx) ---\n", kGrowthGoal);
    for (const auto& row : rows) {
        const double ratio = row.a > 0 ? row.b / row.a : 0;
        const double cpu_ratio = row.a_cpu > 0 ? row.b_cpu / row.a_cpu : 0;
        printf("%-14s %7.1f ms -> %7.1f ms  %.2fx %-6s   processor %6.1f ms -> %6.1f ms  %.2fx\n",
               (std::string(row.step) + ":").c_str(), row.a, row.b, ratio,
               ratio <= kGrowthGoal ? "ok" : "MISSED", row.a_cpu, row.b_cpu, cpu_ratio);
    }
    return 0;
}
