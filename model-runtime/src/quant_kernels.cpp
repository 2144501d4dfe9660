/*
 * Multiplies a weight matrix, read in place, by a batch of token vectors, and converts between
 * packed weights, half floats and plain floats. Activations::prepare runs first: it records where
 * the float inputs lie and, when asked, builds the int8 blocks, their scales and their sums. A
 * gemm function from one of the kernel tables then reads both structures and writes y[t * ldy + r]
 * for rows r0 to r1, so callers can split the rows between threads. The tables differ in
 * instruction set and in whether 4-bit weights meet int8 or float inputs. The portable gemm
 * detects the int8 form by a non-empty q, while the AVX2 4-bit path reads it unconditionally, so
 * there prepare must have been called with needInt8.
 */
#include "quant_kernels.h"

#include "cpu_features.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace ovrane::runtime::kernels {

namespace {

// Copies the bytes because a pointer into mapped data need not be aligned for uint16_t, and a cast
// would also break the aliasing rules.
inline uint16_t load16(const std::byte* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// A bfloat16 is the upper half of a float32, so the shift is exact: 0x3f80 becomes 0x3f800000,
// which is 1.0.
inline float bf16(uint16_t h) { return std::bit_cast<float>(uint32_t(h) << 16); }

// Token tile of the products: weights unpacked once serve this many tokens.
constexpr int64_t tile = 4;
// Rows of packed weights requested ahead of use (a few KiB).
constexpr int64_t prefetchRows = 4;

}  // namespace

// The index counts elements, not bytes. Any type other than the two 16-bit ones is read as a
// four-byte float, which also lets the kernels fetch float32 weights through it.
float scaleAt(const std::byte* base, DType type, size_t i) {
    switch (type) {
        case DType::f16: return halfToFloat(load16(base + 2 * i));
        case DType::bf16: return bf16(load16(base + 2 * i));
        default: {
            float f;
            std::memcpy(&f, base + 4 * i, 4);
            return f;
        }
    }
}

// Works on the bit pattern with the sign set aside, going from the largest magnitudes down, so
// that the code after the three early returns sees only values whose half is normal before
// rounding.
uint16_t floatToHalf(float f) {
    uint32_t x = std::bit_cast<uint32_t>(f);
    uint32_t sign = (x >> 16) & 0x8000;
    uint32_t absx = x & 0x7fffffff;
    // A NaN keeps its sign and becomes a quiet NaN; the rest of its payload is dropped.
    if (absx >= 0x7f800000) return uint16_t(sign | 0x7c00 | (absx > 0x7f800000 ? 0x200 : 0));  // inf, nan
    // 0x477ff000 is 65520, midway between the largest half, 65504, and 65536. The tie goes to
    // even, hence to infinity.
    if (absx >= 0x477ff000) return uint16_t(sign | 0x7c00);  // rounds past the largest half
    if (absx < 0x38800000) {  // subnormal half (or zero): round absx / 2^-24 to an integer
        float scaled = std::bit_cast<float>(absx) * 16777216.0f;  // exact: a power of two
        // The integer is itself the bit pattern of the subnormal half. A value just under 2^-14
        // may round up to 1024 = 0x0400, which is the smallest normal half, so no special case is
        // needed. nearbyint follows the current rounding mode, by default nearest even.
        return uint16_t(sign | uint32_t(std::nearbyint(scaled)));
    }
    uint32_t mant = absx & 0x7fffff;
    // Moves the exponent from bias 127 to bias 15. The range checks above leave results from 1 to
    // 30, so the field cannot underflow or reach the infinity code.
    uint32_t exp = (absx >> 23) - 127 + 15;
    uint32_t half = (exp << 10) | (mant >> 13);
    // These 13 bits do not fit, and 0x1000 is exactly half a step. 1 + 2^-11 gives half 0x3c00
    // with a tie and stays, being even; 1 + 3 * 2^-11 gives 0x3c01 with a tie and goes up to
    // 0x3c02.
    uint32_t rest = mant & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // carries into the exponent correctly
    return uint16_t(sign | half);
}

// Rows follow each other without padding, so this is also the distance between rows. Two 4-bit
// values share a byte, so that format needs an even column count.
size_t Matrix::rowBytes() const {
    switch (format) {
        case Format::f32: return size_t(cols) * 4;
        case Format::f16: case Format::bf16: return size_t(cols) * 2;
        case Format::affine4: return size_t(cols) / 2;
        case Format::affine8: return size_t(cols);
    }
    return 0;
}

// Returns a view on the same memory, which must outlive it; the range is not checked against rows.
// Scales and biases have to move along with the data, because kernels index them from row 0 of the
// matrix they are given.
Matrix Matrix::rowRange(int64_t begin, int64_t count) const {
    Matrix m = *this;
    m.rows = count;
    m.data = data + size_t(begin) * rowBytes();
    if (quantized()) {
        // A byte offset. With 256 columns in groups of 64, two-byte scales and begin = 3, it is 4
        // * 3 * 2 = 24, while 4-bit data moves by 3 * 128 = 384.
        size_t step = size_t(groupsPerRow()) * size_t(begin) * elementSize(scaleType);
        m.scales = scales + step;
        m.biases = biases + step;
    }
    return m;
}

size_t Matrix::bytes() const {
    size_t total = rowBytes() * size_t(rows);
    // The factor 2 counts one scale and one bias per group.
    if (quantized()) total += 2 * size_t(rows) * size_t(groupsPerRow()) * elementSize(scaleType);
    return total;
}

// Keeps the pointer to the floats and does not copy them, so they must stay valid and unchanged
// until the products are done. The object can be prepared again; its vectors are resized to the
// new shape.
void Activations::prepare(const float* values, int64_t tokenCount, int64_t width, int64_t stride, bool needInt8) {
    x = values;
    tokens = tokenCount;
    cols = width;
    ldx = stride;
    // An empty q is the signal by which the portable 4-bit path falls back to the floats, so codes
    // of an earlier call must not linger.
    if (!needInt8) {
        q.clear();
        d.clear();
        sums.clear();
        return;
    }
    // blocks(), pairs() and the offset helpers all derive from cols, which therefore has to be set
    // before this point. Columns past the last full 32 get no int8 form.
    int64_t nb = blocks();
    q.resize(size_t(tokens * cols));
    d.resize(size_t(tokens * nb));
    sums.resize(size_t(tokens * nb));
    pairScales.resize(size_t(tokens * pairs() * 8));
    for (int64_t t = 0; t < tokens; ++t)
        for (int64_t b = 0; b < nb; ++b) {
            // stride may exceed width, so tokens are stepped by ldx here, while the int8 form is
            // packed by cols.
            const float* v = values + t * ldx + b * 32;
            float amax = 0;
            for (int i = 0; i < 32; ++i) amax = std::max(amax, std::fabs(v[i]));
            // The scale is symmetric, with the largest magnitude landing on 127. For amax = 2.54
            // the scale is 0.02 and an input of 1.0 becomes code 50. A block of zeros gets inverse
            // 0, which avoids dividing by zero and leaves codes and scale at 0.
            float scale = amax / 127.0f;
            float inverse = amax > 0 ? 127.0f / amax : 0.0f;
            // evens() and odds() return const pointers; reapplying their offset to q.data() gives
            // a writable one while the layout stays defined in one place.
            int8_t* even = q.data() + (evens(t, b) - q.data());
            int8_t* odd = q.data() + (odds(t, b) - q.data());
            int32_t codes = 0;
            for (int i = 0; i < 16; ++i) {
                even[i] = int8_t(std::nearbyint(v[2 * i] * inverse));
                odd[i] = int8_t(std::nearbyint(v[2 * i + 1] * inverse));
                codes += even[i] + odd[i];
            }
            d[size_t(t * nb + b)] = scale;
            // The sum of the rounded values, not of the originals: the bias
            // term b * sum(x) then carries the same rounding as s * sum(q x),
            // and the product equals sum((s q + b) x^) of the rounded x^.
            // With the originals the rounding error of x^ is multiplied by the
            // uncentred codes q in [0, 15] (biases near -7.5 scales).
            sums[size_t(t * nb + b)] = scale * float(codes);
            // b / 2 picks the pair and b % 2 the lower or upper four floats: with three blocks per
            // token (two pairs), token 1, block 1 starts at (2 + 0) * 8 + 4 = 20. A last block
            // without a partner fills just the lower four, and the AVX2 kernel takes its scale
            // from d instead.
            float* lanes = pairScales.data() + (t * pairs() + b / 2) * 8 + b % 2 * 4;
            std::fill(lanes, lanes + 4, scale);
        }
}

// --- portable kernels -----------------------------------------------------------------

namespace {

// Adds up the rounded block sums of one weight group. perGroup is groupSize / 32, so groups must
// be whole multiples of 32 for the int8 path.
float groupSum(const Activations& a, int64_t t, int64_t g, int64_t perGroup) {
    const float* s = a.sums.data() + t * a.blocks() + g * perGroup;
    float total = 0;
    for (int64_t b = 0; b < perGroup; ++b) total += s[b];
    return total;
}

// One row of packed weights times one token, in each of the three ways.
float rowPackedFloats(const Matrix& m, const uint8_t* w, int64_t r, const float* x) {
    float acc = 0;
    const int64_t groups = m.groupsPerRow();
    for (int64_t g = 0; g < groups; ++g) {
        // Scales are indexed over the whole matrix, hence r, whereas w already points at the start
        // of this row and is indexed by column alone.
        size_t gi = size_t(r * groups + g);
        float s = scaleAt(m.scales, m.scaleType, gi), bias = scaleAt(m.biases, m.scaleType, gi);
        for (int64_t c = g * m.groupSize; c < (g + 1) * m.groupSize; ++c) {
            // Codes are unsigned. For 4-bit weights a byte 0xb4 holds 4 for the even column and 11
            // for the odd one after it.
            int q = m.format == Format::affine8 ? w[c] : c % 2 ? w[c / 2] >> 4 : w[c / 2] & 15;
            acc += (s * float(q) + bias) * x[c];
        }
    }
    return acc;
}

// Uses sum((s q + b) x) = s * sum(q x) + b * sum(x) per group: the first sum is done in integers,
// the second comes ready from prepare().
float rowAffine4Int8(const Matrix& m, const uint8_t* w, int64_t r, const Activations& a, int64_t t) {
    float acc = 0;
    const int64_t groups = m.groupsPerRow(), perGroup = m.groupSize / 32, nb = a.blocks();
    for (int64_t g = 0; g < groups; ++g) {
        size_t gi = size_t(r * groups + g);
        float s = scaleAt(m.scales, m.scaleType, gi), bias = scaleAt(m.biases, m.scaleType, gi);
        float part = 0;
        for (int64_t k = g * perGroup; k < (g + 1) * perGroup; ++k) {
            const int8_t* even = a.evens(t, k);
            const int8_t* odd = a.odds(t, k);
            const uint8_t* wb = w + k * 16;
            // At most 32 * 15 * 127 = 60960 in magnitude, so it fits easily and converts to float
            // exactly.
            int32_t isum = 0;
            for (int j = 0; j < 16; ++j) isum += int32_t(wb[j] & 15) * even[j] + int32_t(wb[j] >> 4) * odd[j];
            // The activation scale changes with every block and must be applied here; the weight
            // scale is common to the group and waits until after the loop.
            part += float(isum) * a.d[size_t(t * nb + k)];
        }
        acc += s * part + bias * groupSum(a, t, g, perGroup);
    }
    return acc;
}

// Recomputes each row and token pair on its own, without tiling. Only rows r0 to r1 - 1 of the
// output are touched, and they are overwritten, not added to.
void gemmPortable(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t r0, int64_t r1) {
    const size_t stride = m.rowBytes();
    for (int64_t r = r0; r < r1; ++r) {
        const std::byte* row = m.data + size_t(r) * stride;
        const uint8_t* packed = reinterpret_cast<const uint8_t*>(row);
        for (int64_t t = 0; t < a.tokens; ++t) {
            const float* x = a.x + t * a.ldx;
            float acc = 0;
            switch (m.format) {
                case Format::f32:
                    for (int64_t c = 0; c < m.cols; ++c) acc += scaleAt(row, DType::f32, size_t(c)) * x[c];
                    break;
                case Format::f16:
                    for (int64_t c = 0; c < m.cols; ++c) acc += halfToFloat(load16(row + 2 * c)) * x[c];
                    break;
                case Format::bf16:
                    for (int64_t c = 0; c < m.cols; ++c) acc += bf16(load16(row + 2 * c)) * x[c];
                    break;
                case Format::affine4:
                    // The portable and exact tables share this function; what prepare() left in q
                    // decides which way the weights are multiplied.
                    acc = a.q.empty() ? rowPackedFloats(m, packed, r, x) : rowAffine4Int8(m, packed, r, a, t);
                    break;
                case Format::affine8: acc = rowPackedFloats(m, packed, r, x); break;
            }
            y[t * ldy + r] = acc;
        }
    }
}

float dotHalfPortable(const float* a, const uint16_t* b, int64_t n) {
    float acc = 0;
    for (int64_t i = 0; i < n; ++i) acc += a[i] * halfToFloat(b[i]);
    return acc;
}

// Adds into y, so y must hold valid values beforehand.
void axpyHalfPortable(float s, const uint16_t* x, float* y, int64_t n) {
    for (int64_t i = 0; i < n; ++i) y[i] += s * halfToFloat(x[i]);
}

// --- AVX2 kernels -----------------------------------------------------------------------

#define OVRANE_AVX2 __attribute__((target("avx2,fma,f16c")))

// Folds the vector in halves: lanes 1 to 8 become 6, 8, 10, 12, then 16, 20, then 36.
OVRANE_AVX2 inline float hsum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Eight weights of a float format as floats.
template <Format F>
OVRANE_AVX2 inline __m256 load8(const std::byte* p) {
    if constexpr (F == Format::f32) return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
    if constexpr (F == Format::f16) return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if constexpr (F == Format::bf16) {
        // Widening to 32 bits and shifting by 16 is bf16() on eight values at once.
        __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        return _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16));
    }
    return _mm256_setzero_ps();
}

