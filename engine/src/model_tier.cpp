/*
 * Chooses between two model tiers by memory size and converts a tier to and from its model name.
 */
#include "ovrane/engine/model_tier.h"

#include "ovrane/kit/system/physical_memory.h"

namespace ovrane::engine {

namespace {
// Rounds down to whole GiB: one byte less than 16 GiB counts as 15.
constexpr uint64_t gib(uint64_t bytes) { return bytes >> 30; }
}  // namespace

std::optional<ModelTier> ModelTier::fromRaw(std::string_view raw) {
    for (Case c : allCases)
        if (ModelTier(c).raw() == raw) return ModelTier(c);
    return std::nullopt;
}

std::string_view ModelTier::raw() const { return case_ == standard ? "gemma-4-26B-A4B-it" : "gemma-4-E4B-it"; }

// System memory decides first; graphics memory can raise the tier only off the Mac, and an unknown
// amount means light.
ModelTier ModelTier::recommended(uint64_t memory, std::optional<uint64_t> gpuMemory, bool isMac) {
    if (gib(memory) >= standardMemoryGiB) return standard;
    if (isMac) return light;
    return gpuMemory && gib(*gpuMemory) >= standardGpuGiB ? standard : light;
}

ModelTier ModelTier::forMemory(uint64_t memory) { return sys::takesLightModel(memory) ? light : standard; }

ModelTier ModelTier::forThisPC(std::optional<uint64_t>) { return forMemory(physicalMemory()); }

uint64_t ModelTier::physicalMemory() { return sys::physicalMemory(); }

}  // namespace ovrane::engine
