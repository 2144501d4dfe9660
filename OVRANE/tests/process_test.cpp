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

// Standard error goes to `errFile` when one is given.
Started startProgram(const std::vector<std::string>& env, const std::string& errFile = {}) {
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
    char* argv[] = {const_cast<char*>(OVRANE_APP_BINARY), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, OVRANE_APP_BINARY, &actions, nullptr, argv, envp.data());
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

TEST(Program, TerminationSignalWhileAnsweringLeavesCleanly) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ovrane::testing::TempDir home;
        const std::vector<std::string> env = programEnvironment(home);
        // A lock left by a crashed run is cleared at start.
        const auto lock = writeModelLock(home.path(), deadPid());
        const Started program = startProgram(env);
        ASSERT_GT(program.pid, 0);
        std::string out;
        const bool streaming = readUntil(program.out, "ovrane-test: streaming\n", std::chrono::seconds(30), out);
        EXPECT_TRUE(streaming) << "output: " << out;
        EXPECT_FALSE(std::filesystem::exists(lock)) << "leftover lock cleared at start";
        // As if the program had loaded a model: its own lock, released on the signal.
        writeModelLock(home.path(), program.pid);

        kill(program.pid, signal);
        auto status = waitFor(program.pid, std::chrono::seconds(15));
        if (!status) {
            kill(program.pid, SIGKILL);
            status = waitFor(program.pid, std::chrono::seconds(5));
            ADD_FAILURE() << "the program did not leave on the signal";
        }
        close(program.out);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0);

        EXPECT_FALSE(std::filesystem::exists(lock)) << "lock and mark gone after the signal";
        const auto left = children();
        EXPECT_TRUE(left.empty()) << left.size() << " processes left behind";
        for (pid_t pid : left) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

// A termination signal while the libraries are still starting, long before
// the window, ends the program like any other: with status 0.
TEST(Program, TerminationSignalWhileLibrariesStartLeavesCleanly) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ovrane::testing::TempDir home;
        std::vector<std::string> env = programEnvironment(home);
        env.push_back(std::string("LD_PRELOAD=") + OVRANE_SLOW_LIBRARY_START);
        const Started program = startProgram(env);
        ASSERT_GT(program.pid, 0);
        std::string out;
        EXPECT_TRUE(readUntil(program.out, "ovrane-test: libraries starting\n", std::chrono::seconds(30), out)) << out;
        kill(program.pid, signal);
        auto status = waitFor(program.pid, std::chrono::seconds(30));
        if (!status) {
            kill(program.pid, SIGKILL);
            waitFor(program.pid, std::chrono::seconds(5));
            ADD_FAILURE() << "the program did not leave on the signal";
        }
        close(program.out);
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
