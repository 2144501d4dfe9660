/*
 * Checks the preview engine's fixed answer as a stream of 98 events and the pauses that space them
 * out. Most tests run the engine through a stream, read it to the end and compare the events; a
 * pace of 0 keeps such runs free of pauses. Where pauses matter, a log is handed to the engine in
 * place of its own pause function, to record the durations and either pass at once or really wait.
 * The stopping tests first wait for the producer to exit and then read the log, which that
 * producer writes.
 */
#include "ovrane/kit/answer/preview_answer_engine.h"

#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

namespace ovrane {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using testing::ExitSignal;
using testing::ready;
using Out = AnswerStream::Continuation;

// Takes the stream over and reads until next() gives nothing, so the stream is gone when the
// events are returned.
std::vector<AnswerEvent> collect(AnswerStream s) {
    std::vector<AnswerEvent> events;
    while (auto e = s.next()) events.push_back(std::move(*e));
    return events;
}

// Records every pause of a run; `wait` decides what each one does.
struct PauseLog {
    std::mutex mutex;
    std::vector<nanoseconds> pauses;
    std::vector<bool> results;
    // By default a pause returns at once and lets the run go on, so even a pace of 2 is tested
    // without waiting.
    std::function<bool(const Out&, nanoseconds, size_t)> wait = [](const Out&, nanoseconds, size_t) { return true; };

    // The returned function holds a pointer to this log, so the log must outlive the run that uses
    // it.
    PreviewAnswerEngine::Pause pause() {
        return [this](const Out& out, nanoseconds d) {
            size_t n;
            {
                // Number and duration are taken under one lock, so the number passed to wait is
                // the index of its own entry.
                std::lock_guard lock(mutex);
                n = pauses.size();
                pauses.push_back(d);
            }
            // Called without the lock, since a wait may last long and must not block others from
            // the log.
            bool goOn = wait(out, d, n);
            std::lock_guard lock(mutex);
            // Added after the wait ends, so a pause that was cut short shows up here as false.
            results.push_back(goOn);
            return goOn;
        };
    }
};

TEST(PreviewAnswerEngine, SampleText) {
    EXPECT_EQ(PreviewAnswerEngine::text.size(), 598u);
    EXPECT_EQ(std::count(PreviewAnswerEngine::text.begin(), PreviewAnswerEngine::text.end(), '\n'), 19);
    EXPECT_NE(PreviewAnswerEngine::text.back(), '\n');
    EXPECT_NE(PreviewAnswerEngine::text.find("\n  bucket                  = aws_s3_bucket.logs.id\n"), std::string_view::npos);
    EXPECT_TRUE(PreviewAnswerEngine::text.ends_with("\n\n적용하기 전에 `terraform plan`으로 확인해 주세요."));
    EXPECT_TRUE(PreviewAnswerEngine(0.6).isPreview());
}

TEST(PreviewAnswerEngine, PaceZeroStreamsTheWholeRun) {
    auto events = collect(PreviewAnswerEngine(0).answer("질문", {}));
    // 3 opening events, 88 tokens, 6 closing events and the final Done make 98.
    ASSERT_EQ(events.size(), 98u);
    const std::string detail = "Terraform AWS provider · 미리보기";
    EXPECT_EQ(events[0], AnswerEvent::stage(AnswerStage::search, "지식베이스에서 자료를 찾는 중이에요"));
    EXPECT_EQ(events[1], AnswerEvent::sources({Source{"aws_s3_bucket", detail},
                                               Source{"aws_s3_bucket_public_access_block", detail}}));
    EXPECT_EQ(events[2], AnswerEvent::stage(AnswerStage::write, "답을 쓰는 중이에요"));

    std::string spelled;
    int blank = 0;
    // Events 3 to 90 are the 88 tokens.
    for (size_t i = 3; i < 91; ++i) {
        auto* token = events[i].as<AnswerEvent::Token>();
        ASSERT_TRUE(token) << i;
        ASSERT_TRUE(token->text.ends_with(" "));
        // A token may be a bare space; the sample aligns its code with runs of spaces.
        blank += token->text == " ";
        spelled += token->text;
    }
    // Every token ends with a space, the last one too, so the joined tokens are one space longer
    // than the text.
    EXPECT_EQ(spelled, std::string(PreviewAnswerEngine::text) + " ");
    EXPECT_EQ(blank, 38);

    const std::vector<AnswerEvent> tail{
        AnswerEvent::final(std::string(PreviewAnswerEngine::text)),
        AnswerEvent::stage(AnswerStage::verify, "terraform validate로 검증하는 중이에요"),
        AnswerEvent::verifyStep({1, "출처 2건을 찾았어요", std::nullopt, VerifyStep::Kind::info, {}}),
        AnswerEvent::verifyStep({2, "초안을 썼어요", std::nullopt, VerifyStep::Kind::info, {}}),
        AnswerEvent::verifyStep({3, "미리보기라 실제 검사는 하지 않았어요", "모델 폴더를 고르면 실제 도구로 검사해요",
                                 VerifyStep::Kind::unavailable, {}}),
        AnswerEvent::verified(VerifyResult::notVerified("미리보기 답이라 검사하지 않았어요")),
    };
    // The end of the range is exclusive: events 91 to 96 are compared here, and Done at 97 apart,
    // since its time varies.
    EXPECT_EQ(std::vector<AnswerEvent>(events.begin() + 91, events.begin() + 97), tail);
    auto* done = events[97].as<AnswerEvent::Done>();
    ASSERT_TRUE(done);
    EXPECT_TRUE(std::isfinite(done->seconds) && done->seconds >= 0);
}

TEST(PreviewAnswerEngine, QuestionAndHistoryHaveNoInfluence) {
    PreviewAnswerEngine engine(0);
    auto a = collect(engine.answer("S3 버킷", {}));
    auto b = collect(engine.answer("", {Exchange{"q", "a"}, Exchange{"q2", "a2"}}));
    ASSERT_EQ(a.size(), b.size());
    // Drops Done from both runs, because the elapsed seconds may differ.
    a.pop_back();
    b.pop_back();
    EXPECT_EQ(a, b);
}

TEST(PreviewAnswerEngine, PausesFollowThePace) {
    struct Row {
        // The pauses scale with the pace: 1 s before the sources, 40 ms per token and 1.5 s at the
        // end, each times the pace. For 0.6 that is 600, 24 and 900 ms.
        double pace;
        nanoseconds first, perToken, last;
        bool paused;
    } rows[] = {
        {0.6, 600ms, 24ms, 900ms, true},
        {0.01, 10ms, 0ms, 15ms, true},  // 0.4 ms per token truncates to none
        {2, 2s, 80ms, 3s, true},
        {0, {}, {}, {}, false},
        {-1, {}, {}, {}, false},
        {std::nan(""), {}, {}, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pace);
        PauseLog log;
        auto events = collect(PreviewAnswerEngine(row.pace, log.pause()).answer("", {}));
        EXPECT_EQ(events.size(), 98u);
        // Zero, negative and NaN paces must not call the pause function at all, whereas 0.01 still
        // calls it for each token with a duration of zero.
        if (!row.paused) {
            EXPECT_TRUE(log.pauses.empty());
            continue;
        }
        std::vector<nanoseconds> expected{row.first};
        // One first pause, 88 token pauses and one last pause: 90 entries in order.
        expected.insert(expected.end(), 88, row.perToken);
        expected.push_back(row.last);
        EXPECT_EQ(log.pauses, expected);
    }
}

// The consumer stops during the first pause: the iteration ends without an
// error after the first stage, and the run wakes at once and ends.
TEST(PreviewAnswerEngine, StoppingDuringTheFirstPauseEndsTheRun) {
    PauseLog log;
    // Uses the stream's own pause, which returns false as soon as the stream has ended.
    log.wait = [](const Out& out, nanoseconds d, size_t) { return out.pause(d); };
    PreviewAnswerEngine engine(1000, log.pause());  // a first pause of 1000 s unless cut
    ExitSignal exit;
    auto exited = exit.future();
    AnswerStream s([&engine, exit = std::move(exit)](const Out& out) { engine.run(out); });
    auto first = s.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), AnswerEvent::Kind::stage);
    std::stop_source consumer;
    consumer.request_stop();
    // The token is already stopped, so this read cancels the stream and returns nothing instead of
    // waiting for the sources.
    EXPECT_FALSE(s.next(consumer.get_token()));
    // The pause result is complete once the producer has let go, so this wait has to come before
    // the log is read.
    ASSERT_TRUE(ready(exited));
    // A single false entry shows that the run took no other pause after the cut one.
    EXPECT_EQ(log.results, std::vector<bool>{false});
}

