// Model runtime operations: tokenizer encode and decode on a model folder.
#include "probe.h"

#include "ovrane/runtime/tokenizer.h"

#include <mutex>

namespace ovrane::probe {
namespace {

// Tokenizers by folder, loaded once per probe run.
const runtime::Tokenizer& tokenizerOf(const std::string& folder) {
    static std::mutex mutex;
    static std::map<std::string, runtime::Tokenizer> loaded;
    std::lock_guard lock(mutex);
    auto it = loaded.find(folder);
    if (it == loaded.end()) it = loaded.emplace(folder, runtime::Tokenizer::fromFolder(folder)).first;
    return it->second;
}

const Registrar tokenize("runtime.tokenize", [](const json& r) {
    const auto& t = tokenizerOf(field<std::string>(r, "folder"));
    return json(t.encode(field<std::string>(r, "text"), field<bool>(r, "addSpecialTokens", true)));
});

const Registrar detokenize("runtime.detokenize", [](const json& r) {
    const auto& t = tokenizerOf(field<std::string>(r, "folder"));
    return json(t.decode(field<std::vector<int32_t>>(r, "ids"), field<bool>(r, "skipSpecialTokens", false)));
});

}  // namespace
}  // namespace ovrane::probe
