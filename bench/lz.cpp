// Ratio and speed of the two dictionary coders on the benchmark corpus, beside gzip -6 as the
// peer (a whole process reading a file and writing a pipe, so its figures include starting it).
// Usage: bench_lz [corpus folder, default /tmp/corpus] (made by make-corpus).
// The fast method's goals on the text file: encode at least 25 MB/s, decode at least 300 MB/s.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/peer_process.h"
#include "codecs/lzari.h"
#include "codecs/lzss.h"
#include "codecs/memory_stream.h"

namespace {

constexpr int kRuns = 3;  // best of, for the fast coder and the peer
constexpr double kEncodeGoal = 25;
constexpr double kDecodeGoal = 300;

using Clock = std::chrono::steady_clock;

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

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives the sink room for size bytes in memory already touched: the first touch of a fresh page
// costs more than the coders spend on it, and the engine's own sink is a reused buffer.
void touch(BufferSink& sink, size_t size) {
    sink.bytes.resize(size);
    sink.bytes.clear();
}

struct Figures {
    double ratio = 0;
    double encode = 0;  // MB/s, best run
    double decode = 0;
    bool ok = true;
};

void print(const char* name, const Figures& f) {
    std::printf("  %-8s ratio %6.3f  encode %7.1f MB/s  decode %7.1f MB/s%s\n", name, f.ratio,
                f.encode, f.decode, f.ok ? "" : "  FAILED");
}

template <class Encode, class Decode>
Figures measure(const std::vector<uint8_t>& input, int runs, Encode encode, Decode decode) {
    const auto go_on = [](uint32_t) { return true; };
    const uint32_t size = static_cast<uint32_t>(input.size());
    const double mb = input.size() / 1e6;
    Figures f;
    for (int run = 0; run < runs; ++run) {
        BufferSource source(input.data(), input.size());
        BufferSink coded;
        touch(coded, input.size());
        auto start = Clock::now();
        encode(source, coded, size, go_on);
        f.encode = std::max(f.encode, mb / seconds_since(start));

        BufferSource coded_source(coded.bytes.data(), coded.bytes.size());
        BufferSink back;
        touch(back, input.size());
        start = Clock::now();
        const LzResult result = decode(coded_source, back, size, go_on);
        f.decode = std::max(f.decode, mb / seconds_since(start));
        f.ok = f.ok && result == LzResult::done && back.bytes == input;
        f.ratio = double(coded.bytes.size()) / double(input.size());
    }
    return f;
}

Figures measure_gzip(const std::string& path, size_t size) {
    Figures f;
    const double mb = size / 1e6;
    std::string coded;
    for (int run = 0; run < kRuns && f.ok; ++run) {
        auto start = Clock::now();
        f.ok = peer::run({"gzip", "-6", "-c", path}, {.out = &coded, .quiet = true});
        f.encode = std::max(f.encode, mb / seconds_since(start));
        start = Clock::now();
        f.ok = f.ok && peer::run({"gzip", "-d", "-c"},
                                 {.input = coded.data(), .length = coded.size(), .quiet = true});
        f.decode = std::max(f.decode, mb / seconds_since(start));
    }
    f.ratio = double(coded.size()) / double(size);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp/corpus";
    const bool gzip = peer::available("gzip");
    for (const char* name : {"text", "binary", "mixed"}) {
        const std::string path = folder + "/" + name;
        const auto input = read_file(path);
        if (input.empty()) {
            std::printf("%s: missing (run make-corpus %s)\n", path.c_str(), folder.c_str());
            continue;
        }
        std::printf("%s (%.1f MB)\n", name, input.size() / 1e6);
        const Figures lzss = measure(
            input, kRuns,
            [](auto& in, auto& out, uint32_t n, auto& p) { return lzss_encode(in, out, n, p); },
            [](auto& in, auto& out, uint32_t n, auto& p) { return lzss_decode(in, out, n, p); });
        print("LZSS", lzss);
        print("LZARI",
              measure(
                  input, 1,
                  [](auto& in, auto& out, uint32_t n, auto& p) {
                      return lzari_encode(in, out, n, p);
                  },
                  [](auto& in, auto& out, uint32_t n, auto& p) {
                      return lzari_decode(in, out, n, p);
                  }));
        if (gzip)
            print("gzip -6", measure_gzip(path, input.size()));
        else
            std::printf("  %-8s peer not available\n", "gzip -6");
        if (std::string(name) == "text")
            std::printf("  LZSS goals: encode %.1f of %.0f MB/s (%s), decode %.1f of %.0f MB/s (%s)\n",
                        lzss.encode, kEncodeGoal, lzss.encode >= kEncodeGoal ? "met" : "missed",
                        lzss.decode, kDecodeGoal, lzss.decode >= kDecodeGoal ? "met" : "missed");
    }
    return 0;
}
