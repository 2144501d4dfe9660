#include "kernels/quant_kernels.h"

#include "ovrane/runtime/model_folder.h"
#include "gemma_folders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <tuple>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ovrane::runtime::kernels {
namespace {

// Bytes of a matrix at a chosen misalignment from a 64-byte boundary.
struct Stored {
    std::vector<std::byte> data, scales, biases, packed;
    Matrix matrix;
};

// The packed4 form of an affine4 matrix, `offset` bytes into its buffer.
Matrix packInto(const Matrix& m, std::vector<std::byte>& buffer, size_t offset = 0) {
    buffer.assign(packedBytes(m) + offset, std::byte{0x5a});
    const Matrix packed = pack(m, buffer.data() + offset, 0, m.panels());
    EXPECT_EQ(packed.bytes(), packedBytes(m));
    return packed;
}

Stored makeMatrix(Format format, int64_t rows, int64_t cols, int64_t group, size_t offset, std::mt19937& rng) {
    if (format == Format::packed4) {
        Stored s = makeMatrix(Format::affine4, rows, cols, group, offset, rng);
        s.matrix = packInto(s.matrix, s.packed, offset);
        return s;
    }
    Stored s;
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_real_distribution<float> value(-1, 1);
    Matrix m;
    m.format = format;
    m.rows = rows;
    m.cols = cols;
    m.groupSize = group;
    m.scaleType = DType::bf16;
    s.data.resize(offset + m.rowBytes() * size_t(rows));
    for (size_t i = offset; i < s.data.size(); ++i) s.data[i] = std::byte(byte(rng));
    auto putFloat = [&](std::byte* p, size_t i, float f) {
        if (format == Format::f32) {
            std::memcpy(p + 4 * i, &f, 4);
        } else if (format == Format::f16) {
            uint16_t h = floatToHalf(f);
            std::memcpy(p + 2 * i, &h, 2);
        } else {
            uint16_t b = uint16_t(std::bit_cast<uint32_t>(f) >> 16);
            std::memcpy(p + 2 * i, &b, 2);
        }
    };
    if (!m.quantized())
        for (int64_t i = 0; i < rows * cols; ++i) putFloat(s.data.data() + offset, size_t(i), value(rng));
    if (m.quantized()) {
        size_t n = size_t(rows * m.groupsPerRow());
        s.scales.resize(offset + 2 * n);
        s.biases.resize(offset + 2 * n);
        for (size_t i = 0; i < n; ++i) {
            uint16_t sc = uint16_t(std::bit_cast<uint32_t>(0.01f + 0.02f * std::fabs(value(rng))) >> 16);
            uint16_t bi = uint16_t(std::bit_cast<uint32_t>(-0.1f * value(rng)) >> 16);
            std::memcpy(s.scales.data() + offset + 2 * i, &sc, 2);
            std::memcpy(s.biases.data() + offset + 2 * i, &bi, 2);
        }
        m.scales = s.scales.data() + offset;
        m.biases = s.biases.data() + offset;
    }
    m.data = s.data.data() + offset;
    s.matrix = m;
    return s;
}

// The products in double from the dequantised rows: what every kernel must
// approximate.
std::vector<double> exact(const Matrix& m, const std::vector<float>& x, int64_t tokens) {
    std::vector<double> y(size_t(tokens * m.rows));
    std::vector<float> row(size_t(m.cols));
    for (int64_t r = 0; r < m.rows; ++r) {
        readRow(m, r, row.data());
        for (int64_t t = 0; t < tokens; ++t) {
            double acc = 0;
            for (int64_t c = 0; c < m.cols; ++c) acc += double(row[size_t(c)]) * x[size_t(t * m.cols + c)];
            y[size_t(t * m.rows + r)] = acc;
        }
    }
    return y;
}

// The fast kernels against the portable ones on every format, at every
// misalignment of the data, with row counts (partial panels of packed
// weights), token counts (partial tiles, and tiles of the prefill order) and
// (for the float formats) widths that leave every tail of the vector loops;
// both against the exact products within what int8 activations allow.
TEST(QuantKernelsTest, FastKernelsMatchThePortableOnesAtEveryAlignmentAndTail) {
    std::vector<const Kernels*> fastSets = availableKernels();
    fastSets.erase(fastSets.begin());
    if (fastSets.empty()) GTEST_SKIP() << "this processor has no AVX2, FMA and F16C";
    std::mt19937 rng(11);
    struct Shape {
        Format format;
        int64_t cols, group;
    };
    std::vector<Shape> shapes;
    for (Format f : {Format::f32, Format::f16, Format::bf16})
        for (int64_t cols = 1; cols <= 41; cols += 1) shapes.push_back({f, cols, 0});
    for (Format f : {Format::affine4, Format::affine8, Format::packed4})
        for (auto [cols, group] : {std::pair{32, 32}, {64, 32}, {96, 32}, {128, 64}, {256, 128}, {64, 64}})
            shapes.push_back({f, cols, group});
    for (const auto& shape : shapes)
        for (size_t offset : {0, 1, 2, 3, 5})
            for (int64_t tokens : {1, 2, 3, 4, 5, 7, 70}) {
                if (tokens == 70 && (shape.format != Format::packed4 || offset)) continue;
                // Up to fifteen panels: each of the two calls then takes six,
                // four or two at once.
                const int64_t rows = 1 + int64_t(rng() % (shape.format == Format::packed4 ? 120 : 21));
                SCOPED_TRACE(::testing::Message() << "format " << int(shape.format) << " cols " << shape.cols << " group "
                                                  << shape.group << " offset " << offset << " tokens " << tokens
                                                  << " rows " << rows);
                Stored s = makeMatrix(shape.format, rows, shape.cols, shape.group, offset, rng);
                std::vector<float> x(size_t(tokens * shape.cols));
                std::uniform_real_distribution<float> value(-2, 2);
                for (float& v : x) v = value(rng);
                Activations a;
                a.prepare(x.data(), tokens, shape.cols, shape.cols, s.matrix.format == Format::packed4);
                auto want = exact(s.matrix, x, tokens);
                // Rows are split in two calls to cover partial row ranges
                // (packed weights are split at a panel).
                const int64_t middle = shape.format == Format::packed4 ? rows / 2 / panelRows * panelRows : rows / 2;
                auto product = [&](const Kernels& k) {
                    std::vector<float> y(size_t(tokens * rows), -1);
                    k.gemm(s.matrix, a, y.data(), rows, 0, middle);
                    k.gemm(s.matrix, a, y.data(), rows, middle, rows);
                    return y;
                };
                const std::vector<float> slow = product(portableKernels());
                for (size_t i = 0; i < slow.size(); ++i) {
                    double size = 0;
                    for (int64_t c = 0; c < shape.cols; ++c) size += std::fabs(x[size_t(i) / size_t(rows) * size_t(shape.cols) + size_t(c)]);
                    // int8 activations: each value off by at most half a step
                    // of its block's largest value / 127.
                    double bound = s.matrix.format == Format::packed4 ? 0.02 * (1 + size) : 1e-4 * (1 + size);
                    EXPECT_NEAR(slow[i], want[i], bound) << i;
                }
                for (const Kernels* fast : fastSets) {
                    SCOPED_TRACE(fast->name);
                    const std::vector<float> quick = product(*fast);
                    for (size_t i = 0; i < slow.size(); ++i) {
                        double size = 0;
                        for (int64_t c = 0; c < shape.cols; ++c)
                            size += std::fabs(x[size_t(i) / size_t(rows) * size_t(shape.cols) + size_t(c)]);
                        EXPECT_NEAR(quick[i], slow[i], 1e-5 * (1 + size)) << i;
                    }
                }
            }
}

// A prompt's tokens go through the packed products in tiles of several
// tokens and several panels, a decoded token alone: within each kernel set a
// token's results must be the same bits either way (the decoder's cached
// decoding equals its prompt pass), whatever tile, tail or row split served
// it.
TEST(QuantKernelsTest, EveryTokenGetsTheSameBitsAloneOrInABatch) {
    std::mt19937 rng(23);
    struct Shape {
        int64_t cols, group;
    };
    for (const Kernels* k : availableKernels()) {
        SCOPED_TRACE(k->name);
        for (auto shape : {Shape{64, 32}, Shape{128, 64}, Shape{192, 64}, Shape{256, 128}})
            for (int64_t rows : {8, 40, 48, 56, 100, 123})
                for (int64_t tokens : {2, 5, 6, 9, 23, 41}) {
                    SCOPED_TRACE(::testing::Message() << "cols " << shape.cols << " group " << shape.group << " rows " << rows
                                                      << " tokens " << tokens);
                    Stored s = makeMatrix(Format::packed4, rows, shape.cols, shape.group, 0, rng);
                    std::vector<float> x(size_t(tokens * shape.cols));
                    std::normal_distribution<float> value(0, 1);
                    for (float& v : x) v = value(rng);
                    Activations batch;
                    batch.prepare(x.data(), tokens, shape.cols, shape.cols, true);
                    // Split at a panel that leaves a run of each width on both sides.
                    const int64_t split = std::min(rows, 7 * panelRows);
                    std::vector<float> together(size_t(tokens * rows), -1);
                    k->gemm(s.matrix, batch, together.data(), rows, 0, split);
                    if (split < rows) k->gemm(s.matrix, batch, together.data(), rows, split, rows);
                    for (int64_t t = 0; t < tokens; ++t) {
                        Activations one;
                        one.prepare(x.data() + t * shape.cols, 1, shape.cols, shape.cols, true);
                        std::vector<float> alone(size_t(rows), -1);
                        k->gemm(s.matrix, one, alone.data(), rows, 0, rows);
                        for (int64_t r = 0; r < rows; ++r)
                            ASSERT_EQ(std::bit_cast<uint32_t>(alone[size_t(r)]),
                                      std::bit_cast<uint32_t>(together[size_t(t * rows + r)]))
                                << "token " << t << " row " << r;
                    }
                }
    }
}

// Weights quantised as the MLX converter writes them: per group the edge
// farther from zero is stored exactly as the bias (or zero when it rounds to
// level 0), the scale spans the group in 15 steps and is negative when the
// edge is the maximum, so biases sit near -7.5 scales. Scales and biases are
// bfloat16; 4-bit values two to a byte, the even column in the low nibble.
struct MlxQuantized {
    std::vector<std::byte> data, scales, biases;
    Matrix matrix;
};

uint16_t toBf16(float f) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    return uint16_t((bits + 0x7fff + ((bits >> 16) & 1)) >> 16);
}

