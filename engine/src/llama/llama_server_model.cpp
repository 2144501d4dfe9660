/*
 * Talks to a llama server over its chat-completions endpoint, either with one blocking question
 * that returns the whole text or with a conversation whose replies arrive piece by piece. Both
 * ways build their request through the same helper, so the bodies differ only in messages, token
 * limit and stream flag. A conversation keeps its message list in a shared, locked state. Sending
 * adds the user's turn at once, and the assistant's turn follows only after the reply has been
 * read to its end, so that the next request carries both.
 */
#include "ovrane/engine/llama/llama_server_model.h"

#include "ovrane/engine/llama/http_stream.h"
#include "ovrane/engine/llama/llama_error.h"
#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/kit/text/text.h"

#include <nlohmann/json.hpp>

namespace ovrane::engine {
namespace {

HTTPStream::Request chatRequest(const std::string& baseURL, const std::vector<ChatMessage>& messages,
                                int64_t maxTokens, bool stream) {
    HTTPStream::Request r;
    r.url = joinURL(baseURL, "v1/chat/completions");
    r.json = LlamaServerModel::requestBody(messages, maxTokens, stream);
    return r;
}

// The object member `key` of `value` when `value` is an object and the member is.
const text::OrderedJSON* memberObject(const text::OrderedJSON* value, std::string_view key) {
    // A null `value` gives null, so the result of firstChoice can be passed straight in and one
    // check at the end covers the whole chain.
    if (!value || value->kind() != text::OrderedJSON::Kind::object) return nullptr;
    const text::OrderedJSON* member = (*value)[key];
    return member && member->kind() == text::OrderedJSON::Kind::object ? member : nullptr;
}

// The first element of the list `choices` of `reply` when it is an object.
const text::OrderedJSON* firstChoice(const text::OrderedJSON& reply) {
    const text::OrderedJSON* choices = reply[std::string_view("choices")];
    // A missing, non-list or empty `choices` gives null. The blocking call then reports a bad
    // reply, while the streaming loop just skips the event.
    if (!choices || !choices->array() || choices->array()->empty()) return nullptr;
    const text::OrderedJSON& first = choices->array()->front();
    return first.kind() == text::OrderedJSON::Kind::object ? &first : nullptr;
}

}  // namespace

std::string LlamaServerModel::requestBody(const std::vector<ChatMessage>& messages, int64_t maxTokens, bool stream) {
    nlohmann::json list = nlohmann::json::array();
    for (const ChatMessage& m : messages) list.push_back({{"content", m.content}, {"role", m.role}});
    // nlohmann::json keeps object members sorted by key.
    const nlohmann::json body = {
        {"cache_prompt", true},
        {"chat_template_kwargs", {{"enable_thinking", false}}},
        {"max_tokens", maxTokens},
        {"messages", std::move(list)},
        {"stream", stream},
        {"temperature", 0},
    };
    // The dump is one compact line. The `replace` handler turns bytes that are not UTF-8 into
    // U+FFFD, where the default handler would throw on them.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

LlamaServerModel::LlamaServerModel(std::string baseURL, std::function<void()> onFinished)
    : baseURL_(std::move(baseURL)), onFinished_(std::move(onFinished)) {}

std::string LlamaServerModel::complete(const std::string& prompt, int64_t maxTokens, std::stop_token stop) {
    const std::string body = HTTPStream::body(chatRequest(baseURL_, {{"user", prompt}}, maxTokens, false), stop);
    // Checked before parsing, so that a stopped request gives an empty text and its body is not
    // reported as a bad reply.
    if (stop.stop_requested()) return "";
    const std::optional<text::OrderedJSON> reply = text::OrderedJSON::parse(body);
    const text::OrderedJSON* choice = reply && reply->kind() == text::OrderedJSON::Kind::object ? firstChoice(*reply) : nullptr;
    const text::OrderedJSON* message = memberObject(choice, "message");
    if (!message) throw LlamaError::badReply(text::toValidUtf8(body));
    const text::OrderedJSON* content = (*message)[std::string_view("content")];
    // A message without string content is an empty answer, not an error.
    return content ? content->string().value_or("") : "";
}

std::unique_ptr<TextConversation> LlamaServerModel::conversation(const std::string& system,
                                                                 const std::vector<Exchange>& history,
                                                                 int64_t maxTokens) {
    // The system message comes first, then question and answer alternate in the order of the
    // history: two exchanges give five messages.
    std::vector<ChatMessage> messages{{"system", system}};
    for (const Exchange& e : history) {
        messages.push_back({"user", e.question});
        messages.push_back({"assistant", e.answer});
    }
    return std::make_unique<LlamaConversation>(baseURL_, maxTokens, std::move(messages));
}

void LlamaServerModel::finished() {
    // Calling an empty std::function would throw, so a model made without a callback skips it.
    if (onFinished_) onFinished_();
}

LlamaConversation::LlamaConversation(std::string baseURL, int64_t maxTokens, std::vector<ChatMessage> messages)
    : baseURL_(std::move(baseURL)), maxTokens_(maxTokens), state_(std::make_shared<State>()) {
    state_->messages = std::move(messages);
}

std::vector<ChatMessage> LlamaConversation::State::append(std::string role, std::string content) {
    std::lock_guard guard(lock);
    messages.push_back({std::move(role), std::move(content)});
    // The copy is taken under the same lock as the push, so the caller gets a list that ends with
    // its own message even if another thread appends right after.
    return messages;
}

std::vector<ChatMessage> LlamaConversation::messages() const {
    std::lock_guard guard(state_->lock);
    return state_->messages;
}

// The user's message is stored during this call, but the HTTP exchange starts only when the
// returned stream runs the function below.
ReplyStream LlamaConversation::send(const std::string& prompt) {
    HTTPStream::Request request = chatRequest(baseURL_, state_->append("user", prompt), maxTokens_, true);
    // The state, not the conversation, is kept: the reply may outlive it.
    return ReplyStream([state = state_, request = std::move(request)](const ReplyStream::Continuation& out) {
        std::string reply;
        // Handed to each dataLines call, so a line split between two chunks can be completed by
        // the next one.
        std::string buffer;
        bool done = false;
        HTTPStream::Chunks chunks = HTTPStream::chunks(request);
        while (!done) {
            std::optional<std::string> chunk = chunks.next(out.stopToken());
            if (!chunk) break;
            for (const std::string& payload : HTTPStream::dataLines(buffer, *chunk)) {
                if (payload == "[DONE]") {
                    // The break leaves only the inner loop; the flag ends the outer one. Payloads
                    // after the end mark are ignored.
                    done = true;
                    break;
                }
                const std::optional<text::OrderedJSON> event = text::OrderedJSON::parse(payload);
                if (!event || event->kind() != text::OrderedJSON::Kind::object) throw LlamaError::badReply(payload);
                // An error can arrive in the middle of a reply, after pieces were already yielded.
                // Throwing here keeps the partial reply out of the message list.
                if (const text::OrderedJSON* error = (*event)[std::string_view("error")])
                    throw LlamaError::badReply(error->pythonString());
                const text::OrderedJSON* delta = memberObject(firstChoice(*event), "delta");
                const text::OrderedJSON* content = delta ? (*delta)[std::string_view("content")] : nullptr;
                const std::string piece = content ? content->string().value_or("") : "";
                // Events without text, such as one that only names the role, are passed over.
                if (piece.empty()) continue;
                reply += piece;
                out.yield(piece);
            }
            // A line without end is no event; a server that sends one is broken.
            if (buffer.size() > HTTPStream::maxLineBytes)
                throw LlamaError::badReply(std::string(text::graphemePrefix(text::toValidUtf8(buffer), 300)));
        }
        chunks.cancel();
        // Reached after the end mark and also when the chunks run out, so whatever text was
        // collected becomes the assistant's turn.
        state->append("assistant", std::move(reply));
    });
}

}  // namespace ovrane::engine
