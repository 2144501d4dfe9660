/*
 * Drives the text model adapter over a real tokenizer and chat session whose replies are scripted,
 * so a test can compare the exact prompt a session was given and the exact text that came back.
 * The fixture builds the adapter on the scripted runtime. script() then installs a reply function
 * that notes the prompt before answering, and drain() reads a reply stream to its end. Prompts are
 * recorded while a reply is generated, so they are looked at only after a stream has been drained
 * or a completion has returned. The last test uses a loading host of its own, because the
 * fixture's host has no loader.
 */
#include "ovrane/model/mlx_text_model.h"
#include "ovrane/model/model_host.h"

#include "../support/scripted_runtime.h"

#include <gtest/gtest.h>

#include <mutex>

namespace ovrane::model {
namespace {

using engine::ReplyStream;
using engine::ToolCallRejected;
using testing::ScriptedRuntime;
using Failure = runtime::ChatSession::ToolCallFailure;

// Every prompt the model was shown, in order.
struct Prompts {
    // Guards seen, since the reply function may run on a thread of the runtime while the test
    // reads.
    std::mutex mutex;
    std::vector<std::string> seen;
    void add(const std::string& p) {
        std::lock_guard lock(mutex);
        // A prompt equal to the one before it is dropped, so two identical calls in a row leave
        // one entry; the list is no count of replies.
        if (seen.empty() || seen.back() != p) seen.push_back(p);
    }
    std::string last() {
        std::lock_guard lock(mutex);
        // Empty before the first prompt, so a comparison fails with a readable text instead of
        // reading past an empty vector.
        return seen.empty() ? "" : seen.back();
    }
};

// Takes the stream by value, so the reply is over and its stream destroyed when this returns. An
// error raised by next() passes through, and the text gathered until then is lost.
std::string drain(ReplyStream stream) {
    std::string out;
    while (auto piece = stream.next()) out += *piece;
    return out;
}

struct Adapter : ::testing::Test {
    ScriptedRuntime runtime;
    Prompts prompts;
    // Without loader and embedder: these tests hand the adapter a ready model, so the host is
    // there just to satisfy the constructor.
    ModelHost host{nullptr, nullptr};
    std::unique_ptr<MLXTextModel> model;
    void SetUp() override {
        model = std::make_unique<MLXTextModel>(runtime.model(), host);
    }
    // May be called again within a test; the model reads replyFor at the start of each reply, so
    // the new script applies from the next prompt on.
    void script(std::function<std::string(const std::string&)> reply) {
        runtime.replyFor = [this, reply](const std::string& prompt) {
            prompts.add(prompt);
            return reply(prompt);
        };
    }
};

TEST_F(Adapter, ConversationCarriesInstructionsHistoryAndEarlierTurns) {
    // The odd ending is what the renderer writes when thinking is left on. In that case the second
    // reply becomes "?" and the comparison below fails.
    script([](const std::string& prompt) { return prompt.ends_with("둘째<turn|>\nthinking on\n<|turn>model\n") ? "?" : "답"; });
    auto conversation =
        model->conversation("시스템", {{"q1", "a1"}, {"q2", "a2"}}, 64);
    EXPECT_EQ(drain(conversation->send("첫째")), "답");
    EXPECT_EQ(prompts.last(),
              "<|turn>system\n시스템<turn|>\n<|turn>user\nq1<turn|>\n<|turn>model\na1<turn|>\n"
              "<|turn>user\nq2<turn|>\n<|turn>model\na2<turn|>\n<|turn>user\n첫째<turn|>\n<|turn>model\n");
    // The second send continues after the first prompt and reply.
    EXPECT_EQ(drain(conversation->send("둘째")), "답");
    // The first reply has to come back as a closed model turn: without it the model would see two
    // user turns in a row.
    EXPECT_TRUE(prompts.last().ends_with("<|turn>user\n첫째<turn|>\n<|turn>model\n답<turn|>\n<|turn>user\n둘째<turn|>\n"
                                         "<|turn>model\n"));
    EXPECT_EQ(prompts.last().find("thinking on"), std::string::npos) << "thinking is off in every session";
}

TEST_F(Adapter, CompleteHasNoInstructionsAndKeepsToItsTokens) {
    script([](const std::string&) { return "one two three four five six seven eight nine ten eleven twelve"; });
    // 1000 tokens are far more than the twelve words need, so this is the uncut reply the shorter
    // one is measured against.
    const std::string whole = model->complete("물음", 1000, {});
    EXPECT_EQ(prompts.last(), "<|turn>user\n물음<turn|>\n<|turn>model\n");
    const std::string cut = model->complete("물음", 8, {});
    const auto& t = ScriptedRuntime::tokenizer();
    // Encoded again, the cut text may take fewer tokens than were generated, hence at most 8 and
    // not exactly 8.
    EXPECT_LE(t.encode(cut, false).size(), 8u);
    EXPECT_TRUE(whole.starts_with(cut));
    EXPECT_LT(cut.size(), whole.size());
    EXPECT_EQ(model->complete("물음", 0, {}), "");
    // The limit narrows from 64 bits to an int: 2^40 is held at INT_MAX instead of wrapping round,
    // and a negative limit becomes 0.
    EXPECT_EQ(MLXTextModel::settings(int64_t(1) << 40).maxTokens, INT_MAX);
    EXPECT_EQ(MLXTextModel::settings(-5).maxTokens, 0);
}

TEST_F(Adapter, ToolCallsReachTheHandlerWithTheirArgumentKinds) {
    script([](const std::string& prompt) -> std::string {
        // The runtime asks twice. The first prompt has no tool turn, so the script calls the tool;
        // the second carries the handler's result and gets the closing text. Without this branch
        // the script would call the tool again and again.
        if (prompt.find("<|turn>tool\nfile text") != std::string::npos) return "It says: file text";
        return "Reading.<|tool_call>call:read_file{path:<|\"|>main.tf<|\"|>,lines:3,ratio:0.5,all:true,"
               "tags:[1,2],opts:{deep:null},none:null}<tool_call|><|tool_response>";
    });
    std::vector<ToolInvocation> calls;
    std::mutex mutex;
    ToolDefinition readFile("read_file", "Read a file.", {});
    // The handler may run away from the test's thread, so it records under a lock.
    auto conversation = model->toolConversation("sys", {}, {readFile}, 1000, [&](const ToolInvocation& call) {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        return std::string("file text");
    });
    // Text from before and after the call arrives as one reply, with the call's own markup left
    // out.
    EXPECT_EQ(drain(conversation->send("읽어 줘")), "Reading.It says: file text");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "read_file");
    using K = ToolArgument::Kind;
    const std::pair<const char*, K> kinds[] = {{"path", K::string}, {"lines", K::integer}, {"ratio", K::double_},
                                               {"all", K::boolean}, {"tags", K::other},    {"opts", K::other},
                                               {"none", K::other}};
    for (const auto& [key, kind] : kinds) {
        // Stops here when an argument is missing, since the next line dereferences the pointer.
        ASSERT_NE(calls[0].argument(key), nullptr) << key;
        EXPECT_EQ(calls[0].argument(key)->kind(), kind) << key;
    }
    EXPECT_EQ(*calls[0].argument("path"), ToolArgument::string("main.tf"));
    EXPECT_EQ(*calls[0].argument("lines"), ToolArgument::integer(3));
    EXPECT_EQ(*calls[0].argument("ratio"), ToolArgument::double_(0.5));
    EXPECT_NE(prompts.last().find("tools: read_file"), std::string::npos);
}

TEST_F(Adapter, RejectedCallsEndTheStreamWithTheirReason) {
    const std::pair<Failure, const char*> reasons[] = {
        {Failure::malformedSyntax, "malformed_syntax"},   {Failure::incompleteOutput, "incomplete_output"},
        {Failure::missingToolName, "missing_tool_name"},  {Failure::undeclaredTool, "undeclared_tool"},
        {Failure::invalidArguments, "invalid_arguments"}, {Failure::resourceLimitExceeded, "resource_limit_exceeded"},
    };
    // The mapping is checked directly for six reasons, as the scripted replies below bring about
    // just three of them.
    for (const auto& [failure, text] : reasons) EXPECT_EQ(MLXTextModel::reasonText(failure), text);

    // As the runtime reports them, through the stream.
    const std::pair<const char*, const char*> replies[] = {
        {"<|tool_call>call:write_file{path:1}<tool_call|>", "undeclared_tool"},
        {"<|tool_call>call:{path:1}<tool_call|>", "missing_tool_name"},
        {"<|tool_call>call:read_file{path:", "incomplete_output"},
    };
    // Only read_file is declared, so write_file is undeclared; the second reply has nothing
    // between "call:" and the brace; the third reaches the end of the turn inside its arguments.
    for (const auto& [reply, reason] : replies) {
        SCOPED_TRACE(reason);
        script([reply = std::string(reply)](const std::string&) { return reply; });
        auto conversation = model->toolConversation("sys", {}, {ToolDefinition("read_file", "Read.", {})}, 64,
                                                    [](const ToolInvocation&) { return std::string("x"); });
        try {
            drain(conversation->send("go"));
            // Reached when the stream ended normally, which would hide the rejection from the
            // user.
            ADD_FAILURE() << "no rejection";
        } catch (const ToolCallRejected& e) {
            EXPECT_EQ(e.reason(), reason);
        }
    }
}

TEST_F(Adapter, CancellingTheReplyStopsTheRuntime) {
    std::string longReply;
    for (int i = 0; i < 300; ++i) longReply += "word ";
    script([longReply](const std::string&) { return longReply; });
    // At 2 ms or more per token the long reply takes over half a second, which leaves time to stop
    // it midway.
    runtime.pause = std::chrono::milliseconds(2);
    for (bool dropInsteadOfCancel : {false, true}) {
        SCOPED_TRACE(dropInsteadOfCancel ? "dropped" : "cancelled");
        auto conversation = model->conversation("sys", {}, 1000);
        {
            // The inner block ends the stream's life before the tokens are counted. In the second
            // pass that destruction is the sole signal to stop.
            ReplyStream stream = conversation->send("go");
            ASSERT_TRUE(stream.next().has_value());
            if (!dropInsteadOfCancel) {
                std::stop_source stop;
                stop.request_stop();
                // The token is already stopped when next() first sees it; pieces that were ready
                // may still come before the empty one.
                while (stream.next(stop.get_token())) {
                }
            }
        }
        // The count settles well before the reply's 300 tokens.
        size_t before = runtime.forwards;
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Two equal counts 20 ms apart mean generation has stopped, as a running one would add
            // several tokens in that time. The loop gives up after about two seconds.
            if (runtime.forwards == before) break;
            before = runtime.forwards;
        }
        EXPECT_LT(runtime.forwards, 300u);
        // The count runs over every source, so the second pass has to start from zero again.
        runtime.forwards = 0;
    }
}

TEST_F(Adapter, FinishedRestartsTheHostsIdleCountdown) {
    // A host with a loader, so that isLoaded() has something to report; the fixture's own host
    // could not load.
    ModelHost counting([this](const std::filesystem::path&) { return runtime.model(); }, nullptr);
    counting.setIdleUnload(0.05);
    MLXTextModel m(counting.container("/m", [](std::string) {}), counting);
    // The adapter passes this on to the host, which starts the 0.05 s countdown. If it did not,
    // the model would stay loaded and the wait below would run its five seconds.
    m.finished();
    for (int i = 0; i < 500 && counting.isLoaded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(counting.isLoaded());
}

}  // namespace
}  // namespace ovrane::model
