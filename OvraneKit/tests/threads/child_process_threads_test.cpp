// Child processes run from several threads at once, and stopped from another
// thread.
#include "ovrane/kit/system/child_process.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ovrane {
namespace {

using Clock = std::chrono::steady_clock;

// A request that runs the script through the shell, with a PATH so that commands such as sleep are
// found.
sys::ChildProcess::Request sh(const std::string& script) {
    sys::ChildProcess::Request r;
    r.argv = {"/bin/sh", "-c", script};
    r.env = {{"PATH", "/usr/bin:/bin"}};
    return r;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

TEST(ChildProcess, RunsInParallelShareNothing) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so no slot moves while they write. Each thread fills its own
    // slot, and the slots are read after all joins, so no lock is needed.
    std::vector<std::string> outs(8);
    for (size_t i = 0; i < outs.size(); ++i)
        threads.emplace_back([&, i] { outs[i] = sys::ChildProcess::run(sh("echo " + std::to_string(i))).out; });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(outs[i], std::to_string(i) + "\n");
}

TEST(ChildProcess, AStopFromAnotherThreadEndsTheWholeGroupAtOnce) {
    struct Case {
        const char* name;
        // The shell prints its process id before it sleeps, so the output is there when the stop
        // arrives.
        std::string script;
        bool throughRunner;
        double maxSeconds;
    } cases[] = {
        // The shell leads the group; the sleep in the background is its grandchild's kind.
        {"sleeping shell with a background child", "echo $$; sleep 30 & sleep 30", false, 1.5},
        {"the same through a stopping runner", "echo $$; sleep 30 & sleep 30", true, 1.5},
        // SIGTERM ignored by all: the kill after the grace ends them.
        {"ignores SIGTERM", "trap '' TERM; echo $$; sleep 30 & sleep 30", false, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source source;
        auto request = sh(c.script);
        // Far beyond the allowed times, so the time-out cannot be what ends the run.
        request.timeout = sys::ChildProcess::Seconds(60);
        // With SIGTERM ignored, the end is due about 0.3 + 0.5 = 0.8 s after the start, within
        // that row's 2 s.
        request.killGrace = sys::ChildProcess::Seconds(0.5);
        std::jthread stopper([&source] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            source.request_stop();
        });
        const auto start = Clock::now();
        sys::ChildProcess::Result result;
        if (c.throughRunner) {
            result = sys::StoppingRunner(sys::CommandRunner::system(), source.get_token()).run(request);
        } else {
            // Here the request carries the stop itself, while the runner above is given the token
            // and the request has none.
            request.stop = source.get_token();
            result = sys::ChildProcess::run(request);
        }
        const double took = secondsSince(start);
        EXPECT_EQ(result.ending, sys::ChildProcess::Ending::cancelled);
        // Just under the stopper's 300 ms, because that delay may begin slightly before the clock
        // is read.
        EXPECT_GE(took, 0.25);
        EXPECT_LT(took, c.maxSeconds);
        // The shell leads its group, so its printed id is also the group's. Parsing ends at the
        // newline, and without digits the value stays 0 and the assertion fails.
        pid_t group = 0;
        std::from_chars(result.out.data(), result.out.data() + result.out.size(), group);
        ASSERT_GT(group, 0) << result.out;
        EXPECT_TRUE(ovrane::testing::groupGoneWithin(group, 1.0));
    }
}

}  // namespace
}  // namespace ovrane