MlxQuantized quantizeLikeMlx(const std::vector<float>& w, int64_t rows, int64_t cols, int64_t group) {
    MlxQuantized out;
    Matrix& m = out.matrix;
    m.format = Format::affine4;
    m.rows = rows;
    m.cols = cols;
    m.groupSize = group;
    m.scaleType = DType::bf16;
    out.data.assign(size_t(rows * cols / 2), std::byte{0});
    const size_t groups = size_t(rows * cols / group);
    out.scales.resize(2 * groups);
    out.biases.resize(2 * groups);
    for (size_t g = 0; g < groups; ++g) {
        const float* v = w.data() + g * size_t(group);
        auto [lo, hi] = std::minmax_element(v, v + group);
        double scale = std::max(double(*hi - *lo) / 15.0, 1e-7);
        const bool minIsEdge = std::fabs(*lo) > std::fabs(*hi);
        if (!minIsEdge) scale = -scale;
        const double edge = minIsEdge ? *lo : *hi;
        const double level = std::nearbyint(edge / scale);
        if (level != 0) scale = edge / level;
        const double bias = level == 0 ? 0.0 : edge;
        const uint16_t s16 = toBf16(float(scale)), b16 = toBf16(float(bias));
        std::memcpy(out.scales.data() + 2 * g, &s16, 2);
        std::memcpy(out.biases.data() + 2 * g, &b16, 2);
        const double s = bfloat16ToFloat(s16), b = bfloat16ToFloat(b16);
        for (int64_t i = 0; i < group; ++i) {
            const int q = int(std::clamp(std::nearbyint((double(v[i]) - b) / s), 0.0, 15.0));
            const size_t c = g * size_t(group) + size_t(i);
            out.data[c / 2] |= std::byte(c % 2 ? q << 4 : q);
        }
    }
    m.data = out.data.data();
    m.scales = out.scales.data();
    m.biases = out.biases.data();
    return out;
}

