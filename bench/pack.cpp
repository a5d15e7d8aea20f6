// Building and unpacking a pack of each corpus file with methods 0 (stored), 1 (PPMd) and 2
// (LZSS), beside 7-Zip making and extracting an encrypted PPMd archive (order 16, 20 MB model,
// one thread, encrypted headers) of the same file, and beside a plain copy of the file as the
// disk's own speed; then a folder of 2,000 small files beside 7-Zip. Usage: bench_pack [corpus
// folder, default /tmp/corpus] (made by make-corpus). Speeds are MB/s of the input file.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : "/tmp/corpus";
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
    return 0;
}
