// The two sizes of on-device language model and the memory rule that picks one
// for a machine.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "ovrane/kit/system/physical_memory.h"

namespace ovrane::engine {

class ModelTier {
public:
    enum Case : uint8_t { standard, light };
    static constexpr std::array<Case, 2> allCases{standard, light};

    constexpr ModelTier(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    // The model maker's identifier: "gemma-4-26B-A4B-it" (standard) or
    // "gemma-4-E4B-it" (light). fromRaw matches exactly.
    static std::optional<ModelTier> fromRaw(std::string_view raw);
    std::string_view raw() const;

    // Memory thresholds in whole gibibytes (bytes shifted right by 30): 31 GiB
    // of main memory, or 15 GiB of dedicated GPU memory on a machine that is
    // not a Mac.
    static constexpr uint64_t standardMemoryGiB = sys::standardModelMemoryGiB;
    static constexpr uint64_t standardGpuGiB = 15;

    static ModelTier recommended(uint64_t memory, std::optional<uint64_t> gpuMemory, bool isMac);
    // This machine's tier by its physical memory alone (the GPU figure does not
    // count, as on a Mac whose memory is shared).
    static ModelTier forThisPC(std::optional<uint64_t> gpuMemory);
    // Bytes of physical memory of this machine; 0 when it cannot be read.
    static uint64_t physicalMemory();
    // The tier that forThisPC gives for a machine with `memory` bytes.
    static ModelTier forMemory(uint64_t memory);

private:
    Case case_;
};

}  // namespace ovrane::engine

template <>
struct std::hash<ovrane::engine::ModelTier> {
    size_t operator()(ovrane::engine::ModelTier t) const noexcept { return std::hash<std::string_view>()(t.raw()); }
};