template <Format F>
OVRANE_AVX2 void gemmFloatAvx2(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t r0, int64_t r1) {
    // Weights are loaded and converted once for up to four tokens, each with its own accumulator.
    // Ten tokens are handled as tiles of 4, 4 and 2.
    const size_t stride = m.rowBytes();
    const size_t width = F == Format::f32 ? 4 : 2;
    // Columns covered by whole vectors: 100 columns give 96, and the scalar loop below finishes
    // the other 4.
    const int64_t body = m.cols / 8 * 8;
    for (int64_t t0 = 0; t0 < a.tokens; t0 += tile) {
        const int64_t nt = std::min(tile, a.tokens - t0);
        for (int64_t r = r0; r < r1; ++r) {
            const std::byte* row = m.data + size_t(r) * stride;
            __m256 acc[tile] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
            for (int64_t c = 0; c < body; c += 8) {
                __m256 w = load8<F>(row + size_t(c) * width);
                for (int64_t i = 0; i < nt; ++i)
                    acc[i] = _mm256_fmadd_ps(w, _mm256_loadu_ps(a.x + (t0 + i) * a.ldx + c), acc[i]);
            }
            for (int64_t i = 0; i < nt; ++i) {
                float sum = hsum(acc[i]);
                const float* x = a.x + (t0 + i) * a.ldx;
                for (int64_t c = body; c < m.cols; ++c) {
                    float w = F == Format::f32  ? scaleAt(row, DType::f32, size_t(c))
                              : F == Format::f16 ? halfToFloat(load16(row + 2 * c))
                                                 : bf16(load16(row + 2 * c));
                    sum += w * x[c];
                }
                y[(t0 + i) * ldy + r] = sum;
            }
        }
    }
}

