// Loading the decoder with a chosen set of kernels: the tests hold the
// architecture to exact arithmetic and measure the int8 path against it.
#pragma once

#include "ovrane/runtime/gemma_model.h"
#include "quant_kernels.h"

namespace ovrane::runtime {

std::shared_ptr<const GemmaModel> loadGemmaWith(const std::filesystem::path& folder, GemmaOptions options,
                                                const kernels::Kernels& chosen);

}  // namespace ovrane::runtime
