#include "quant_kernels.h"

#include "cpu_features.h"
#include "encoder_kernels.h"
#include "vector_math.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <cstring>

#include <immintrin.h>

namespace ovrane::runtime::kernels {

namespace {

inline uint16_t load16(const std::byte* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline float bf16(uint16_t h) { return std::bit_cast<float>(uint32_t(h) << 16); }

inline float half16(const std::byte* p, DType type) {
    return type == DType::bf16 ? bf16(load16(p)) : halfToFloat(load16(p));
}

// Token tile of the float products: weights unpacked once serve this many tokens.
constexpr int64_t tile = 4;
// Bytes of int8 activations kept in the second-level cache while a thread's
// panels pass over them (prefill): every panel is read once per tile of
// tokens, every activation once per panel from the cache.
constexpr int64_t activationTileBytes = 256 * 1024;

// Bytes of one 32-column block in a panel, and of a group's scales and biases.
constexpr size_t blockBytes = 128;
constexpr size_t groupHeaderBytes = 32;
// How far ahead of its reads a one- or two-token product asks for weights
// (bytes): the hardware's own prefetch, paced by the reads, runs too close
// behind them to keep the memory busy while each block is multiplied.
constexpr int64_t prefetchDistance = 8192;

// Where column c of a block sits in a panel's 128 bytes for row r, and in
// which nibble.
inline size_t packedByte(int64_t r, int64_t c) { return size_t((c % 16) / 4 * 32 + r * 4 + c % 4); }
inline bool highNibble(int64_t c) { return c >= 16; }

}  // namespace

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

uint16_t floatToHalf(float f) {
    uint32_t x = std::bit_cast<uint32_t>(f);
    uint32_t sign = (x >> 16) & 0x8000;
    uint32_t absx = x & 0x7fffffff;
    if (absx >= 0x7f800000) return uint16_t(sign | 0x7c00 | (absx > 0x7f800000 ? 0x200 : 0));  // inf, nan
    if (absx >= 0x477ff000) return uint16_t(sign | 0x7c00);  // rounds past the largest half
    if (absx < 0x38800000) {  // subnormal half (or zero): round absx / 2^-24 to an integer
        float scaled = std::bit_cast<float>(absx) * 16777216.0f;  // exact: a power of two
        return uint16_t(sign | uint32_t(std::nearbyint(scaled)));
    }
    uint32_t mant = absx & 0x7fffff;
    uint32_t exp = (absx >> 23) - 127 + 15;
    uint32_t half = (exp << 10) | (mant >> 13);
    uint32_t rest = mant & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // carries into the exponent correctly
    return uint16_t(sign | half);
}

namespace {

__attribute__((target("avx2,f16c"))) void floatsToHalvesF16c(const float* x, uint16_t* out, int64_t n) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        // The processor keeps a NaN's payload where floatToHalf writes one
        // quiet NaN: blocks holding one take the scalar steps.
        if (_mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q))) {
            for (int64_t j = i; j < i + 8; ++j) out[j] = floatToHalf(x[j]);
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    }
    for (; i < n; ++i) out[i] = floatToHalf(x[i]);
}

bool hasF16c() {
    const CpuFeatures& cpu = CpuFeatures::get();
    return cpu.avx2 && cpu.f16c;
}

}  // namespace

void floatsToHalves(const float* x, uint16_t* out, int64_t n) {
    static const bool vector = hasF16c();
    if (vector) return floatsToHalvesF16c(x, out, n);
    for (int64_t i = 0; i < n; ++i) out[i] = floatToHalf(x[i]);
}

size_t Matrix::rowBytes() const {
    switch (format) {
        case Format::f32: return size_t(cols) * 4;
        case Format::f16: case Format::bf16: return size_t(cols) * 2;
        case Format::affine4: return size_t(cols) / 2;
        case Format::affine8: return size_t(cols);
        case Format::packed4: return 0;  // rows live in panels
    }
    return 0;
}

