// Building and unpacking a pack of each corpus file with methods 0 (stored), 1 (PPMd) and 2
// (LZSS), beside 7-Zip making and extracting an encrypted PPMd archive (order 16, 20 MB model,
// one thread, encrypted headers) of the same file, and beside a plain copy of the file as the
// disk's own speed; then a folder of 2,000 small files beside 7-Zip; then one large file stored
// without compression, made into a pack and exported through a vault's store, beside 7-Zip storing
// it in an encrypted archive. Speeds are MB/s of the input file.
//
// Usage: bench_pack [corpus folder] [--stored MiB] [--stored-only]
//   corpus folder   made by make-corpus, default /tmp/corpus
//   --stored MiB    the size of the stored file, default 256 (the figures quoted are for 1024;
//                   0 leaves the row out)
//   --stored-only   only the stored row
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "big_vault.h"
#include "client/pack_jobs.h"
#include "codecs/pack_file.h"
#include "foundation/file_helpers.h"
#include "foundation/string_helpers.h"
#include "peer_process.h"

namespace fs = std::filesystem;

namespace {

constexpr char kKey[] = "BENCH345678ABCDEFGHJKLMNPQRSTUVW";
constexpr char kPassword[] = "bench password";

std::u16string wide(const std::string& s) {
    return string_to_wide(s.c_str());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool same_file(const std::string& a, const std::string& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    FILE* fa = fopen(a.c_str(), "rb");
    FILE* fb = fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    static char ba[1 << 16], bb[1 << 16];
    while (same) {
        const size_t na = fread(ba, 1, sizeof ba, fa);
        const size_t nb = fread(bb, 1, sizeof bb, fb);
        same = na == nb && std::equal(ba, ba + na, bb);
        if (na == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

void row(const char* who, double mb, double build, double extract, uint64_t size, double input,
         bool ok) {
    std::printf("  %-22s build %7.1f MB/s  extract %7.1f MB/s  size %11llu  ratio %.3f%s\n", who,
                mb / build, mb / extract, static_cast<unsigned long long>(size),
                double(size) / input, ok ? "" : "  ROUND TRIP FAILED");
}

void measure_ours(const std::string& input, const std::string& work, int method) {
    const double mb = double(fs::file_size(input)) / 1e6;
    const std::string pack = work + "/bench.pck";
    const std::string out = work + "/out";
    fs::remove_all(out);
    xml list;
    const bool listed = list.create(nullptr, "filelist") == 0 &&
                        list.set_text(0, "filelist/title", "bench") == 0 &&
                        list.set_text(0, "filelist/owner", "bench") == 0 &&
                        list.set_int(0, "filelist/compress", method) == 0 &&
                        list.append(0, "filelist/file") == 0 &&
                        list.set_text(0, "filelist/file/fullfilename", input.c_str()) == 0;

    PackFile builder;
    auto start = std::chrono::steady_clock::now();
    const bool built = listed && builder.build(&list, wide(pack).c_str(), kKey, nullptr) == 0;
    const double build = seconds_since(start);
    PackFile reader;
    start = std::chrono::steady_clock::now();
    const bool extracted =
        built && reader.extract(wide(pack).c_str(), wide(out).c_str(), kKey, nullptr, nullptr) == 0;
    const double extract = seconds_since(start);
    const bool ok = extracted && same_file(input, out + "/" + fs::path(input).filename().string());
    char who[32];
    std::snprintf(who, sizeof who, "pack, method %d", method);
    row(who, mb, build, extract, built ? fs::file_size(pack) : 0, mb * 1e6, ok);
    fs::remove(pack);
    fs::remove_all(out);
}

void measure_7z(const std::string& input, const std::string& work) {
    const double mb = double(fs::file_size(input)) / 1e6;
    const std::string archive = work + "/bench.7z";
    const std::string out = work + "/out7z";
    fs::remove(archive);
    fs::remove_all(out);
    const std::string password = std::string("-p") + kPassword;
    auto start = std::chrono::steady_clock::now();
    const bool built = peer::run_quiet(
        {"7z", "a", "-mmt1", "-m0=PPMd:o=16:mem=20m", password, "-mhe=on", archive, input});
    const double build = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const bool extracted =
        built && peer::run_quiet({"7z", "x", password, "-o" + out, "-y", archive});
    const double extract = seconds_since(start);
    const bool ok = extracted && same_file(input, out + "/" + fs::path(input).filename().string());
    row("7z PPMd o16 20m, -mhe", mb, build, extract, built ? fs::file_size(archive) : 0, mb * 1e6,
        ok);
    fs::remove(archive);
    fs::remove_all(out);
}

void measure_copy(const std::string& input, const std::string& work) {
    const double mb = double(fs::file_size(input)) / 1e6;
    const std::string copy = work + "/copy";
    auto start = std::chrono::steady_clock::now();
    const bool ok = file_copy(wide(input).c_str(), wide(copy).c_str()) == 0;
    const double seconds = seconds_since(start);
    std::printf("  %-22s copy  %7.1f MB/s%s\n", "plain file copy", mb / seconds,
                ok ? "" : "  FAILED");
    fs::remove(copy);
}

// A folder of many small files, as photos or sources are kept, packed (LZSS) and unpacked
// into one folder, beside 7-Zip (LZMA, one thread) doing the same: the cost of every member's
// own file, not of the coders.
void measure_many_files(const std::string& work, int count) {
    const std::string source = work + "/many";
    fs::remove_all(source);
    fs::create_directories(source);
    uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const std::string text = "note " + std::to_string(i) + "\n" + std::string(i % 500, 'x');
        FILE* f = std::fopen((source + "/note" + std::to_string(i) + ".txt").c_str(), "wb");
        if (f == nullptr) return;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        bytes += text.size();
    }
    const double mb = double(bytes) / 1e6;
    std::printf("%d small files in one folder (%.1f MB)\n", count, mb);
    const std::string pack = work + "/many.pck";
    const std::string out = work + "/many-out";
    xml list;
    const bool listed = list.create(nullptr, "filelist") == 0 &&
                        list.set_text(0, "filelist/title", "many") == 0 &&
                        list.set_text(0, "filelist/owner", "bench") == 0 &&
                        list.set_int(0, "filelist/compress", 2) == 0 &&
                        list.append(0, "filelist/file") == 0 &&
                        list.set_text(0, "filelist/file/fullfilename", source.c_str()) == 0;
    PackFile builder;
    auto start = std::chrono::steady_clock::now();
    const bool built = listed && builder.build(&list, wide(pack).c_str(), kKey, nullptr) == 0;
    const double build = seconds_since(start);
    PackFile reader;
    start = std::chrono::steady_clock::now();
    const bool extracted =
        built && reader.extract(wide(pack).c_str(), wide(out).c_str(), kKey, nullptr, nullptr) == 0;
    const double extract = seconds_since(start);
    const bool ok = extracted && same_file(source + "/note7.txt", out + "/many/note7.txt");
    row("pack, method 2", mb, build, extract, built ? fs::file_size(pack) : 0, double(bytes), ok);
    if (peer::run_quiet({"7z", "i"})) {
        const std::string archive = work + "/many.7z";
        const std::string out7z = work + "/many-out7z";
        start = std::chrono::steady_clock::now();
        const bool made = peer::run_quiet({"7z", "a", "-mmt1", archive, source});
        const double build7z = seconds_since(start);
        start = std::chrono::steady_clock::now();
        const bool got = made && peer::run_quiet({"7z", "x", "-o" + out7z, "-y", archive});
        const double extract7z = seconds_since(start);
        row("7z LZMA", mb, build7z, extract7z, made ? fs::file_size(archive) : 0, double(bytes),
            got && same_file(source + "/note7.txt", out7z + "/many/note7.txt"));
        fs::remove(archive);
        fs::remove_all(out7z);
    }
    fs::remove(pack);
    fs::remove_all(out);
    fs::remove_all(source);
}

// A pack of one large file stored without compression, made and exported the way the program does
// (the pack built into the temporary folder and stored in a vault through the in-process server;
// the export fetching it from the store and unpacking it into a folder), beside 7-Zip storing the
// same file in an encrypted archive (-mx0 -p) and extracting it. While each step runs, a watcher
// takes the largest sum of file sizes the temporary folders held, as copies of the file. Ours
// makes its writes durable where 7-Zip does not: the store's copy and the exported file are
// synced to the disk before they count as done.
//
// The passes over the data that the formats ask for, and no more: packing reads the source once
// (member checksum, stored wrapper, encryption, written into the temporary folder) and reads the
// pack back once for the crypt checksum, which covers the member's checksum and so cannot be
// taken before the member is complete; the store copies it into its container, taking
// the digest its change record keeps in the same pass, and syncs the copy. Exporting reads the
// store's copy once: the server hands it over unread (a second name of the stored file where the
// temporary folder lies on the same file system, else a copy), and one pass decrypts it, the
// pack's checksum taken on a second thread, the member's checksum as the member is written; the
// member is handed to the disk as it goes and synced before it counts.
struct TempWatch {
    std::vector<std::string> folders;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> peak{0};
    std::thread thread;

    static uint64_t bytes_below(const std::string& folder) {
        uint64_t sum = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code size_ec;
            if (it->is_regular_file(size_ec)) {
                const uint64_t size = it->file_size(size_ec);
                if (!size_ec) sum += size;
            }
        }
        return sum;
    }
    void start() {
        stop = false;
        peak = 0;
        thread = std::thread([this] {
            while (!stop) {
                uint64_t sum = 0;
                for (const std::string& f : folders) sum += bytes_below(f);
                if (sum > peak) peak = sum;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    uint64_t finish() {
        stop = true;
        thread.join();
        return peak;
    }
};

// The moments the progress codes mark, so that a job's time splits into its steps.
std::chrono::steady_clock::time_point g_upload_start, g_download_done;
bool stored_progress(uint32_t code, const char16_t*, int32_t) {
    if (code == UploadStart) g_upload_start = std::chrono::steady_clock::now();
    if (code == DownloadDone) g_download_done = std::chrono::steady_clock::now();
    return true;
}

// A file of pseudo-random bytes, so that nothing on the way can shorten it.
bool write_noise(const std::string& path, uint64_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        for (uint64_t& v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, block.size() * 8));
        ok = std::fwrite(block.data(), 1, n, f) == n;
        done += n;
    }
    return std::fclose(f) == 0 && ok;
}

double ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void measure_stored_pack(uint64_t mib) {
    const uint64_t size = mib << 20;
    std::printf("a %llu MiB file stored (method 0), made into a pack and exported through the "
                "store, beside 7z -mx0 -p\n",
                static_cast<unsigned long long>(mib));
    // The figures move with what else the machine does: the load is printed beside them.
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load) != nullptr) std::printf("  load average: %s", text);
        std::fclose(load);
    }
    const big_vault::Made made = big_vault::make(0, 1);
    const std::string root = made.root;
    big_vault::sign_in();
    const std::string source = root + "/big.bin";
    if (!write_noise(source, size)) big_vault::die("writing the source file");
    sync();

    TempWatch watch;
    // The program's own temporary folder lies inside this one.
    watch.folders = {root + "/tmp"};
    const std::string folder = big_vault::pack_id(1);
    if (DataMan::set_cur_dir_id(folder.c_str()) != 0 || DataMan::open_cur_dir() != 0)
        big_vault::die("opening the folder");
    PackJobs::SourceEntry entry;
    entry.full_name = wide(source);
    entry.short_name = u"big.bin";
    entry.size = size;
    xml list;
    if (PackJobs::write_filelist(&list, {entry}, u"big", 0) != 0) big_vault::die("file list");

    watch.start();
    const auto pack_start = std::chrono::steady_clock::now();
    g_upload_start = pack_start;
    if (PackJobs::store_new_pack(&list, nullptr, nullptr, stored_progress) != 0)
        big_vault::die("storing the pack");
    const auto packed = std::chrono::steady_clock::now();
    const auto built = g_upload_start;
    const uint64_t pack_peak = watch.finish();

    uint32_t count = 0;
    if (DataMan::get_pack_count(&count) != 0) big_vault::die("pack count");
    bool selected = false;
    for (uint32_t i = 0; i < count && !selected; ++i) {
        char16_t title[DataMan::kTitleMax + 1] = {};
        if (DataMan::open_listed_pack(i) != 0) continue;
        if (DataMan::get_listed_pack_title(title, DataMan::kTitleMax + 1) == 0 &&
            std::u16string(title) == u"big")
            selected = DataMan::select_pack_by_index(i) == 0 && DataMan::open_sel_pack() == 0;
        DataMan::close_listed_pack();
    }
    if (!selected) big_vault::die("selecting the pack");
    const std::string out = root + "/export";
    fs::create_directories(out);
    watch.start();
    const auto export_start = std::chrono::steady_clock::now();
    g_download_done = export_start;
    if (PackJobs::export_selected_pack(wide(out).c_str(), {}, stored_progress, nullptr) != 0)
        big_vault::die("exporting the pack");
    const auto exported = std::chrono::steady_clock::now();
    const auto fetched = g_download_done;
    const uint64_t export_peak = watch.finish();
    const bool same = same_file(source, out + "/big.bin");
    fs::remove_all(out);

    // The program's temporary folder usually lies in the user's runtime folder, a file system
    // of its own (kept in memory): the store's copy cannot be given a second name there and is
    // copied. The same export once more with the temporary folder on such a file system.
    double elsewhere_ms = -1;
    uint64_t elsewhere_peak = 0;
    bool elsewhere_same = false;
    std::string elsewhere = "/dev/shm/packbench-XXXXXX";
    char16_t own_temp[kPathCapacity] = {};
    if (fs::is_directory("/dev/shm") && mkdtemp(elsewhere.data()) != nullptr &&
        temp_get_dir(own_temp, kPathCapacity) == 0 && temp_set_dir(wide(elsewhere).c_str()) == 0) {
        fs::create_directories(out);
        watch.folders = {elsewhere};
        watch.start();
        const auto again = std::chrono::steady_clock::now();
        if (PackJobs::export_selected_pack(wide(out).c_str(), {}, stored_progress, nullptr) == 0)
            elsewhere_ms = ms(again, std::chrono::steady_clock::now());
        elsewhere_peak = watch.finish();
        elsewhere_same = elsewhere_ms >= 0 && same_file(source, out + "/big.bin");
        fs::remove_all(out);
        if (temp_set_dir(own_temp) != 0) big_vault::die("temporary folder");
    }
    std::error_code removed;
    if (elsewhere.find("XXXXXX") == std::string::npos) fs::remove_all(elsewhere, removed);
    DataMan::close_catalog();
    DataMan::logout();
    DataMan::stop_server();

    const double copies = static_cast<double>(size);
    std::printf("  ours: pack %6.2f s (build %.2f s, store %.2f s), temporary folder at most %.2f "
                "copies\n",
                ms(pack_start, packed) / 1000, ms(pack_start, built) / 1000,
                ms(built, packed) / 1000, static_cast<double>(pack_peak) / copies);
    std::printf("        export %4.2f s (fetch %.2f s, unpack %.2f s), temporary folder at most "
                "%.2f copies%s\n",
                ms(export_start, exported) / 1000, ms(export_start, fetched) / 1000,
                ms(fetched, exported) / 1000, static_cast<double>(export_peak) / copies,
                same ? "" : "  ROUND TRIP FAILED");
    if (elsewhere_ms >= 0)
        std::printf(
            "        export %4.2f s with the temporary folder on another file system "
            "(/dev/shm), temporary folder at most %.2f copies%s\n",
            elsewhere_ms / 1000, static_cast<double>(elsewhere_peak) / copies,
            elsewhere_same ? "" : "  ROUND TRIP FAILED");
    if (peer::run_quiet({"7z", "i"})) {
        const std::string archive = root + "/big.7z";
        const std::string out7z = root + "/out7z";
        const std::string password = std::string("-p") + kPassword;
        auto start = std::chrono::steady_clock::now();
        const bool made = peer::run_quiet({"7z", "a", "-mx0", password, archive, source});
        const double pack7z = ms(start, std::chrono::steady_clock::now());
        start = std::chrono::steady_clock::now();
        const bool got = made && peer::run_quiet({"7z", "x", password, "-o" + out7z, "-y", archive});
        const double export7z = ms(start, std::chrono::steady_clock::now());
        const bool same7z = got && same_file(source, out7z + "/big.bin");
        std::printf("  7z:   pack %6.2f s (7z a -mx0 -p)             export %4.2f s (7z x)%s\n",
                    pack7z / 1000, export7z / 1000, same7z ? "" : "  ROUND TRIP FAILED");
        const double pack_ratio = ms(pack_start, packed) / pack7z;
        const double export_ratio = ms(export_start, exported) / export7z;
        std::printf("  ours / 7z: pack %.2fx %s, export %.2fx %s (goal: at most 2x); temporary "
                    "folder %s (goal: at most one copy)\n",
                    pack_ratio, pack_ratio <= 2 ? "ok" : "MISSED", export_ratio,
                    export_ratio <= 2 ? "ok" : "MISSED",
                    std::max(pack_peak, export_peak) <= size + (16u << 20) ? "ok" : "MISSED");
    } else {
        std::printf("  7z not installed: no peer figures\n");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = "/tmp/corpus";
    uint64_t stored_mib = 256;
    bool stored_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stored" && i + 1 < argc) {
            stored_mib = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--stored-only") {
            stored_only = true;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "usage: bench_pack [corpus folder] [--stored MiB] [--stored-only]\n");
            return 2;
        } else {
            corpus = arg;
        }
    }
    if (stored_only) {
        if (stored_mib > 0) measure_stored_pack(stored_mib);
        return 0;
    }
    char16_t temp[kPathCapacity];
    if (temp_system_path(temp, kPathCapacity) != 0) {
        std::fprintf(stderr, "no private temporary folder\n");
        return 1;
    }
    std::string work = std::string(wstring_to_utf8(temp)) + "/bench_pack";
    fs::create_directories(work);
    const bool have_7z = peer::run_quiet({"7z", "i"});
    for (const char* name : {"text", "binary", "mixed"}) {
        const std::string input = corpus + "/" + name;
        if (!fs::exists(input)) {
            std::printf("%s: missing (run make-corpus %s)\n", input.c_str(), corpus.c_str());
            continue;
        }
        std::printf("%s (%.1f MB)\n", name, double(fs::file_size(input)) / 1e6);
        measure_copy(input, work);
        for (int method : {0, 1, 2}) measure_ours(input, work, method);
        if (have_7z)
            measure_7z(input, work);
        else
            std::printf("  7z not installed: no peer figures\n");
    }
    measure_many_files(work, 2000);
    fs::remove_all(work);
    // Last: the vault it makes sets the process's temporary folders and configuration.
    if (stored_mib > 0) measure_stored_pack(stored_mib);
    return 0;
}
