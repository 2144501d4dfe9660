// The dot product of one float16 row (little-endian, possibly unaligned) with a
// float query: an F16C/FMA kernel chosen at run time when the CPU has it, and a
// portable one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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
    __m256 acc = _mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3));
    __m128 half = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    half = _mm_add_ps(half, _mm_movehl_ps(half, half));
    half = _mm_add_ss(half, _mm_shuffle_ps(half, half, 1));
    float sum = _mm_cvtss_f32(half);
    for (; j < dim; ++j) sum += _cvtsh_ss(halfAt(row, j)) * query[j];
    return sum;
}
#endif

using DotFn = float (*)(const unsigned char*, const float*, size_t);

inline DotFn pickDot() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    // F16C through cpuid: not every compiler's builtin knows that feature name.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && f16c) return dotF16C;
#endif
    return dotPortable;
}

}  // namespace ovrane::knowledge::detail
