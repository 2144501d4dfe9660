// What the answer engines need of a language model: a one-shot completion, a
// conversation that streams its replies, and a conversation in which the model
// may call tools. The engines know no model runtime; they see a model only
// through these interfaces.
//
// Threads: an engine calls a model from its producer thread and never calls two
// requirements of one conversation at once; implementations may be called from
// any thread. A reply stream is an AsyncStream: the model produces pieces on the
// stream's own thread, and an engine that stops reading cancels the stream,
// which stops the generation at the next piece. The stop tokens handed to
// `complete` and to loading are the answer's own: stopped when its consumer
// cancels.
#pragma once

#include "ovrane/kit/answer/exchange.h"
#include "ovrane/kit/answer/tool_definition.h"
#include "ovrane/kit/answer/tool_invocation.h"
#include "ovrane/kit/system/async_stream.h"
#include "ovrane/kit/text/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace ovrane::engine {

// The pieces of one reply, in order. Ends normally when the reply is complete
// and fails with the model's error when generation fails.
using ReplyStream = sys::AsyncStream<std::string>;

// One conversation with a model. It keeps all its turns: a second send()
// continues after the first reply. Callers send again only after the previous
// reply stream has ended.
class TextConversation {
public:
    virtual ~TextConversation() = default;
    virtual ReplyStream send(const std::string& prompt) = 0;
};

class TextModel {
public:
    virtual ~TextModel() = default;

    // The whole reply to `prompt` outside any conversation, at most maxTokens long.
    virtual std::string complete(const std::string& prompt, int64_t maxTokens, std::stop_token stop) = 0;
    // A conversation with the instructions `system` and the earlier turns
    // `history` (oldest first); every reply is at most maxTokens long.
    virtual std::unique_ptr<TextConversation> conversation(const std::string& system,
                                                           const std::vector<Exchange>& history,
                                                           int64_t maxTokens) = 0;
    // One answer run is over; called once per run after its last model call.
    // Does nothing unless a model keeps state across runs.
    virtual void finished() {}
};

// The model asked for a tool call that cannot be carried out (it did not
// decode, for example). The reason is for the engine, never shown to the user.
class ToolCallRejected : public text::Error {
public:
    explicit ToolCallRejected(std::string reason) : text::Error(reason), reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }
    friend bool operator==(const ToolCallRejected& a, const ToolCallRejected& b) { return a.reason_ == b.reason_; }

private:
    std::string reason_;
};

class ToolCallingModel : public TextModel {
public:
    // Carries out one decoded tool call and gives the text the model reads as
    // its result. Never fails; may be called on any thread, any number of
    // times during one reply.
    using ToolHandler = std::function<std::string(const ToolInvocation&)>;

    // A conversation as conversation() opens, in which the model may call
    // `tools`: each usable request goes to `handler` and its text back to the
    // model; the reply stream carries only the model's text. A request that
    // cannot be carried out fails the reply stream with ToolCallRejected.
    virtual std::unique_ptr<TextConversation> toolConversation(const std::string& system,
                                                               const std::vector<Exchange>& history,
                                                               const std::vector<ToolDefinition>& tools,
                                                               int64_t maxTokens, ToolHandler handler) = 0;
};

}  // namespace ovrane::engine