// Gives the same value as scaleAt, testing for bfloat16 first.
OVRANE_AVX2 inline float groupValue(const std::byte* base, DType type, size_t i) {
    return type == DType::bf16 ? bf16(load16(base + 2 * i)) : scaleAt(base, type, i);
}

// The eight int32 partial sums of a pair of blocks: even columns times the
// even activations, odd times odd (at most 2 * 2 * 15 * 127 per int16 lane).
OVRANE_AVX2 inline __m256 pairSums(__m256i lo, __m256i hi, const int8_t* xq, __m256i ones) {
    // xq points at the 64 codes of a full pair, laid out [e0 e1 o0 o1]. The 16 weight bytes of
    // block 0 thus sit in the low 128 bits of both products, so sums 0 to 3 belong to block 0 and
    // 4 to 7 to block 1, matching the order of pairScales.
    __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq));
    __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq + 32));
    // maddubs takes its first operand as unsigned and its second as signed, so the weights must
    // come first. The bound of 7620 per lane is far below 32767, so its saturation never alters a
    // sum.
    __m256i prod = _mm256_add_epi16(_mm256_maddubs_epi16(lo, xe), _mm256_maddubs_epi16(hi, xo));
    return _mm256_cvtepi32_ps(_mm256_madd_epi16(prod, ones));
}

