// The workspace agent over a scripted tool-calling model whose calls run the
// real workspace tools on a real temporary workspace: the limit, the sources,
// the stages, the nudge, the retry and the endings.
#include "../event_text.h"
#include "ovrane/engine/workspace_agent_engine.h"
#include "ovrane/engine/workspace_prompts.h"
#include "scripted.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace ovrane::engine::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using workspace::DenyRules;
using workspace::Workspace;

// Runs the engine on scripted model replies and compares the events it streams, written out as
// text, with the expected ones. All tests but the last go through WorkspaceHarness: the script
// goes in, the stream is drained, and then the model's own record of handled calls, sent prompts
// and opened conversations is checked. The harness settings are read when engine() builds the
// engine, so a test changes them before that. Tool results come from real files, so source titles
// depend on what the harness writes to disk. The last test brings its own model to call the
// handler from four threads.
ToolInvocation call(std::string name, std::vector<std::pair<std::string, std::string>> args) {
    ToolInvocation::Arguments a;
    for (auto& [k, v] : args) a.emplace(k, ToolArgument::string(v));
    return ToolInvocation(std::move(name), std::move(a));
}

ScriptStep listApp() { return ScriptStep::toolCall(call("list_dir", {{"path", "."}})); }

// Stage events in the text form the tests compare: the stage, then its Korean status line. They
// are matched whole, so a reworded status line in the engine has to be changed here too.
const std::string kLoad = "stage:load:모델 불러오는 중";
const std::string kWrite = "stage:write:답 쓰는 중";
const std::string kSearch = "stage:search:파일 살펴보는 중";

struct WorkspaceHarness {
    ovrane::testing::TempDir tmp;
    std::shared_ptr<ScriptedModel> model;
    // When set, the loader throws this text instead of handing out the model, so no conversation
    // is opened.
    std::optional<std::string> loadFailure;
    int64_t maxToolCalls = 24;

    explicit WorkspaceHarness(ModelScript script) : model(std::make_shared<ScriptedModel>(std::move(script))) {
        // One line long, which is why reading it gives the source title "1–1줄 / 1".
        tmp.write("app/main.tf", "resource \"aws_s3_bucket\" \"b\" {}\n");
        // The default deny rules refuse to read this file, yet it still counts in the listing: "목록
        // . (2개)" is main.tf and .env.
        tmp.write("app/.env", "SECRET=1\n");
    }

    // The loader captures copies, not the harness, because callers use this engine as a temporary:
    // in engine().answer(...) it is gone before the stream is read. Sharing the model by pointer
    // lets the test inspect the same object the engine used.
    WorkspaceAgentEngine engine() const {
        auto model = this->model;
        auto failure = loadFailure;
        return WorkspaceAgentEngine(Workspace({(tmp.path() / "app").string()}, DenyRules::defaults()), {},
                                    maxToolCalls,
                                    [model, failure](const WorkspaceAgentEngine::Progress&,
                                                     std::stop_token) -> std::shared_ptr<ToolCallingModel> {
                                        if (failure) throw text::Error(*failure);
                                        return model;
                                    });
    }

    // Answers one question to the end of its stream. The wait on the model comes before returning,
    // so checks on its counts follow it; it expects 0 after a load failure because the model was
    // never handed out.
    Collected run(const std::string& question, const std::vector<Exchange>& history = {}) const {
        AnswerStream stream = engine().answer(question, history);
        Collected out = collect(stream);
        model->waitSettled(loadFailure ? 0 : 1);
        return out;
    }
};

TEST(WorkspaceAgentEngine, StagesAroundABurstOfCalls) {
    // Two calls in a row: one search stage, two sources events (one source,
    // then two), and one write stage before the next piece.
    WorkspaceHarness h(ModelScript{
        {}, {{listApp(), ScriptStep::toolCall(call("read_file", {{"path", "main.tf"}})), ScriptStep::piece("답")}}});
    Collected got = h.run("버킷이 어디 있어요?");
    EXPECT_EQ(got.error, "");
    ASSERT_EQ(h.model->handled().size(), 2u);
    // The write stage also comes right after loading, before the model has produced anything, so
    // the first call switches from write to search. A sources event carries the whole list so far,
    // not just the new entry, so the second repeats the first one's entry.
    EXPECT_THAT(got.events, ElementsAre(kLoad, kWrite, kSearch, "sources:1. 목록 . (2개)",
                                        "sources:1. 목록 . (2개),2. 읽기 main.tf 1–1줄 / 1", kWrite, "token:답",
                                        "final:답", "done"));
}