Matrix Matrix::rowRange(int64_t begin, int64_t count) const {
    Matrix m = *this;
    m.rows = count;
    if (format == Format::packed4) {
        m.data = data + size_t(begin / panelRows) * panelBytes();
        return m;
    }
    m.data = data + size_t(begin) * rowBytes();
    if (quantized()) {
        size_t step = size_t(groupsPerRow()) * size_t(begin) * elementSize(scaleType);
        m.scales = scales + step;
        m.biases = biases + step;
    }
    return m;
}

size_t Matrix::bytes() const {
    if (format == Format::packed4) return size_t(panels()) * panelBytes();
    size_t total = rowBytes() * size_t(rows);
    if (quantized()) total += 2 * size_t(rows) * size_t(groupsPerRow()) * elementSize(scaleType);
    return total;
}

// --- packing ------------------------------------------------------------------------------

bool canPack(const Matrix& m) {
    return m.format == Format::affine4 && (m.scaleType == DType::bf16 || m.scaleType == DType::f16) &&
           m.groupSize > 0 && m.groupSize % 32 == 0 && m.cols % m.groupSize == 0;
}

size_t packedBytes(const Matrix& m) {
    Matrix p = m;
    p.format = Format::packed4;
    return p.bytes();
}

Matrix pack(const Matrix& m, std::byte* out, int64_t panelBegin, int64_t panelEnd) {
    Matrix p = m;
    p.format = Format::packed4;
    p.data = out;
    p.scales = p.biases = nullptr;
    const int64_t groups = m.groupsPerRow(), perGroup = m.groupSize / 32;
    const size_t stride = m.rowBytes();
    const __m128i low = _mm_set1_epi8(0x0f);
    for (int64_t panel = panelBegin; panel < panelEnd; ++panel) {
        std::byte* at = out + size_t(panel) * p.panelBytes();
        const int64_t rows = std::min(panelRows, m.rows - panel * panelRows);
        if (rows < panelRows) std::memset(at, 0, p.panelBytes());
        for (int64_t g = 0; g < groups; ++g) {
            for (int64_t i = 0; i < rows; ++i) {
                const size_t gi = size_t((panel * panelRows + i) * groups + g);
                std::memcpy(at + 2 * i, m.scales + 2 * gi, 2);
                std::memcpy(at + 16 + 2 * i, m.biases + 2 * gi, 2);
            }
            at += groupHeaderBytes;
            for (int64_t b = 0; b < perGroup; ++b, at += blockBytes) {
                // Per row, the block's 16 bytes (two values each) become the
                // 16 bytes value c | value c + 16 << 4, c in 0..15: its four
                // 4-byte pieces of the four runs.
                __m128i rowBytes[panelRows];
                for (int64_t i = 0; i < panelRows; ++i) {
                    if (i >= rows) {
                        rowBytes[i] = _mm_setzero_si128();
                        continue;
                    }
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                        m.data + size_t(panel * panelRows + i) * stride + size_t(g * perGroup + b) * 16));
                    const __m128i even = _mm_and_si128(v, low), odd = _mm_and_si128(_mm_srli_epi16(v, 4), low);
                    const __m128i first = _mm_unpacklo_epi8(even, odd), second = _mm_unpackhi_epi8(even, odd);
                    rowBytes[i] = _mm_or_si128(first, _mm_slli_epi16(second, 4));
                }
                // Transposed in fours of 4-byte pieces: run j takes piece j of every row.
                for (int64_t half = 0; half < 2; ++half) {
                    const __m128i* r = rowBytes + 4 * half;
                    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
                    const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
                    const __m128i runs[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                                             _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
                    for (int j = 0; j < 4; ++j)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + size_t(j) * 32 + size_t(half) * 16), runs[j]);
                }
            }
        }
    }
    return p;
}

