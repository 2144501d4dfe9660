// Model runtime: the query vector of a text through an XLM-RoBERTa encoder
// folder, computed by the model host's query embedder over its own loader of
// the runtime's encoder.
#include "probe.h"

#include "ovrane/model/query_embedder.h"

#include <mutex>

namespace ovrane::probe {
namespace {

// Embedders by folder, each loaded once per probe run.
model::QueryEmbedder& embedderOf(const std::string& folder) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<model::QueryEmbedder>> embedders;
    std::lock_guard lock(mutex);
    auto& slot = embedders[folder];
    if (!slot)
        slot = std::make_unique<model::QueryEmbedder>(model::QueryEmbedder::defaultLoader());
    return *slot;
}

const Registrar embed("runtime.embed", [](const json& r) {
    const auto folder = field<std::string>(r, "folder");
    return json(embedderOf(folder).vector(field<std::string>(r, "text"), folder));
});

}  // namespace
}  // namespace ovrane::probe
