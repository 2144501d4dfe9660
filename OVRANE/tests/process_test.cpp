// The real program, started offscreen in a private home: a question sent
// through its test hook, then a termination signal while the answer streams.
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Processes whose parent is this one. The test process is a subreaper, so a
// process the program left behind ends up here once the program is gone.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold blanks, so read after the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

struct Started {
    pid_t pid = -1;
    int out = -1;
};

// The program itself, and the installed command, which starts it with the
// termination signals held until its handlers are in.
constexpr const char* directProgram = OVRANE_APP_BINARY;
constexpr const char* installedCommand = OVRANE_LAUNCHER_BINARY;

// Standard error goes to `errFile` when one is given.
Started startProgram(const std::vector<std::string>& env, const std::string& errFile = {},
                     const char* program = directProgram) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    if (!errFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return {};
    }
    return {pid, pipeFds[0]};
}

// The model lock of a program started with `home` as its home folder, with
// the mark naming the process `pid` that holds it.
std::filesystem::path writeModelLock(const std::filesystem::path& home, pid_t pid) {
    const auto lock = home / "brindle-reel" / ".model.lock";
    std::filesystem::create_directories(lock);
    std::ofstream(lock / "holding-model-lock") << pid;
    return lock;
}

// A process id that belonged to a process which has ended.
pid_t deadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// Reads standard output until `marker` appears or `limit` passes.
bool readUntil(int fd, const std::string& marker, std::chrono::seconds limit, std::string& out) {
    const auto deadline = Clock::now() + limit;
    while (out.find(marker) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// The wait status, or nothing when the program is still running after `limit`.
std::optional<int> waitFor(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        usleep(20000);
    }
    return std::nullopt;
}

// The program's environment in the private home `home`: its own runtime
// folder, offscreen, with a test question.
std::vector<std::string> programEnvironment(ovrane::testing::TempDir& home) {
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    const auto question = home.write("question.txt", "terraform S3 버킷 예제를 보여 줘\n");
    return {
        "HOME=" + home.path().string(),
        "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
        "XDG_DATA_HOME=" + (home.path() / "data").string(),
        "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "TMPDIR=" + home.path().string(),
        "PATH=/usr/bin:/bin",
        "QT_QPA_PLATFORM=offscreen",
        "OVRANE_TEST_QUESTION_FILE=" + question.string(),
    };
}

// Sends `signal` and waits up to `limit` for the program to leave; one that
// stays is killed and counts as a failure. Its output pipe is closed.
std::optional<int> signalAndWait(const Started& program, int signal, std::chrono::seconds limit) {
    kill(program.pid, signal);
    auto status = waitFor(program.pid, limit);
    if (!status) {
        kill(program.pid, SIGKILL);
        status = waitFor(program.pid, std::chrono::seconds(5));
        ADD_FAILURE() << "the program did not leave on the signal";
    }
    close(program.out);
    return status;
}

// Kills and reaps whatever the program left behind; true when it left nothing.
bool nothingLeftBehind() {
    const auto left = children();
    for (pid_t pid : left) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return left.empty();
}

TEST(Program, TerminationSignalWhileAnsweringLeavesCleanly) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const char* command : {directProgram, installedCommand})
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(std::string(command) + " " + strsignal(signal));
        ovrane::testing::TempDir home;
        const std::vector<std::string> env = programEnvironment(home);
        // A lock left by a crashed run is cleared at start.
        const auto lock = writeModelLock(home.path(), deadPid());
        const Started program = startProgram(env, {}, command);
        ASSERT_GT(program.pid, 0);
        std::string out;
        const bool streaming = readUntil(program.out, "ovrane-test: streaming\n", std::chrono::seconds(30), out);
        EXPECT_TRUE(streaming) << "output: " << out;
        EXPECT_FALSE(std::filesystem::exists(lock)) << "leftover lock cleared at start";
        // As if the program had loaded a model: its own lock, released on the signal.
        writeModelLock(home.path(), program.pid);

        const auto status = signalAndWait(program, signal, std::chrono::seconds(15));
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0);

        EXPECT_FALSE(std::filesystem::exists(lock)) << "lock and mark gone after the signal";
        EXPECT_TRUE(nothingLeftBehind()) << "processes left behind";
    }
}

// False while the process `pid` still runs the installed command's first
// instructions, before it blocks SIGTERM; true once it has, and at once for a
// process that runs any other program (such as the program started directly).
bool pastTheLaunchersFirstInstructions(pid_t pid) {
    const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    std::error_code ec;
    if (std::filesystem::read_symlink(proc / "exe", ec) != std::filesystem::canonical(installedCommand, ec)) return true;
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigBlk:")) continue;
        const auto mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
        return (mask & (1ull << (SIGTERM - 1))) != 0;
    }
    return true;  // gone
}

