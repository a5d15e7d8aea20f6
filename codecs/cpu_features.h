// What the processor offers the codecs beyond plain x86-64 (or any other processor): the
// instructions behind the accelerated SHA-1 and AES paths. Read once with CPUID and cached;
// every accelerated path has a portable twin giving the same bytes, so a false here only costs
// speed.
#pragma once

struct CpuFeatures {
    bool ssse3 = false;
    bool sse41 = false;
    bool aes = false;      // AES-NI and the matching operating-system support of SSE state
    bool sha = false;      // SHA-1/SHA-256 extensions
    bool vaes512 = false;  // VAES on 512-bit registers (AVX-512F enabled by the operating system)
};

// The features of the processor the program runs on; safe to call from any thread.
const CpuFeatures& cpu_features();
