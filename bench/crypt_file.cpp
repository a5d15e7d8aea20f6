// Crypt files from disk to disk: encrypting (AES-256-ECB and the SHA-1 checksum) and decrypting
// (the checksum pass and the decrypting pass) a file of 64 MiB, printed beside `openssl enc
// -aes-256-ecb` encrypting and decrypting the same file (started with an argument vector). The
// peer does less work (no checksum), so it is the ceiling to compare against.
// Usage: bench_crypt_file [MiB]   (default 64)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/peer_process.h"
#include "codecs/crypt.h"
#include "foundation/last_error.h"
#include "foundation/mem_buf.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::u16string u16(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Best of several runs of fn (which answers true on success), in MB/s; negative on failure.
template <typename Fn>
double best_rate(size_t bytes, Fn fn) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        if (!fn()) return -1;
        best = std::min(best, seconds_since(start));
    }
    return bytes / best / 1e6;
}

double processor_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void print(const char* label, double rate) {
    if (rate < 0) {
        std::printf("  %-36s failed or not available\n", label);
    } else {
        std::printf("  %-36s %9.1f MB/s\n", label, rate);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const size_t size = std::max<size_t>(mib, 1) << 20;
    const char* base = std::getenv("TMPDIR");
    std::string dir =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/bench-crypt-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string plain = dir + "/plain", crypt = dir + "/crypt", back = dir + "/back";
    const std::string peer_crypt = dir + "/peer-crypt", peer_back = dir + "/peer-back";
    {
        std::vector<uint8_t> data(size);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        for (auto& b : data) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<uint8_t>(x);
        }
        FILE* f = std::fopen(plain.c_str(), "wb");
        if (f == nullptr || std::fwrite(data.data(), 1, size, f) != size) return 1;
        std::fclose(f);
    }
    const char* key = "bench key";
    CryptCipher cipher;
    Crypt::make_key_text(key, &cipher);
    const std::string key_text(cipher.key_text, sizeof(cipher.key_text));
    cipher.wipe();

    std::printf("Crypt file of %zu MiB, disk to disk (best of %d)\n", size >> 20, kRuns);
    print("ours, encrypt_file", best_rate(size, [&] {
              return Crypt::encrypt_file(u16(plain).c_str(), u16(crypt).c_str(), key, nullptr,
                                         nullptr, nullptr) == 0;
          }));
    print("ours, decrypt_file", best_rate(size, [&] {
              return Crypt::decrypt_file(u16(crypt).c_str(), u16(back).c_str(), key, nullptr) == 0;
          }));
    {
        // Into memory, as a catalog copy is received: the kept buffer (its pages already
        // touched after the first run) and a new heap block each time. Processor time beside the
        // wall time, since the checksum is taken on a second thread.
        uint8_t* buffer = nullptr;
        size_t capacity = 0;
        const double cpu_before = processor_seconds();
        print("ours, decrypt_to_buffer (kept)", best_rate(size, [&] {
                  const uint8_t* plain = nullptr;
                  size_t length = 0;
                  return Crypt::decrypt_to_buffer(u16(crypt).c_str(), key, &buffer, &capacity,
                                                  &plain, &length) == 0;
              }));
        std::printf("  %-36s %9.1f ms processor a run\n", "",
                    (processor_seconds() - cpu_before) * 1e3 / kRuns);
        Crypt::free_buffer(buffer, capacity);
        print("ours, decrypt_to_memory", best_rate(size, [&] {
                  uint8_t* out = nullptr;
                  size_t length = 0;
                  if (Crypt::decrypt_to_memory(u16(crypt).c_str(), key, &out, &length) != 0)
                      return false;
                  free_wiped(out, length);
                  return true;
              }));
    }
    if (peer::available("openssl")) {
        // The file is a whole number of blocks, so the peer needs no padding either.
        print("openssl enc -aes-256-ecb", best_rate(size, [&] {
                  return peer::run({"openssl", "enc", "-aes-256-ecb", "-nopad", "-K", key_text,
                                    "-in", plain, "-out", peer_crypt},
                                   {.quiet = true});
              }));
        print("openssl enc -d -aes-256-ecb", best_rate(size, [&] {
                  return peer::run({"openssl", "enc", "-d", "-aes-256-ecb", "-nopad", "-K",
                                    key_text, "-in", peer_crypt, "-out", peer_back},
                                   {.quiet = true});
              }));
    } else {
        print("openssl enc -aes-256-ecb", -1);
    }
    for (const auto& p : {plain, crypt, back, peer_crypt, peer_back}) unlink(p.c_str());
    rmdir(dir.c_str());
    return 0;
}
