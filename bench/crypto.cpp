// Throughput of SHA-1 and AES-256-ECB on every implementation path this processor supports,
// printed beside the same work done by sha1sum and openssl (started as subprocesses with an
// argument vector). Usage: bench_crypto [MiB]   (default 64)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peer_process.h"
#include "codecs/aes256.h"
#include "codecs/sha1.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each figure is the fastest of five runs, so a run slowed by other work on the machine does not
// count.
constexpr int kRuns = 5;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A zero time gives 0 instead of a division by zero; 64 MiB (67,108,864 bytes) in 0.05 s gives
// 1342.2 MB/s.
double mb_per_s(size_t bytes, double seconds) {
    return seconds > 0 ? bytes / seconds / 1e6 : 0;
}

// Best of several runs of fn, in MB/s (10^6 bytes per second).
template <typename Fn>
double best_rate(size_t bytes, Fn fn) {
    // Starts far above any real time, so the first run always replaces it.
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        fn();
        best = std::min(best, seconds_since(start));
    }
    return mb_per_s(bytes, best);
}

// Runs argv with standard output collected (or thrown away for a null out); the wall time in
// seconds, or a negative number when it could not run or failed.
double run_peer(const std::vector<std::string>& argv, std::string* out) {
    const auto start = Clock::now();
    // A peer that cannot be started or does not succeed answers -1, which the callers print as not
    // available.
    if (!peer::run(argv, {.out = out, .quiet = true})) return -1;
    return seconds_since(start);
}

// A whole-process peer run over the data file, best of three.
void print_file_peer(const char* label, const std::vector<std::string>& argv, size_t bytes) {
    if (!peer::available(argv[0])) {
        std::printf("  %-44s peer not available\n", label);
        return;
    }
    // best stays -1 until a run succeeds; the first failing run ends the loop, so a peer failing
    // at once prints not available, while a later failure keeps the best of the runs before it.
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const double t = run_peer(argv, nullptr);
        if (t < 0) break;
        best = best < 0 ? t : std::min(best, t);
    }
    if (best < 0) {
        std::printf("  %-44s peer not available\n", label);
    } else {
        std::printf("  %-44s %9.1f MB/s\n", label, mb_per_s(bytes, best));
    }
}

