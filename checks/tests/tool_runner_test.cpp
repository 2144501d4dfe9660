/*
 * Runs small shell scripts and programs to pin down how a finished, failed, timed out or stopped
 * child becomes one status and one text. Most of this uses real processes, so it needs /bin/sh and
 * the usual command line tools. The script helper covers output and time limits, while the tests
 * of the environment, a failed start and surviving processes call the runner directly. The last
 * test swaps the system's runner for a recorded one, to see the exact request and to feed in
 * endings at will.
 */
#include "ovrane/checks/tool_runner.h"

#include "test_support.h"
#include "checks_printers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "ovrane/kit/system/platform.h"

namespace ovrane::checks {
namespace {

using Clock = std::chrono::steady_clock;

// The script gets nothing but PATH unless a test passes more, so the results do not depend on the
// environment of the test run. The ten seconds keep a hanging script from blocking the tests.
ToolRunner::Result sh(const std::string& script, double timeout = 10,
                      std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}}) {
    return ToolRunner::run({"/bin/sh", "-c", script}, "/", env, timeout);
}

// Two rows fix the order of the clean-up. "a\r" and "\nb" give "a\nb", so line ends are folded
// after the streams are joined; folding first would leave two line feeds. The bytes \303 and \200
// would form one valid character if joined first, yet two U+FFFD are expected, so each stream is
// decoded before the joining.
TEST(ToolRunner, StatusAndOutputPolicy) {
    struct Case {
        const char* name;
        std::string script;
        ToolRunner::Result expected;
    } cases[] = {
        {"stdout then stderr, whatever the order of writing", "printf b >&2; printf a; exit 4", {4, "ab"}},
        {"stderr only", "printf 'only err' >&2; exit 1", {1, "only err"}},
        {"CR LF and lone CR become LF", "printf 'x\\r\\ny\\rz'", {0, "x\ny\nz"}},
        {"a CR LF made by the joining folds too", "printf 'a\\r'; printf '\\nb' >&2", {0, "a\nb"}},
        {"invalid UTF-8 becomes U+FFFD", "printf 'a\\377b\\303'; printf '\\200' >&2",
         {0, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"}},
        {"standard input is at end of file", "cat; echo end", {0, "end\n"}},
        {"a signal gives its number", "kill -TERM $$", {15, "", sys::ChildProcess::Ending::signalled}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sh(c.script), c.expected);
    }
}

// The program is named by its full path, so it starts even though no PATH is given, and a variable
// inherited from the test process would show up in its output.
TEST(ToolRunner, TheChildSeesOnlyTheGivenEnvironment) {
    EXPECT_EQ(ToolRunner::run({"/usr/bin/env"}, "/", {{"A", "1"}}, 5), (ToolRunner::Result{0, "A=1\n"}));
    EXPECT_EQ(ToolRunner::run({"/usr/bin/env"}, "/", {}, 5), (ToolRunner::Result{0, ""}));
}

TEST(ToolRunner, TimeOutAndFailedStart) {
    const auto start = Clock::now();
    // The message counts whole seconds and drops the fraction, so 0.4 reads as 0s here and 1.9 as
    // 1s below.
    EXPECT_EQ(sh("sleep 20", 0.4), (ToolRunner::Result{124, "timeout after 0s", sys::ChildProcess::Ending::timedOut}));
    // Far less than the script's twenty seconds, so the run must really have been cut short, not
    // waited out.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
    EXPECT_EQ(sh("sleep 20", 1.9).output, "timeout after 1s");

    auto missing = ToolRunner::run({"/nonexistent/terraform", "version"}, "/", {}, 5);
    EXPECT_EQ(missing.status, 127);
    EXPECT_EQ(missing.ending, sys::ChildProcess::Ending::notStarted);
    EXPECT_TRUE(missing.output.starts_with("/nonexistent/terraform: ")) << missing.output;
    // A working folder that does not exist is a failed start too.
    EXPECT_EQ(ToolRunner::run({"/bin/true"}, "/nonexistent/folder", {}, 5).status, 127);
}

TEST(ToolRunner, TenMegabytesOfOutputAreKept) {
    auto r = sh("head -c 10000000 /dev/zero | tr '\\0' x; printf e >&2");
    EXPECT_EQ(r.status, 0);
    // Ten million from standard output and one byte from standard error. A pipe holds far less
    // than this, so the output has to be read while the child is still running, or the child would
    // block on writing.
    ASSERT_EQ(r.output.size(), 10'000'001u);
    EXPECT_EQ(r.output.back(), 'e');
}

TEST(ToolRunner, OutputPastTheCapKeepsBothEnds) {
    // Every checker reads the end of its tool's output (the verdict, the error
    // after a long usage text), so a runaway output loses its middle.
    auto r = sh("printf head; head -c 40000000 /dev/zero | tr '\\0' x; printf verdict; printf e >&2");
    EXPECT_EQ(r.status, 0);
    // The cap holds for each stream by itself: standard output is cut to exactly the cap, and the
    // single "e" of standard error comes on top.
    ASSERT_EQ(r.output.size(), sys::ChildProcess::defaultOutputCap + 1);
    EXPECT_TRUE(r.output.starts_with("headxxx"));
    EXPECT_TRUE(r.output.ends_with("xxxverdicte")) << r.output.substr(r.output.size() - 20);

    // Three-byte characters cut at either side of the dropped middle: whole
    // characters go, none is left half and replaced.
    for (const char* lead : {"x", "xy", "xyz"}) {
        // One, two or three bytes in front shift the three-byte characters against a cut counted
        // from the start. A line of the repeated text has 7 bytes, and 29999998 is 7 times
        // 4285714, so `head` ends on a whole line and any U+FFFD would come from the runner's cut.
        SCOPED_TRACE(lead);
        auto korean = sh(std::string("printf ") + lead + "; yes 가나 | head -c 29999998; printf verdict!");
        EXPECT_EQ(korean.output.find("\uFFFD"), std::string::npos);
        EXPECT_TRUE(korean.output.ends_with("verdict!"));
        // Not an exact size as above, because dropping the cut characters whole can leave the text
        // a few bytes short of the cap.
        EXPECT_LE(korean.output.size(), sys::ChildProcess::defaultOutputCap);
    }
}

// A process the checker starts that leaves the process group (setsid) escapes
// the group's signals; the reaper ends it all the same, however the run ends.
TEST(ToolRunner, NothingOutlivesTheRunNotEvenAProcessThatLeftTheGroup) {
    ASSERT_TRUE(sys::Platform::helperProgram("ovrane-reaper")) << "the reaper is built with the kit";
    ovrane::testing::TempDir dir;
    // The id is written under another name and then moved here, so whoever sees this file finds
    // the id complete. Both the script's waiting loop and the stopper thread depend on that. The
    // `exec` keeps the process id, so the number stays that of the sleeping process.
    const std::string pidFile = (dir.path() / "pid").string();
    // The grandchild writes its process id, then sleeps in a session of its own,
    // its output away from the run's pipes.
    const std::string leave = "setsid sh -c 'echo $$ > " + pidFile + ".tmp; mv " + pidFile + ".tmp " + pidFile +
                              "; exec sleep 60' </dev/null >/dev/null 2>&1 & while [ ! -s " + pidFile +
                              " ]; do sleep 0.01; done; ";
    struct Case {
        const char* name;
        std::string then;
        double timeout;
        bool stop;
        int status;
    } cases[] = {
        {"the checker exits", "exit 3", 10, false, 3},
        {"the checker is killed by a signal", "kill -KILL $$", 10, false, 9},
        {"the run times out", "sleep 30", 1, false, ToolRunner::timedOutStatus},
        {"the run is stopped", "sleep 30", 10, true, ToolRunner::cancelledStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An id left by the row before would let the waiting loop pass too early, and the check at
        // the end would look at the wrong process.
        std::filesystem::remove(pidFile);
        std::stop_source stop;
        // Declared after `stop`, so it is destroyed first: its thread is joined while the stop
        // source it uses still exists.
        std::jthread stopper;
        if (c.stop)
            stopper = std::jthread([&] {
                while (!std::filesystem::exists(pidFile)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                // Asked for only once the grandchild has written its id, so the stop cannot come
                // before there is a process to clean up.
                stop.request_stop();
            });
        sys::StoppingRunner runner(sys::CommandRunner::system(), stop.get_token());
        auto r = ToolRunner::run({"/bin/sh", "-c", leave + c.then}, "/", {{"PATH", "/usr/bin:/bin"}}, c.timeout, runner);
        EXPECT_EQ(r.status, c.status) << r.output;
        const pid_t grandchild = std::stoi(ovrane::testing::readFile(pidFile));
        // Signal 0 is not delivered; the call only tells whether the process exists. One that has
        // ended but was not yet waited for still counts as existing, so it must be both ended and
        // collected by the time the run returns.
        const bool alive = ::kill(grandchild, 0) == 0;
        EXPECT_FALSE(alive) << "process " << grandchild << " outlived the run";
        if (alive) ::kill(grandchild, SIGKILL);
    }
}

// Checker parsing is tested over recorded results through this seam.
struct Recorded final : sys::CommandRunner {
    sys::ChildProcess::Result result;
    // Mutable because `run` is const in the interface; it holds the latest request only.
    mutable sys::ChildProcess::Request seen;
    sys::ChildProcess::Result run(const sys::ChildProcess::Request& r) const override {
        seen = r;
        return result;
    }
};

TEST(ToolRunner, GoesThroughTheSeamWithTheCallersRequest) {
    Recorded fake;
    fake.result.ending = sys::ChildProcess::Ending::exited;
    fake.result.status = 2;
    fake.result.out = "o\r\n";
    fake.result.err = "e";
    // The "\r\n" is folded for a recorded result too, so "o\r\n" and "e" give "o\ne": the clean-up
    // lies in ToolRunner, not in the runner beneath it.
    EXPECT_EQ(ToolRunner::run({"/x/tool", "a"}, "/w", {{"K", "v"}}, 2.5, fake), (ToolRunner::Result{2, "o\ne"}));
    EXPECT_EQ(fake.seen.argv, (std::vector<std::string>{"/x/tool", "a"}));
    EXPECT_EQ(fake.seen.cwd, "/w");
    EXPECT_EQ(fake.seen.env, (std::map<std::string, std::string>{{"K", "v"}}));
    ASSERT_TRUE(fake.seen.timeout);
    EXPECT_DOUBLE_EQ(fake.seen.timeout->count(), 2.5);
    EXPECT_FALSE(fake.seen.input);
    // The program is taken as the path it is given and not looked up on PATH.
    EXPECT_FALSE(fake.seen.searchPath);

    // A run the stop token ended is neither the tool's success nor its verdict.
    fake.result.ending = sys::ChildProcess::Ending::cancelled;
    // Zero would read as success if the status were taken by itself, so the ending has to be
    // looked at first.
    fake.result.status = 0;
    const auto stopped = ToolRunner::run({"/x/tool"}, "/w", {}, 2.5, fake);
    EXPECT_EQ(stopped, (ToolRunner::Result{ToolRunner::cancelledStatus, "cancelled", sys::ChildProcess::Ending::cancelled}));
    EXPECT_FALSE(ToolRunner::toolAnswered(stopped.status));
    EXPECT_EQ(ToolRunner::runStreams({"/x/tool"}, "/w", {}, 2.5, fake).status, ToolRunner::cancelledStatus);
}

}  // namespace
}  // namespace ovrane::checks