// The int8 path's error on realistic weights and activations, measured
// against double-precision products of the dequantised weights: no larger
// than that of sum((s q + b) x^), the product of the same weights with the
// rounded activations x^ (int8 codes in blocks of 32, scale max|x| / 127).
// Taking the bias term from the unrounded activations instead multiplies the
// rounding error of x^ by the uncentred codes and comes out 1.4-2.2 times
// worse on these shapes.
TEST(QuantKernelsTest, Int8ProductsAreAsExactAsTheirRoundedActivationsAllow) {
    std::mt19937 rng(17);
    std::normal_distribution<float> normal(0, 1);
    for (auto [rows, cols, group] : {std::tuple{256, 512, 64}, {256, 512, 32}, {128, 1024, 128}, {64, 2560, 64}})
        for (int64_t tokens : {1, 3, 6}) {
            std::vector<float> w(size_t(rows * cols));
            for (int64_t r = 0; r < rows; ++r) {
                const float rowScale = 0.02f * (0.5f + std::fabs(normal(rng)));
                for (int64_t c = 0; c < cols; ++c) w[size_t(r * cols + c)] = rowScale * normal(rng);
            }
            MlxQuantized q = quantizeLikeMlx(w, rows, cols, group);
            std::vector<std::byte> packedBytes;
            const Matrix packed = packInto(q.matrix, packedBytes);
            // Hidden states after a norm: unit spread, a few channels far out.
            std::vector<float> x(size_t(tokens * cols));
            for (int64_t c = 0; c < cols; ++c) {
                const float channel = c % 97 == 5 ? 12.0f : 1.0f;
                for (int64_t t = 0; t < tokens; ++t) x[size_t(t * cols + c)] = channel * normal(rng);
            }
            std::vector<double> rounded(x.size());
            for (int64_t t = 0; t < tokens; ++t)
                for (int64_t b = 0; b < cols / 32; ++b) {
                    const float* v = x.data() + t * cols + b * 32;
                    float amax = 0;
                    for (int i = 0; i < 32; ++i) amax = std::max(amax, std::fabs(v[i]));
                    const float d = amax / 127.0f, inverse = amax > 0 ? 127.0f / amax : 0.0f;
                    for (int i = 0; i < 32; ++i)
                        rounded[size_t(t * cols + b * 32 + i)] = double(d) * std::nearbyint(v[i] * inverse);
                }
            std::vector<float> row(static_cast<size_t>(cols));
            std::vector<double> exactY(size_t(tokens * rows)), centredY(exactY.size());
            for (int64_t r = 0; r < rows; ++r) {
                readRow(q.matrix, r, row.data());
                for (int64_t t = 0; t < tokens; ++t) {
                    double e = 0, c = 0;
                    for (int64_t i = 0; i < cols; ++i) {
                        e += double(row[size_t(i)]) * x[size_t(t * cols + i)];
                        c += double(row[size_t(i)]) * rounded[size_t(t * cols + i)];
                    }
                    exactY[size_t(t * rows + r)] = e;
                    centredY[size_t(t * rows + r)] = c;
                }
            }
            auto relativeRms = [&](auto&& y) {
                double err = 0, size = 0;
                for (size_t i = 0; i < exactY.size(); ++i) {
                    err += (double(y[i]) - exactY[i]) * (double(y[i]) - exactY[i]);
                    size += exactY[i] * exactY[i];
                }
                return std::sqrt(err / size);
            };
            const double reference = relativeRms(centredY);
            Activations a;
            a.prepare(x.data(), tokens, cols, cols, true);
            for (const Kernels* k : availableKernels()) {
                SCOPED_TRACE(::testing::Message() << k->name << " " << rows << "x" << cols << " group " << group
                                                  << " tokens " << tokens);
                std::vector<float> y(exactY.size());
                k->gemm(packed, a, y.data(), rows, 0, rows);
                const double error = relativeRms(y);
                EXPECT_LE(error, 1.02 * reference + 1e-6) << "rounded activations alone give " << reference;
                RecordProperty(k->name, std::to_string(error / reference));
            }
        }
}

