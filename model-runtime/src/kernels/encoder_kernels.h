// Elementwise steps of the encoder between its matrix products: the row
// softmax of attention scores (the decoder's attention uses it too) and the
// GELU of the widened layer. An AVX2/FMA
// version is chosen at run time where the processor has it; the portable one
// uses the C library's exp and erf. Pure functions of their arguments.
#pragma once

#include <cstddef>

namespace ovrane::runtime::encoder {

enum class Kernel { portable, avx2 };

// The fastest kernel this processor runs.
Kernel bestKernel();

// Each of `rows` rows of `cols` values becomes its softmax.
void softmaxRows(float* scores, size_t rows, size_t cols, Kernel kernel = bestKernel());

// x · Φ(x), the exact (error-function) GELU. The AVX2 kernel's erf is within
// 1.5e-7 of the true value (Abramowitz and Stegun 7.1.26) and its exp within
// a few units in the last place.
void gelu(float* values, size_t count, Kernel kernel = bestKernel());

}  // namespace ovrane::runtime::encoder