// The bias part of one row: sum over groups of bias[g] * (sum of the token's
// values in group g).
OVRANE_AVX2 inline float biasDot(const Matrix& m, int64_t r, const float* groupSums) {
    const int64_t groups = m.groupsPerRow();
    // Here b is moved to the row's first bias, so the loops below index by group alone.
    const std::byte* b = m.biases + size_t(r * groups) * elementSize(m.scaleType);
    int64_t g = 0;
    float total = 0;
    if (m.scaleType == DType::bf16) {
        __m256 acc = _mm256_setzero_ps();
        for (; g + 8 <= groups; g += 8) {
            __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * g)));
            acc = _mm256_fmadd_ps(_mm256_castsi256_ps(_mm256_slli_epi32(wide, 16)), _mm256_loadu_ps(groupSums + g), acc);
        }
        total = hsum(acc);
    }
    // Finishes the groups left over from the vector loop, or handles all of them when the biases
    // are not bfloat16.
    for (; g < groups; ++g) total += scaleAt(b, m.scaleType, size_t(g)) * groupSums[g];
    return total;
}

// 4-bit weights times int8 activations for NT tokens at once (the weights of
// a row are unpacked once for all of them). A pair of blocks (64 weights, 32
// bytes) is split into its even columns (low nibbles) and odd columns (high
// nibbles), multiplied with the matching activation halves by maddubs, and
// the pair's eight int32 partial sums are scaled by the blocks' activation
// scales; groups of 64 or more are then scaled once by their weight scale.
template <int NT>
OVRANE_AVX2 void affine4Tile(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t r0, int64_t r1,
                             int64_t t0, const float* groupSums) {
    const size_t stride = m.rowBytes();
    const int64_t groups = m.groupsPerRow(), perGroup = m.groupSize / 32, nb = a.blocks(), np = a.pairs();
    const __m256i low = _mm256_set1_epi8(0x0f);
    const __m256i ones = _mm256_set1_epi16(1);
    const int8_t* xq[NT];
    const float* ds[NT];
    for (int i = 0; i < NT; ++i) {
        // Both pointers start at the token's first pair; pair p then lies 64 codes and 8 scales
        // further on per step.
        xq[i] = a.q.data() + (t0 + i) * a.cols;
        ds[i] = a.pairScales.data() + (t0 + i) * np * 8;
    }
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* w = reinterpret_cast<const uint8_t*>(m.data + size_t(r) * stride);
        // Weights stream from memory once per token: ask for rows ahead, as
        // the hardware prefetchers stop at each 4 KiB page of the mapping.
        if (r + prefetchRows < r1)
            for (size_t line = 0; line < stride; line += 64)
                _mm_prefetch(reinterpret_cast<const char*>(w + prefetchRows * stride + line), _MM_HINT_T0);
        __m256 acc[NT];
        for (int i = 0; i < NT; ++i) acc[i] = _mm256_setzero_ps();
        // With such groups perGroup is even, so no pair straddles two groups and no block is left
        // without a partner. For groups of 128, perGroup is 4 and group 1 covers pairs 2 and 3.
        if (m.groupSize % 64 == 0) {
            for (int64_t g = 0; g < groups; ++g) {
                __m256 part[NT];
                for (int i = 0; i < NT; ++i) part[i] = _mm256_setzero_ps();
                for (int64_t p = g * perGroup / 2; p < (g + 1) * perGroup / 2; ++p) {
                    __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + p * 32));
                    __m256i lo = _mm256_and_si256(packed, low);
                    // There is no shift for single bytes; the 16-bit shift drags in bits from the
                    // neighbouring byte, and the mask removes them.
                    __m256i hi = _mm256_and_si256(_mm256_srli_epi16(packed, 4), low);
                    for (int i = 0; i < NT; ++i)
                        part[i] = _mm256_fmadd_ps(pairSums(lo, hi, xq[i] + p * 64, ones), _mm256_loadu_ps(ds[i] + p * 8), part[i]);
                }
                const __m256 s = _mm256_set1_ps(groupValue(m.scales, m.scaleType, size_t(r * groups + g)));
                for (int i = 0; i < NT; ++i) acc[i] = _mm256_fmadd_ps(part[i], s, acc[i]);
            }
        } else {  // groups of 32: each block has its own weight scale
            for (int64_t p = 0; p < np; ++p) {
                const int64_t k = 2 * p;
                // k / perGroup maps a block to its group. With groups of 32, pair 1 is blocks 2
                // and 3 and reads scales 2 and 3 of the row.
                const float s0 = groupValue(m.scales, m.scaleType, size_t(r * groups + k / perGroup));
                if (k + 1 < nb) {
                    const float s1 = groupValue(m.scales, m.scaleType, size_t(r * groups + (k + 1) / perGroup));
                    // The arguments run from high to low, so s0 lands in the lanes of the first
                    // block and s1 in those of the second.
                    const __m256 sv = _mm256_set_m128(_mm_set1_ps(s1), _mm_set1_ps(s0));
                    __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + p * 32));
                    __m256i lo = _mm256_and_si256(packed, low);
                    __m256i hi = _mm256_and_si256(_mm256_srli_epi16(packed, 4), low);
                    for (int i = 0; i < NT; ++i)
                        acc[i] = _mm256_fmadd_ps(pairSums(lo, hi, xq[i] + p * 64, ones),
                                                 _mm256_mul_ps(_mm256_loadu_ps(ds[i] + p * 8), sv), acc[i]);
                } else {  // a last block alone: low lane its even columns, high lane its odd ones
                    // Just 16 bytes of the row remain; a 32-byte load would run into the next row,
                    // or past the end of the data on the last one.
                    __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k * 16));
                    __m256i wv = _mm256_and_si256(_mm256_set_m128i(_mm_srli_epi16(packed, 4), packed), low);
                    for (int i = 0; i < NT; ++i) {
                        // For a lone block the codes are stored as [e o], so one load of 32 bytes
                        // matches the lanes of wv.
                        __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.evens(t0 + i, k)));
                        __m256i sums = _mm256_madd_epi16(_mm256_maddubs_epi16(wv, xv), ones);
                        // All eight lanes belong to the same block here, so a single combined
                        // scale serves them.
                        acc[i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums),
                                                 _mm256_set1_ps(s0 * a.d[size_t((t0 + i) * nb + k)]), acc[i]);
                    }
                }
            }
        }
        // The accumulators hold just the scale part of the products; the bias part depends on the
        // group sums alone and is added once per row.
        for (int i = 0; i < NT; ++i) y[(t0 + i) * ldy + r] = hsum(acc[i]) + biasDot(m, r, groupSums + i * groups);
    }
}