// `openssl speed` on 16 KiB buffers, which reports bytes per second in its machine-readable
// "+F:" line.
void print_speed_peer(const char* label, std::vector<std::string> extra) {
    // The fixed arguments; the caller's extra ones (such as "-evp sha1") follow them.
    std::vector<std::string> argv = {"openssl",  "speed", "-mr",    "-elapsed",
                                     "-seconds", "1",     "-bytes", "16384"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string out;
    if (!peer::available("openssl") || run_peer(argv, &out) < 0) {
        std::printf("  %-44s peer not available\n", label);
        return;
    }
    // The last "+F:" line is used, and colon is the last ':' before that line's end (or in the
    // whole text when no newline follows), so strtod reads the line's final field: a line ending
    // in ":2000000000.00" prints 2000.0 MB/s.
    const size_t at = out.rfind("+F:");
    const size_t colon = at == std::string::npos ? at : out.find_last_of(':', out.find('\n', at));
    if (colon == std::string::npos) {
        std::printf("  %-44s peer not available\n", label);
        return;
    }
    std::printf("  %-44s %9.1f MB/s\n", label, std::strtod(out.c_str() + colon + 1, nullptr) / 1e6);
}

const char* sha1_path_name(Sha1Path p) {
    // Every path other than ShaNi is labelled portable.
    return p == Sha1Path::ShaNi ? "SHA-NI" : "portable";
}

const char* aes_path_name(AesPath p) {
    switch (p) {
        case AesPath::Vaes512:
            return "VAES-512";
        case AesPath::AesNi:
            return "AES-NI";
        case AesPath::Portable:
            return "portable";
    }
    // Reached only for a value outside the three named paths.
    return "?";
}

// A temporary file holding the data for the whole-process peers; removed on every way out.
struct TempFile {
    std::string path;
    // mkstemp replaces the XXXXXX; when the file cannot be made or fully written, path is left
    // empty, and main then skips every whole-process peer.
    explicit TempFile(const std::vector<uint8_t>& data) {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/bench-crypto-XXXXXX";
        const int fd = mkstemp(path.data());
        if (fd < 0) {
            path.clear();
            return;
        }
        size_t done = 0;
        // write may take fewer bytes than asked, so it loops; an error or zero stops it and the
        // short file is removed below.
        while (done < data.size()) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fd);
        if (done != data.size()) {
            unlink(path.c_str());
            path.clear();
        }
    }
    // Removes the file whichever way main returns.
    ~TempFile() {
        if (!path.empty()) unlink(path.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    // A count of 0 (or an argument that is not a number) becomes 1 MiB; the shift turns MiB into
    // bytes, 64 giving 67,108,864.
    const size_t size = std::max<size_t>(mib, 1) << 20;
    std::vector<uint8_t> data(size);
    // A 64-bit xorshift (shifts 13, 7, 17) from a fixed seed, so every run hashes and encrypts the
    // same bytes; each byte is the state's low eight bits.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x);
    }
    TempFile file(data);
    const bool have_file = !file.path.empty();

    std::printf("SHA-1 over %zu MiB\n", size >> 20);
    for (Sha1Path p : {Sha1Path::ShaNi, Sha1Path::Portable}) {
        std::string label = std::string("ours, ") + sha1_path_name(p);
        // A nonzero answer means the processor lacks this path; the others are still timed.
        if (sha1_select_path(p) != 0) {
            std::printf("  %-44s not supported on this processor\n", label.c_str());
            continue;
        }
        uint8_t digest[kSha1DigestSize];
        const double rate = best_rate(size, [&] { sha1_digest(data.data(), size, digest); });
        std::printf("  %-44s %9.1f MB/s\n", label.c_str(), rate);
    }
    // Puts back the fastest path after the forced ones.
    sha1_select_path(sha1_best_path());
    if (have_file) {
        print_file_peer("peer sha1sum (whole process, cached file)", {"sha1sum", file.path}, size);
        print_file_peer("peer openssl dgst -sha1 (whole process)",
                        {"openssl", "dgst", "-sha1", file.path}, size);
    }
    print_speed_peer("peer openssl speed -evp sha1 (16 KiB)", {"-evp", "sha1"});

    // The same 64 hex digits serve as our key text and as openssl's -K, so both sides use one
    // 256-bit key.
    const char key_text[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
    const AesCipher ecb = {AES_MODE_ECB, {}};
    // Encrypted and decrypted in place, so each run works on the previous run's output; the size
    // is what matters.
    std::vector<uint8_t> work(data);
    for (uint32_t direction : {AES_ENCRYPT, AES_DECRYPT}) {
        const bool enc = direction == AES_ENCRYPT;
        std::printf("AES-256-ECB %s over %zu MiB\n", enc ? "encryption" : "decryption", size >> 20);
        for (AesPath p : {AesPath::Vaes512, AesPath::AesNi, AesPath::Portable}) {
            std::string label = std::string("ours, ") + aes_path_name(p);
            if (aes_select_path(p) != 0) {
                std::printf("  %-44s not supported on this processor\n", label.c_str());
                continue;
            }
            AesKey key;
            aes_set_key(&key, direction, 256, key_text);
            // The block functions take the length in bits: 64 MiB gives 536,870,912.
            const int64_t bits = static_cast<int64_t>(size) * 8;
            const double rate = best_rate(size, [&] {
                if (enc) {
                    aes_encrypt_blocks(&ecb, &key, work.data(), bits, work.data());
                } else {
                    aes_decrypt_blocks(&ecb, &key, work.data(), bits, work.data());
                }
            });
            // The key schedule is cleared after each path's runs.
            aes_clear_key(&key);
            std::printf("  %-44s %9.1f MB/s\n", label.c_str(), rate);
        }
        aes_select_path(aes_best_path());
        if (have_file) {
            std::vector<std::string> args = {"openssl", "enc",      "-aes-256-ecb", "-nopad",
                                             "-K",      key_text,   "-in",          file.path,
                                             "-out",    "/dev/null"};
            // Decryption times the same command with -d added at its end.
            if (!enc) args.push_back("-d");
            print_file_peer(
                enc ? "peer openssl enc (whole process)" : "peer openssl enc -d (whole process)",
                args, size);
        }
        std::vector<std::string> speed = {"-evp", "aes-256-ecb"};
        // For decryption, -decrypt is placed before the -evp arguments.
        if (!enc) speed.insert(speed.begin(), "-decrypt");
        print_speed_peer(enc ? "peer openssl speed -evp aes-256-ecb (16 KiB)"
                             : "peer openssl speed -decrypt (16 KiB)",
                         speed);
    }
    return 0;
}
