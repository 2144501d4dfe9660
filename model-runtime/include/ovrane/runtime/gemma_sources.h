// Chat models on the Gemma decoder: the factories LanguageModel takes, making
// sources of one loaded model (each keeps the model alive as long as it
// lives).
#pragma once

#include "ovrane/runtime/chat_session.h"
#include "ovrane/runtime/gemma_model.h"

#include <filesystem>
#include <memory>

namespace ovrane::runtime {

// Sources of `model`.
LanguageModel::SourceFactory gemmaSourceFactory(std::shared_ptr<const GemmaModel> model);

// Loads the weights of `folder` once and returns the factory of its sources:
// LanguageModel::load(folder, gemmaSourceFactory(folder)) gives a chat model.
// Throws what GemmaModel::load throws.
LanguageModel::SourceFactory gemmaSourceFactory(const std::filesystem::path& folder, GemmaModel::Options options = {});

}  // namespace ovrane::runtime