TEST(WorkspaceAgentEngine, TextAroundCallsEndsTrimmed) {
    // Pieces before, between and after calls make one answer; refused calls
    // (a locked file, a path outside the roots) return their error text to the
    // model and still count as sources.
    WorkspaceHarness h(ModelScript{
        {},
        {{ScriptStep::piece("살펴볼게요. "), listApp(), ScriptStep::piece("main.tf:1 에 "),
          ScriptStep::toolCall(call("read_file", {{"path", ".env"}})),
          ScriptStep::toolCall(call("read_file", {{"path", "../outside"}})), ScriptStep::piece(" 있어요.  \n")}}});
    Collected got = h.run("버킷이 어디 있어요?");
    EXPECT_EQ(got.error, "");
    const auto handled = h.model->handled();
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_FALSE(handled[0].result.starts_with("Error: "));
    EXPECT_TRUE(handled[1].result.starts_with("Error: "));
    EXPECT_TRUE(handled[2].result.starts_with("Error: "));
    // The token keeps the piece as it came, while the final is the joined text with its ends
    // trimmed. The two spaces before "있어요" stay, one from the end of the second piece and one from
    // the start of the third; the closing two spaces and newline go.
    EXPECT_THAT(std::vector<std::string>(got.events.end() - 3, got.events.end()),
                ElementsAre("token: 있어요.  \n", "final:살펴볼게요. main.tf:1 에  있어요.", "done"));
    // Text came before any call, yet it is never nudged: calls were made.
    EXPECT_EQ(h.model->sent().size(), 1u);
}

TEST(WorkspaceAgentEngine, SourceDetails) {
    WorkspaceHarness h(ModelScript{
        {},
        {{listApp(), ScriptStep::toolCall(call("read_file", {{"path", ".env"}})), ScriptStep::piece("답")}}});
    // Reads the events directly instead of through run(), because the text form shows the titles
    // of sources but not their details.
    AnswerStream stream = h.engine().answer("질문", {});
    // Lists are cumulative, so keeping the latest one is enough to see both calls.
    std::vector<Source> last;
    while (auto e = stream.next())
        if (auto* s = e->as<AnswerEvent::Sources>()) last = s->sources;
    const auto handled = h.model->handled();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_THAT(last[0].title, ::testing::StartsWith("1. "));
    EXPECT_EQ(last[0].detail, "list_dir");
    EXPECT_THAT(last[1].title, ::testing::StartsWith("2. "));
    // A call that ran has its tool name as detail; a refused one has "거절 · " and the start of the
    // error text the model received, cut to 200 characters as a reader counts them, not bytes.
    EXPECT_EQ(last[1].detail, "거절 · " + std::string(text::graphemePrefix(handled[1].result, 200)));
}

TEST(WorkspaceAgentEngine, CallsBeyondTheLimitGetTheLimitText) {
    WorkspaceHarness h(ModelScript{{}, {{listApp(), listApp(), listApp(), listApp(), listApp(), ScriptStep::piece("답")}}});
    // With five scripted calls, 1 to 3 run and 4 and 5 get the limit text as their result. The
    // reply is not broken off: the model can still write its answer afterwards.
    h.maxToolCalls = 3;
    Collected got = h.run("질문");
    const auto handled = h.model->handled();
    ASSERT_EQ(handled.size(), 5u);
    EXPECT_EQ(handled[3].result, "Tool limit reached (3 calls). Answer now from what you have read.");
    EXPECT_EQ(handled[4].result, handled[3].result);
    // Three sources events, the last with three entries; nothing for the rest.
    std::vector<std::string> sources;
    for (const auto& e : got.events)
        if (e.starts_with("sources:")) sources.push_back(e);
    ASSERT_EQ(sources.size(), 3u);
    // Titles are joined with commas, so ",3. " marks a third entry and ",4. " would mean that a
    // call over the limit had been listed.
    EXPECT_THAT(sources[2], ::testing::HasSubstr(",3. "));
    EXPECT_THAT(sources[2], ::testing::Not(::testing::HasSubstr(",4. ")));
}