namespace {

// The 4-bit value and the group's scale and bias of (row, col) of a packed4 matrix.
struct PackedValue {
    int q;
    float scale, bias;
};

PackedValue packedAt(const Matrix& m, int64_t r, int64_t col) {
    const int64_t perGroup = m.groupSize / 32, g = col / m.groupSize, i = r % panelRows;
    const std::byte* group = m.data + size_t(r / panelRows) * m.panelBytes() +
                             size_t(g) * (groupHeaderBytes + size_t(perGroup) * blockBytes);
    const std::byte* block = group + groupHeaderBytes + size_t(col % m.groupSize / 32) * blockBytes;
    const int64_t c = col % 32;
    const uint8_t byte = uint8_t(block[packedByte(i, c)]);
    return {highNibble(c) ? byte >> 4 : byte & 15, half16(group + 2 * i, m.scaleType), half16(group + 16 + 2 * i, m.scaleType)};
}

}  // namespace

// --- activations -------------------------------------------------------------------------

namespace {

// One block of 32 values to int8: codes, scale, and the sum of the codes.
// The rounding is the processor's default (to nearest even), in both forms.
// A block holding NaN or infinity gets a NaN scale, so that the products
// carry it on as float arithmetic would, rather than read finite codes.
int32_t quantizeBlockPortable(const float* v, int8_t* codes, float& scale) {
    float amax = 0;
    bool finite = true;
    for (int i = 0; i < 32; ++i) {
        amax = std::max(amax, std::fabs(v[i]));
        finite = finite && std::isfinite(v[i]);
    }
    if (!finite) amax = 0;
    scale = finite ? amax / 127.0f : std::numeric_limits<float>::quiet_NaN();
    const float inverse = amax > 0 ? 127.0f / amax : 0.0f;
    int32_t sum = 0;
    for (int i = 0; i < 32; ++i) sum += codes[i] = int8_t(std::nearbyint(v[i] * inverse));
    return sum;
}

#define OVRANE_AVX2 __attribute__((target("avx2,fma,f16c")))

OVRANE_AVX2 int32_t quantizeBlockAvx2(const float* v, int8_t* codes, float& scale) {
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    __m256 x[4];
    __m256 amax = _mm256_setzero_ps(), bad = _mm256_setzero_ps();
    for (int i = 0; i < 4; ++i) {
        x[i] = _mm256_loadu_ps(v + 8 * i);
        const __m256 a = _mm256_andnot_ps(signBit, x[i]);
        amax = _mm256_max_ps(amax, a);
        bad = _mm256_or_ps(bad, _mm256_cmp_ps(a, infinity, _CMP_NLT_UQ));  // NaN or infinite
    }
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(amax), _mm256_extractf128_ps(amax, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_movehdup_ps(m));
    const bool finite = _mm256_movemask_ps(bad) == 0;
    const float top = finite ? _mm_cvtss_f32(m) : 0.0f;
    scale = finite ? top / 127.0f : std::numeric_limits<float>::quiet_NaN();
    const __m256 inverse = _mm256_set1_ps(top > 0 ? 127.0f / top : 0.0f);
    __m256i n[4];
    for (int i = 0; i < 4; ++i) n[i] = _mm256_cvtps_epi32(_mm256_mul_ps(x[i], inverse));
    // Narrow to bytes; the packs interleave 128-bit lanes, the permute puts them back.
    __m256i words = _mm256_packs_epi32(n[0], n[1]), words2 = _mm256_packs_epi32(n[2], n[3]);
    __m256i bytes = _mm256_packs_epi16(words, words2);
    bytes = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes), bytes);
    __m256i total = _mm256_add_epi32(_mm256_add_epi32(n[0], n[1]), _mm256_add_epi32(n[2], n[3]));
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4e));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xb1));
    return _mm_cvtsi128_si32(t);
}

bool hasAvx2() {
    const CpuFeatures& cpu = CpuFeatures::get();
    return cpu.avx2 && cpu.fma && cpu.f16c;
}

}  // namespace

void Activations::prepare(const float* values, int64_t tokenCount, int64_t width, int64_t stride, bool needInt8) {
    shape(values, tokenCount, width, stride, needInt8);
    if (needInt8) quantize(0, tokenCount);
}

