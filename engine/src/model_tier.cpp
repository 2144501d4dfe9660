#include "ovrane/engine/model_tier.h"

#include <unistd.h>

namespace ovrane::engine {

namespace {
constexpr uint64_t gib(uint64_t bytes) { return bytes >> 30; }
}  // namespace

std::optional<ModelTier> ModelTier::fromRaw(std::string_view raw) {
    for (Case c : allCases)
        if (ModelTier(c).raw() == raw) return ModelTier(c);
    return std::nullopt;
}

std::string_view ModelTier::raw() const { return case_ == standard ? "gemma-4-26B-A4B-it" : "gemma-4-E4B-it"; }

ModelTier ModelTier::recommended(uint64_t memory, std::optional<uint64_t> gpuMemory, bool isMac) {
    if (gib(memory) >= standardMemoryGiB) return standard;
    if (isMac) return light;
    return gpuMemory && gib(*gpuMemory) >= standardGpuGiB ? standard : light;
}

ModelTier ModelTier::forMemory(uint64_t memory) { return gib(memory) < standardMemoryGiB ? light : standard; }

ModelTier ModelTier::forThisPC(std::optional<uint64_t>) { return forMemory(physicalMemory()); }

uint64_t ModelTier::physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    const auto p = static_cast<uint64_t>(pages), s = static_cast<uint64_t>(pageSize);
    // Saturate rather than wrap on an impossible product.
    return p > UINT64_MAX / s ? UINT64_MAX : p * s;
}

}  // namespace ovrane::engine
