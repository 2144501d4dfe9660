// Matrix products of the decoder over weights as the folders store them
// (float32/16, bfloat16, and affine 4- or 8-bit groups: value = scale * q +
// bias) and over 4-bit weights repacked at load into panels of eight rows
// (packed4, below), whose inner loop is pure integer SIMD. Activations of
// packed4 products are quantised to int8 in blocks of 32 so that each weight
// byte is read once per token and multiplied by integer instructions. A
// portable set of kernels defines the results; sets using AVX2 (and the VNNI
// dot products where the processor has them) are chosen at run time and
// compute the same integer sums (only the order of float additions differs).
// Kernels are pure functions: any thread may call them on disjoint outputs.
#pragma once

#include "folder/safetensors.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrane::runtime::kernels {

// packed4: rows in panels of eight (the last one padded with zero weights).
// A panel holds, per group of `groupSize` columns, the eight rows' scales
// then their biases (16-bit, of `scaleType`: 32 bytes), then per block of 32 columns 128
// bytes: four runs of 32 bytes, run i holding for each row r in turn four
// bytes whose low nibbles are columns 4i..4i+3 of the block and whose high
// nibbles are columns 16+4i..16+4i+3. One 32-byte load thus gives every row
// of the panel four columns, against which four int8 activations are
// broadcast.
enum class Format { f32, f16, bf16, affine4, affine8, packed4 };

constexpr int64_t panelRows = 8;

// A row-major weight matrix (rows = outputs, cols = inputs). For the affine
// formats each row has cols/groupSize groups, each with one scale and one
// bias of `scaleType`; 4-bit values sit two to a byte, the even column in the
// low nibble.
struct Matrix {
    Format format = Format::f32;
    int64_t rows = 0;
    int64_t cols = 0;
    int64_t groupSize = 0;
    const std::byte* data = nullptr;
    const std::byte* scales = nullptr;
    const std::byte* biases = nullptr;
    DType scaleType = DType::f32;

    size_t rowBytes() const;
    int64_t groupsPerRow() const { return groupSize ? cols / groupSize : 0; }
    int64_t panels() const { return (rows + panelRows - 1) / panelRows; }
    size_t panelBytes() const { return size_t(groupsPerRow()) * 32 + size_t(cols) * 4; }
    // Rows [begin, begin + count) as a matrix of their own (one expert of a
    // stacked expert tensor); for packed4 `begin` is a multiple of eight.
    Matrix rowRange(int64_t begin, int64_t count) const;
    // Bytes of weights, scales and biases read by one pass over every row.
    size_t bytes() const;
    bool quantized() const { return format == Format::affine4 || format == Format::affine8 || format == Format::packed4; }
};

// Whether `m` is an affine4 matrix that has a packed4 form: 16-bit scales
// and biases (they are copied, never rounded).
bool canPack(const Matrix& m);
// Bytes of the packed4 form of an affine4 matrix.
size_t packedBytes(const Matrix& affine4);
// Writes panels [panelBegin, panelEnd) of the packed4 form of `affine4` into
// `out` (packedBytes of it; panels may be written by several threads) and
// returns the packed matrix.
Matrix pack(const Matrix& affine4, std::byte* out, int64_t panelBegin, int64_t panelEnd);

// Inputs of a product for `tokens` rows of `cols` values. packed4 weights
// also need the int8 form: per token and block of 32 values the codes in
// column order, the block's scale (max |x| / 127) and the sum of its rounded
// values (scale times the sum of its codes). Blocks come first, tokens
// second, so that the tokens a kernel takes together lie side by side.
struct Activations {
    int64_t tokens = 0;
    int64_t cols = 0;
    const float* x = nullptr;
    int64_t ldx = 0;
    // Kept at their largest size across shapes (only the part a shape uses
    // is written): growing a vector again would clear what it adds.
    std::vector<int8_t> q;
    std::vector<float> d;
    std::vector<float> sums;
    bool int8 = false;  // whether this shape has the int8 form
    // Different for every shape() in the process: lets a thread keep what it
    // derived from these activations across the pieces of one product.
    uint64_t stamp = 0;