void Activations::shape(const float* values, int64_t tokenCount, int64_t width, int64_t stride, bool needInt8) {
    static std::atomic<uint64_t> stamps{0};
    stamp = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    x = values;
    tokens = tokenCount;
    cols = width;
    ldx = stride;
    int8 = needInt8;
    if (!needInt8) return;
    auto atLeast = [](auto& v, int64_t n) {
        if (v.size() < size_t(n)) v.resize(size_t(n));
    };
    atLeast(q, tokens * cols);
    atLeast(d, tokens * blocks());
    atLeast(sums, tokens * blocks());
}

void Activations::quantize(int64_t t0, int64_t t1) {
    static const auto block = hasAvx2() ? quantizeBlockAvx2 : quantizeBlockPortable;
    const int64_t nb = blocks();
    for (int64_t t = t0; t < t1; ++t)
        for (int64_t b = 0; b < nb; ++b) {
            float& scale = d[size_t(b * tokens + t)];
            const int32_t codes = block(x + t * ldx + b * 32, q.data() + (b * tokens + t) * 32, scale);
            // The sum of the rounded values, not of the originals: the bias
            // term b * sum(x) then carries the same rounding as s * sum(q x),
            // and the product equals sum((s q + b) x^) of the rounded x^.
            // With the originals the rounding error of x^ is multiplied by the
            // uncentred codes q in [0, 15] (biases near -7.5 scales).
            sums[size_t(b * tokens + t)] = scale * float(codes);
        }
}

// --- portable kernels ------------------------------------------------------------------

namespace {

// Per token and group of `groupSize` columns, the sum of the rounded values;
// kept per thread for the activations and group size it was last made for.
const float* groupSums(const Activations& a, int64_t groupSize) {
    thread_local std::vector<float> out;
    thread_local uint64_t madeFor = 0;
    thread_local int64_t madeGroup = 0;
    if (madeFor == a.stamp && madeGroup == groupSize) return out.data();
    madeFor = a.stamp;
    madeGroup = groupSize;
    const int64_t perGroup = groupSize / 32, groups = a.cols / groupSize;
    out.resize(size_t(a.tokens * groups));
    for (int64_t t = 0; t < a.tokens; ++t)
        for (int64_t g = 0; g < groups; ++g) {
            float total = 0;
            for (int64_t b = 0; b < perGroup; ++b) total += a.sum(t, g * perGroup + b);
            out[size_t(t * groups + g)] = total;
        }
    return out.data();
}

// One row of affine weights times one token's floats.
float rowAffineFloats(const Matrix& m, const uint8_t* w, int64_t r, const float* x) {
    float acc = 0;
    const int64_t groups = m.groupsPerRow();
    for (int64_t g = 0; g < groups; ++g) {
        size_t gi = size_t(r * groups + g);
        float s = scaleAt(m.scales, m.scaleType, gi), bias = scaleAt(m.biases, m.scaleType, gi);
        for (int64_t c = g * m.groupSize; c < (g + 1) * m.groupSize; ++c) {
            int q = m.format == Format::affine8 ? w[c] : c % 2 ? w[c / 2] >> 4 : w[c / 2] & 15;
            acc += (s * float(q) + bias) * x[c];
        }
    }
    return acc;
}

float rowPackedFloats(const Matrix& m, int64_t r, const float* x) {
    float acc = 0;
    for (int64_t c = 0; c < m.cols; ++c) {
        PackedValue v = packedAt(m, r, c);
        acc += (v.scale * float(v.q) + v.bias) * x[c];
    }
    return acc;
}

// Row r of packed4 weights times the int8 form of token t: per block the
// integer sum of q * code scaled by the block's scale, per group times the
// row's scale, plus the bias times the group's rounded sum.
float rowPackedInt8(const Matrix& m, int64_t r, const Activations& a, int64_t t, const float* sums) {
    const int64_t groups = m.groupsPerRow(), perGroup = m.groupSize / 32;
    float acc = 0;
    for (int64_t g = 0; g < groups; ++g) {
        float part = 0;
        PackedValue first = packedAt(m, r, g * m.groupSize);
        for (int64_t k = g * perGroup; k < (g + 1) * perGroup; ++k) {
            const int8_t* codes = a.codes(t, k);
            int32_t isum = 0;
            for (int64_t c = 0; c < 32; ++c) isum += packedAt(m, r, k * 32 + c).q * codes[c];
            part += float(isum) * a.scale(t, k);
        }
        acc += first.scale * part + first.bias * sums[g];
    }
    return acc;
}

void gemmPortable(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t r0, int64_t r1) {
    const bool int8 = m.format == Format::packed4 && a.hasInt8();
    const float* sums = int8 ? groupSums(a, m.groupSize) : nullptr;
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
                case Format::affine8: acc = rowAffineFloats(m, packed, r, x); break;
                case Format::packed4:
                    acc = int8 ? rowPackedInt8(m, r, a, t, sums + t * m.groupsPerRow()) : rowPackedFloats(m, r, x);
                    break;
            }
            y[t * ldy + r] = acc;
        }
    }
}

