// The on-device model as the engines see it: a loaded language model from the
// model host behind TextModel and ToolCallingModel. Every session it opens is
// greedy (temperature 0, every other sampling setting off) with the caller's
// token limit, and renders its template with thinking turned off.
//
// Threads: a model may be used from any thread; each call opens its own
// session. A conversation streams one reply at a time; each reply is forwarded
// by a thread of its own, and cancelling the reply stream cancels the
// runtime's generation.
#pragma once

#include "ovrane/engine/text_model.h"
#include "ovrane/runtime/chat_session.h"

#include <memory>
#include <string>
#include <vector>

namespace ovrane::model {

class ModelHost;

class MLXConversation : public engine::TextConversation {
public:
    explicit MLXConversation(std::shared_ptr<runtime::ChatSession> session) : session_(std::move(session)) {}
    // The session keeps the prompt and the reply, so the next send continues
    // the conversation. A rejected tool call fails the stream with
    // ToolCallRejected; the runtime's failures become the ModelError a user
    // reads (ModelError::forUser at the reply step).
    engine::ReplyStream send(const std::string& prompt) override;

private:
    std::shared_ptr<runtime::ChatSession> session_;
};

class MLXTextModel : public engine::ToolCallingModel {
public:
    // `host` is told when an answer run is over.
    MLXTextModel(std::shared_ptr<const runtime::LanguageModel> container, ModelHost& host)
        : container_(std::move(container)), host_(&host) {}

    // The runtime's failures become the ModelError a user reads, as in send.
    std::string complete(const std::string& prompt, int64_t maxTokens, std::stop_token stop) override;
    std::unique_ptr<engine::TextConversation> conversation(const std::string& system,
                                                           const std::vector<Exchange>& history,
                                                           int64_t maxTokens) override;
    std::unique_ptr<engine::TextConversation> toolConversation(const std::string& system,
                                                               const std::vector<Exchange>& history,
                                                               const std::vector<ToolDefinition>& tools,
                                                               int64_t maxTokens, ToolHandler handler) override;
    // Starts the host's idle countdown.
    void finished() override;

    const std::shared_ptr<const runtime::LanguageModel>& container() const { return container_; }

    // The pieces every session is made of.
    static runtime::GenerationSettings settings(int64_t maxTokens);
    static nlohmann::ordered_json extraContext();
    // Each exchange as a user message and an assistant message, oldest first.
    static std::vector<runtime::ChatSession::Message> earlierMessages(const std::vector<Exchange>& history);
    static ToolInvocation invocation(const runtime::ToolCall& call);
    // The reason text of ToolCallRejected for a runtime's rejection.
    static std::string reasonText(runtime::ChatSession::ToolCallFailure failure);

private:
    std::shared_ptr<const runtime::LanguageModel> container_;
    ModelHost* host_;
};

}  // namespace ovrane::model
