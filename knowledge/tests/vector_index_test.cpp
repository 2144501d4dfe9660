#include "ovrane/knowledge/vector_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "folder_builder.h"
#include "half_dot.h"
#include "test_support.h"

using ovrane::knowledge::VectorIndex;
using ovrane::testing::TempDir;

namespace {

// A .npy file with a header text of our own and the given payload.
std::string npyWithHeader(int major, const std::string& header, const std::string& payload) {
    std::string out("\x93NUMPY", 6);
    out += static_cast<char>(major);
    out += '\0';
    for (int i = 0; i < (major == 1 ? 2 : 4); ++i) out += static_cast<char>((header.size() >> (8 * i)) & 0xff);
    return out + header + payload;
}

std::string loadFailure(const TempDir& dir, const std::string& bytes) {
    auto path = dir.write("v.npy", bytes);
    try {
        VectorIndex index(path.string());
    } catch (const VectorIndex::Failure& e) {
        return e.message();
    }
    return "(loaded)";
}

}  // namespace

TEST(VectorIndex, HeaderForms) {
    TempDir dir;
    const std::string payload(3 * 4 * 2, '\0');
    std::string header118 = "{'descr': '<f2', 'fortran_order': False, 'shape': (3, 4), }";
    header118 += std::string(118 - header118.size() - 1, ' ') + "\n";
    struct Case {
        int major;
        std::string header;
        size_t offset;
    } cases[] = {
        {1, header118, 128},
        {2, header118, 130},
        {3, header118, 130},  // any version but 1 reads a 4-byte length
        {1, "{'shape': (3,4), 'fortran_order': False, 'descr': '<f2'}", 10 + 56},
        {1, "{'shape': (3,4), 'fortran_order': False, 'descr': '<f2' }", 10 + 57},  // data start is odd
        {1, "{'descr': '<f2', 'fortran_order': False, 'shape': (3,\t\n 4)}", 10 + 59},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.offset, (c.major == 1 ? 10 : 12) + c.header.size());
        auto path = dir.write("v.npy", npyWithHeader(c.major, c.header, payload));
        VectorIndex index(path.string());
        EXPECT_EQ(index.rows(), 3u) << c.header;
        EXPECT_EQ(index.dim(), 4u);
        EXPECT_EQ(index.offset(), c.offset);
    }
}

TEST(VectorIndex, RefusedFiles) {
    TempDir dir;
    auto good = [](const std::string& shape) {
        return "{'descr': '<f2', 'fortran_order': False, 'shape': " + shape + ", }";
    };
    const std::string payload(24, '\0');
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"", "not an .npy file"},
        {std::string("\x93NUMPY\x01\x00\x00\x00\x00\x00", 12), "not an .npy file"},  // 12 bytes: too short
        {"\x93NUMPX" + npyWithHeader(1, good("(3, 4)"), payload).substr(6), "not an .npy file"},
        {npyWithHeader(1, "{'descr': '<f2', 'fortran_order': True, 'shape': (3, 4), }", payload),
         "expected a C-order float16 matrix"},
        {npyWithHeader(1, "{'descr': '>f2', 'fortran_order': False, 'shape': (3, 4), }", payload),
         "expected a C-order float16 matrix"},
        {npyWithHeader(1, "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 4), }", payload),
         "expected a C-order float16 matrix"},
        {npyWithHeader(1, good("(7,)"), payload), "expected a C-order float16 matrix"},
        {npyWithHeader(1, good("(2, 3, 4)"), payload), "expected a C-order float16 matrix"},
        {npyWithHeader(1, good("(3, 4)") + "\xc3\xa9", payload), "expected a C-order float16 matrix"},
        {npyWithHeader(1, good("(1234567890123456789012345, 4)"), payload), "bad shape"},
        {npyWithHeader(1, good("(3, 4)"), payload.substr(1)), "file is shorter than its shape"},
        // Sizes that overflow 64 bits fail instead of wrapping around.
        {npyWithHeader(1, good("(9223372036854775807, 2)"), payload), "file is shorter than its shape"},
        {npyWithHeader(1, good("(4611686018427387904, 2)"), payload), "file is shorter than its shape"},
        // Header lengths that run past the end of the file are never read.
        {std::string("\x93NUMPY\x01\x00\xff\xff", 10) + good("(3, 4)"), "file is shorter than its shape"},
        {std::string("\x93NUMPY\x02\x00\xff\xff\xff\xff", 12) + good("(3, 4)"), "file is shorter than its shape"},
    };
    for (const auto& c : cases) EXPECT_EQ(loadFailure(dir, c.bytes), c.message) << c.bytes;
    // One byte longer than needed is fine.
    EXPECT_EQ(loadFailure(dir, npyWithHeader(1, good("(3, 4)"), payload + "x")), "(loaded)");
    EXPECT_EQ(loadFailure(dir, npyWithHeader(1, good("(0, 4)"), "")), "(loaded)");
}

