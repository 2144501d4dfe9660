/*
 * Turns requests for text into chat sessions over one loaded model: single completions, plain
 * conversations and conversations with tools. The three share the same settings and template
 * context, and both conversation kinds wrap their session in an MLXConversation, whose send
 * streams the reply. Failures are mapped to the user's errors twice, once as the reply starts and
 * again while its pieces arrive.
 */
#include "ovrane/model/mlx_text_model.h"

#include "ovrane/model/model_error.h"
#include "ovrane/model/model_host.h"
#include "ovrane/runtime/chat_template.h"

#include <algorithm>
#include <climits>

namespace ovrane::model {

using runtime::ChatSession;

runtime::GenerationSettings MLXTextModel::settings(int64_t maxTokens) {
    runtime::GenerationSettings s;
    // Clamped before the narrowing to int, which would otherwise change large values: 3000000000
    // becomes 2147483647, and -5 becomes 0.
    s.maxTokens = int(std::clamp<int64_t>(maxTokens, 0, INT_MAX));
    s.temperature = 0;
    return s;
}

nlohmann::ordered_json MLXTextModel::extraContext() { return {{"enable_thinking", false}}; }

// Each exchange gives two messages, question before answer, so the roles alternate: 3 exchanges
// make 6 messages. The new prompt is not among them; it comes later through send.
std::vector<ChatSession::Message> MLXTextModel::earlierMessages(const std::vector<Exchange>& history) {
    std::vector<ChatSession::Message> out;
    out.reserve(history.size() * 2);
    for (const Exchange& e : history) {
        out.push_back({"user", e.question});
        out.push_back({"assistant", e.answer});
    }
    return out;
}

// The arguments travel as compact JSON text. With the replace handler, bytes that are not valid
// UTF-8 become replacement characters; the default handler would make dump throw.
ToolInvocation MLXTextModel::invocation(const runtime::ToolCall& call) {
    // The kit's decoding gives the argument kinds: whole numbers as integers,
    // other numbers as doubles, arrays, objects and null as `other`.
    return ToolInvocation::fromJSON(
        call.name, call.arguments.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

std::string MLXTextModel::reasonText(ChatSession::ToolCallFailure failure) {
    using F = ChatSession::ToolCallFailure;
    switch (failure) {
        case F::malformedSyntax: return "malformed_syntax";
        case F::incompleteOutput: return "incomplete_output";
        case F::missingToolName: return "missing_tool_name";
        case F::undeclaredTool: return "undeclared_tool";
        case F::invalidArguments: return "invalid_arguments";
        // Leaves the switch for the last return, which also covers a value outside the
        // enumerators.
        case F::resourceLimitExceeded: break;
    }
    return "resource_limit_exceeded";
}

std::string MLXTextModel::complete(const std::string& prompt, int64_t maxTokens, std::stop_token stop) {
    ChatSession::Options options;
    options.settings = settings(maxTokens);
    options.extraContext = extraContext();
    // The session is built inside the translated step, so a failure to set it up is mapped like
    // one while replying. It ends with this call, and no history passes to the next.
    return ModelError::translating(ModelError::Step::reply, [&] {
        ChatSession session(container_, std::move(options));
        return session.respond(prompt, stop);
    });
}

std::unique_ptr<engine::TextConversation> MLXTextModel::conversation(const std::string& system,
                                                                     const std::vector<Exchange>& history,
                                                                     int64_t maxTokens) {
    ChatSession::Options options;
    options.instructions = system;
    options.history = earlierMessages(history);
    options.settings = settings(maxTokens);
    options.extraContext = extraContext();
    // Shared rather than owned outright, because each reply stream made by send keeps its own
    // reference to the session.
    return std::make_unique<MLXConversation>(std::make_shared<ChatSession>(container_, std::move(options)));
}

std::unique_ptr<engine::TextConversation> MLXTextModel::toolConversation(const std::string& system,
                                                                         const std::vector<Exchange>& history,
                                                                         const std::vector<ToolDefinition>& tools,
                                                                         int64_t maxTokens, ToolHandler handler) {
    ChatSession::Options options;
    options.instructions = system;
    options.history = earlierMessages(history);
    for (auto& schema : runtime::ChatTemplate::toolSchemas(tools)) options.tools.push_back(std::move(schema));
    options.dispatcher = [handler = std::move(handler)](const runtime::ToolCall& call) {
        return handler(invocation(call));
    };
    options.settings = settings(maxTokens);
    options.extraContext = extraContext();
    return std::make_unique<MLXConversation>(std::make_shared<ChatSession>(container_, std::move(options)));
}

// Sets the host's idle deadline anew. The model stays loaded until then, and a request served from
// the loaded model in the meantime keeps that deadline from unloading it.
void MLXTextModel::finished() { host_->finished(); }

engine::ReplyStream MLXConversation::send(const std::string& prompt) {
    // The reply starts now; the forwarding thread only hands its pieces on.
    auto reply = ModelError::translating(ModelError::Step::reply, [&] {
        return std::make_shared<sys::AsyncStream<std::string>>(session_->streamResponse(prompt));
    });
    // Holding the session as well as the reply keeps both alive while the stream runs, even if the
    // conversation object is gone by then.
    return engine::ReplyStream([reply, session = session_](const engine::ReplyStream::Continuation& out) {
        try {
            while (auto piece = reply->next(out.stopToken())) out.yield(std::move(*piece));
        } catch (const ChatSession::ToolCallError& e) {
            throw engine::ToolCallRejected(MLXTextModel::reasonText(e.reason));
        } catch (...) {
            // No mapped error means the failure is already a ModelError or is a stop signal
            // outside std::exception; the bare throw passes it on unchanged.
            if (auto error = ModelError::forUser(std::current_exception(), ModelError::Step::reply)) throw *error;
            throw;
        }
    });
}

}  // namespace ovrane::model
