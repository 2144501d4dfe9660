// A language model of the runtime whose replies a test scripts: a real
// tokenizer and chat session, with a forced-token source that writes, token by
// token, the reply `replyFor` gives for the prompt text rendered so far. The
// rendering shows what a session was given: the system turn, each message, the
// tool names and calls, and whether thinking was left on.
#pragma once

#include "ovrane/runtime/chat_session.h"
#include "forced_token_source.h"
#include "tiny_folders.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrane::model::testing {

struct ScriptedRuntime {
    using ojson = nlohmann::ordered_json;

    // The whole reply (control tokens included) for the prompt rendered so far.
    std::function<std::string(const std::string& prompt)> replyFor = [](const std::string&) { return "ok"; };
    std::chrono::microseconds pause{0};  // before each token
    std::atomic<size_t> forwards{0};     // tokens chosen, over every source

    static const runtime::Tokenizer& tokenizer() {
        static const runtime::Tokenizer t = runtime::Tokenizer::fromJSON(runtime::fixtures::tokenizerJSON(
            runtime::fixtures::TokenizerKind::sentencePieceBPE, runtime::fixtures::mixedText(40000, 3), 1500));
        return t;
    }

    static std::string render(const ojson& context) {
        std::string out;
        if (context.contains("tools")) {
            out += "<|turn>system\ntools:";
            for (const auto& tool : context["tools"]) {
                out += ' ';
                out += tool["function"]["name"].get<std::string>();
            }
            out += "<turn|>\n";
        }
        for (const auto& m : context["messages"]) {
            const std::string role = m["role"];
            out += "<|turn>";
            out += role == "assistant" ? std::string("model") : role;
            out += "\n";
            out += m["content"].get<std::string>();
            if (m.contains("tool_calls"))
                for (const auto& c : m["tool_calls"])
                {
                    out += "<|tool_call>call:";
                    out += c["function"]["name"].get<std::string>();
                    out += c["function"]["arguments"].dump();
                    out += "<tool_call|>";
                }
            out += "<turn|>\n";
        }
        if (context.value("enable_thinking", true)) out += "thinking on\n";
        if (context.value("add_generation_prompt", false)) out += "<|turn>model\n";
        return out;
    }

    // Sources over the tokenizer `t` that end each reply with `stop`. A feed
    // that is not the token chosen last starts a new reply to everything fed.
    runtime::LanguageModel::SourceFactory factory(runtime::Tokenizer t, int32_t stop) {
        return [this, t, stop]() -> std::unique_ptr<runtime::LogitsSource> {
            struct Reply {
                size_t promptEnd = 0, lastSize = 0;
                int32_t lastChoice = -1;
                std::vector<int32_t> ids;
            };
            auto reply = std::make_shared<Reply>();
            return std::make_unique<runtime::ForcedTokenSource>(
                t.vocabSize(), [this, t, stop, reply](const std::vector<int32_t>& context) {
                    if (pause.count()) std::this_thread::sleep_for(pause);
                    const bool continuing =
                        context.size() == reply->lastSize + 1 && context.back() == reply->lastChoice;
                    if (!continuing) {
                        reply->promptEnd = context.size();
                        reply->ids = t.encode(replyFor(t.decode(context, false)), false);
                    }
                    const size_t generated = context.size() - reply->promptEnd;
                    const int32_t choice = generated < reply->ids.size() ? reply->ids[generated] : stop;
                    reply->lastSize = context.size();
                    reply->lastChoice = choice;
                    // Counted last: a test that has seen the final count has
                    // also seen everything this call read or wrote.
                    ++forwards;
                    return choice;
                });
        };
    }

    // A model over the renderer above.
    std::shared_ptr<const runtime::LanguageModel> model() {
        const int32_t turnEnd = *tokenizer().tokenToId("<turn|>");
        return std::make_shared<runtime::LanguageModel>(tokenizer(), render, std::vector<int32_t>{turnEnd},
                                                        factory(tokenizer(), turnEnd));
    }

    // The folder's model (its tokenizer, template and weights checked), with
    // scripted sources in place of a decoder.
    std::shared_ptr<const runtime::LanguageModel> load(const std::filesystem::path& folder) {
        runtime::Tokenizer t = runtime::Tokenizer::fromFolder(folder);
        return runtime::LanguageModel::load(folder, factory(t, *t.tokenToId("<eos>")));
    }
};

// A tiny model folder (config, weights, tokenizer, template) as the runtime reads it.
inline void writeTinyModelFolder(const std::filesystem::path& folder) {
    runtime::fixtures::FolderOptions options;
    options.chatTemplate = runtime::fixtures::gemmaTemplate;
    runtime::fixtures::writeModelFolder(folder, options);
}

}  // namespace ovrane::model::testing