void dotHalfPortable(const float* a, int64_t lda, int64_t rows, const uint16_t* b, int64_t ldb, int64_t count, int64_t n,
                     float* out, int64_t ldo) {
    for (int64_t p = 0; p < count; ++p)
        for (int64_t j = 0; j < rows; ++j) {
            float acc = 0;
            for (int64_t i = 0; i < n; ++i) acc += a[j * lda + i] * halfToFloat(b[p * ldb + i]);
            out[j * ldo + p] = acc;
        }
}

void axpyHalfPortable(const float* s, int64_t lds, const uint16_t* x, int64_t ldx, int64_t count, float* y, int64_t ldy,
                      int64_t rows, int64_t n) {
    for (int64_t p = 0; p < count; ++p)
        for (int64_t j = 0; j < rows; ++j)
            for (int64_t i = 0; i < n; ++i) y[j * ldy + i] += s[j * lds + p] * halfToFloat(x[p * ldx + i]);
}

constexpr float geluK = 0.7978845608028654f;  // sqrt(2 / pi)

void geluPortable(float* x, const float* by, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const float v = x[i];
        x[i] = 0.5f * v * (1.0f + std::tanh(geluK * (v + 0.044715f * v * v * v))) * (by ? by[i] : 1.0f);
    }
}

void softcapPortable(float* x, int64_t n, float cap) {
    for (int64_t i = 0; i < n; ++i) x[i] = std::tanh(x[i] / cap) * cap;
}

// Attention's softmax is the encoder's row softmax, one row at a time.
void softmaxPortable(float* x, int64_t n) { encoder::softmaxRows(x, 1, size_t(n), encoder::Kernel::portable); }

// --- AVX2 kernels -----------------------------------------------------------------------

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
        __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        return _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16));
    }
    return _mm256_setzero_ps();
}

template <Format F>
OVRANE_AVX2 void gemmFloatAvx2(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t r0, int64_t r1) {
    const size_t stride = m.rowBytes();
    const size_t width = F == Format::f32 ? 4 : 2;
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

// The packed4 products, once per instruction set.
#define OVRANE_PACKED_TILE 4
#define OVRANE_PACKED_TARGET OVRANE_AVX2
#define OVRANE_PACKED_DOT 0
namespace maddubs {
#include "quant_kernels_packed.inc"
}  // namespace maddubs
#undef OVRANE_PACKED_TARGET
#undef OVRANE_PACKED_DOT
#define OVRANE_PACKED_TARGET __attribute__((target("avx2,fma,f16c,avxvnni")))
#define OVRANE_PACKED_DOT 1
namespace avxvnni {
#include "quant_kernels_packed.inc"
}  // namespace avxvnni
#undef OVRANE_PACKED_TARGET
#undef OVRANE_PACKED_DOT
#undef OVRANE_PACKED_TILE
// With AVX-512 the 256-bit operations have 32 registers: twice the tokens.
#define OVRANE_PACKED_TILE 8
#define OVRANE_PACKED_TARGET __attribute__((target("avx2,fma,f16c,avx512f,avx512vl,avx512vnni")))
#define OVRANE_PACKED_DOT 2
// GCC 12 takes the "undefined" sources of the AVX-512 intrinsics for
// uninitialised values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace avx512vnni {
#include "quant_kernels_packed.inc"
}  // namespace avx512vnni
#pragma GCC diagnostic pop
#undef OVRANE_PACKED_TARGET
#undef OVRANE_PACKED_DOT
#undef OVRANE_PACKED_TILE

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
                __m256 part = _mm256_setzero_ps(), xs = _mm256_setzero_ps();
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

