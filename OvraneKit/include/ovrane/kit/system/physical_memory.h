// This computer's main memory and the rule that picks the size of on-device
// language model from it: the larger model from 31 GiB (33,285,996,544 bytes),
// counted in whole gibibytes; the light model below that, and when the figure
// cannot be read. The model host's folder order and the download card's
// default both follow this one rule, so they never name different sizes.
// Thread-safe; never blocks or throws.
#pragma once

#include <cstdint>

namespace ovrane::sys {

// Bytes of physical memory; 0 when they cannot be read.
std::uint64_t physicalMemory();

// Whole gibibytes of main memory from which the larger model is chosen.
inline constexpr std::uint64_t standardModelMemoryGiB = 31;

// Whether a computer with `memory` bytes (0: unknown) takes the light model.
constexpr bool takesLightModel(std::uint64_t memory) { return (memory >> 30) < standardModelMemoryGiB; }

}  // namespace ovrane::sys