// Group sums depend on the token and not on the row, so they are computed once per tile before the
// rows are walked.
OVRANE_AVX2 void gemmAffine4Avx2(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t r0, int64_t r1) {
    const int64_t groups = m.groupsPerRow(), perGroup = m.groupSize / 32;
    // One buffer per thread, so that concurrent calls on different row ranges do not overwrite
    // each other's sums; it keeps its memory between calls.
    thread_local std::vector<float> groupSums;
    groupSums.resize(size_t(tile * groups));
    for (int64_t t0 = 0; t0 < a.tokens; t0 += tile) {
        const int64_t nt = std::min(tile, a.tokens - t0);
        for (int64_t i = 0; i < nt; ++i)
            for (int64_t g = 0; g < groups; ++g) groupSums[size_t(i * groups + g)] = groupSum(a, t0 + i, g, perGroup);
        // nt is between 1 and 4, so the default case is a full tile. The token count is a template
        // argument, which fixes the size of the accumulator arrays.
        switch (nt) {
            case 1: affine4Tile<1>(m, a, y, ldy, r0, r1, t0, groupSums.data()); break;
            case 2: affine4Tile<2>(m, a, y, ldy, r0, r1, t0, groupSums.data()); break;
            case 3: affine4Tile<3>(m, a, y, ldy, r0, r1, t0, groupSums.data()); break;
            default: affine4Tile<4>(m, a, y, ldy, r0, r1, t0, groupSums.data()); break;
        }
    }
}

