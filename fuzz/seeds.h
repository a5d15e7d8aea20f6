// Seeds of the fuzz targets: sound inputs made by the program's own writers when a target starts,
// so that the fuzzer begins from what the program really reads instead of from nothing. A
// target's LLVMFuzzerInitialize makes its seeds and hands them with its command line to
// fuzz_write_seeds, which writes each into the first corpus folder named there, under a name
// taken from its digest (a seed is written once however often the target starts). A run on single
// input files (reproducing a crash) names no folder first and gets no seeds.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/sha1.h"

// The first corpus folder of the command line, or null when the first input named is no folder.
inline const char* fuzz_corpus_folder(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        struct stat st;
        return stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode) ? argv[i] : nullptr;
    }
    return nullptr;
}

inline void fuzz_write_seeds(int argc, char** argv, const std::vector<std::string>& seeds) {
    const char* folder = fuzz_corpus_folder(argc, argv);
    if (folder == nullptr) return;
    for (const std::string& seed : seeds) {
        uint8_t digest[kSha1DigestSize];
        sha1_digest(seed.data(), seed.size(), digest);
        std::string path = std::string(folder) + "/seed-";
        for (uint8_t b : digest) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", b);
            path += hex;
        }
        struct stat st;
        if (stat(path.c_str(), &st) == 0) continue;
        FILE* f = fopen(path.c_str(), "wb");
        if (f == nullptr) continue;
        fwrite(seed.data(), 1, seed.size(), f);
        fclose(f);
    }
}
