// Ratio and throughput of the standard compress coder (order 16, 20 MiB model) on the files of
// a benchmark corpus, beside 7-Zip's PPMd with the same order and model size (7z started with
// an argument vector; its times include starting the program and reading and writing files in
// the page cache, ours are memory to memory).
// Usage: bench_ppmd [corpus folder] [runs]   (defaults /tmp/corpus and 3; files text, binary,
// mixed; the folder is made by the shared make-corpus script)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "codecs/memory_stream.h"
#include "codecs/ppmd.h"
#include "peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures elapsed time on the steady clock, so changes to the wall clock during a run cannot
// distort it.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads the whole file in 64 KiB chunks, clearing out first. An empty file still returns true with
// an empty vector, which main reports as missing.
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Running "7z i" with its output discarded and getting exit status 0 is taken to mean 7-Zip can be
// started at all.
bool peer_available() {
    return peer::run_quiet({"7z", "i"});
}

// Returns -1 when stat fails, which run_peer treats as no archive.
long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// ratio is compressed size over input size, so lower is better. A default Result has ok false and
// every figure zero.
struct Result {
    double ratio = 0, enc_mbs = 0, dec_mbs = 0;
    bool ok = false;
};

// Converts to MB of 10^6 bytes and gives 0 for a non-positive time instead of dividing by it. For
// example, 50,000,000 bytes in 0.5 s gives 100.
double mbs(size_t bytes, double s) {
    return s > 0 ? bytes / s / 1e6 : 0;
}

// Encode and decode times are each the fastest of the runs, starting from 1e30 so the first run
// always sets them. The ratio and the round-trip check use only the last run's stream and output.
// A coder failure returns early with ok false.
Result ours(const std::vector<uint8_t>& in, int runs) {
    Result r;
    std::vector<uint8_t> stream, back;
    double enc = 1e30, dec = 1e30;
    for (int i = 0; i < runs; ++i) {
        BufferSource src(in.data(), in.size());
        BufferSink sink;
        sink.bytes.reserve(in.size() / 2);
        auto t = Clock::now();
        if (ppmd_encode(src, sink, uint32_t(in.size()), PPMD_WRITE_ORDER, PPMD_WRITE_MB) != 0)
            return r;
        enc = std::min(enc, seconds_since(t));
        // Kept so the last run's compressed bytes give the ratio and feed the decode that follows.
        stream = std::move(sink.bytes);
        BufferSource ssrc(stream.data(), stream.size());
        BufferSink bsink;
        bsink.bytes.reserve(in.size());
        t = Clock::now();
        if (ppmd_decode(ssrc, bsink, uint32_t(in.size()), PPMD_WRITE_ORDER, PPMD_WRITE_MB) != 0)
            return r;
        dec = std::min(dec, seconds_since(t));
        back = std::move(bsink.bytes);
    }
    r.ok = back == in;
    r.ratio = double(stream.size()) / in.size();
    r.enc_mbs = mbs(in.size(), enc);
    r.dec_mbs = mbs(in.size(), dec);
    return r;
}

// Best-of-runs timing of 7-Zip in a fresh folder under /tmp. Here ok only means both 7z commands
// exited 0 at least once; the extracted file is not compared. A failure breaks the loop but keeps
// the times of earlier runs.
Result run_peer(const std::string& path, size_t size, int runs) {
    Result r;
    char dir_template[] = "/tmp/bench_ppmd_XXXXXX";
    if (!mkdtemp(dir_template)) return r;
    const std::string dir = dir_template, archive = dir + "/a.7z", out = dir + "/out";
    double enc = 1e30, dec = 1e30;
    for (int i = 0; i < runs; ++i) {
        // The archive is deleted first so each "7z a" builds a new one instead of adding to the
        // last.
        unlink(archive.c_str());
        auto t = Clock::now();
        if (!peer::run_quiet({"7z", "a", "-bd", "-m0=PPMd:o=16:mem=20m", archive, path})) break;
        enc = std::min(enc, seconds_since(t));
        t = Clock::now();
        if (!peer::run_quiet({"7z", "x", "-bd", "-y", "-o" + out, archive})) break;
        dec = std::min(dec, seconds_since(t));
        r.ok = true;
    }
    const long packed = file_size(archive);
    peer::run_quiet({"rm", "-rf", "--", dir});
    // Returns an all-zero Result when no run completed or the archive cannot be measured.
    if (!r.ok || packed < 0) return Result{};
    r.ratio = double(packed) / size;
    r.enc_mbs = mbs(size, enc);
    r.dec_mbs = mbs(size, dec);
    return r;
}

}  // namespace

// The run count is clamped to at least 1, so a non-numeric argument, read as 0, still gives one
// run. Status is 1 when a corpus file is missing or our round trip fails; a failing peer does not
// change it.
int main(int argc, char** argv) {
    const std::string corpus = argc > 1 ? argv[1] : "/tmp/corpus";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const bool have_peer = peer_available();
    std::printf("order %u, %u MiB model; best of %d runs; MB = 10^6 bytes\n", PPMD_WRITE_ORDER,
                PPMD_WRITE_MB, runs);
    std::printf("%-8s %10s | %-31s | %s\n", "file", "bytes", "ours: ratio  enc MB/s  dec MB/s",
                "7-Zip PPMd: ratio  enc MB/s  dec MB/s");
    int status = 0;
    for (const char* name : {"text", "binary", "mixed"}) {
        const std::string path = corpus + "/" + name;
        std::vector<uint8_t> in;
        if (!read_file(path, in) || in.empty()) {
            std::printf("%-8s missing (build the corpus with make-corpus %s)\n", name,
                        corpus.c_str());
            status = 1;
            continue;
        }
        const Result a = ours(in, runs);
        if (!a.ok) {
            std::printf("%-8s round trip FAILED\n", name);
            status = 1;
            continue;
        }
        std::printf("%-8s %10zu |       %6.4f  %8.2f  %8.2f | ", name, in.size(), a.ratio,
                    a.enc_mbs, a.dec_mbs);
        if (!have_peer) {
            std::printf("peer not available\n");
            continue;
        }
        const Result b = run_peer(path, in.size(), runs);
        if (b.ok)
            std::printf("             %6.4f  %8.2f  %8.2f\n", b.ratio, b.enc_mbs, b.dec_mbs);
        else
            std::printf("peer failed\n");
        // Flushed after each file so its row shows before the next, slower file starts.
        std::fflush(stdout);
    }
    return status;
}
