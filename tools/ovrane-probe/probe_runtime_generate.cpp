// Model runtime operation: a greedy reply of a Gemma model folder through a
// chat session, with the token ids the model chose.
#include "probe.h"

#include "ovrane/runtime/chat_session.h"
#include "ovrane/runtime/gemma_model.h"

#include <algorithm>

namespace ovrane::probe {
namespace {

// Passes every call on and keeps the tokens fed and the last logits, so the
// reply's tokens can be read back: each chosen token is fed before the next
// is chosen, except a final stop token.
class RecordingSource : public runtime::LogitsSource {
public:
    explicit RecordingSource(std::unique_ptr<runtime::LogitsSource> inner) : inner_(std::move(inner)) {}
    size_t vocabSize() const override { return inner_->vocabSize(); }
    const std::vector<int32_t>& cached() const override { return inner_->cached(); }
    void truncate(size_t keep) override { inner_->truncate(keep); }
    std::vector<float> forward(std::span<const int32_t> tokens) override {
        fed.emplace_back(tokens.begin(), tokens.end());
        last = inner_->forward(tokens);
        return last;
    }
    std::vector<std::vector<int32_t>> fed;
    std::vector<float> last;

private:
    std::unique_ptr<runtime::LogitsSource> inner_;
};

const Registrar generate("runtime.generate", [](const json& r) {
    std::string folder = field<std::string>(r, "folder");
    runtime::GemmaModel::Options options;
    options.threads = field<int>(r, "threads", 0);
    auto gemma = runtime::GemmaModel::load(folder, options);
    RecordingSource* recorder = nullptr;
    auto model = runtime::LanguageModel::load(folder, [&]() -> std::unique_ptr<runtime::LogitsSource> {
        auto source = std::make_unique<RecordingSource>(gemma->newSource());
        recorder = source.get();
        return source;
    });

    runtime::ChatSession::Options session;
    session.settings.maxTokens = field<int>(r, "maxTokens", 64);
    session.extraContext = {{"enable_thinking", false}};
    auto messages = field<json>(r, "messages");
    if (!messages.is_array() || messages.empty() || messages.back().value("role", "") != "user")
        throw std::invalid_argument("messages must end with a user message");
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        std::string role = messages[i].at("role").get<std::string>();
        std::string content = messages[i].at("content").get<std::string>();
        if (role == "system")
            session.instructions = content;
        else
            session.history.push_back({role, content});
    }
    runtime::ChatSession chat(model, session);
    std::string text = chat.respond(messages.back().at("content").get<std::string>());

    // The first call fed the prompt; each later one fed one chosen token. A
    // reply shorter than the limit ended on the token chosen last.
    std::vector<int32_t> ids;
    json stop = nullptr;
    if (recorder) {
        for (size_t i = 1; i < recorder->fed.size(); ++i) ids.insert(ids.end(), recorder->fed[i].begin(), recorder->fed[i].end());
        if (int(ids.size()) < session.settings.maxTokens && !recorder->last.empty())
            stop = int32_t(std::max_element(recorder->last.begin(), recorder->last.end()) - recorder->last.begin());
    }
    return json{{"text", text}, {"ids", ids}, {"stop", stop}};
});

}  // namespace
}  // namespace ovrane::probe
