// The model tier rule with memory figures given in bytes.
#include "ovrane/engine/model_tier.h"

#include <gtest/gtest.h>

#include <fstream>

namespace ovrane::engine {
namespace {

// The 64-bit type matters: 24 * GiB is already past what 32 bits can hold.
constexpr uint64_t GiB = uint64_t(1) << 30;

// The rule in the rows: standard from 31 GiB of memory or, on a machine that is not a Mac, from 15
// GiB on the GPU; light otherwise. Both bounds are inclusive, so each is tested at the exact
// figure and one byte below.
TEST(ModelTier, Recommended) {
    struct Row {
        uint64_t memory;
        std::optional<uint64_t> gpu;
        bool isMac;
        ModelTier tier;
    } rows[] = {
        {24 * GiB, std::nullopt, true, ModelTier::light},
        {24 * GiB, std::nullopt, false, ModelTier::light},
        {32 * GiB, std::nullopt, true, ModelTier::standard},
        {32 * GiB, std::nullopt, false, ModelTier::standard},
        {31 * GiB, std::nullopt, true, ModelTier::standard},  // exactly 31 GiB
        {31 * GiB - 1, std::nullopt, true, ModelTier::light},
        {16 * GiB, 16 * GiB, false, ModelTier::standard},
        {16 * GiB, 15 * GiB, false, ModelTier::standard},  // exactly 15 GiB
        {16 * GiB, 15 * GiB - 1, false, ModelTier::light},
        {16 * GiB, 14 * GiB, false, ModelTier::light},
        {16 * GiB, 100 * GiB, true, ModelTier::light},  // a Mac ignores the GPU figure
        {0, std::nullopt, false, ModelTier::light},
        {UINT64_MAX, std::nullopt, false, ModelTier::standard},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ModelTier::recommended(r.memory, r.gpu, r.isMac), r.tier) << r.memory << " " << r.isMac;

    // The memory-only form uses the same 31 GiB bound.
    EXPECT_EQ(ModelTier::forMemory(16 * GiB), ModelTier::light);
    EXPECT_EQ(ModelTier::forMemory(31 * GiB), ModelTier::standard);
}

TEST(ModelTier, ThisMachineByItsMemoryAlone) {
    // The figure agrees with the kernel's MemTotal (which leaves out a little
    // reserved memory, never more than the physical pages).
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    // Reads word by word, so the number after the key is the next word. Without the key the loop
    // runs to the end of the file and `kib` stays 0, which the assertion below catches.
    while (meminfo >> key) {
        if (key == "MemTotal:") {
            meminfo >> kib;
            break;
        }
    }
    ASSERT_GT(kib, 0u);
    const uint64_t physical = ModelTier::physicalMemory();
    // The kernel gives the figure in units of 1024 bytes.
    EXPECT_GE(physical, kib * 1024);
    const ModelTier expected = ModelTier::forMemory(physical);
    EXPECT_EQ(ModelTier::forThisPC(std::nullopt), expected);
    // A GPU figure far above the 15 GiB bound must not lift the tier here.
    EXPECT_EQ(ModelTier::forThisPC(100 * GiB), expected);
}

TEST(ModelTier, RawValues) {
    EXPECT_EQ(ModelTier(ModelTier::standard).raw(), "gemma-4-26B-A4B-it");
    EXPECT_EQ(ModelTier(ModelTier::light).raw(), "gemma-4-E4B-it");
    // Raw names are matched with their case: the same name with a small e gives no tier.
    EXPECT_EQ(ModelTier::fromRaw("gemma-4-E4B-it"), ModelTier::light);
    EXPECT_EQ(ModelTier::fromRaw("gemma-4-e4b-it"), std::nullopt);
    EXPECT_EQ(ModelTier::allCases[0], ModelTier::standard);
}

}  // namespace
}  // namespace ovrane::engine
