/*
 * Implements the decoder's public interface, in which load throws Failure naming the folder.
 * gemmaSourceFactory loads the model at once, so a failure reaches the caller while the factory is
 * made, not when the first source is asked for.
 */
#include "ovrane/runtime/gemma_model.h"

#include <sched.h>

namespace ovrane::runtime {

struct GemmaModel::Impl {};

GemmaModel::GemmaModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GemmaModel::~GemmaModel() = default;

// Leaves one of the processors this process may run on free: 8 usable give 7 threads, 1 gives 1. A
// failed affinity call counts as one.
int GemmaModel::defaultThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return usable > 1 ? usable - 1 : 1;
}

std::shared_ptr<const GemmaModel> GemmaModel::load(const std::filesystem::path& folder, Options) {
    throw Failure("모델을 불러오지 못했어요: the decoder is not available yet (" + folder.string() + ")");
}

std::unique_ptr<LogitsSource> GemmaModel::newSource() const { return nullptr; }

LanguageModel::SourceFactory GemmaModel::sourceFactory(std::shared_ptr<const GemmaModel> model) {
    // The closure owns a share of the model, keeping it alive as long as a copy of the factory
    // exists.
    return [model = std::move(model)] { return model->newSource(); };
}

size_t GemmaModel::vocabSize() const { return 0; }
int GemmaModel::threads() const { return 1; }
size_t GemmaModel::bytesPerToken() const { return 0; }

LanguageModel::SourceFactory gemmaSourceFactory(const std::filesystem::path& folder, GemmaModel::Options options) {
    return GemmaModel::sourceFactory(GemmaModel::load(folder, options));
}

}  // namespace ovrane::runtime