using Gemm = void (*)(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t r0, int64_t r1);

template <Gemm packed>
OVRANE_AVX2 void gemmAvx2(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t r0, int64_t r1) {
    switch (m.format) {
        case Format::f32: return gemmFloatAvx2<Format::f32>(m, a, y, ldy, r0, r1);
        case Format::f16: return gemmFloatAvx2<Format::f16>(m, a, y, ldy, r0, r1);
        case Format::bf16: return gemmFloatAvx2<Format::bf16>(m, a, y, ldy, r0, r1);
        case Format::affine8: return gemmAffine8Avx2(m, a, y, ldy, r0, r1);
        case Format::packed4:
            if (a.hasInt8()) return packed(m, a, y, ldy, r0, r1);
            return gemmPortable(m, a, y, ldy, r0, r1);
        case Format::affine4: return gemmPortable(m, a, y, ldy, r0, r1);  // only where packing was impossible
    }
}

// The half-row dots and scaled sums, once per vector width: `Lanes` holds
// the width's operations.
namespace halfAvx2 {
struct Lanes {
    using F = __m256;
    static constexpr int64_t width = 8;
    static constexpr int together = 2;  // half rows per dot tile: 4 x 2 sums in 16 registers
    OVRANE_AVX2 static F zero() { return _mm256_setzero_ps(); }
    OVRANE_AVX2 static F load(const float* p) { return _mm256_loadu_ps(p); }
    OVRANE_AVX2 static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    OVRANE_AVX2 static F set1(float v) { return _mm256_set1_ps(v); }
    OVRANE_AVX2 static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    OVRANE_AVX2 static F halves(const uint16_t* p) {
        return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    OVRANE_AVX2 static float sum(F v) { return hsum(v); }
    OVRANE_AVX2 static void sum16(const F* v, float* out) {
        for (int i = 0; i < 16; ++i) out[i] = sum(v[i]);
    }
};
#define OVRANE_HALF_TARGET OVRANE_AVX2
#include "half_rows.inc"
#undef OVRANE_HALF_TARGET
}  // namespace halfAvx2

// Sixteen halves per conversion where the processor has 512-bit operations:
// half the operations. Sums may round differently from the AVX2 form (a dot
// adds its lanes in another order, and the columns past the last 16 take the
// scalar steps), but within this set each row takes the same steps whatever
// the row count.
#define OVRANE_AVX512 __attribute__((target("avx2,fma,f16c,avx512f,avx512vl")))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // as for the products above
namespace halfAvx512 {
struct Lanes {
    using F = __m512;
    static constexpr int64_t width = 16;
    static constexpr int together = 4;  // half rows per dot tile: 4 x 4 sums in 32 registers
    OVRANE_AVX512 static F zero() { return _mm512_setzero_ps(); }
    OVRANE_AVX512 static F load(const float* p) { return _mm512_loadu_ps(p); }
    OVRANE_AVX512 static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    OVRANE_AVX512 static F set1(float v) { return _mm512_set1_ps(v); }
    OVRANE_AVX512 static F fma(F a, F b, F c) { return _mm512_fmadd_ps(a, b, c); }
    OVRANE_AVX512 static F halves(const uint16_t* p) {
        return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    OVRANE_AVX512 static float sum(F v) { return _mm512_reduce_add_ps(v); }
    // sum() of sixteen vectors at once (out[i] = sum(v[i])): the same pairs
    // added in the same order (lane i with i + 8, then with i + 4, i + 2 and
    // i + 1), with the vectors' lanes interleaved so that each addition
    // serves several of them.
    OVRANE_AVX512 static void sum16(const F* v, float* out) {
        F y[8], z[4], w[2];
        for (int k = 0; k < 8; ++k)  // lanes 0-7 of v[2k] and v[2k + 1] + their lanes 8-15
            y[k] = _mm512_add_ps(_mm512_shuffle_f32x4(v[2 * k], v[2 * k + 1], 0x44),
                                 _mm512_shuffle_f32x4(v[2 * k], v[2 * k + 1], 0xEE));
        for (int k = 0; k < 4; ++k)  // quarter q: lanes 0-3 + lanes 4-7 of v[4k + q]
            z[k] = _mm512_add_ps(_mm512_shuffle_f32x4(y[2 * k], y[2 * k + 1], 0x88),
                                 _mm512_shuffle_f32x4(y[2 * k], y[2 * k + 1], 0xDD));
        for (int k = 0; k < 2; ++k)  // in each quarter: lanes 0, 1 of z[2k] and of z[2k + 1] + lanes 2, 3
            w[k] = _mm512_add_ps(_mm512_shuffle_ps(z[2 * k], z[2 * k + 1], 0x44),
                                 _mm512_shuffle_ps(z[2 * k], z[2 * k + 1], 0xEE));
        // in quarter q: lane 0 + lane 1 of w[0] and w[1], pairwise: v[q], v[4 + q], v[8 + q], v[12 + q]
        const F sums = _mm512_add_ps(_mm512_shuffle_ps(w[0], w[1], 0x88), _mm512_shuffle_ps(w[0], w[1], 0xDD));
        alignas(64) float lanes[16];
        _mm512_store_ps(lanes, sums);
        for (int q = 0; q < 4; ++q)
            for (int k = 0; k < 4; ++k) out[4 * k + q] = lanes[4 * q + k];
    }
};
#define OVRANE_HALF_TARGET OVRANE_AVX512
#include "half_rows.inc"
#undef OVRANE_HALF_TARGET
}  // namespace halfAvx512
#pragma GCC diagnostic pop

// tanh(u) = 1 - 2 / (exp(2u) + 1), |u| capped at 9 where tanh is 1 in
// float: within a few units of the last place of 1 (absolute, about 2e-7),
// which is what GELU and the soft-cap need.
OVRANE_AVX2 inline __m256 tanh8(__m256 u) {
    const __m256 limit = _mm256_set1_ps(9.0f), one = _mm256_set1_ps(1.0f);
    u = _mm256_max_ps(_mm256_min_ps(u, limit), _mm256_sub_ps(_mm256_setzero_ps(), limit));
    const __m256 e = simd::exp8(_mm256_add_ps(u, u));
    return _mm256_sub_ps(one, _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(e, one)));
}

OVRANE_AVX2 void geluAvx2(float* x, const float* by, int64_t n) {
    const __m256 k = _mm256_set1_ps(geluK), c = _mm256_set1_ps(0.044715f), half = _mm256_set1_ps(0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 inner = _mm256_mul_ps(k, _mm256_fmadd_ps(_mm256_mul_ps(c, v), _mm256_mul_ps(v, v), v));
        __m256 g = _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, tanh8(inner)));
        if (by) g = _mm256_mul_ps(g, _mm256_loadu_ps(by + i));
        _mm256_storeu_ps(x + i, g);
    }
    if (i < n) geluPortable(x + i, by ? by + i : nullptr, n - i);
}

