/*
 * Makes factories that share ownership of one loaded Gemma model and create a new logits source
 * from it on each call.
 */
#include "ovrane/runtime/gemma_sources.h"

namespace ovrane::runtime {

LanguageModel::SourceFactory gemmaSourceFactory(std::shared_ptr<const GemmaModel> model) {
    return [model = std::move(model)] { return model->newSource(); };
}

LanguageModel::SourceFactory gemmaSourceFactory(const std::filesystem::path& folder, GemmaModel::Options options) {
    return gemmaSourceFactory(GemmaModel::load(folder, options));
}

}  // namespace ovrane::runtime