// A SIGTERM at any moment of the start, through the loader's work on the
// program's libraries to the window, ends the program like any other: status
// 0, its model lock released, nothing left running. The moments are random in
// the first 150 ms after the installed command's first instructions (which
// block the signal; a busy machine may not run them for milliseconds, and no
// program can shorten that); the seed is in the failure message.
TEST(Program, TerminationSignalAtAnyMomentOfTheStartLeavesCleanly) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, 150'000);
    for (int attempt = 0; attempt < 24; ++attempt) {
        // The first few at the very start, where the loader is busiest.
        const int microseconds = attempt < 4 ? attempt * 5'000 : moment(random);
        SCOPED_TRACE("signal after " + std::to_string(microseconds) + " µs");
        ovrane::testing::TempDir home;
        const Started program = startProgram(programEnvironment(home), {}, installedCommand);
        ASSERT_GT(program.pid, 0);
        // As if the program held the model: a signal that killed it would leave this behind.
        const auto lock = writeModelLock(home.path(), program.pid);
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (!pastTheLaunchersFirstInstructions(program.pid) && Clock::now() < limit) usleep(100);
        usleep(static_cast<useconds_t>(microseconds));
        const auto status = signalAndWait(program, SIGTERM, std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
        EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0);
        EXPECT_FALSE(std::filesystem::exists(lock)) << "a stale model lock";
        EXPECT_TRUE(nothingLeftBehind()) << "processes left behind";
    }
}

// The installed command without the program beside it says so and fails;
// nothing else starts in its place.
TEST(Program, InstalledCommandWithoutTheProgramSaysSo) {
    ovrane::testing::TempDir temp;
    const auto prefix = std::filesystem::canonical(temp.path());
    const auto command = prefix / "bin" / "ovrane";
    std::filesystem::create_directories(command.parent_path());
    std::filesystem::copy_file(installedCommand, command);
    std::filesystem::permissions(command, std::filesystem::perms::owner_all);
    const auto result = ovrane::testing::run({command.string(), "--version"});
    EXPECT_EQ(result.exitCode, 127);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ovrane: 프로그램을 시작할 수 없습니다: " + (prefix / "bin/../libexec/ovrane/ovrane").string() +
                              ": No such file or directory\n");
}

// A termination signal while the libraries are still starting, long before
// the window, ends the program like any other: with status 0.
TEST(Program, TerminationSignalWhileLibrariesStartLeavesCleanly) {
    for (const char* command : {directProgram, installedCommand})
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(std::string(command) + " " + strsignal(signal));
        ovrane::testing::TempDir home;
        std::vector<std::string> env = programEnvironment(home);
        env.push_back(std::string("LD_PRELOAD=") + OVRANE_SLOW_LIBRARY_START);
        const Started program = startProgram(env, {}, command);
        ASSERT_GT(program.pid, 0);
        std::string out;
        EXPECT_TRUE(readUntil(program.out, "ovrane-test: libraries starting\n", std::chrono::seconds(30), out)) << out;
        const auto status = signalAndWait(program, signal, std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
}

// A second start in the same session brings the running window to the front
// and leaves; once the first has ended, a start runs again. The session folder
// starts out open to others and holds the socket of a program that crashed.
TEST(Program, SecondStartBringsTheRunningWindowForward) {
    ovrane::testing::TempDir home;
    const std::vector<std::string> env = programEnvironment(home);
    const auto session = home.path() / "runtime" / "ovrane";
    std::filesystem::create_directory(session);
    ASSERT_EQ(chmod(session.c_str(), 0777), 0);
    {
        // Bound and closed without removing it: nobody listens there any more.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (session / "instance").string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    }
    auto stop = [](const Started& program) {
        kill(program.pid, SIGTERM);
        auto status = waitFor(program.pid, std::chrono::seconds(15));
        if (!status) {
            kill(program.pid, SIGKILL);
            waitFor(program.pid, std::chrono::seconds(5));
        }
        close(program.out);
        return status;
    };
    const auto firstErr = (home.path() / "first.err").string();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Started first = startProgram(env, firstErr);
        ASSERT_GT(first.pid, 0);
        std::string out;
        ASSERT_TRUE(readUntil(first.out, "ovrane-test: streaming\n", std::chrono::seconds(30), out)) << out;
        struct stat st {};
        ASSERT_EQ(stat(session.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "the session folder is the user's alone";
        if (round == 1) {
            // The earlier round's program is gone; this one is the first again.
            EXPECT_TRUE(stop(first).has_value());
            break;
        }

        const Started second = startProgram(env);
        ASSERT_GT(second.pid, 0);
        const auto status = waitFor(second.pid, std::chrono::seconds(15));
        close(second.out);
        ASSERT_TRUE(status.has_value()) << "the second start kept running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

        std::string err;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (err.find("another start brought the window to the front") == std::string::npos &&
               Clock::now() < deadline) {
            usleep(50000);
            err = ovrane::testing::readFile(firstErr);
        }
        EXPECT_NE(err.find("another start brought the window to the front"), std::string::npos) << err;
        int wstatus = 0;
        EXPECT_EQ(waitpid(first.pid, &wstatus, WNOHANG), 0) << "the first program ended";
        const auto ended = stop(first);
        ASSERT_TRUE(ended.has_value());
        EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
    }
}

}  // namespace