OVRANE_AVX2 void softcapAvx2(float* x, int64_t n, float cap) {
    const __m256 c = _mm256_set1_ps(cap), inverse = _mm256_set1_ps(1.0f / cap);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_mul_ps(tanh8(_mm256_mul_ps(_mm256_loadu_ps(x + i), inverse)), c));
    for (; i < n; ++i) x[i] = std::tanh(x[i] / cap) * cap;
}

void softmaxAvx2(float* x, int64_t n) { encoder::softmaxRows(x, 1, size_t(n), encoder::Kernel::avx2); }

const Kernels portable{"portable", true, gemmPortable, dotHalfPortable, axpyHalfPortable, geluPortable, softcapPortable, softmaxPortable};
const Kernels exact{"exact", false, gemmPortable, dotHalfPortable, axpyHalfPortable, geluPortable, softcapPortable, softmaxPortable};
const Kernels avx2{"avx2", true, gemmAvx2<maddubs::gemmPacked>, halfAvx2::dotHalf, halfAvx2::axpyHalf, geluAvx2, softcapAvx2, softmaxAvx2};
const Kernels avxVnni{"avx-vnni", true, gemmAvx2<avxvnni::gemmPacked>, halfAvx2::dotHalf, halfAvx2::axpyHalf, geluAvx2, softcapAvx2, softmaxAvx2};
const Kernels avx512Vnni{"avx512-vnni", true, gemmAvx2<avx512vnni::gemmPacked>, halfAvx512::dotHalf, halfAvx512::axpyHalf,
                         geluAvx2, softcapAvx2, softmaxAvx2};

}  // namespace

