// Loading the decoder with a chosen set of kernels (the tests hold the
// architecture to exact arithmetic and measure the int8 path against it) and
// a chosen amount of work below which passes stay on the calling thread (the
// thread tests hand even tiny models' work to the workers).
#pragma once

#include "ovrane/runtime/gemma_model.h"
#include "kernels/quant_kernels.h"

#include <optional>

namespace ovrane::runtime {

std::shared_ptr<const GemmaModel> loadGemmaWith(const std::filesystem::path& folder, GemmaOptions options,
                                                const kernels::Kernels& chosen,
                                                std::optional<int64_t> handOffWork = std::nullopt);

}  // namespace ovrane::runtime