// Dots and scaled sums of half rows against up to four float rows at once,
// at every length and alignment: each row as exact as float sums allow and
// bit for bit what it gives alone (attention mixes both forms).
TEST(QuantKernelsTest, HalfPrecisionDotsAtEveryLengthAndAlignment) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-3, 3);
    const std::vector<const Kernels*> sets = availableKernels();
    for (int64_t n = 0; n <= 40; ++n)
        for (size_t offset : {0, 1, 3}) {
            const int64_t lda = n + 5;
            std::vector<float> a(size_t(maxHalfRows * lda) + offset);
            std::vector<uint16_t> b(size_t(n) + offset);
            for (float& v : a) v = value(rng);
            for (auto& h : b) h = floatToHalf(value(rng));
            const float* rows = a.data() + offset;
            const uint16_t* half = b.data() + offset;
            // Weights of three x rows per float row; x rows are the half row
            // shifted by one element each.
            const int64_t lds = 3;
            const float scales[maxHalfRows * lds] = {0.5f, -1.25f, 3.0f, 0.0625f, 2.0f, -0.75f,
                                                     1.5f, 0.25f,  -2.0f, 0.125f, 1.0f, -3.5f};
            std::vector<uint16_t> xs(size_t(n + 2) + offset);
            for (auto& h : xs) h = floatToHalf(value(rng));
            const uint16_t* xrows = xs.data() + offset;
            for (const Kernels* k : sets)
                for (int64_t count = 1; count <= maxHalfRows; ++count) {
                    SCOPED_TRACE(::testing::Message() << k->name << " n " << n << " offset " << offset << " rows " << count);
                    float together[maxHalfRows];
                    k->dotHalf(rows, lda, count, half, n, 1, n, together, 1);
                    std::vector<float> y(a), alone(a);
                    k->axpyHalf(scales, lds, xrows, 1, lds, y.data() + offset, lda, count, n);
                    for (int64_t j = 0; j < count; ++j) {
                        double want = 0;
                        for (int64_t i = 0; i < n; ++i) want += double(rows[j * lda + i]) * halfToFloat(half[i]);
                        EXPECT_NEAR(together[j], want, 1e-4 * (1 + double(n)));
                        float single;
                        k->dotHalf(rows + j * lda, lda, 1, half, n, 1, n, &single, 1);
                        EXPECT_EQ(together[j], single);
                        for (int64_t p = 0; p < lds; ++p)
                            k->axpyHalf(&scales[j * lds + p], lds, xrows + p, 1, 1, alone.data() + offset + j * lda, lda, 1, n);
                        for (int64_t i = 0; i < n; ++i) {
                            double want = rows[j * lda + i];
                            for (int64_t p = 0; p < lds; ++p) want += double(scales[j * lds + p]) * halfToFloat(xrows[p + i]);
                            EXPECT_NEAR(y[offset + size_t(j * lda + i)], want, 1e-5 * (1 + std::fabs(want)));
                        }
                    }
                    EXPECT_EQ(y, alone);
                }
        }
}