// The consumer drops the stream while the run waits after a token: the run
// ends inside that pause and takes no further step.
TEST(PreviewAnswerEngine, DroppingDuringATokenPauseEndsTheRun) {
    PauseLog log;
    // The first pause passes at once; the token pauses (40 s each) really wait.
    log.wait = [](const Out& out, nanoseconds d, size_t n) { return n == 0 || out.pause(d); };
    PreviewAnswerEngine engine(1000, log.pause());
    ExitSignal exit;
    auto exited = exit.future();
    {
        AnswerStream s([&engine, exit = std::move(exit)](const Out& out) { engine.run(out); });
        // Getting the fourth event means the first pause is over and the run is at, or about to
        // enter, the pause after the first token. Leaving the block then drops the stream.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.next());  // stage, sources, stage, first token
    }
    ASSERT_TRUE(ready(exited));
    // The first pause passed and the second was cut; a third entry would mean that the run went
    // on.
    EXPECT_EQ(log.results, (std::vector<bool>{true, false}));
}

TEST(PreviewAnswerEngine, DoneReportsTheElapsedTime) {
    auto events = collect(PreviewAnswerEngine(0.01).answer("", {}));  // 10 ms + 15 ms of real pauses
    ASSERT_EQ(events.size(), 98u);
    // A lower bound alone, as a loaded machine may take longer. The token pauses add nothing,
    // since 0.4 ms is cut to zero.
    EXPECT_GE(events.back().as<AnswerEvent::Done>()->seconds, 0.025);
}

}  // namespace
}  // namespace ovrane
