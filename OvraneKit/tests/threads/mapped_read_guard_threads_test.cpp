// Guarded reads on many threads at once: a fault ends the call of the thread
// that made it, at its own innermost guard, and no other thread's call.
#include "ovrane/kit/system/mapped_read_guard.h"
#include "../cut_mapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using ovrane::sys::MappedReadGuard;
using ovrane::testing::CutMapping;

TEST(MappedReadGuard, ThreadsFaultAtOnceEachInItsOwnCall) {
    constexpr int threads = 4, rounds = 200;
    CutMapping shared(1);
    std::vector<std::unique_ptr<CutMapping>> own;
    for (int t = 0; t < threads; ++t) own.push_back(std::make_unique<CutMapping>(1));
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            const CutMapping& mine = *own[t];
            for (int r = 0; r < rounds; ++r) {
                volatile unsigned char seen = 0;
                // Its own region, the region all threads share, and a fault in
                // the outer of two nested guards.
                if (MappedReadGuard::run(mine.region(), [&] { seen = mine.data[r % mine.size]; })) ++wrong;
                if (MappedReadGuard::run(shared.region(), [&] { seen = shared.data[0]; })) ++wrong;
                bool innerReturned = false;
                const bool outerReturned = MappedReadGuard::run(mine.region(), [&] {
                    innerReturned = MappedReadGuard::run(shared.region(), [&] { seen = mine.data[0]; });
                });
                if (outerReturned || innerReturned) ++wrong;
                // A call that reads nothing returns.
                if (!MappedReadGuard::run(mine.region(), [] {})) ++wrong;
                (void)seen;
            }
        });
    }
    go = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong, 0);
}
