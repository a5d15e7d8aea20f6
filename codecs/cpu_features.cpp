#include "codecs/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

#include <cstdint>

namespace {

// XCR0: which register states the operating system saves on a context switch.
uint64_t read_xcr0() {
    uint32_t lo = 0;
    uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t{hi} << 32) | lo;
}

CpuFeatures detect() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.ssse3 = (c >> 9) & 1;
    f.sse41 = (c >> 19) & 1;
    f.aes = (c >> 25) & 1;
    const bool osxsave = (c >> 27) & 1;
    unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.sha = (b >> 29) & 1;
    const bool avx512f = (b >> 16) & 1;
    const bool vaes = (c >> 9) & 1;
    if (osxsave && avx512f && vaes) {
        // SSE, AVX, opmask and both halves of the upper ZMM state must all be enabled.
        const uint64_t need = 0x2 | 0x4 | 0x20 | 0x40 | 0x80;
        f.vaes512 = (read_xcr0() & need) == need;
    }
    return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = detect();
    return features;
}

#else

const CpuFeatures& cpu_features() {
    static const CpuFeatures features;
    return features;
}

#endif
