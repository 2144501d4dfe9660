// Instruction-set extensions of this processor that the kernels choose
// between at run time, read once through cpuid. Each AVX flag also requires
// the operating system to save the wide registers (OSXSAVE and XCR0), so a
// kernel is never chosen where its registers would be lost on a switch.
// Read directly rather than through __builtin_cpu_supports, whose feature
// names differ between compilers (clang 14 knows no "f16c").
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ovrane::runtime {

struct CpuFeatures {
    bool avx = false;
    bool avx2 = false;
    bool fma = false;
    bool f16c = false;
    bool avxVnni = false;
    bool avx512 = false;  // F, BW and VL with the OS saving the mask and upper registers
    bool avx512Vnni = false;

    static const CpuFeatures& get() {
        static const CpuFeatures features = detect();
        return features;
    }

private:
    static CpuFeatures detect() {
        CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
        const bool osxsave = c & (1u << 27);
        if (!osxsave) return f;
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        const bool ymm = (lo & 0x6) == 0x6;      // SSE and AVX state
        const bool zmm = (lo & 0xe6) == 0xe6;    // plus opmask, upper ZMM halves, ZMM16-31
        if (!ymm) return f;
        f.avx = c & (1u << 28);
        f.fma = f.avx && (c & (1u << 12));
        f.f16c = f.avx && (c & (1u << 29));
        unsigned maxLeaf = __get_cpuid_max(0, nullptr);
        if (maxLeaf >= 7) {
            __cpuid_count(7, 0, a, b, c, d);
            f.avx2 = f.avx && (b & (1u << 5));
            const bool avx512f = b & (1u << 16), avx512bw = b & (1u << 30), avx512vl = b & (1u << 31);
            f.avx512 = zmm && avx512f && avx512bw && avx512vl;
            f.avx512Vnni = f.avx512 && (c & (1u << 11));
            const unsigned subleaves = a;
            if (subleaves >= 1) {
                __cpuid_count(7, 1, a, b, c, d);
                f.avxVnni = f.avx2 && (a & (1u << 4));
            }
        }
#endif
        return f;
    }
};

}  // namespace ovrane::runtime
