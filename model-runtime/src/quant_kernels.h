// Matrix products of the decoder over weights as the folders store them
// (float32/16, bfloat16, and affine 4- or 8-bit groups: value = scale * q +
// bias), read in place from the mapped file. Activations of 4-bit products are
// quantised to int8 in blocks of 32 so that each weight byte is read once per
// token and multiplied by integer instructions. A portable set of kernels
// defines the results; a set using AVX2, FMA and F16C is chosen at run time
// when the processor has them and computes the same sums (only the order of
// float additions differs). Kernels are pure functions: any thread may call
// them on disjoint outputs.
#pragma once

#include "ovrane/runtime/safetensors.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrane::runtime::kernels {

enum class Format { f32, f16, bf16, affine4, affine8 };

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
    // Rows [begin, begin + count) as a matrix of their own (one expert of a
    // stacked expert tensor).
    Matrix rowRange(int64_t begin, int64_t count) const;
    // Bytes of weights, scales and biases read by one pass over every row.
    size_t bytes() const;
    bool quantized() const { return format == Format::affine4 || format == Format::affine8; }
};

// Inputs of a product for `tokens` rows of `cols` values. 4-bit weights
// also need the int8 form, in blocks of 32 values with one scale
// each, laid out for the packed nibbles (even columns in low nibbles): a pair
// of blocks holds the 16 even-indexed values of each block, then the 16
// odd-indexed values of each ([e0 e1 o0 o1]); a last block without a partner
// holds [e o]. Per block also its scale and the sum of its rounded values,
// and per pair the scales as eight floats (four of each block).
struct Activations {
    int64_t tokens = 0;
    int64_t cols = 0;
    const float* x = nullptr;
    int64_t ldx = 0;
    std::vector<int8_t> q;
    std::vector<float> d;
    std::vector<float> sums;
    std::vector<float> pairScales;

    int64_t blocks() const { return cols / 32; }
    int64_t pairs() const { return (blocks() + 1) / 2; }
    // The 16 even- and 16 odd-indexed int8 values of block k of token t.
    const int8_t* evens(int64_t t, int64_t k) const { return q.data() + t * cols + evenOffset(k); }
    const int8_t* odds(int64_t t, int64_t k) const { return evens(t, k) + (k / 2 * 2 + 1 < blocks() ? 32 : 16); }
    void prepare(const float* values, int64_t tokenCount, int64_t width, int64_t stride, bool needInt8);

private:
    int64_t evenOffset(int64_t k) const { return k / 2 * 2 + 1 < blocks() ? k / 2 * 64 + k % 2 * 16 : k * 32; }
};

struct Kernels {
    const char* name;
    // Whether products with 4-bit weights take the int8 form of the
    // activations (prepare() with needInt8); without it, and always for
    // 8-bit weights, they use the floats.
    bool int8Activations;
    // y[t * ldy + r] = row r of m . token t, for r in [rowBegin, rowEnd).
    void (*gemm)(const Matrix& m, const Activations& a, float* y, int64_t ldy, int64_t rowBegin, int64_t rowEnd);
    // Sum of a[i] * half(b[i]).
    float (*dotHalf)(const float* a, const uint16_t* b, int64_t n);
    // y[i] += s * half(x[i]).
    void (*axpyHalf)(float s, const uint16_t* x, float* y, int64_t n);
};

const Kernels& portableKernels();
// Portable kernels that multiply packed weights with the float activations:
// slow, exact up to float sums (what the tests hold the decoder to).
const Kernels& exactKernels();
// The fastest set this processor runs, chosen once.
const Kernels& bestKernels();
// The AVX2 set when the processor has it, else none (for the tests).
const Kernels* avx2Kernels();

// One row of the matrix as floats (embedding lookups).
void readRow(const Matrix& m, int64_t row, float* out);
// Round to nearest even half; the key/value cache stores 16-bit values.
uint16_t floatToHalf(float f);
float scaleAt(const std::byte* base, DType type, size_t index);

}  // namespace ovrane::runtime::kernels