// Works on the floats, so prepare() without the int8 form is enough.
OVRANE_AVX2 void gemmAffine8Avx2(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t r0, int64_t r1) {
    const size_t stride = m.rowBytes();
    const int64_t groups = m.groupsPerRow();
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* w = reinterpret_cast<const uint8_t*>(m.data + size_t(r) * stride);
        for (int64_t t = 0; t < a.tokens; ++t) {
            const float* x = a.x + t * a.ldx;
            float acc = 0;
            for (int64_t g = 0; g < groups; ++g) {
                size_t gi = size_t(r * groups + g);
                float s = scaleAt(m.scales, m.scaleType, gi), bias = scaleAt(m.biases, m.scaleType, gi);
                // Collects sum(q x) and sum(x) in the same pass, so that scale and bias are each
                // applied once per group.
                __m256 part = _mm256_setzero_ps(), xs = _mm256_setzero_ps();
                // Each step takes eight columns, so groupSize must be a multiple of 8; otherwise
                // the last step would read into the next group.
                for (int64_t c = g * m.groupSize; c < (g + 1) * m.groupSize; c += 8) {
                    __m256 wv = _mm256_cvtepi32_ps(
                        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + c))));
                    __m256 xv = _mm256_loadu_ps(x + c);
                    part = _mm256_fmadd_ps(wv, xv, part);
                    xs = _mm256_add_ps(xs, xv);
                }
                acc += s * hsum(part) + bias * hsum(xs);
            }
            y[t * ldy + r] = acc;
        }
    }
}

