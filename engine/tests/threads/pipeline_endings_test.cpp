// How an answer run ends when something fails or the consumer stops: the
// model's finished() exactly once after it was obtained, the error after it,
// and nothing left running.
#include "../pipeline_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ovrane::engine::testing {
namespace {

using ::testing::ElementsAre;

// Contains a code block, so there is something to check and a failing report can lead to a repair.
const std::string kDraft = "```hcl\nresource \"a\" \"b\" {}\n```";

// Loading fails before a model was obtained, so there is nothing to finish and the count stays 0.
// The loading stage was already sent and remains the only event before the error.
TEST(PipelineEndings, LoadFailureEndsWithoutFinished) {
    Harness h(ModelScript{});
    h.loadFailure = "모델을 불러오지 못했어요";
    Collected got = h.run("질문");
    EXPECT_THAT(got.events, ElementsAre("stage:load:모델을 준비하고 있어요"));
    EXPECT_EQ(got.error, "모델을 불러오지 못했어요");
    EXPECT_EQ(h.model->finishedCount(), 0);
}

TEST(PipelineEndings, LaterFailuresCallFinishedOnceThenFail) {
    struct Row {
        const char* name;
        ModelScript script;
        // Chooses both the folder and the question below. With a knowledge base, the domain and
        // plan replies come from the script's first list; without one, the run goes straight to
        // writing.
        bool knowledge;
        std::optional<std::string> openFailure, contextFailure;
        std::vector<VerifyReport> reports;
        std::string error;
        size_t events;  // how many events came before the error
    };
    // Has one problem, "p", because a failed check without problems would not lead to a repair and
    // the repair row would never reach its failing reply.
    const VerifyReport failing = reportOf({failedCheck("terraform validate", "", {"p"})});
    const Row rows[] = {
        {"knowledge base does not open", ModelScript{}, true, "열 수 없어요", std::nullopt, {}, "열 수 없어요", 2},
        {"domain reply fails", ModelScript{{ScriptStep::fail("모델 오류")}, {}}, true, {}, {}, {}, "모델 오류", 2},
        {"plan reply fails",
         ModelScript{{ScriptStep::piece("k8s"), ScriptStep::fail("계획 오류")}, {}},
         true, {}, {}, {}, "계획 오류", 2},
        {"reference context fails",
         ModelScript{{ScriptStep::piece("k8s"), ScriptStep::piece("[]")}, {}},
         true, {}, "검색 오류", {}, "검색 오류", 2},
        {"draft stream fails",
         ModelScript{{}, {{ScriptStep::piece("반쯤"), ScriptStep::fail("생성 오류")}}},
         false, {}, {}, {}, "생성 오류", 3},
        {"repair stream fails",
         ModelScript{{}, {pieces({kDraft}), {ScriptStep::fail("고치기 오류")}}},
         false, {}, {}, {failing}, "고치기 오류", 8},
    };
    // The event counts show how far a run came. A failing draft has load, write and one token,
    // which makes 3. A failing repair has the 5 events of a checked draft plus the failed step,
    // the new write stage and revise, which makes 8.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h(row.script);
        if (row.knowledge) h.folder = "/kb";
        h.knowledge->folders = {"/kb"};
        h.knowledge->openFailure = row.openFailure;
        h.knowledge->contextFailure = row.contextFailure;
        h.verifier->reports = row.reports;
        // The first question names no tool, so the domain has to be asked of the model, as the
        // domain row needs. The second contains the word Terraform, which settles the domain
        // without the model.
        Collected got = h.run(row.knowledge ? "이거 어떻게 해요?" : "Terraform 질문");
        EXPECT_EQ(got.error, row.error);
        EXPECT_EQ(got.events.size(), row.events) << ::testing::PrintToString(got.events);
        // The model was obtained in each of these rows, so finished() is due exactly once,
        // wherever the failure came from.
        EXPECT_EQ(h.model->finishedCount(), 1);
    }
}

// Reads events until one satisfies `until`, then cancels and reads the rest.
std::vector<std::string> cancelAfter(AnswerStream& stream, const std::string& until, bool& sawIt) {
    std::stop_source cancel;
    std::vector<std::string> events;
    sawIt = false;
    // Keeps reading after the stop request until the stream ends, so events sent after the
    // cancellation would show up in the result. The sawIt check makes the request happen only
    // once.
    while (auto e = stream.next(cancel.get_token())) {
        events.push_back(eventText(*e));
        if (events.back() == until && !sawIt) {
            sawIt = true;
            cancel.request_stop();
        }
    }
    return events;
}

TEST(PipelineEndings, CancelMidDraftStopsTheModel) {
    // The hold keeps the reply open after its first piece, so the cancellation surely falls in the
    // middle of the draft and "다음" must not arrive.
    Harness h(ModelScript{{}, {{ScriptStep::piece("첫 조각"), ScriptStep::hold(), ScriptStep::piece("다음")}}});
    AnswerStream stream = h.engine().answer("질문", {});
    bool saw = false;
    std::vector<std::string> events = cancelAfter(stream, "token:첫 조각", saw);
    ASSERT_TRUE(saw);
    EXPECT_EQ(events.back(), "token:첫 조각");
    // The reply was cut short, finished() ran once, and no reply is producing.
    ASSERT_TRUE(h.model->waitSettled(1));
    EXPECT_EQ(h.model->cutShort(), 1);
    EXPECT_EQ(h.model->finishedCount(), 1);
}

TEST(PipelineEndings, CancelMidCheckEndsTheCheckers) {
    // The second reply is there for a repair to take. That it is never requested is checked below
    // by the single sent prompt.
    Harness h(ModelScript{{}, {pieces({kDraft}), pieces({"고친 답"})}});
    // The checkers would take ten minutes unless stopped.
    h.verifier->delay = std::chrono::minutes(10);
    // The report would call for a repair if the check were treated as finished, so a cancelled
    // check must not lead into the repair round.
    h.verifier->reports = {reportOf({failedCheck("terraform validate", "", {"p"})})};
    AnswerStream stream = h.engine().answer("Terraform 질문", {});
    bool saw = false;
    std::vector<std::string> events =
        cancelAfter(stream, "stage:verify:terraform validate로 검증하고 있어요", saw);
    ASSERT_TRUE(saw);
    ASSERT_TRUE(h.model->waitSettled(1));
    // The report returned because it was stopped; no repair was asked.
    const auto calls = h.verifier->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].stopped);
    EXPECT_EQ(h.model->sent().size(), 1u);
    EXPECT_EQ(h.model->finishedCount(), 1);
}

TEST(PipelineEndings, DroppingTheStreamCancelsLikeTheConsumer) {
    Harness h(ModelScript{{}, {{ScriptStep::piece("첫"), ScriptStep::hold()}}});
    {
        // No stop token is passed here. Leaving the block destroys the stream while the reply is
        // still on hold, and that alone has to cancel the run.
        AnswerStream stream = h.engine().answer("질문", {});
        while (auto e = stream.next()) {
            if (eventText(*e) == "token:첫") break;
        }
    }
    ASSERT_TRUE(h.model->waitSettled(1));
    EXPECT_EQ(h.model->finishedCount(), 1);
}

}  // namespace
}  // namespace ovrane::engine::testing
