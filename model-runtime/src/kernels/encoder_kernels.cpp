/*
 * Computes row softmax and GELU in place, each in a portable form and an AVX2 form with the same
 * steps on eight floats at a time. The public functions pick the form from their kernel argument,
 * which defaults to what bestKernel finds on this processor. Columns beyond a multiple of eight go
 * through masked loads and stores, so nothing outside the array is touched.
 */
#include "encoder_kernels.h"

#include "cpu_features.h"
#include "vector_math.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ovrane::runtime::encoder {

namespace {

constexpr float invSqrt2 = 0.70710678118654752f;

void softmaxPortable(float* s, size_t rows, size_t cols) {
    for (size_t r = 0; r < rows; ++r) {
        float* v = s + r * cols;
        // Subtracting the row's largest score makes the largest exponent 0, so exp cannot overflow
        // on finite scores and the sum is at least 1. A row of 1000, 1000 becomes 0.5, 0.5.
        const float top = *std::max_element(v, v + cols);
        float sum = 0;
        for (size_t c = 0; c < cols; ++c) {
            v[c] = std::exp(v[c] - top);
            sum += v[c];
        }
        const float inv = 1.0f / sum;
        for (size_t c = 0; c < cols; ++c) v[c] *= inv;
    }
}

void geluPortable(float* x, size_t count) {
    for (size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * invSqrt2));
}

#if defined(__x86_64__)

// Compiles single functions for AVX2 and FMA while the rest of the file keeps the build's
// baseline; they may run only after the processor check.
#define OVRANE_AVX2 __attribute__((target("avx2,fma")))

// Lanes [0, n) of a tail shorter than eight.
OVRANE_AVX2 __m256i tailMask(size_t n) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // For n = 3 lanes 0, 1 and 2 become all ones and the others zero; n = 0 selects no lane.
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(n)), lanes);
}

OVRANE_AVX2 __m256 gelu8(__m256 x) {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    // The polynomial holds for non-negative arguments only, so it works on |x| / √2 and the sign
    // returns afterwards.
    const __m256 z = _mm256_andnot_ps(signBit, _mm256_mul_ps(x, _mm256_set1_ps(invSqrt2)));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), z, one));
    __m256 p = _mm256_set1_ps(1.061405429f);
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
    p = _mm256_mul_ps(p, t);
    const __m256 e = simd::exp8(_mm256_xor_ps(_mm256_mul_ps(z, z), signBit));
    __m256 erf = _mm256_fnmadd_ps(p, e, one);                        // erf(|x| / √2)
    // For x = -1, erf goes from about 0.683 to -0.683, and the result is 0.5 · -1 · 0.317, about
    // -0.159.
    erf = _mm256_or_ps(erf, _mm256_and_ps(x, signBit));              // odd function
    return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x), _mm256_add_ps(one, erf));
}

OVRANE_AVX2 float horizontalMax(__m256 v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

OVRANE_AVX2 float horizontalSum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}

OVRANE_AVX2 void softmaxAvx2(float* s, size_t rows, size_t cols) {
    const size_t whole = cols & ~size_t(7);
    const __m256i mask = tailMask(cols - whole);
    for (size_t r = 0; r < rows; ++r) {
        float* v = s + r * cols;
        // Minus infinity is neutral for the maximum, so a row shorter than eight takes its top
        // from the scalar loop alone.
        __m256 top = _mm256_set1_ps(-INFINITY);
        for (size_t c = 0; c < whole; c += 8) top = _mm256_max_ps(top, _mm256_loadu_ps(v + c));
        float best = horizontalMax(top);
        for (size_t c = whole; c < cols; ++c) best = std::max(best, v[c]);
        const __m256 shift = _mm256_set1_ps(best);
        __m256 sum = _mm256_setzero_ps();
        for (size_t c = 0; c < whole; c += 8) {
            __m256 e = simd::exp8(_mm256_sub_ps(_mm256_loadu_ps(v + c), shift));
            _mm256_storeu_ps(v + c, e);
            sum = _mm256_add_ps(sum, e);
        }
        if (whole < cols) {
            __m256 e = simd::exp8(_mm256_sub_ps(_mm256_maskload_ps(v + whole, mask), shift));
            // The unused lanes load as 0 and become exp(-best), which would swell the sum unless
            // cleared here.
            e = _mm256_and_ps(e, _mm256_castsi256_ps(mask));
            // The masked store matters between rows: a full one would overwrite the start of the
            // next row.
            _mm256_maskstore_ps(v + whole, mask, e);
            sum = _mm256_add_ps(sum, e);
        }
        const __m256 inv = _mm256_set1_ps(1.0f / horizontalSum(sum));
        for (size_t c = 0; c < whole; c += 8) _mm256_storeu_ps(v + c, _mm256_mul_ps(_mm256_loadu_ps(v + c), inv));
        if (whole < cols)
            _mm256_maskstore_ps(v + whole, mask, _mm256_mul_ps(_mm256_maskload_ps(v + whole, mask), inv));
    }
}

OVRANE_AVX2 void geluAvx2(float* x, size_t count) {
    const size_t whole = count & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) _mm256_storeu_ps(x + i, gelu8(_mm256_loadu_ps(x + i)));
    if (whole < count) {
        const __m256i mask = tailMask(count - whole);
        _mm256_maskstore_ps(x + whole, mask, gelu8(_mm256_maskload_ps(x + whole, mask)));
    }
}

#endif

}  // namespace

Kernel bestKernel() {
#if defined(__x86_64__)
    // FMA is a separate processor flag from AVX2, and the kernels use both.
    static const bool avx2 = CpuFeatures::get().avx2 && CpuFeatures::get().fma;
    if (avx2) return Kernel::avx2;
#endif
    return Kernel::portable;
}

// A caller passing Kernel::avx2 itself must know that the processor has AVX2 and FMA, as the
// choice is not checked here.
void softmaxRows(float* scores, size_t rows, size_t cols, Kernel kernel) {
    // An empty row has no maximum to read, so both forms rely on this return.
    if (cols == 0) return;
#if defined(__x86_64__)
    if (kernel == Kernel::avx2) return softmaxAvx2(scores, rows, cols);
#endif
    softmaxPortable(scores, rows, cols);
}

void gelu(float* values, size_t count, Kernel kernel) {
#if defined(__x86_64__)
    if (kernel == Kernel::avx2) return geluAvx2(values, count);
#endif
    geluPortable(values, count);
}

}  // namespace ovrane::runtime::encoder