// Attention reads the cache in runs of rows (a whole conversation's keys or
// values at once): dots against many half rows, and sums over runs longer
// than the kernels' own pieces, give every element bit for bit what one half
// row at a time gives, at widths with and without a tail.
TEST(QuantKernelsTest, RunsOfHalfRowsTakeTheStepsOfOneRowAtATime) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-2, 2);
    for (int64_t n : {16, 40, 512})
        for (int64_t count : {1, 3, 4, 9, 70}) {
            const int64_t lda = n + 3, ldb = n + 7;
            std::vector<float> a(size_t(maxHalfRows * lda)), s(size_t(maxHalfRows * count));
            std::vector<uint16_t> b(size_t(count * ldb));
            for (float& v : a) v = value(rng);
            for (float& v : s) v = value(rng);
            for (auto& h : b) h = floatToHalf(value(rng));
            for (const Kernels* k : availableKernels())
                for (int64_t rows = 1; rows <= maxHalfRows; ++rows) {
                    SCOPED_TRACE(::testing::Message() << k->name << " n " << n << " count " << count << " rows " << rows);
                    std::vector<float> run(size_t(rows * count));
                    k->dotHalf(a.data(), lda, rows, b.data(), ldb, count, n, run.data(), count);
                    std::vector<float> y(a), alone(a);
                    k->axpyHalf(s.data(), count, b.data(), ldb, count, y.data(), lda, rows, n);
                    for (int64_t j = 0; j < rows; ++j)
                        for (int64_t p = 0; p < count; ++p) {
                            float single;
                            k->dotHalf(a.data() + j * lda, lda, 1, b.data() + p * ldb, ldb, 1, n, &single, 1);
                            EXPECT_EQ(run[size_t(j * count + p)], single) << j << " " << p;
                            k->axpyHalf(&s[size_t(j * count + p)], 1, b.data() + p * ldb, ldb, 1, alone.data() + j * lda, lda, 1, n);
                        }
                    EXPECT_EQ(y, alone);
                }
        }
}

