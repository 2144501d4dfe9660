#include "ovrane/kit/system/cpu_count.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// The count follows the calling thread's affinity mask, not the machine.
TEST(UsableCores, FollowsTheAffinityMask) {
    const size_t all = ovrane::testing::allowedCpus().size();
    ASSERT_GT(all, 0u);
    EXPECT_EQ(ovrane::sys::usableCores(), all);
    for (size_t allowed : {size_t{1}, size_t{2}}) {
        if (allowed > all) continue;
        SCOPED_TRACE(allowed);
        ovrane::testing::ScopedAffinity restricted(allowed);
        EXPECT_EQ(ovrane::sys::usableCores(), allowed);
    }
    EXPECT_EQ(ovrane::sys::usableCores(), all);
}

}  // namespace
