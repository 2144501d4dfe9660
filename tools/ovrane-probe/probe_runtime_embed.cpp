// Model runtime: the query vector of a text through an XLM-RoBERTa encoder
// folder, computed as the model host's query embedder computes it (the same
// length cut and normalisation) over the runtime's encoder.
#include "probe.h"

#if HAVE_OvraneRuntime && HAVE_OvraneModel
#include "ovrane/model/query_embedder.h"
#include "ovrane/runtime/embedding_model.h"

#include <mutex>

namespace ovrane::probe {
namespace {

class RuntimeEncoder : public model::QueryEmbedder::Encoder {
public:
    explicit RuntimeEncoder(std::shared_ptr<const runtime::EmbeddingModel> model) : model_(std::move(model)) {}
    std::vector<int32_t> encode(const std::string& text) const override { return model_->tokenizer().encode(text, true); }
    size_t hiddenSize() const override { return model_->hiddenSize(); }
    std::vector<float> lastHiddenStates(std::span<const int32_t> ids) const override {
        return model_->lastHiddenStates(ids);
    }

private:
    std::shared_ptr<const runtime::EmbeddingModel> model_;
};

// Embedders by folder, each loaded once per probe run.
model::QueryEmbedder& embedderOf(const std::string& folder) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<model::QueryEmbedder>> embedders;
    std::lock_guard lock(mutex);
    auto& slot = embedders[folder];
    if (!slot)
        slot = std::make_unique<model::QueryEmbedder>([](const std::filesystem::path& path) {
            return std::make_shared<const RuntimeEncoder>(runtime::EmbeddingModel::load(path));
        });
    return *slot;
}

const Registrar embed("runtime.embed", [](const json& r) {
    const auto folder = field<std::string>(r, "folder");
    return json(embedderOf(folder).vector(field<std::string>(r, "text"), folder));
});

}  // namespace
}  // namespace ovrane::probe
#endif