// The cache's rounding to half precision against the processor's own
// conversion (round to nearest even), including subnormals, overflow and the
// ties.
TEST(QuantKernelsTest, HalfRoundingMatchesTheProcessor) {
    if (!avx2Kernels()) GTEST_SKIP() << "this processor has no F16C";
    std::mt19937 rng(5);
    std::vector<float> values = {0.0f, -0.0f, 1.0f, 65504.0f, 65520.0f, 65519.0f, 1e-8f, 5.96e-8f, 2.98e-8f, 6.1e-5f,
                                 1.0f + 1.0f / 2048, 1.0f + 3.0f / 2048, INFINITY, -INFINITY, 1e30f};
    for (int i = 0; i < 200000; ++i) {
        uint32_t bits = rng();
        float f = std::bit_cast<float>(bits);
        if (!std::isnan(f)) values.push_back(f);
    }
    for (float f : values) {
        uint16_t hw = [](float v) __attribute__((target("f16c"))) {
            return uint16_t(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(v), _MM_FROUND_TO_NEAREST_INT), 0));
        }(f);
        ASSERT_EQ(floatToHalf(f), hw) << f;
    }
}

// The cache's rows are converted eight values at a time: every value, NaN
// payloads included, becomes the half floatToHalf gives it, at every length
// (tails) and wherever the NaN sits.
TEST(QuantKernelsTest, RowsOfHalvesAreEachValueRounded) {
    std::mt19937 rng(9);
    for (int64_t n : {0, 1, 7, 8, 9, 16, 23, 64, 100}) {
        for (int nanAt : {-1, 0, 5, 8, 22}) {
            SCOPED_TRACE(::testing::Message() << "length " << n << " NaN at " << nanAt);
            std::vector<float> x(static_cast<size_t>(n));
            for (float& v : x) v = std::bit_cast<float>(uint32_t(rng()) & 0xc7ffffffu);  // finite, any scale a half holds or not
            if (nanAt >= 0 && nanAt < n) x[size_t(nanAt)] = std::bit_cast<float>(0x7fa12345u);
            if (n > 3) x[3] = INFINITY;
            std::vector<uint16_t> out(size_t(n) + 1, 0xabcd);
            floatsToHalves(x.data(), out.data(), n);
            for (int64_t i = 0; i < n; ++i) ASSERT_EQ(out[size_t(i)], floatToHalf(x[size_t(i)])) << i;
            EXPECT_EQ(out[size_t(n)], 0xabcd);
        }
    }
}

// Dequantised rows agree with the folder's own reading of packed weights.
TEST(QuantKernelsTest, RowsOfPackedWeightsMatchTheFolder) {
    testing::TempDir dir;
    fixtures::GemmaFolderOptions o;
    o.shape = fixtures::tinyStandard();
    fixtures::writeGemmaFolder(dir.path(), o);
    ModelFolder folder = ModelFolder::load(dir.path());
    for (const char* name : {"language_model.model.layers.0.mlp.gate_proj", "language_model.model.layers.1.router.proj"}) {
        SCOPED_TRACE(name);
        const TensorView& w = *folder.tensor(std::string(name) + ".weight");
        const TensorView& scales = *folder.tensor(std::string(name) + ".scales");
        auto q = *folder.config().quantizationFor(name);
        Matrix m;
        m.format = q.bits == 4 ? Format::affine4 : Format::affine8;
        m.rows = w.shape[0];
        m.cols = w.shape[1] * 32 / q.bits;
        m.groupSize = q.groupSize;
        m.data = w.data.data();
        m.scales = scales.data.data();
        m.biases = folder.tensor(std::string(name) + ".biases")->data.data();
        m.scaleType = scales.dtype;
        auto want = folder.weightAsFloats(std::string(name) + ".weight");
        std::vector<float> row(size_t(m.cols));
        for (int64_t r = 0; r < m.rows; ++r) {
            readRow(m, r, row.data());
            for (int64_t c = 0; c < m.cols; ++c) ASSERT_EQ(row[size_t(c)], want[size_t(r * m.cols + c)]);
        }
    }
}

