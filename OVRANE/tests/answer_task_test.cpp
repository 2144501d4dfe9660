// The answer run against an engine that streams faster than the window can
// draw: text updates reach the store at most once a frame, and a stop wins
// over what was read but not yet handed over.
#include "core/chat_store.h"
#include "scripted_engine.h"

#include <QtCore/QElapsedTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace ovrane::app {
namespace {

using testing::Fail;
using testing::Script;
using testing::ScriptedEngine;

Script manyTokens(int count, const std::string& piece) {
    Script script;
    for (int i = 0; i < count; ++i) script.emplace_back(AnswerEvent::token(piece));
    return script;
}

TEST(AnswerTask, AFloodOfTokensReachesTheStoreAtMostOnceAFrame) {
    constexpr int count = 20000;
    auto engine = std::make_shared<ScriptedEngine>();
    Script script = manyTokens(count / 2, "가");
    // A step between the tokens stays in its place.
    script.emplace_back(AnswerEvent::verifyStep(VerifyStep{1, "중간", std::nullopt, VerifyStep::Kind::info, {}}));
    for (auto& step : manyTokens(count / 2, "나")) script.push_back(step);
    engine->push(script);
    ChatStore store(engine);
    QSignalSpy updates(&store, &ChatStore::turnUpdated);
    size_t textAtStep = 0;
    QObject::connect(&store, &ChatStore::turnUpdated, &store, [&] {
        const Turn& t = store.turns()[0];
        if (textAtStep == 0 && !t.steps.empty()) textAtStep = t.text.size();
    });
    QElapsedTimer clock;
    clock.start();
    store.setDraft("q");
    store.send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.answering(); }, 20000));
    const qint64 elapsed = clock.elapsed();

    const Turn& turn = store.turns()[0];
    std::string want;
    for (int i = 0; i < count / 2; ++i) want += "가";
    for (int i = 0; i < count / 2; ++i) want += "나";
    EXPECT_EQ(turn.text, want);
    ASSERT_EQ(turn.steps.size(), 1u);
    EXPECT_EQ(textAtStep, std::string("가").size() * (count / 2)) << "the step came after the first half";
    EXPECT_TRUE(turn.finished);
    // One hand-over per frame at most, each with one merged token; the step
    // adds its own update and may split one hand-over's tokens in two; the
    // end adds one more.
    const qint64 frames = elapsed / AnswerTask::frame.count() + 1;
    EXPECT_LE(updates.size(), frames + 2 + 1) << updates.size() << " updates in " << elapsed << " ms";
    EXPECT_LT(updates.size(), count / 10);
}

// The stream has read everything (tokens, then a failure) before the window
// sees the stop: nothing of it reaches the turn, and the turn ends stopped.
TEST(AnswerTask, AStopWinsOverEventsReadButNotHandedOver) {
    struct Row {
        const char* name;
        bool failsAfterwards;
    };
    for (const Row row : {Row{"tokens then the end", false}, Row{"tokens then a failure", true}}) {
        auto engine = std::make_shared<ScriptedEngine>();
        Script script = manyTokens(5000, "x");
        if (row.failsAfterwards) script.emplace_back(Fail{std::make_exception_ptr(std::runtime_error("late"))});
        engine->push(script);
        ChatStore store(engine);
        store.setDraft("q");
        store.send();
        // The producer runs to its end while the main thread is busy elsewhere.
        for (int i = 0; i < 500 && (engine->calls().empty() || engine->running() > 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(engine->running(), 0) << row.name;
        store.cancelAnswer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store.answering(); }, 5000)) << row.name;
        const Turn& turn = store.turns()[0];
        EXPECT_TRUE(turn.stopped) << row.name;
        EXPECT_FALSE(turn.failure.has_value()) << row.name;
        EXPECT_EQ(turn.text, "") << row.name;
        EXPECT_TRUE(turn.finished) << row.name;
    }
}

// A stream that fails because it was stopped (its child process killed, say),
// after a token the window has already shown: the turn keeps the token and
// ends stopped, not failed.
TEST(AnswerTask, AFailureCausedByTheStopReadsAsAStop) {
    class FailsWhenStopped : public AnswerEngine {
    public:
        bool isPreview() const override { return false; }
        AnswerStream answer(std::string_view, const std::vector<Exchange>&) const override {
            return AnswerStream([](const AnswerStream::Continuation& out) {
                out.yield(AnswerEvent::token("반쯤"));
                while (out.pause(std::chrono::milliseconds(5))) {
                }
                throw std::runtime_error("killed by the stop");
            });
        }
    };
    ChatStore store(std::make_shared<FailsWhenStopped>());
    store.setDraft("q");
    store.send();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.turns()[0].text == "반쯤"; }, 5000));
    store.cancelAnswer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.answering(); }, 5000));
    const Turn& turn = store.turns()[0];
    EXPECT_TRUE(turn.stopped);
    EXPECT_FALSE(turn.failure.has_value()) << *turn.failure;
    EXPECT_EQ(turn.text, "반쯤");
    EXPECT_TRUE(turn.finished);
}

}  // namespace
}  // namespace ovrane::app