    int64_t blocks() const { return cols / 32; }
    bool hasInt8() const { return int8; }
    const int8_t* codes(int64_t t, int64_t k) const { return q.data() + (k * tokens + t) * 32; }
    float scale(int64_t t, int64_t k) const { return d[size_t(k * tokens + t)]; }
    float sum(int64_t t, int64_t k) const { return sums[size_t(k * tokens + t)]; }
    void prepare(const float* values, int64_t tokenCount, int64_t width, int64_t stride, bool needInt8);
    // prepare() in two steps, so that tokens can be quantised on several
    // threads: the sizes, then the int8 form of tokens [t0, t1).
    void shape(const float* values, int64_t tokenCount, int64_t width, int64_t stride, bool needInt8);
    void quantize(int64_t t0, int64_t t1);
};

struct Kernels {
    const char* name;
    // Whether products with packed4 weights take the int8 form of the
    // activations (prepare() with needInt8); without it they, and products
    // of every other format, use the floats.
    bool int8Activations;
    // y[t * ldy + r] = row r of m . token t, for r in [rowBegin, rowEnd);
    // for packed4 rowBegin is a multiple of eight.
    void (*gemm)(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t rowBegin, int64_t rowEnd);
    // out[j * ldo + p] = sum of a[j * lda + i] * half(b[p * ldb + i]) over
    // i < n, for each of `rows` (at most maxHalfRows) float rows against each
    // of `count` half rows, each half row read once; every sum is formed as
    // if its two rows were alone.
    void (*dotHalf)(const float* a, int64_t lda, int64_t rows, const uint16_t* b, int64_t ldb, int64_t count, int64_t n,
                    float* out, int64_t ldo);
    // y[j * ldy + i] += s[j * lds + p] * half(x[p * ldx + i]) for each of
    // `rows` (at most maxHalfRows) rows and each of `count` half rows in
    // turn (each x row read once): every element takes the same steps, in
    // the same order, as with one row and one x row at a time.
    void (*axpyHalf)(const float* s, int64_t lds, const uint16_t* x, int64_t ldx, int64_t count, float* y, int64_t ldy,
                     int64_t rows, int64_t n);
    // x[i] = gelu(x[i]) * (by ? by[i] : 1), the tanh form of GELU.
    void (*gelu)(float* x, const float* by, int64_t n);
    // x[i] = tanh(x[i] / cap) * cap.
    void (*softcap)(float* x, int64_t n, float cap);
    // Scores into probabilities in place: x[i] = exp(x[i] - max) / sum.
    void (*softmax)(float* x, int64_t n);
};

constexpr int64_t maxHalfRows = 4;

const Kernels& portableKernels();
// Portable kernels that multiply packed weights with the float activations:
// slow, exact up to float sums (what the tests hold the decoder to).
const Kernels& exactKernels();
// The fastest set this processor runs, chosen once.
const Kernels& bestKernels();
// The AVX2 set when the processor has it, else none (for the tests).
const Kernels* avx2Kernels();
// The AVX2 set with VNNI dot products when the processor has them, else none.
const Kernels* vnniKernels();
// Every set this processor runs, portable first (for the tests).
std::vector<const Kernels*> availableKernels();

// One row of the matrix as floats (embedding lookups).
void readRow(const Matrix& m, int64_t row, float* out);
// Round to nearest even half; the key/value cache stores 16-bit values.
uint16_t floatToHalf(float f);
// out[i] = floatToHalf(x[i]) for i < n, eight at a time where the processor
// converts them (the same bits, NaN included).
void floatsToHalves(const float* x, uint16_t* out, int64_t n);
float scaleAt(const std::byte* base, DType type, size_t index);

}  // namespace ovrane::runtime::kernels