// The packed form holds the same values as the folder's layout, whatever
// the scale type, with a last panel that is only partly rows; an expert's
// rows packed on their own match its rows of the stacked matrix. Matrices
// whose scales would have to be rounded are not packed.
TEST(QuantKernelsTest, PackedWeightsHoldTheSameValues) {
    std::mt19937 rng(23);
    for (DType scaleType : {DType::bf16, DType::f16})
        for (auto [rows, cols, group] : {std::tuple{21, 64, 32}, {8, 128, 64}, {40, 256, 128}, {3, 32, 32}}) {
            SCOPED_TRACE(::testing::Message() << int(scaleType) << " " << rows << "x" << cols << " group " << group);
            Stored s = makeMatrix(Format::affine4, rows, cols, group, 0, rng);
            s.matrix.scaleType = scaleType;  // the same bytes read as halves
            ASSERT_TRUE(canPack(s.matrix));
            std::vector<std::byte> buffer;
            const Matrix packed = packInto(s.matrix, buffer, 3);
            EXPECT_EQ(packed.panels(), (rows + 7) / 8);
            std::vector<float> want(static_cast<size_t>(cols)), got(static_cast<size_t>(cols));
            for (int64_t r = 0; r < rows; ++r) {
                readRow(s.matrix, r, want.data());
                readRow(packed, r, got.data());
                ASSERT_EQ(got, want) << "row " << r;
            }
            if (rows % 8 == 0 && rows > 8) {
                const Matrix second = s.matrix.rowRange(8, rows - 8);
                std::vector<std::byte> own;
                const Matrix alone = packInto(second, own);
                readRow(alone, 0, got.data());
                readRow(packed.rowRange(8, rows - 8), 0, want.data());
                EXPECT_EQ(got, want);
            }
        }
    Stored s = makeMatrix(Format::affine4, 8, 64, 32, 0, rng);
    s.matrix.scaleType = DType::f32;
    EXPECT_FALSE(canPack(s.matrix));
    s.matrix.scaleType = DType::bf16;
    EXPECT_TRUE(canPack(s.matrix));
    EXPECT_FALSE(canPack(makeMatrix(Format::affine8, 8, 64, 32, 0, rng).matrix));
}

// The int8 form of the activations: codes rounded to nearest even (ties
// included), the block scale max|x| / 127 and the sum of the rounded values.
TEST(QuantKernelsTest, ActivationsRoundToNearestEven) {
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> value(-3, 3);
    std::vector<float> x(3 * 96);
    for (float& v : x) v = value(rng);
    // Block 1 of token 0: largest value 127, so codes are the values rounded.
    for (int i = 0; i < 32; ++i) x[32 + size_t(i)] = i == 0 ? 127.0f : float(i % 9) - 4.5f;
    std::fill(x.begin() + 64, x.begin() + 96, 0.0f);  // an all-zero block
    Activations a;
    a.prepare(x.data(), 3, 96, 96, true);
    for (int64_t t = 0; t < 3; ++t)
        for (int64_t b = 0; b < 3; ++b) {
            const float* v = x.data() + t * 96 + b * 32;
            float amax = 0;
            for (int i = 0; i < 32; ++i) amax = std::max(amax, std::fabs(v[i]));
            const float inverse = amax > 0 ? 127.0f / amax : 0.0f;
            int32_t sum = 0;
            for (int i = 0; i < 32; ++i) {
                const int code = int(std::nearbyint(v[i] * inverse));
                ASSERT_EQ(a.codes(t, b)[i], code) << t << " " << b << " " << i;
                sum += code;
            }
            EXPECT_EQ(a.scale(t, b), amax / 127.0f);
            EXPECT_EQ(a.sum(t, b), amax / 127.0f * float(sum));
        }
    EXPECT_EQ(a.codes(0, 1)[1], -4);  // -3.5 rounds to even
    EXPECT_EQ(a.codes(0, 1)[2], -2);  // -2.5 likewise
}

