// A plain reading of the Gemma 4 text decoder for the tests: double
// precision, no cache, no threads, weights dequantised up front, every step
// written out as the architecture describes it, independently of the
// runtime's decoder. It recomputes the whole sequence on each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ovrane::runtime::fixtures {

// Logits of the token after `ids` (after soft-capping).
std::vector<double> referenceLogits(const std::filesystem::path& folder, const std::vector<int32_t>& ids);

}  // namespace ovrane::runtime::fixtures
