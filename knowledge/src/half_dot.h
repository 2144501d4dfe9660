// The dot product of one float16 row (little-endian, possibly unaligned) with a
// float query: an AVX-512 kernel, else an F16C/FMA one, chosen at run time by
// what the CPU has, and a portable one for every other machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ovrane/knowledge/vector_index.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace ovrane::knowledge::detail {

// Element j of a row; rows need not be 2-byte aligned in the file.
inline uint16_t halfAt(const unsigned char* row, size_t j) {
    uint16_t h;
    std::memcpy(&h, row + 2 * j, sizeof h);
    return h;
}

inline float dotPortable(const unsigned char* row, const float* query, size_t dim) {
    float sums[4] = {0, 0, 0, 0};
    size_t j = 0;
    for (; j + 4 <= dim; j += 4)
        for (size_t k = 0; k < 4; ++k) sums[k] += VectorIndex::halfToFloat(halfAt(row, j + k)) * query[j + k];
    for (; j < dim; ++j) sums[0] += VectorIndex::halfToFloat(halfAt(row, j)) * query[j];
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

#if defined(__x86_64__)
// The sum of eight lanes.
__attribute__((target("avx"))) inline float sumOf8(__m256 v) {
    __m128 four = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    four = _mm_add_ps(four, _mm_movehl_ps(four, four));
    four = _mm_add_ss(four, _mm_shuffle_ps(four, four, 1));
    return _mm_cvtss_f32(four);
}

// Adds the elements from j on, one at a time, to a vector kernel's sum.
__attribute__((target("f16c"))) inline float addTail(float sum, const unsigned char* row, const float* query,
                                                     size_t j, size_t dim) {
    for (; j < dim; ++j) sum += _cvtsh_ss(halfAt(row, j)) * query[j];
    return sum;
}

// Eight-wide widening with F16C and four independent FMA accumulators; the rows
// are not aligned, so every load is unaligned.
__attribute__((target("avx2,f16c,fma"))) inline float dotF16C(const unsigned char* row, const float* query, size_t dim) {
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
    size_t j = 0;
    for (; j + 32 <= dim; j += 32) {
        const auto* r = reinterpret_cast<const __m128i*>(row + 2 * j);
        acc0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(r)), _mm256_loadu_ps(query + j), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(r + 1)), _mm256_loadu_ps(query + j + 8), acc1);
        acc2 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(r + 2)), _mm256_loadu_ps(query + j + 16), acc2);
        acc3 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(r + 3)), _mm256_loadu_ps(query + j + 24), acc3);
    }
    for (; j + 8 <= dim; j += 8)
        acc0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * j))),
                               _mm256_loadu_ps(query + j), acc0);
    return addTail(sumOf8(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3))), row, query, j,
                   dim);
}

// Sixteen-wide widening: one conversion per 16 halves where F16C needs two,
// which is what keeps one or two threads at the memory's pace.
// The zero-masked conversion with a full mask: GCC 12's plain _mm512_cvtph_ps
// starts from an "undefined" register that -Wmaybe-uninitialized reports.
__attribute__((target("avx512f"))) inline __m512 widen16(const unsigned char* halves) {
    return _mm512_maskz_cvtph_ps(static_cast<__mmask16>(0xffff),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(halves)));
}

__attribute__((target("avx512f,f16c,fma"))) inline float dotAvx512(const unsigned char* row, const float* query,
                                                                     size_t dim) {
    __m512 acc0 = _mm512_setzero_ps(), acc1 = _mm512_setzero_ps();
    __m512 acc2 = _mm512_setzero_ps(), acc3 = _mm512_setzero_ps();
    size_t j = 0;
    for (; j + 64 <= dim; j += 64) {
        const unsigned char* r = row + 2 * j;
        acc0 = _mm512_fmadd_ps(widen16(r), _mm512_loadu_ps(query + j), acc0);
        acc1 = _mm512_fmadd_ps(widen16(r + 32), _mm512_loadu_ps(query + j + 16), acc1);
        acc2 = _mm512_fmadd_ps(widen16(r + 64), _mm512_loadu_ps(query + j + 32), acc2);
        acc3 = _mm512_fmadd_ps(widen16(r + 96), _mm512_loadu_ps(query + j + 48), acc3);
    }
    for (; j + 16 <= dim; j += 16) acc0 = _mm512_fmadd_ps(widen16(row + 2 * j), _mm512_loadu_ps(query + j), acc0);
    const __m512 acc = _mm512_add_ps(_mm512_add_ps(acc0, acc1), _mm512_add_ps(acc2, acc3));
    // Zero-masked extractions, for the same reason as widen16 (GCC 12 builds even
    // the plain cast to the lower half on an "undefined" register).
    const __m256 lower = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xf, _mm512_castps_pd(acc), 0));
    const __m256 upper = _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(0xf, _mm512_castps_pd(acc), 1));
    return addTail(sumOf8(_mm256_add_ps(lower, upper)), row, query, j, dim);
}
#endif

using DotFn = float (*)(const unsigned char*, const float*, size_t);

// The kernels this CPU runs, fastest first; the portable one is always last.
inline std::vector<DotFn> usableDots() {
    std::vector<DotFn> kernels;
#if defined(__x86_64__)
    __builtin_cpu_init();
    // F16C through cpuid: not every compiler's builtin knows that feature name.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C);
    bool fma = __builtin_cpu_supports("fma");
    // The builtin also checks that the system saves the AVX-512 registers.
    if (__builtin_cpu_supports("avx512f") && f16c && fma) kernels.push_back(dotAvx512);
    if (__builtin_cpu_supports("avx2") && f16c && fma) kernels.push_back(dotF16C);
#endif
    kernels.push_back(dotPortable);
    return kernels;
}

inline DotFn pickDot() { return usableDots().front(); }

}  // namespace ovrane::knowledge::detail
