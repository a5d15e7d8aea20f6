// Ratio and speed of the two dictionary coders on the benchmark corpus, beside gzip -1 as the
// peer. Usage: bench_lz [corpus folder, default /tmp/corpus] (made by make-corpus).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/lzari.h"
#include "codecs/lzss.h"
#include "codecs/memory_stream.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class Encode, class Decode>
void measure(const char* name, const std::vector<uint8_t>& input, Encode encode, Decode decode) {
    const auto go_on = [](uint32_t) { return true; };
    const uint32_t size = static_cast<uint32_t>(input.size());
    BufferSource source(input.data(), input.size());
    BufferSink coded;
    coded.bytes.reserve(input.size());
    auto start = std::chrono::steady_clock::now();
    encode(source, coded, size, go_on);
    const double enc = seconds_since(start);

    BufferSource coded_source(coded.bytes.data(), coded.bytes.size());
    BufferSink back;
    back.bytes.reserve(input.size());
    start = std::chrono::steady_clock::now();
    const LzResult result = decode(coded_source, back, size, go_on);
    const double dec = seconds_since(start);
    const bool ok = result == LzResult::done && back.bytes == input;

    const double mb = input.size() / 1e6;
    std::printf("  %-8s ratio %6.3f  encode %7.1f MB/s  decode %7.1f MB/s%s\n", name,
                double(coded.bytes.size()) / double(input.size()), mb / enc, mb / dec,
                ok ? "" : "  ROUND TRIP FAILED");
}

void measure_gzip(const std::string& path, size_t size) {
    const std::string command = "gzip -1 -c '" + path + "'";
    auto start = std::chrono::steady_clock::now();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return;
    size_t coded = 0, n;
    char buf[1 << 16];
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) coded += n;
    if (pclose(p) != 0) return;
    const double enc = seconds_since(start);
    std::printf("  %-8s ratio %6.3f  encode %7.1f MB/s  (peer)\n", "gzip -1",
                double(coded) / double(size), size / 1e6 / enc);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp/corpus";
    for (const char* name : {"text", "binary", "mixed"}) {
        const std::string path = folder + "/" + name;
        const auto input = read_file(path);
        if (input.empty()) {
            std::printf("%s: missing (run make-corpus %s)\n", path.c_str(), folder.c_str());
            continue;
        }
        std::printf("%s (%.1f MB)\n", name, input.size() / 1e6);
        measure(
            "LZSS", input,
            [](auto& in, auto& out, uint32_t n, auto& p) { return lzss_encode(in, out, n, p); },
            [](auto& in, auto& out, uint32_t n, auto& p) { return lzss_decode(in, out, n, p); });
        measure(
            "LZARI", input,
            [](auto& in, auto& out, uint32_t n, auto& p) { return lzari_encode(in, out, n, p); },
            [](auto& in, auto& out, uint32_t n, auto& p) { return lzari_decode(in, out, n, p); });
        measure_gzip(path, input.size());
    }
    return 0;
}