const Kernels& portableKernels() { return portable; }
const Kernels& exactKernels() { return exact; }

const Kernels* avx2Kernels() {
    static const bool available = hasAvx2();
    return available ? &avx2 : nullptr;
}

namespace {

const Kernels* avx512VnniKernels() {
    static const bool available = hasAvx2() && CpuFeatures::get().avx512Vnni;
    return available ? &avx512Vnni : nullptr;
}

const Kernels* avxVnniKernels() {
    static const bool available = hasAvx2() && CpuFeatures::get().avxVnni;
    return available ? &avxVnni : nullptr;
}

}  // namespace

const Kernels* vnniKernels() {
    if (const Kernels* k = avx512VnniKernels()) return k;
    return avxVnniKernels();
}

std::vector<const Kernels*> availableKernels() {
    std::vector<const Kernels*> out = {&portable};
    for (const Kernels* k : {avx2Kernels(), avxVnniKernels(), avx512VnniKernels()})
        if (k) out.push_back(k);
    return out;
}

const Kernels& bestKernels() {
    if (const Kernels* k = vnniKernels()) return *k;
    if (const Kernels* k = avx2Kernels()) return *k;
    return portable;
}

void readRow(const Matrix& m, int64_t row, float* out) {
    const std::byte* p = m.data + size_t(row) * m.rowBytes();
    switch (m.format) {
        case Format::f32: for (int64_t c = 0; c < m.cols; ++c) out[c] = scaleAt(p, DType::f32, size_t(c)); return;
        case Format::f16: for (int64_t c = 0; c < m.cols; ++c) out[c] = halfToFloat(load16(p + 2 * c)); return;
        case Format::bf16: for (int64_t c = 0; c < m.cols; ++c) out[c] = bf16(load16(p + 2 * c)); return;
        case Format::affine4: case Format::affine8: {
            const uint8_t* w = reinterpret_cast<const uint8_t*>(p);
            for (int64_t g = 0; g < m.groupsPerRow(); ++g) {
                size_t gi = size_t(row * m.groupsPerRow() + g);
                float s = scaleAt(m.scales, m.scaleType, gi), bias = scaleAt(m.biases, m.scaleType, gi);
                for (int64_t c = g * m.groupSize; c < (g + 1) * m.groupSize; ++c) {
                    int q = m.format == Format::affine4 ? (c % 2 ? w[c / 2] >> 4 : w[c / 2] & 15) : w[c];
                    out[c] = s * float(q) + bias;
                }
            }
            return;
        }
        case Format::packed4:
            for (int64_t c = 0; c < m.cols; ++c) {
                PackedValue v = packedAt(m, row, c);
                out[c] = v.scale * float(v.q) + v.bias;
            }
            return;
    }
}

}  // namespace ovrane::runtime::kernels
