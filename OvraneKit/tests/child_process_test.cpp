/*
 * Starts real shell children and checks how they begin, talk and end. ChildProcess::run blocks
 * until the child has ended and returns its output and ending; Background writes to a file and is
 * polled with running() until it is ended or dropped. Many scripts print the pid of a process they
 * leave behind, which the tests then look up in /proc to see that the whole group is gone. Signal
 * settings changed in the parent are put back before the results are judged.
 */
#include "ovrane/kit/system/child_process.h"
#include "ovrane/kit/system/platform.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stop_token>
#include <system_error>
#include <thread>

namespace ovrane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ending = sys::ChildProcess::Ending;

// The shell is named by its full path because a bare name is not looked up by default. PATH has to
// be given, since the child sees no variable of the parent.
sys::ChildProcess::Request sh(const std::string& script) {
    sys::ChildProcess::Request r;
    r.argv = {"/bin/sh", "-c", script};
    r.env = {{"PATH", "/usr/bin:/bin"}};
    return r;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A process that is gone or only waits to be reaped by init.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The name in parentheses may itself hold a ')', so the last one counts. In "12 (sh) Z 1" it
    // is at index 6 and the state letter at 6 + 2 = 8; Z is a zombie, dead but not yet reaped.
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

// Looks at least once, then every 20 ms, because a killed process may take a moment to vanish from
// /proc.
bool endsWithin(pid_t pid, double seconds) {
    const auto start = Clock::now();
    while (!ended(pid)) {
        if (secondsSince(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Stops at the first character that is no digit, so "123\ndone\n" gives 123. Text that does not
// begin with a number leaves 0.
pid_t firstNumber(const std::string& text) {
    pid_t pid = 0;
    std::from_chars(text.data(), text.data() + text.size(), pid);
    return pid;
}

// The count includes the descriptor the iteration itself holds, so it is good for comparing two
// counts, not as an absolute number.
size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST(ChildProcess, EndingsStatusesAndSeparatePipes) {
    struct Case {
        std::string script;
        Ending ending;
        // The exit code after exited, the signal number after signalled.
        int status;
        std::string out, err;
    } cases[] = {
        {"printf a; printf b >&2; exit 3", Ending::exited, 3, "a", "b"},
        {"printf only >&2", Ending::exited, 0, "", "only"},
        {"kill -KILL $$", Ending::signalled, SIGKILL, "", ""},
        // Standard input is the null device: read sees end of file at once.
        {"if read x; then echo got; else echo eof; fi", Ending::exited, 0, "eof\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = sys::ChildProcess::run(sh(c.script));
        EXPECT_EQ(r.ending, c.ending);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ChildProcess, FailedStartsGiveTheErrno) {
    sys::ChildProcess::Request missing;
    missing.argv = {"/nonexistent/tool", "x"};
    auto r = sys::ChildProcess::run(missing);
    EXPECT_EQ(r.ending, Ending::notStarted);
    EXPECT_EQ(r.startError, ENOENT);

    // The program exists here and just the folder is missing, so a failed change of folder has to
    // count as a failed start too.
    auto inMissingFolder = sh("true");
    inMissingFolder.cwd = "/nonexistent/folder";
    EXPECT_EQ(sys::ChildProcess::run(inMissingFolder).ending, Ending::notStarted);

    sys::ChildProcess::Request bare;
    bare.argv = {"sh", "-c", "true"};  // a bare name is not looked up unless asked
    EXPECT_EQ(sys::ChildProcess::run(bare).ending, Ending::notStarted);
    bare.searchPath = true;
    EXPECT_EQ(sys::ChildProcess::run(bare).ending, Ending::exited);
}

TEST(ChildProcess, TheChildSeesExactlyTheGivenEnvironmentAndFolder) {
    sys::ChildProcess::Request r;
    r.argv = {"/usr/bin/env"};
    // The program is env itself, since a shell may add variables of its own. An empty value still
    // counts as set, and the expected output is in order of name, not in the order written here.
    r.env = {{"ONLY", "this"}, {"EMPTY", ""}};
    EXPECT_EQ(sys::ChildProcess::run(r).out, "EMPTY=\nONLY=this\n");
    r.env.clear();
    EXPECT_EQ(sys::ChildProcess::run(r).out, "");

    auto pwd = sh("pwd");
    pwd.cwd = "/usr/share";
    EXPECT_EQ(sys::ChildProcess::run(pwd).out, "/usr/share\n");
}

// What a child reports of itself: its status, stat line and descriptors.
const char* const selfReport = "cat /proc/self/status; echo; cat /proc/self/stat; echo; ls /proc/self/fd";

// Takes the output of selfReport. The ASSERT checks leave this function alone, not the calling
// test, so both ways of starting a child are still judged when the first one fails.
void expectCleanStart(const std::string& out) {
    EXPECT_NE(out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << out;
    // glibc leaves its two internal signals (32, 33) ignored in a spawned
    // child whatever is asked; every standard signal must be at its default.
    const size_t ign = out.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    // The label is 8 characters long and 16 hex digits follow. Signal n is bit n - 1, so the mask
    // 0x7FFFFFFF keeps signals 1 to 31 and drops 32 and 33.
    EXPECT_EQ(std::stoull(out.substr(ign + 8, 16), nullptr, 16) & 0x7FFFFFFFull, 0u) << out.substr(ign, 26);
    // /proc/self/stat of cat: "pid (cat) S ppid pgrp ..."; the shell leads the group.
    const size_t stat = out.find(" (cat) ");
    ASSERT_NE(stat, std::string::npos);
    std::istringstream fields(out.substr(stat + 7));
    std::string state;
    pid_t ppid = 0, pgrp = 0;
    fields >> state >> ppid >> pgrp;
    // The parent of cat is the shell, so a group number equal to the parent's pid means that the
    // shell leads the group. The next check makes sure it is not the group of the test program.
    EXPECT_EQ(pgrp, ppid);
    EXPECT_NE(pgrp, getpgrp());
    // ls sees 0, 1, 2 and its own directory descriptor.
    EXPECT_TRUE(out.ends_with("\n0\n1\n2\n3\n")) << out;
}

TEST(ChildProcess, OwnGroupEmptyMaskDefaultDispositionsNoInheritedDescriptors) {
    // Whatever the parent blocks, ignores or leaves open must not reach the
    // child: the application blocks TERM, INT and HUP to read them itself.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    // Handlers are reset by exec, but an ignored signal stays ignored in the new program, so the
    // runner has to restore the default itself.
    auto oldUsr2 = std::signal(SIGUSR2, SIG_IGN);
    auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    const int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose

    const std::string viaRun = sys::ChildProcess::run(sh(selfReport)).out;
    fs::path file = fs::temp_directory_path() / ("ovrane-child-" + std::to_string(getpid()) + ".out");
    {
        // The fields are the arguments, the folder, the environment and the output file. Leaving
        // the scope ends a child that still runs, so nothing writes to the file while it is read
        // below.
        sys::ChildProcess::Background child({{"/bin/sh", "-c", selfReport}, "", {{"PATH", "/usr/bin:/bin"}}, file.string()});
        const auto start = Clock::now();
        while (child.running() && secondsSince(start) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(file);
    const std::string viaBackground{std::istreambuf_iterator<char>(in), {}};
    fs::remove(file);

    // Dispositions belong to the whole process and would follow into later tests, so they are
    // restored before anything is checked.
    std::signal(SIGPIPE, oldPipe);
    std::signal(SIGUSR2, oldUsr2);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(leaked);

    {
        SCOPED_TRACE("run");
        expectCleanStart(viaRun);
    }
    {
        SCOPED_TRACE("background");
        expectCleanStart(viaBackground);
    }
}

TEST(ChildProcess, InputIsWrittenWhileBothPipesAreDrained) {
    // More than any pipe buffer in each direction at once: a runner that wrote
    // first and read afterwards would deadlock here.
    auto r = sh("cat; cat /dev/null >&2; head -c 300000 /dev/zero >&2");
    // cat finishes once the runner has written all the input and closed the pipe. The 300000 error
    // bytes follow after that, so they also show that the pipes are still read when the input is
    // done.
    r.input = std::string(3'000'000, 'x');
    auto result = sys::ChildProcess::run(r);
    EXPECT_EQ(result.ending, Ending::exited);
    EXPECT_EQ(result.out.size(), 3'000'000u);
    EXPECT_EQ(result.err.size(), 300'000u);

    // A child that never reads its input does not stop the run nor the parent.
    auto ignoring = sh("exit 0");
    // The input is larger than a pipe buffer, so the runner is still writing when the child exits.
    // Such a write raises SIGPIPE, which by default would end the test program.
    ignoring.input = std::string(5'000'000, 'y');
    EXPECT_EQ(sys::ChildProcess::run(ignoring).ending, Ending::exited);
}

TEST(ChildProcess, OutputBeyondTheCapIsReadAndDropped) {
    auto r = sh("head -c 5000000 /dev/zero; printf tail >&2");
    // Keeps 1048576 of the 5000000 bytes. The rest still has to be read, or head would block on a
    // full pipe and never let printf run. The cap works per stream, so the short error text is not
    // cut.
    r.outputCap = 1 << 20;
    auto result = sys::ChildProcess::run(r);
    EXPECT_EQ(result.ending, Ending::exited);
    EXPECT_EQ(result.out.size(), size_t{1} << 20);
    EXPECT_TRUE(result.outCut);
    EXPECT_EQ(result.err, "tail");
    EXPECT_FALSE(result.errCut);

    // Endless output up to the deadline keeps at most the cap.
    auto endless = sh("exec yes");
    endless.outputCap = 1 << 16;
    endless.timeout = sys::ChildProcess::Seconds(2);
    auto cut = sys::ChildProcess::run(endless);
    EXPECT_EQ(cut.ending, Ending::timedOut);
    EXPECT_EQ(cut.out.size(), size_t{1} << 16);
}

TEST(ChildProcess, TimeOutEndsTheWholeGroup) {
    struct Case {
        const char* name;
        std::string script;
        double minSeconds, maxSeconds;
    } cases[] = {
        {"sleeps", "sleep 30 & echo $!; sleep 30", 0.3, 2.0},
        // The shell and its child ignore SIGTERM: they end at the kill.
        {"ignores SIGTERM", "trap '' TERM; sleep 30 & echo $!; sleep 30", 0.8, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = sh(c.script);
        // A script that obeys SIGTERM ends soon after 0.3 s. An ignored signal is inherited by the
        // sleeps, so the second script lasts until the kill at 0.3 + 0.5 = 0.8 s, which is its
        // lower limit.
        r.timeout = sys::ChildProcess::Seconds(0.3);
        r.killGrace = sys::ChildProcess::Seconds(0.5);
        const auto start = Clock::now();
        auto result = sys::ChildProcess::run(r);
        const double took = secondsSince(start);
        EXPECT_EQ(result.ending, Ending::timedOut);
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LT(took, c.maxSeconds);
        const pid_t grandchild = firstNumber(result.out);
        // firstNumber gives 0 when no pid was printed, and as there is no /proc/0, endsWithin
        // would take that for an ended process.
        ASSERT_GT(grandchild, 0) << result.out;
        EXPECT_TRUE(endsWithin(grandchild, 2.0));
    }
}

TEST(ChildProcess, AGrandchildHoldingThePipesDoesNotHoldTheRun) {
    // The background sleep inherits both pipes and would keep them open for 60 seconds. The run
    // must therefore end when the shell exits and not wait for end of file; 3 seconds is far below
    // the time-out of 30.
    auto r = sh("sleep 60 & echo $!; echo done");
    r.timeout = sys::ChildProcess::Seconds(30);
    const auto start = Clock::now();
    auto result = sys::ChildProcess::run(r);
    EXPECT_LT(secondsSince(start), 3.0);
    EXPECT_EQ(result.ending, Ending::exited);
    EXPECT_TRUE(result.out.ends_with("\ndone\n")) << result.out;
    EXPECT_TRUE(endsWithin(firstNumber(result.out), 2.0));

    // Quietly left behind, it is ended too.
    auto quiet = sh("sleep 60 >/dev/null 2>&1 & echo $!");
    // With its output redirected the sleep holds no pipe, so end of file alone would not reveal
    // it.
    auto left = sys::ChildProcess::run(quiet);
    EXPECT_TRUE(endsWithin(firstNumber(left.out), 2.0));
}

// A program killed during a reaped run takes the run with it at once, not at
// the run's time-out: the reaper, the checker and a process that left the
// group in a session of its own all end.
TEST(ChildProcess, AReapedRunEndsWhenItsParentIsKilled) {
    ASSERT_TRUE(sys::Platform::helperProgram("ovrane-reaper")) << "the reaper is built with the kit";
    testing::TempDir dir;
    const std::string ids = (dir.path() / "ids").string(), escaped = (dir.path() / "escaped").string();
    // Both pid files are written under another name and then moved, so a file that exists is
    // complete. $PPID is the reaper and $$ the shell, whose pid stays the same when exec turns it
    // into sleep.
    auto r = sh("setsid sh -c 'echo $$ > " + escaped + ".tmp; mv " + escaped + ".tmp " + escaped +
                "; exec sleep 1001' </dev/null >/dev/null 2>&1 & echo $PPID $$ > " + ids + ".tmp; mv " + ids + ".tmp " +
                ids + "; exec sleep 1002");
    r.reapOrphans = true;
    r.timeout = sys::ChildProcess::Seconds(20);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    // The run happens in a forked copy that can be killed with SIGKILL, which gives its own
    // cleanup no chance to run. What ends the other processes must therefore live outside it.
    if (parent == 0) {
        sys::ChildProcess::run(r);
        ::_exit(0);
    }
    const auto start = Clock::now();
    while ((!fs::exists(ids) || !fs::exists(escaped)) && secondsSince(start) < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(parent, SIGKILL);
    int status = 0;
    ::waitpid(parent, &status, 0);
    ASSERT_TRUE(fs::exists(ids) && fs::exists(escaped)) << "the run did not start";
    std::istringstream read(testing::readFile(ids));
    pid_t reaper = 0, checker = 0;
    read >> reaper >> checker;
    const pid_t left = firstNumber(testing::readFile(escaped));
    for (const auto& [name, pid] : {std::pair{"reaper", reaper}, {"checker", checker}, {"escaped", left}}) {
        // Also protects the kill at the end, where a pid of 0 would signal the test's own group.
        ASSERT_GT(pid, 1) << name;
        EXPECT_TRUE(endsWithin(pid, 5.0)) << "the " << name << " outlived its killed parent";
    }
    // Ends what is left when an expectation above failed; the sleeps would otherwise go on for
    // over 1000 seconds.
    for (pid_t pid : {left, checker, reaper}) ::kill(pid, SIGKILL);
}

TEST(ChildProcess, AStopTriggeredBeforehandStartsNothing) {
    const fs::path marker = fs::temp_directory_path() / ("ovrane-never-" + std::to_string(getpid()));
    std::stop_source source;
    source.request_stop();
    // The marker file would exist if the script had run even briefly, which the ending alone could
    // not show.
    auto r = sh("touch '" + marker.string() + "'");
    r.stop = source.get_token();
    const auto result = sys::ChildProcess::run(r);
    EXPECT_EQ(result.ending, Ending::cancelled);
    EXPECT_FALSE(fs::exists(marker));

    // A stop token that is never triggered changes nothing.
    std::stop_source idle;
    auto quick = sh("echo ok");
    quick.stop = idle.get_token();
    const auto done = sys::ChildProcess::run(quick);
    EXPECT_EQ(done.ending, Ending::exited);
    EXPECT_EQ(done.out, "ok\n");
}

TEST(ChildProcessBackground, WritesBothStreamsToItsFileWithTheGivenEnvironment) {
    const fs::path folder = fs::temp_directory_path() / ("ovrane-bg-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "out.log";
    // Older text must be gone afterwards: the comparison below covers the whole file.
    std::ofstream(file) << "stale text of an earlier run\n";
    {
        // Everything in this script is built into the shell, so it works without a PATH. Both
        // streams go to one file, and their lines appear in the order written.
        sys::ChildProcess::Background child({{"/bin/sh", "-c", "echo \"$ONLY\"; echo err >&2; read x || echo eof; pwd"},
                                             "/usr/share",
                                             {{"ONLY", "this"}},
                                             file.string()});
        const auto start = Clock::now();
        while (child.running() && secondsSince(start) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(child.running());
    }
    EXPECT_EQ(ovrane::testing::readFile(file), "this\nerr\neof\n/usr/share\n");
    // The file was created above with the default permissions, so the restriction to the owner has
    // to hold for a file that already exists as well.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Start failures are thrown with their errno: the file, then the program.
    try {
        sys::ChildProcess::Background({{"/bin/true"}, "", {}, (folder / "missing/out.log").string()});
        ADD_FAILURE() << "no error for an output file in a missing folder";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    try {
        sys::ChildProcess::Background({{"/nonexistent/server"}, "", {}, file.string()});
        ADD_FAILURE() << "no error for a missing program";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    fs::remove_all(folder);
}

TEST(ChildProcessBackground, EndingItEndsTheWholeGroup) {
    struct Case {
        const char* name;
        std::string script;
        double maxSeconds;
        bool byDestructor;
    } cases[] = {
        {"sleeps", "sleep 30 & echo $!; sleep 30", 1.5, false},
        // Ignoring SIGTERM only delays the end until the grace has passed.
        {"ignores SIGTERM", "trap '' TERM; sleep 30 & echo $!; sleep 30", 2.0, false},
        {"dropped", "sleep 30 & echo $!; sleep 30", 3.5, true},
    };
    const fs::path file = fs::temp_directory_path() / ("ovrane-bg-end-" + std::to_string(getpid()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t leader = 0;
        const auto start = Clock::now();
        {
            sys::ChildProcess::Background child({{"/bin/sh", "-c", c.script}, "", {{"PATH", "/usr/bin:/bin"}}, file.string()});
            leader = child.pid();
            // Waits for the pid of the background sleep. This relies on the constructor having
            // emptied the file, or the pid of the previous case would be found.
            while (ovrane::testing::readFile(file).empty() && secondsSince(start) < 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the trap is set
            EXPECT_TRUE(child.running());
            if (!c.byDestructor) {
                // Returns with the child reaped, so running() is false at once. The dropped case
                // skips this and leaves the same work to the destructor, with a wider limit.
                child.end(sys::ChildProcess::Seconds(0.5));
                EXPECT_FALSE(child.running());
            }
        }
        EXPECT_LT(secondsSince(start), c.maxSeconds);
        EXPECT_TRUE(ended(leader));
        EXPECT_TRUE(endsWithin(firstNumber(ovrane::testing::readFile(file)), 2.0));
    }

    // A child that exits by itself is reaped when asked, and what it left
    // behind in its group is ended with it.
    sys::ChildProcess::Background left({{"/bin/sh", "-c", "sleep 30 & echo $!"}, "", {{"PATH", "/usr/bin:/bin"}}, file.string()});
    const auto start = Clock::now();
    while (left.running() && secondsSince(start) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The object is still alive here, so it was running() noticing the exit, not the destructor,
    // that ended the group.
    EXPECT_TRUE(endsWithin(firstNumber(ovrane::testing::readFile(file)), 2.0));
    fs::remove(file);
}

TEST(ChildProcess, NoDescriptorOutlivesItsRun) {
    sys::ChildProcess::run(sh("true"));  // warm up whatever the library opens once
    const size_t before = openDescriptors();
    for (int i = 0; i < 300; ++i) {
        // Takes turns between output, a failing status and input, 100 runs of each, so even a
        // descriptor lost on just one of these paths changes the count.
        auto r = sh(i % 3 == 0 ? "echo x" : i % 3 == 1 ? "exit 1" : "cat");
        if (i % 3 == 2) r.input = "in";
        sys::ChildProcess::run(r);
    }
    // A failed start takes another way out and must close its pipes as well.
    sys::ChildProcess::Request missing;
    missing.argv = {"/nonexistent"};
    sys::ChildProcess::run(missing);
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace ovrane