OVRANE_AVX2 void gemmAvx2(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t r0, int64_t r1) {
    switch (m.format) {
        case Format::f32: return gemmFloatAvx2<Format::f32>(m, a, y, ldy, r0, r1);
        case Format::f16: return gemmFloatAvx2<Format::f16>(m, a, y, ldy, r0, r1);
        case Format::bf16: return gemmFloatAvx2<Format::bf16>(m, a, y, ldy, r0, r1);
        case Format::affine4: return gemmAffine4Avx2(m, a, y, ldy, r0, r1);
        case Format::affine8: return gemmAffine8Avx2(m, a, y, ldy, r0, r1);
    }
}

// With n = 19, two vectors cover 16 elements and the scalar loop adds the last 3; below 8 the
// scalar loop does everything.
OVRANE_AVX2 float dotHalfAvx2(const float* a, const uint16_t* b, int64_t n) {
    __m256 acc = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + i),
                              _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))), acc);
    float sum = hsum(acc);
    for (; i < n; ++i) sum += a[i] * halfToFloat(b[i]);
    return sum;
}

OVRANE_AVX2 void axpyHalfAvx2(float s, const uint16_t* x, float* y, int64_t n) {
    __m256 sv = _mm256_set1_ps(s);
    int64_t i = 0;
    // Loads and stores are unaligned ones, so neither array needs any particular alignment.
    for (; i + 8 <= n; i += 8) {
        __m256 xv = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)));
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(sv, xv, _mm256_loadu_ps(y + i)));
    }
    for (; i < n; ++i) y[i] += s * halfToFloat(x[i]);
}