TEST(WorkspaceAgentEngine, NudgeAndRetry) {
    const std::string failure(WorkspacePrompts::toolFailure);
    // A nudge is a further send in the same conversation; a retry sends the question again in a
    // new one. The row with both therefore has three prompts but two conversations. "revise"
    // withdraws text already streamed: it is expected after "잠깐 ", but not when the garbled call
    // comes before any text, which is why the row with both has just one.
    struct Row {
        const char* name;
        std::vector<ScriptedReply> replies;
        // Empty means the events are not compared; the tool-call row uses this and checks prompts
        // and conversations alone.
        std::vector<std::string> events;
        std::vector<std::string> prompts;  // what each send() received
        size_t conversations;
    } rows[] = {
        {"a deflecting reply is nudged once; the nudge's reply is final even when it deflects",
         {pieces({"read_file로 ", "확인해 볼게요"}), pieces({"grep 해 볼게요"})},
         {kLoad, kWrite, "token:read_file로 ", "token:확인해 볼게요", "revise", "token:grep 해 볼게요",
          "final:grep 해 볼게요", "done"},
         {"질문", std::string(WorkspacePrompts::nudge)},
         1},
        {"no nudge after a tool call",
         {{listApp(), ScriptStep::piece("grep 하면 돼요")}},
         {},
         {"질문"},
         1},
        {"a garbled call retries once in a new conversation, then the failure text",
         {{ScriptStep::piece("잠깐 "), ScriptStep::reject("bad json")}, {ScriptStep::reject("again")}},
         {kLoad, kWrite, "token:잠깐 ", "revise", "token:" + failure, "final:" + failure, "done"},
         {"질문", "질문"},
         2},
        {"a retry that answers",
         {{ScriptStep::reject("bad json")}, pieces({"  답이에요 \n"})},
         {kLoad, kWrite, "token:  답이에요 \n", "final:답이에요", "done"},
         {"질문", "질문"},
         2},
        {"nudge and retry in one run",
         {pieces({"살펴볼게요"}), {ScriptStep::reject("x")}, pieces({"답"})},
         {kLoad, kWrite, "token:살펴볼게요", "revise", "token:답", "final:답", "done"},
         {"질문", std::string(WorkspacePrompts::nudge), "질문"},
         2},
        {"a reply of white space ends with an empty final",
         {pieces({" \n\t"})},
         {kLoad, kWrite, "token: \n\t", "final:", "done"},
         {"질문"},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceHarness h(ModelScript{{}, row.replies});
        Collected got = h.run("질문");
        EXPECT_EQ(got.error, "");
        if (!row.events.empty()) {
            EXPECT_THAT(got.events, ElementsAreArray(row.events));
        }
        std::vector<std::string> prompts;
        for (const auto& s : h.model->sent()) prompts.push_back(s.prompt);
        EXPECT_EQ(prompts, row.prompts);
        const auto opened = h.model->opened();
        ASSERT_EQ(opened.size(), row.conversations);
        if (opened.size() == 2) {
            // The retry keeps the first system text unchanged and adds its note after a blank
            // line; the prompt itself is the plain question again.
            EXPECT_EQ(opened[1].system, opened[0].system + "\n\n" + std::string(WorkspacePrompts::retryNote));
        }
        for (const auto& o : opened) {
            EXPECT_EQ(o.maxTokens, 2000);
            EXPECT_THAT(o.tools, ElementsAre("list_dir", "glob", "grep", "read_file"));
        }
        // The model is finished once per run, even when a retry opened a second conversation.
        EXPECT_EQ(h.model->finishedCount(), 1);
    }
}

TEST(WorkspaceAgentEngine, QuestionCutToCharactersFirstAndOnRetry) {
    // 4999 clusters of two scalars each, then one more: the model gets 4000 clusters.
    std::string question;
    for (int i = 0; i < 5000; ++i) question += "e\u0301";
    // The rejected first reply forces a second send, so the loop below checks the cut on both.
    WorkspaceHarness h(ModelScript{{}, {{ScriptStep::reject("x")}, pieces({"답"})}});
    h.run(question);
    const auto sent = h.model->sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& s : sent) {
        // Each cluster is "e" plus a combining accent, so a cut at 4000 scalars of the raw
        // question would leave 2000 clusters and fail here. The text is compared in composed form,
        // where each pair becomes a single "é".
        EXPECT_EQ(text::graphemeCount(s.prompt), 4000u);
        EXPECT_EQ(s.prompt, std::string(text::graphemePrefix(composed(question), 4000)));
    }
}

