// Model runtime: the query vector of a text through an XLM-RoBERTa encoder folder.
#include "probe.h"

#if HAVE_OvraneRuntime
#include "ovrane/runtime/embedding_model.h"

#include <cmath>
#include <mutex>

namespace ovrane::probe {
namespace {

// Encoders by folder, loaded once per probe run.
std::shared_ptr<const runtime::EmbeddingModel> encoderOf(const std::string& folder) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const runtime::EmbeddingModel>> loaded;
    std::lock_guard lock(mutex);
    auto it = loaded.find(folder);
    if (it == loaded.end()) it = loaded.emplace(folder, runtime::EmbeddingModel::load(folder)).first;
    return it->second;
}

// A query is embedded from at most this many ids: the first 383 and the last.
constexpr size_t maxQueryIds = 384;

const Registrar embed("runtime.embed", [](const json& r) {
    auto model = encoderOf(field<std::string>(r, "folder"));
    std::vector<int32_t> ids = model->tokenizer().encode(field<std::string>(r, "text"), true);
    if (ids.size() > maxQueryIds) {
        int32_t last = ids.back();
        ids.resize(maxQueryIds - 1);
        ids.push_back(last);
    }
    std::vector<float> states = model->lastHiddenStates(ids);
    if (states.empty()) throw std::invalid_argument("the text gives no token ids");
    std::vector<float> first(states.begin(), states.begin() + ptrdiff_t(model->hiddenSize()));
    double squares = 0;
    for (float v : first) squares += double(v) * double(v);
    const float length = float(std::sqrt(squares));
    for (float& v : first) v /= length;
    return json(first);
});

}  // namespace
}  // namespace ovrane::probe
#endif