const Kernels portable{"portable", true, gemmPortable, dotHalfPortable, axpyHalfPortable};
// Differs from the portable set in name and flag alone: a caller that passes the flag to prepare()
// as needInt8 leaves q empty, and 4-bit weights are then multiplied with the floats.
const Kernels exact{"exact", false, gemmPortable, dotHalfPortable, axpyHalfPortable};
const Kernels avx2{"avx2", true, gemmAvx2, dotHalfAvx2, axpyHalfAvx2};

// All three are required because the AVX2 functions are compiled for all three; running one on a
// processor that lacks any of them can end in an illegal instruction.
bool hasAvx2() {
    const CpuFeatures& cpu = CpuFeatures::get();
    return cpu.avx2 && cpu.fma && cpu.f16c;
}

}  // namespace

const Kernels& portableKernels() { return portable; }
const Kernels& exactKernels() { return exact; }

const Kernels* avx2Kernels() {
    // A local static is initialised once even when several threads arrive together, so the
    // processor is queried a single time.
    static const bool available = hasAvx2();
    return available ? &avx2 : nullptr;
}

// Never returns the exact set, which has to be asked for by name.
const Kernels& bestKernels() {
    const Kernels* fast = avx2Kernels();
    return fast ? *fast : portable;
}

// out must have room for cols floats. The row number is not checked.
void readRow(const Matrix& m, int64_t row, float* out) {
    const std::byte* p = m.data + size_t(row) * m.rowBytes();
    switch (m.format) {
        case Format::f32: for (int64_t c = 0; c < m.cols; ++c) out[c] = scaleAt(p, DType::f32, size_t(c)); return;
        case Format::f16: for (int64_t c = 0; c < m.cols; ++c) out[c] = halfToFloat(load16(p + 2 * c)); return;
        case Format::bf16: for (int64_t c = 0; c < m.cols; ++c) out[c] = bf16(load16(p + 2 * c)); return;
        case Format::affine4: case Format::affine8: {
            const uint8_t* w = reinterpret_cast<const uint8_t*>(p);
            for (int64_t g = 0; g < m.groupsPerRow(); ++g) {
                // As in the products, the scale index counts from the first row of the matrix
                // while p already points at this row.
                size_t gi = size_t(row * m.groupsPerRow() + g);
                float s = scaleAt(m.scales, m.scaleType, gi), bias = scaleAt(m.biases, m.scaleType, gi);
                for (int64_t c = g * m.groupSize; c < (g + 1) * m.groupSize; ++c) {
                    int q = m.format == Format::affine4 ? (c % 2 ? w[c / 2] >> 4 : w[c / 2] & 15) : w[c];
                    out[c] = s * float(q) + bias;
                }
            }
            return;
        }
    }
}

}  // namespace ovrane::runtime::kernels
