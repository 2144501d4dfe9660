// A llama-server process as the engines' language model: one-shot completions
// and conversations whose replies stream as server-sent events, over the
// server's OpenAI-style chat-completions endpoint. It has no tool
// conversation, so it serves the infrastructure pipeline, not the workspace
// engine. Failures are LlamaError or HTTPStream::TransportError.
//
// Threads: a LlamaServerModel is a plain value. A LlamaConversation may be
// shared between threads: its messages sit behind one mutex, and each reply
// streams on its own thread from a copy of the messages taken at send().
#pragma once

#include "ovrane/engine/text_model.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ovrane::engine {

struct ChatMessage {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
    bool operator==(const ChatMessage&) const = default;
};

class LlamaConversation : public TextConversation {
public:
    LlamaConversation(std::string baseURL, int64_t maxTokens, std::vector<ChatMessage> messages);

    // Adds the prompt as a "user" message at once and starts the reply. The
    // whole reply (also the part received before the consumer stopped) is
    // added as an "assistant" message when the reply ends; after a failure
    // none is added.
    ReplyStream send(const std::string& prompt) override;

    // The conversation so far, oldest first.
    std::vector<ChatMessage> messages() const;

private:
    struct State {
        mutable std::mutex lock;
        std::vector<ChatMessage> messages;
        // Appends under the lock; a copy of the whole list.
        std::vector<ChatMessage> append(std::string role, std::string content);
    };

    std::string baseURL_;
    int64_t maxTokens_;
    std::shared_ptr<State> state_;
};

class LlamaServerModel : public TextModel {
public:
    explicit LlamaServerModel(std::string baseURL, std::function<void()> onFinished = {});

    // One request with the prompt as the only ("user") message, not streamed.
    // A triggered stop gives the empty text.
    std::string complete(const std::string& prompt, int64_t maxTokens, std::stop_token stop) override;
    // A conversation of the system text (even empty) and the exchanges; sends nothing.
    std::unique_ptr<TextConversation> conversation(const std::string& system, const std::vector<Exchange>& history,
                                                   int64_t maxTokens) override;
    void finished() override;

    // The chat request body: exactly "cache_prompt" true, "chat_template_kwargs"
    // {"enable_thinking": false}, "max_tokens", "messages" (each "content",
    // "role"), "stream", "temperature" 0, keys sorted, no white space.
    static std::string requestBody(const std::vector<ChatMessage>& messages, int64_t maxTokens, bool stream);

    const std::string& baseURL() const { return baseURL_; }

private:
    std::string baseURL_;
    std::function<void()> onFinished_;
};

}  // namespace ovrane::engine
