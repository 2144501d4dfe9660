// Vector scores computed by the index's worker threads, and how many it starts.
#include "ovrane/knowledge/vector_index.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "folder_builder.h"
#include "test_support.h"

using ovrane::knowledge::VectorIndex;
using ovrane::testing::TempDir;

namespace {

std::vector<uint16_t> halves(const std::vector<float>& values) {
    std::vector<uint16_t> out;
    for (float v : values) out.push_back(ovrane::knowledge::fixtures::floatToHalf(v));
    return out;
}

}  // namespace

// Scores against a plain computation, over block edges, odd dimensions (the
// vector loop's tail) and unaligned data.
TEST(VectorIndex, ScoresEqualRowByRowDotProducts) {
    TempDir dir;
    struct Shape {
        size_t rows, dim;
        int major;
    } shapes[] = {{2500, 37, 1}, {1024, 64, 2}, {1025, 8, 1}, {3, 1, 1}, {5, 0, 1}};
    for (const auto& s : shapes) {
        std::vector<float> values(s.rows * s.dim);
        for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(static_cast<float>(i) * 0.37f) * 3.0f;
        auto h = halves(values);
        std::string bytes = ovrane::knowledge::fixtures::npyFile(s.rows, s.dim, h, s.major);
        auto path = dir.write("v.npy", bytes);
        VectorIndex index(path.string());
        std::vector<float> query(s.dim);
        for (size_t j = 0; j < s.dim; ++j) query[j] = std::cos(static_cast<float>(j) * 0.11f);
        auto scores = index.scores(query);
        ASSERT_EQ(scores.size(), s.rows);
        for (size_t r = 0; r < s.rows; ++r) {
            double expected = 0, magnitude = 0;
            for (size_t j = 0; j < s.dim; ++j) {
                double term = static_cast<double>(VectorIndex::halfToFloat(h[r * s.dim + j])) * query[j];
                expected += term;
                magnitude += std::fabs(term);
            }
            ASSERT_NEAR(scores[r], expected, 1e-5 * (magnitude + 1)) << "row " << r << " of " << s.rows;
        }
    }
}

// The worker count follows the affinity mask (as taskset or a container sets
// it), not the machine's CPU count, and never exceeds the blocks.
TEST(VectorIndex, WorkersFollowTheAffinityMask) {
    const size_t cpus = ovrane::testing::allowedCpus().size();
    const size_t many = 64 * VectorIndex::blockRows;
    EXPECT_EQ(VectorIndex::workersFor(0), 0u);
    EXPECT_EQ(VectorIndex::workersFor(1), 1u);
    EXPECT_EQ(VectorIndex::workersFor(VectorIndex::blockRows + 1), std::min<size_t>(2, cpus));
    for (size_t allowed : {size_t{1}, size_t{2}, cpus}) {
        if (allowed > cpus) continue;
        SCOPED_TRACE(allowed);
        ovrane::testing::ScopedAffinity restricted(allowed);
        EXPECT_EQ(VectorIndex::workersFor(many), std::min<size_t>(allowed, 64));
        // A thread started under the mask inherits it.
        size_t seen = 0;
        std::thread([&] { seen = VectorIndex::workersFor(many); }).join();
        EXPECT_EQ(seen, std::min<size_t>(allowed, 64));
    }
}

// The file cut short while its rows are being scored on several threads: the
// scoring fails, the process lives on. Whether the cut lands during a pass or
// between two, every scoring after it fails.
TEST(VectorIndex, AFileCutShortDuringScoringFailsTheScoring) {
    TempDir dir;
    const size_t rows = 64 * 1024, dim = 128;  // 16 MiB: a pass takes a while
    const auto path = dir.write("v.npy", ovrane::knowledge::fixtures::npyFile(
                                             rows, dim, std::vector<uint16_t>(rows * dim, 0x3c00)));
    VectorIndex index(path.string());
    const std::vector<float> query(dim, 1.0f);
    ASSERT_EQ(index.scores(query).size(), rows);
    std::atomic<bool> scoring{false}, cut{false};
    std::atomic<int> failures{0};
    std::thread scorer([&] {
        // Two workers, so that a pass reads for some milliseconds on two threads.
        ovrane::testing::ScopedAffinity two(2);
        // Until three passes that began after the cut have ended.
        for (int after = 0; after < 3;) {
            const bool began = cut;
            scoring = true;
            try {
                index.scores(query);
            } catch (const VectorIndex::Failure&) {
                ++failures;
            }
            if (began) ++after;
        }
    });
    // Most often inside a pass (measured: about six times in ten), else
    // between two.
    while (!scoring) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::filesystem::resize_file(path, 4096);
    cut = true;
    scorer.join();
    EXPECT_GE(failures, 3);
    EXPECT_THROW(index.scores(query), VectorIndex::Failure);
}
