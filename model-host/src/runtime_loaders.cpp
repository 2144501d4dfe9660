/*
 * Connects the model host and the query embedder to the runtime by giving each a default loader, a
 * function that reads a folder only when it is called. The embedder's loader wraps the runtime's
 * model in an adapter, so the embedder reaches the model through the Encoder interface alone.
 */
#include "ovrane/model/model_host.h"
#include "ovrane/model/query_embedder.h"
#include "ovrane/runtime/embedding_model.h"
#include "ovrane/runtime/gemma_model.h"
#include "ovrane/runtime/gemma_sources.h"

namespace ovrane::model {

ModelHost::Loader ModelHost::defaultLoader() {
    return [](const std::filesystem::path& folder) {
        return runtime::LanguageModel::load(folder, runtime::gemmaSourceFactory(folder));
    };
}

namespace {

// The runtime's XLM-RoBERTa encoder with its own tokenizer.
class RuntimeEncoder : public QueryEmbedder::Encoder {
public:
    explicit RuntimeEncoder(std::shared_ptr<const runtime::EmbeddingModel> model) : model_(std::move(model)) {}
    std::vector<int32_t> encode(const std::string& text) const override { return model_->tokenizer().encode(text); }
    size_t hiddenSize() const override { return model_->hiddenSize(); }
    std::vector<float> lastHiddenStates(std::span<const int32_t> ids) const override {
        return model_->lastHiddenStates(ids);
    }

private:
    std::shared_ptr<const runtime::EmbeddingModel> model_;
};

}  // namespace

QueryEmbedder::Loader QueryEmbedder::defaultLoader() {
    return [](const std::filesystem::path& folder) -> std::shared_ptr<const Encoder> {
        // An exception from load() passes through to the caller of vector(), which has cached
        // nothing by then.
        return std::make_shared<RuntimeEncoder>(runtime::EmbeddingModel::load(folder));
    };
}

}  // namespace ovrane::model
