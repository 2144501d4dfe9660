// Guarded reads of a mapped file that was cut short: the read that faults ends
// the guarded call with false and the process goes on; a fault that is not a
// guarded read still ends the process with SIGBUS.
#include "ovrane/kit/mapped_read_guard.h"
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using ovrane::MappedReadGuard;

// A file of `pages` pages mapped read-only, then cut to nothing.
struct CutMapping {
    ovrane::testing::TempDir dir;
    size_t size;
    const unsigned char* data;

    explicit CutMapping(size_t pages) : size(pages * size_t(::sysconf(_SC_PAGESIZE))) {
        const auto path = dir.write("m", std::string(size, 'x'));
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        EXPECT_NE(mapped, MAP_FAILED);
        data = static_cast<const unsigned char*>(mapped);
        EXPECT_EQ(data[size - 1], 'x');
        EXPECT_EQ(::ftruncate(fd, 0), 0);
        ::close(fd);
    }
    ~CutMapping() { ::munmap(const_cast<unsigned char*>(data), size); }
    std::span<const unsigned char> region() const { return {data, size}; }
};

TEST(MappedReadGuard, AFaultingReadEndsTheCallOnly) {
    CutMapping cut(2);
    volatile unsigned char seen = 0;
    int after = 0;
    // Twice: the handler stays in place after a fault.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(MappedReadGuard::run(cut.region(), [&] {
            seen = cut.data[cut.size / 2];
            ++after;  // never reached
        }));
    }
    EXPECT_EQ(after, 0);
    // A body that reads nothing of the cut file returns normally.
    int ran = 0;
    EXPECT_TRUE(MappedReadGuard::run(cut.region(), [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    (void)seen;
}

TEST(MappedReadGuard, NestedCallsEndAtTheGuardOfTheRegion) {
    CutMapping outer(1), inner(1);
    volatile unsigned char seen = 0;
    bool innerResult = true, afterInner = false;
    // The inner guard names another region: a fault in the outer region ends both.
    EXPECT_FALSE(MappedReadGuard::run(outer.region(), [&] {
        innerResult = MappedReadGuard::run(inner.region(), [&] { seen = outer.data[0]; });
        afterInner = true;
    }));
    EXPECT_FALSE(afterInner);
    // A fault in the inner region ends the inner call only.
    EXPECT_TRUE(MappedReadGuard::run(outer.region(), [&] {
        innerResult = MappedReadGuard::run(inner.region(), [&] { seen = inner.data[0]; });
        afterInner = true;
    }));
    EXPECT_FALSE(innerResult);
    EXPECT_TRUE(afterInner);
    (void)seen;
}

TEST(MappedReadGuardDeathTest, UnguardedFaultsStillEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto unguarded = [] {
        CutMapping cut(1);
        MappedReadGuard::run(cut.region(), [] {});  // the handler is in place
        volatile unsigned char seen = cut.data[0];
        (void)seen;
    };
    EXPECT_EXIT(unguarded(), ::testing::KilledBySignal(SIGBUS), "");
    // Inside a guarded call, but at an address outside its region.
    auto elsewhere = [] {
        CutMapping cut(1), other(1);
        MappedReadGuard::run(other.region(), [&] {
            volatile unsigned char seen = cut.data[0];
            (void)seen;
        });
    };
    EXPECT_EXIT(elsewhere(), ::testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
