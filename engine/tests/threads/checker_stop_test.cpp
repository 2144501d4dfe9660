// A stopped answer ends the checker process it is waiting for, with everything
// that process started, through the real verification library and a stand-in
// terraform that would otherwise run for half a minute.
#include "ovrane/engine/infra_services.h"

#include "../pipeline_harness.h"
#include "../support/fake_tools.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace ovrane::engine::testing {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kDraft = "```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n```";

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The stop is requested only once the checker's process group exists, so the timings below measure
// the ending of a running process.
TEST(CheckerStop, TheVerifierEndsTheRunningCheckerGroup) {
    FakeToolFolder tools;
    const auto pidFile = tools.path() / "group";
    hangingTerraform(tools, pidFile);
    const auto verifier = InfraServices::verifier();
    std::stop_source stop;
    // report() blocks until its checker ends, so it needs its own thread; a deferred launch would
    // not start it before get(), and waitForGroup() would find nothing.
    auto report = std::async(std::launch::async, [&] {
        return verifier->report(kDraft, "terraform", nullptr, stop.get_token());
    });
    const int group = waitForGroup(pidFile);
    ASSERT_GT(group, 0);
    // Seeing live members before the stop gives the last check meaning: a group that never ran
    // would also count as gone.
    EXPECT_FALSE(ovrane::testing::liveGroupMembers(group).empty());
    const auto stopped = Clock::now();
    stop.request_stop();
    ASSERT_EQ(report.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(secondsSince(stopped), 1.5);
    const VerifyReport got = report.get();
    EXPECT_TRUE(got.checks.empty());
    EXPECT_TRUE(ovrane::testing::groupGoneWithin(group, 1.0));
}

TEST(CheckerStop, CancellingTheAnswerMidCheckLeavesNoProcess) {
    FakeToolFolder tools;
    const auto pidFile = tools.path() / "group";
    hangingTerraform(tools, pidFile);
    // The second reply could only be used by another send(), such as a repair; the single send()
    // expected below shows that none followed the cancelled check.
    auto model = std::make_shared<ScriptedModel>(ModelScript{{}, {pieces({kDraft}), pieces({"고친 답"})}});
    InfraAnswerEngine engine(std::nullopt, nullptr, "시스템",
                             [model](const InfraAnswerEngine::Progress&, std::stop_token) { return model; },
                             {InfraServices::verifier(), std::make_shared<ScriptedKnowledge>()});
    AnswerStream stream = engine.answer("Terraform 질문", {});
    std::stop_source cancel;
    std::vector<std::string> events;
    int group = 0;
    Clock::time_point cancelled;
    while (auto e = stream.next(cancel.get_token())) {
        events.push_back(eventText(*e));
        // The stop_requested() test keeps a later verify event from waiting again and resetting
        // `cancelled`, which would shorten the measured time.
        if (events.back().starts_with("stage:verify:") && !cancel.stop_requested()) {
            group = waitForGroup(pidFile);
            cancelled = Clock::now();
            cancel.request_stop();
        }
    }
    // `group` is set only after an event was stored, so passing this also makes events.back()
    // valid below.
    ASSERT_GT(group, 0) << ::testing::PrintToString(events);
    EXPECT_TRUE(events.back().starts_with("stage:verify:")) << events.back();
    // The producer was waiting for the checker; it ends, and tells the model so.
    ASSERT_TRUE(model->waitSettled(1));
    // Taken after waitSettled(), so the 1.5 seconds cover the producer's end as well as the
    // stream's.
    EXPECT_LT(secondsSince(cancelled), 1.5);
    EXPECT_EQ(model->sent().size(), 1u);
    EXPECT_EQ(model->finishedCount(), 1);
    EXPECT_TRUE(ovrane::testing::groupGoneWithin(group, 1.0));
}

}  // namespace
}  // namespace ovrane::engine::testing