// GELU (tanh form) and the soft-cap of every set against double precision,
// over the range where they bend and far outside it.
TEST(QuantKernelsTest, GeluAndSoftCapFollowTanh) {
    std::vector<float> x;
    for (float v = -40; v <= 40; v += 0.0137f) x.push_back(v);
    for (float v : {0.0f, -0.0f, 1e-30f, -1e-30f, 1e30f, -1e30f, 88.0f, -88.0f, 9.0f, -9.0f}) x.push_back(v);
    std::vector<float> by(x.size());
    for (size_t i = 0; i < x.size(); ++i) by[i] = 0.5f + float(i % 7);
    for (const Kernels* k : availableKernels()) {
        SCOPED_TRACE(k->name);
        std::vector<float> g = x, plain = x, capped = x;
        k->gelu(g.data(), by.data(), int64_t(g.size()));
        k->gelu(plain.data(), nullptr, int64_t(plain.size()));
        k->softcap(capped.data(), int64_t(capped.size()), 30.0f);
        for (size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            const double gelu = 0.5 * v * (1 + std::tanh(0.7978845608028654 * (v + 0.044715 * v * v * v)));
            const double bound = 4e-7 * (1 + std::fabs(gelu));
            if (std::fabs(v) < 1e6) {
                ASSERT_NEAR(plain[i], gelu, bound) << v;
                ASSERT_NEAR(g[i], gelu * by[i], bound * by[i]) << v;
            }
            ASSERT_NEAR(capped[i], std::tanh(v / 30) * 30, 30 * 4e-7) << v;
        }
    }
}

// Attention's softmax: each probability as close to the double result as
// float sums of the row's length allow (scores spread as real attention spreads them, and far
// wider), the largest score's weight exact where it dominates, and the same
// bits wherever the row sits in memory (the decoded token's row and a
// prompt's rows lie at different offsets); NaN is never hidden.
TEST(QuantKernelsTest, SoftmaxFollowsExpAndIgnoresWhereTheRowSits) {
    std::mt19937 rng(9);
    for (int64_t n : {1, 7, 8, 17, 300, 4099})
        for (float spread : {0.5f, 8.0f, 200.0f}) {
            std::uniform_real_distribution<float> value(-spread, spread);
            std::vector<float> x(size_t(n) + 3);
            for (float& v : x) v = value(rng);
            double top = -INFINITY, total = 0;
            for (int64_t i = 0; i < n; ++i) top = std::max(top, double(x[size_t(i)]));
            for (int64_t i = 0; i < n; ++i) total += std::exp(double(x[size_t(i)]) - top);
            for (const Kernels* k : availableKernels()) {
                SCOPED_TRACE(::testing::Message() << k->name << " n " << n << " spread " << spread);
                std::vector<float> here = x, there(x.size() + 3);
                std::copy_n(x.begin(), n, there.begin() + 3);
                k->softmax(here.data(), n);
                k->softmax(there.data() + 3, n);
                double sum = 0;
                for (int64_t i = 0; i < n; ++i) {
                    const double want = std::exp(double(x[size_t(i)]) - top) / total;
                    ASSERT_NEAR(here[size_t(i)], want, 4e-7 * (4 + std::sqrt(double(n))) * want + 1e-37) << i;
                    ASSERT_EQ(here[size_t(i)], there[size_t(i) + 3]) << i;
                    sum += here[size_t(i)];
                }
                EXPECT_NEAR(sum, 1.0, 1e-5);
                // A NaN score (damaged weights) reaches every probability.
                std::vector<float> damaged(x.begin(), x.begin() + n);
                damaged[size_t(n / 2)] = NAN;
                k->softmax(damaged.data(), n);
                for (float v : damaged) ASSERT_TRUE(std::isnan(v));
            }
        }
}

}  // namespace
}  // namespace ovrane::runtime::kernels
