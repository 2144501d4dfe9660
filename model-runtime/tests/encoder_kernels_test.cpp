/*
 * Checks the GELU and softmax kernels in two stages. The vector kernels run on copies of the same
 * random input as the portable ones and must agree within a small tolerance, while floats around
 * the window must stay untouched. The portable kernels are in turn compared with the formulas in
 * double precision, which ties the vector results to the definitions.
 */
#include "kernels/encoder_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace ovrane::runtime::encoder {
namespace {

// Guards each test that passes Kernel::avx2, so a processor without it skips the test instead of
// running the vector code.
bool haveAvx2() { return bestKernel() == Kernel::avx2; }

// Every start offset within a vector and every length up to a few vectors, so
// each alignment and tail length is met; values outside the buffer's window
// must stay as they were.
TEST(EncoderKernelsTest, Avx2GeluMatchesPortableAtEveryAlignmentAndTail) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2/FMA";
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-12.0f, 12.0f);
    std::vector<float> base(64);
    for (auto& v : base) v = value(rng);
    base[3] = 0.0f;
    base[4] = -0.0f;
    base[5] = 40.0f;   // erf saturates at 1: GELU is x
    base[6] = -40.0f;  // and at -1: GELU is 0
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t count = 0; count <= 40; ++count) {
            // The kernels overwrite their input, so each run starts from a new copy and base keeps
            // the inputs for the checks below.
            std::vector<float> fast = base, exact = base;
            gelu(fast.data() + offset, count, Kernel::avx2);
            gelu(exact.data() + offset, count, Kernel::portable);
            for (size_t i = 0; i < base.size(); ++i) {
                SCOPED_TRACE(::testing::Message() << "offset " << offset << " count " << count << " at " << i);
                if (i < offset || i >= offset + count) {
                    ASSERT_EQ(fast[i], base[i]);
                } else {
                    // erf within 1.5e-7, scaled by x / 2, plus float rounding.
                    ASSERT_NEAR(fast[i], exact[i], 2e-7f * std::max(1.0f, std::abs(base[i])));
                }
            }
        }
}

TEST(EncoderKernelsTest, Avx2SoftmaxMatchesPortableAtEveryAlignmentAndTail) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2/FMA";
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-30.0f, 30.0f);
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t cols = 1; cols <= 40; ++cols) {
            const size_t rows = 3;
            // Leaves offset floats before the rows and 8 after as guards: offset 3 with 5 columns
            // gives 26 floats, rows in 3 to 17, guards at 0 to 2 and 18 to 25.
            std::vector<float> base(offset + rows * cols + 8);
            for (auto& v : base) v = value(rng);
            // With one column this is the whole row, so its share is 1 instead.
            base[offset] = -200.0f;  // far below the row's top: its share is zero in float
            std::vector<float> fast = base, exact = base;
            softmaxRows(fast.data() + offset, rows, cols, Kernel::avx2);
            softmaxRows(exact.data() + offset, rows, cols, Kernel::portable);
            for (size_t i = 0; i < base.size(); ++i) {
                SCOPED_TRACE(::testing::Message() << "offset " << offset << " cols " << cols << " at " << i);
                // The tolerance is relative down to a share of 1e-3, then stays at 1e-9, so shares
                // near zero still compare.
                if (i < offset || i >= offset + rows * cols)
                    ASSERT_EQ(fast[i], base[i]);
                else
                    ASSERT_NEAR(fast[i], exact[i], 1e-6f * std::max(exact[i], 1e-3f));
            }
            // Summed in double, so the check sees the kernel's error and not that of the addition.
            for (size_t r = 0; r < rows; ++r) {
                double sum = 0;
                for (size_t c = 0; c < cols; ++c) sum += fast[offset + r * cols + c];
                ASSERT_NEAR(sum, 1.0, 1e-6);
            }
        }
}

TEST(EncoderKernelsTest, PortableKernelsAreTheDefinitions) {
    std::vector<float> x = {-3.0f, -1.0f, 0.0f, 0.5f, 2.0f};
    gelu(x.data(), x.size(), Kernel::portable);
    // These values are exact in float too, so both sides start from the same input.
    const double in[] = {-3.0, -1.0, 0.0, 0.5, 2.0};
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], 0.5 * in[i] * (1 + std::erf(in[i] / std::sqrt(2.0))), 1e-7);
    std::vector<float> s = {1.0f, 2.0f, 3.0f};
    softmaxRows(s.data(), 1, 3, Kernel::portable);
    const double z = std::exp(1.0) + std::exp(2.0) + std::exp(3.0);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(s[i], std::exp(double(i + 1)) / z, 1e-7);
}

}  // namespace
}  // namespace ovrane::runtime::encoder