TEST(WorkspaceAgentEngine, Endings) {
    {
        WorkspaceHarness h(ModelScript{});
        h.loadFailure = "불러오기 실패";
        Collected got = h.run("질문");
        // The load stage is sent before the loader runs, and a failure ends the stream with an
        // error, with neither a final nor "done".
        EXPECT_THAT(got.events, ElementsAre(kLoad));
        EXPECT_EQ(got.error, "불러오기 실패");
        EXPECT_EQ(h.model->finishedCount(), 0);
    }
    struct Row {
        const char* name;
        std::vector<ScriptedReply> replies;
        // One entry per opening, in order; nullopt lets that opening succeed, so the second row
        // fails on the retry's conversation.
        std::vector<std::optional<std::string>> openFailures;
        std::string error;
    } rows[] = {
        {"opening fails", {}, {"열기 실패"}, "열기 실패"},
        {"opening the retry fails", {{ScriptStep::reject("x")}}, {std::nullopt, "다시 열기 실패"}, "다시 열기 실패"},
        {"a reply fails", {{ScriptStep::piece("a"), ScriptStep::fail("생성 실패")}}, {}, "생성 실패"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceHarness h(ModelScript{{}, row.replies});
        h.model->failOpenings(row.openFailures);
        Collected got = h.run("질문");
        EXPECT_EQ(got.error, row.error);
        // Once loaded, the model is finished exactly once, wherever the run fails, even if no
        // conversation could be opened.
        EXPECT_EQ(h.model->finishedCount(), 1);
    }
}

TEST(WorkspaceAgentEngine, CancelStopsTheReply) {
    WorkspaceHarness h(ModelScript{{}, {{ScriptStep::piece("첫"), ScriptStep::hold()}}});
    AnswerStream stream = h.engine().answer("질문", {});
    std::stop_source cancel;
    std::vector<std::string> events;
    // The stop is requested after the first token is recorded, so the next call to next() sees a
    // stopped token and ends the loop. No final or "done" may follow that token.
    while (auto e = stream.next(cancel.get_token())) {
        events.push_back(eventText(*e));
        if (events.back() == "token:첫") cancel.request_stop();
    }
    EXPECT_EQ(events.back(), "token:첫");
    ASSERT_TRUE(h.model->waitSettled(1));
    EXPECT_EQ(h.model->cutShort(), 1);
    EXPECT_EQ(h.model->finishedCount(), 1);
}

// A model whose one reply calls the handler from four threads at once.
class ConcurrentCaller : public ToolCallingModel {
public:
    std::string complete(const std::string&, int64_t, std::stop_token) override { return ""; }
    std::unique_ptr<TextConversation> conversation(const std::string&, const std::vector<Exchange>&, int64_t) override {
        return nullptr;
    }
    std::unique_ptr<TextConversation> toolConversation(const std::string&, const std::vector<Exchange>&,
                                                       const std::vector<ToolDefinition>&, int64_t,
                                                       ToolHandler handler) override {
        struct Conversation : TextConversation {
            ToolHandler handler;
            ReplyStream send(const std::string&) override {
                // The stream gets its own copy of the handler, so it does not depend on the
                // conversation staying alive.
                return ReplyStream([h = handler](const ReplyStream::Continuation& out) {
                    std::vector<std::thread> threads;
                    for (int t = 0; t < 4; ++t)
                        threads.emplace_back([&] {
                            for (int i = 0; i < 250; ++i) h(call("list_dir", {{"path", "."}}));
                        });
                    // Joining first keeps the locals the threads refer to alive, and puts the
                    // piece after all 1000 calls (4 × 250), so they form a single burst.
                    for (auto& t : threads) t.join();
                    out.yield("답");
                });
            }
        };
        auto c = std::make_unique<Conversation>();
        c->handler = std::move(handler);
        return c;
    }
};

TEST(WorkspaceAgentEngine, ConcurrentHandlerCallsNumberWithoutGaps) {
    ovrane::testing::TempDir tmp;
    tmp.write("app/a.txt", "a\n");
    auto model = std::make_shared<ConcurrentCaller>();
    // The limit of 2000 is above the 1000 calls made, so each call is run and listed instead of
    // getting the limit text.
    WorkspaceAgentEngine engine(Workspace({(tmp.path() / "app").string()}, DenyRules::defaults()), {}, 2000,
                                [model](const WorkspaceAgentEngine::Progress&, std::stop_token) { return model; });
    AnswerStream stream = engine.answer("질문", {});
    size_t lists = 0, searchStages = 0;
    while (auto e = stream.next()) {
        if (auto* s = e->as<AnswerEvent::Sources>()) {
            ++lists;
            // Every list is numbered 1, 2, ... without a gap or a repeat, and
            // each list holds the one before it, so the last one is complete.
            for (size_t i = 0; i < s->sources.size(); ++i)
                ASSERT_TRUE(s->sources[i].title.starts_with(std::to_string(i + 1) + ". ")) << s->sources[i].title;
            // The nth event must hold n entries, which fails if two threads' lists are sent in the
            // wrong order or one is skipped.
            EXPECT_EQ(s->sources.size(), lists);
        }
        if (auto* st = e->as<AnswerEvent::Stage>(); st && st->stage == AnswerStage::search) ++searchStages;
    }
    EXPECT_EQ(lists, 1000u);
    // Four threads race to make the first call, but the search stage may be announced just once.
    EXPECT_EQ(searchStages, 1u);
}

}  // namespace
}  // namespace ovrane::engine::testing
