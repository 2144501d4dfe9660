// A language model loaded for chatting and one conversation with it. The model
// (tokenizer, chat template, stop tokens, a maker of logits sources) is shared
// and immutable. A session keeps instructions, messages, tools and the
// computed state of the conversation so far; each send continues after the
// previous reply, feeding the model only the tokens that are new. Tool calls in
// the Gemma family's format are recognised, never shown to the consumer,
// dispatched, and their results fed back. One session serves one reply at a
// time: a send made while another runs waits for it.
#pragma once

#include "ovrane/kit/system/async_stream.h"
#include "ovrane/kit/text/error.h"
#include "ovrane/runtime/logits_source.h"
#include "ovrane/runtime/tokenizer.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace ovrane::runtime {

class LanguageModel {
public:
    using SourceFactory = std::function<std::unique_ptr<LogitsSource>()>;
    // Renders a template context (messages, tools, add_generation_prompt,
    // bos_token, extra members) to the prompt text; throws ChatTemplate::Missing
    // when the model has no template.
    using PromptRenderer = std::function<std::string(const nlohmann::ordered_json& context)>;

    LanguageModel(Tokenizer tokenizer, PromptRenderer renderer, std::vector<int32_t> stopTokens, SourceFactory sources);

    // Reads the folder (configuration and weights checked, tokenizer, chat
    // template). A folder without a template loads; rendering then fails with
    // ChatTemplate::Missing.
    static std::shared_ptr<const LanguageModel> load(const std::filesystem::path& folder, SourceFactory sources);

    const Tokenizer& tokenizer() const { return tokenizer_; }
    const std::vector<int32_t>& stopTokens() const { return stopTokens_; }
    std::string render(const nlohmann::ordered_json& context) const { return renderer_(context); }
    std::unique_ptr<LogitsSource> makeSource() const { return sources_(); }

    // The computed state of earlier conversations is kept for later ones:
    // a session that ends gives its source back, and a new session takes the
    // kept source whose tokens share the longest beginning with its prompt
    // (instructions and fixed texts are then not computed again). At most
    // keptSources are kept, the most recently given back; they go with the
    // model. The source's results are the same as a fresh source's. A kept
    // source is taken only when it shares at least minimumShared tokens with
    // the prompt; otherwise the session starts a fresh one.
    static constexpr size_t keptSources = 2;
    static constexpr size_t minimumShared = 16;
    std::unique_ptr<LogitsSource> takeSource(std::span<const int32_t> prompt) const;
    void keepSource(std::unique_ptr<LogitsSource> source) const;

private:
    Tokenizer tokenizer_;
    PromptRenderer renderer_;
    std::vector<int32_t> stopTokens_;
    SourceFactory sources_;
    struct Kept;
    std::shared_ptr<Kept> kept_;
};

struct GenerationSettings {
    // Tokens of each reply: the text up to a tool call and each continuation
    // after tool results count separately.
    int maxTokens = 256;
    // Replies are greedy. The sampling settings of the model adapter are all
    // off (temperature 0, top-p 1, top-k 0, min-p 0, no penalties, no seed, no
    // cache quantisation or size limit), and only those values are accepted.
    double temperature = 0;
};

// One decoded tool call: the tool's name and its arguments as a JSON object.
struct ToolCall {
    std::string name;
    nlohmann::ordered_json arguments;
};

class ChatSession {
public:
    // Why a tool call the model wrote cannot be used.
    enum class ToolCallFailure {
        malformedSyntax,        // not "call:NAME{...}" between the markers
        incompleteOutput,       // the reply ended inside a call
        missingToolName,        // "call:{...}"
        undeclaredTool,         // a name that is not among the session's tools
        invalidArguments,       // the braces hold no list of key:value pairs
        resourceLimitExceeded,  // a call too long or nested too deep, or too many calls
    };
    struct ToolCallError : text::Error {
        ToolCallError(ToolCallFailure reason, std::string detail)
            : text::Error("tool call rejected: " + detail), reason(reason) {}
        ToolCallFailure reason;
    };

    // Limits on what a model may write as calls: far above real use, low
    // enough that a runaway reply ends.
    static constexpr size_t maxCallBytes = 64 * 1024;
    static constexpr size_t maxCallDepth = 32;
    static constexpr size_t maxCallsPerReply = 64;

    // The result text handed back to the model for one call. Called on the
    // thread that generates the reply; it may block.
    using ToolDispatcher = std::function<std::string(const ToolCall&)>;

    struct Message {
        std::string role;  // "user" or "assistant"
        std::string content;
    };

    struct Options {
        std::string instructions;
        std::vector<Message> history;
        // JSON-schema tool definitions, in order; empty for none.
        std::vector<nlohmann::ordered_json> tools;
        ToolDispatcher dispatcher;
        GenerationSettings settings;
        // Extra members of every template context, e.g. {"enable_thinking": false}.
        nlohmann::ordered_json extraContext = nlohmann::ordered_json::object();
    };

    ChatSession(std::shared_ptr<const LanguageModel> model, Options options);

    // The whole reply to `prompt` as one text. Throws the template's and the
    // source's errors and ToolCallError; a stop request ends it early with the
    // text so far.
    std::string respond(const std::string& prompt, std::stop_token stop = {});
    // The reply as text pieces in order, joined they equal what respond gives.
    // Cancelling the stream stops generation before the next token.
    sys::AsyncStream<std::string> streamResponse(const std::string& prompt);

    // Parses the text between the call markers ("call:NAME{...}").
    static ToolCall parseToolCall(std::string_view text);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ovrane::runtime