// The file changed while it is mapped: cut short in place, written again in
// place, written in place with another shape. Every scoring sees the file as it
// is now, or fails; none reads past the end of the file. A file renamed into
// its place leaves the mapped one in use.
TEST(VectorIndex, AFileChangedInPlaceIsMappedAfresh) {
    TempDir dir;
    constexpr size_t rows = 1000, dim = 8;  // one block: scored on this thread
    auto matrix = [](float value, size_t r) {
        return ovrane::knowledge::fixtures::npyFile(
            r, dim, std::vector<uint16_t>(r * dim, ovrane::knowledge::fixtures::floatToHalf(value)));
    };
    const auto path = dir.write("v.npy", matrix(1.0f, rows));
    VectorIndex index(path.string());
    const std::vector<float> ones(dim, 1.0f);
    auto failure = [&] {
        try {
            index.scores(ones);
        } catch (const VectorIndex::Failure& e) {
            return e.message();
        }
        return std::string("(scored)");
    };
    EXPECT_EQ(index.scores(ones), std::vector<float>(rows, 8.0f));

    std::filesystem::resize_file(path, 4096);  // cut short in place
    EXPECT_EQ(failure(), "file is shorter than its shape");
    EXPECT_EQ(failure(), "file is shorter than its shape");

    dir.write("v.npy", matrix(2.0f, rows));  // written again in place
    EXPECT_EQ(index.scores(ones), std::vector<float>(rows, 16.0f));

    std::filesystem::rename(dir.write("w.npy", matrix(3.0f, rows)), path);  // another file in its place
    EXPECT_EQ(index.scores(ones), std::vector<float>(rows, 16.0f));

    VectorIndex renamed(path.string());  // the file now at the path
    dir.write("v.npy", matrix(3.0f, rows - 1));  // in place, another shape
    try {
        renamed.scores(ones);
        ADD_FAILURE() << "scored";
    } catch (const VectorIndex::Failure& e) {
        EXPECT_EQ(e.message(), "the vector file changed to 999 × 8 from 1000 × 8");
    }
    EXPECT_EQ(index.scores(ones), std::vector<float>(rows, 16.0f));
}

TEST(VectorIndex, MissingFileFails) {
    TempDir dir;
    EXPECT_THROW(VectorIndex((dir.path() / "none.npy").string()), VectorIndex::Failure);
}

TEST(VectorIndex, HalfWidening) {
    struct Case {
        uint16_t half;
        float value;
    } cases[] = {{0x0000, 0.0f},         {0x3c00, 1.0f},           {0xc000, -2.0f},
                 {0x3555, 0.333251953125f}, {0x7bff, 65504.0f},     {0x0001, 5.9604644775390625e-08f},
                 {0x03ff, 6.097555160522461e-05f}, {0x0400, 6.103515625e-05f}};
    for (const auto& c : cases) EXPECT_EQ(VectorIndex::halfToFloat(c.half), c.value) << c.half;
    EXPECT_TRUE(std::isinf(VectorIndex::halfToFloat(0xfc00)));
    EXPECT_TRUE(std::isnan(VectorIndex::halfToFloat(0x7e00)));
    EXPECT_TRUE(std::signbit(VectorIndex::halfToFloat(0x8000)));
}

TEST(VectorIndex, ZeroRowsGiveNoScores) {
    TempDir dir;
    auto path = dir.write("v.npy", ovrane::knowledge::fixtures::npyFile(0, 4, {}));
    VectorIndex index(path.string());
    EXPECT_TRUE(index.scores(std::vector<float>(4, 1.0f)).empty());
}

// Every kernel this CPU runs (AVX-512, F16C, portable) against a plain sum, at
// every alignment within a cache line and over each vector loop's tails.
TEST(VectorIndex, DotKernelsEqualPlainSums) {
    using namespace ovrane::knowledge::detail;
    const std::vector<DotFn> kernels = usableDots();
    EXPECT_EQ(pickDot(), kernels.front());
    for (size_t dim : {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 80, 100, 1024}) {
        std::vector<float> query(dim);
        std::vector<uint16_t> row(dim);
        for (size_t j = 0; j < dim; ++j) {
            query[j] = std::cos(static_cast<float>(j) * 0.7f);
            row[j] = ovrane::knowledge::fixtures::floatToHalf(std::sin(static_cast<float>(j) * 1.3f) * 2.0f);
        }
        double expected = 0, magnitude = 0;
        for (size_t j = 0; j < dim; ++j) {
            double term = static_cast<double>(VectorIndex::halfToFloat(row[j])) * query[j];
            expected += term;
            magnitude += std::fabs(term);
        }
        for (size_t shift = 0; shift < 64; ++shift) {
            std::vector<unsigned char> bytes(shift + 2 * dim + 1);
            if (dim) std::memcpy(bytes.data() + shift, row.data(), 2 * dim);
            for (auto kernel : kernels)
                EXPECT_NEAR(kernel(bytes.data() + shift, query.data(), dim), expected, 1e-5 * (magnitude + 1))
                    << "dim " << dim << " shift " << shift;
        }
    }
}

