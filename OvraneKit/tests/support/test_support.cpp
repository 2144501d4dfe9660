/*
 * Gives tests their child processes, scratch folders and temporary changes to the system around
 * them. A script is written to a scratch folder and started through run(), which folds each way a
 * child can end into one ProcessResult. The scoped types save the old state when built and put it
 * back when destroyed, so overlapping ones must end in reverse order. The process checks at the
 * end rely on Linux: fork, CPU masks and /proc.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include "ovrane/kit/system/child_process.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace ovrane::testing {

namespace fs = std::filesystem;

ProcessResult run(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& extraEnv, const std::optional<fs::path>& cwd) {
    sys::ChildProcess::Request request;
    request.argv = argv;
    request.searchPath = true;
    if (cwd) request.cwd = cwd->string();
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        const size_t eq = entry.find('=');
        // Splits at the first '=', so a value may itself contain '='.
        if (eq != std::string_view::npos) request.env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    // Applied after the inherited entries, so an extra one replaces a variable of the same name.
    // "NAME" without '=' sets it to the empty string.
    for (const auto& extra : extraEnv) {
        const size_t eq = extra.find('=');
        request.env[extra.substr(0, eq)] = eq == std::string::npos ? "" : extra.substr(eq + 1);
    }
    if (!input.empty()) request.input = input;
    // A reference program that hangs fails its test instead of the whole run.
    request.timeout = sys::ChildProcess::Seconds(300);
    // Reference outputs of the benchmarks and differential tests can be large.
    request.outputCap = size_t{1} << 30;
    const sys::ChildProcess::Result r = sys::ChildProcess::run(request);
    ProcessResult result;
    result.out = r.out;
    result.err = r.err;
    // Only a normal exit sets exitCode; the other endings keep -1. A timeout keeps the output
    // collected so far and adds a note to err, while a failed start replaces err with the reason.
    switch (r.ending) {
    case sys::ChildProcess::Ending::exited: result.exitCode = r.status; break;
    case sys::ChildProcess::Ending::notStarted:
        result.err = "cannot start " + argv.at(0) + ": " + std::strerror(r.startError);
        break;
    case sys::ChildProcess::Ending::timedOut: result.err += "\n(timed out)"; break;
    case sys::ChildProcess::Ending::signalled:
    case sys::ChildProcess::Ending::cancelled: break;
    }
    return result;
}

std::string python(const std::string& script, const std::string& input) {
    TempDir dir;
    auto file = dir.write("script.py", script);
    auto r = run({OVRANE_PYTHON, file.string()}, input);
    // The failure is recorded but does not stop the test, so the caller still gets whatever the
    // script printed.
    if (r.exitCode != 0) ADD_FAILURE() << "python failed (" << r.exitCode << "): " << r.err;
    return r.out;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/ovrane-test-XXXXXX";
    // mkdtemp overwrites the six X in place, so the string must be writable and end with them.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    // Resolves symbolic links in the base folder, so path() equals what a program reports after
    // resolving its own paths.
    path_ = fs::canonical(templ);
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of a destructor, which would
    // end the process.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
    fs::path p = path_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
    return p;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied before setenv, which may invalidate the pointer from getenv. An unset variable leaves
    // old_ empty, so the destructor unsets it instead of setting it to "".
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

SmallVolume::SmallVolume(const std::filesystem::path& at, const std::string& size) : at_(at) {
    if (::geteuid() != 0) {
        skipReason = "mounting a small tmpfs needs root";
        return;
    }
    std::filesystem::create_directories(at);
    // A size of "1m" gives the mount options "size=1m,mode=0700".
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) != 0)
        skipReason = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
}

SmallVolume::~SmallVolume() {
    // skipReason doubles as the mounted flag, so a test that writes to it would leave the mount in
    // place. MNT_DETACH lets the unmount succeed while files are still open. If the mount point
    // lies in a TempDir, destroy this object first, since a mount point cannot be removed.
    if (mounted()) ::umount2(at_.c_str(), MNT_DETACH);
}

std::string generatedBytes(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        // Takes the top byte because the low bits of this generator repeat after short periods.
        // Seed 1 gives x = 0x41C67EA6 and so the first byte 0x41; the 32-bit unsigned wrap is well
        // defined.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int exitsMidRunThatFail(const std::function<void()>& work, int runs, std::string* firstStatus) {
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        pid_t child = fork();
        if (child < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            // Counts as if all runs had failed, so a caller expecting 0 cannot pass by accident.
            return runs;
        }
        if (child == 0) {
            // Exit in the middle of the work, as a program that returns from main
            // while a producer is still busy.
            std::atomic<bool> ranOnce{false};
            // Capturing by reference works because std::exit does not unwind this stack: both
            // objects last as long as the process does.
            std::thread([&work, &ranOnce] {
                for (;;) {
                    work();
                    ranOnce.store(true);
                }
            }).detach();
            while (!ranOnce.load()) std::this_thread::yield();
            // std::exit runs static destructors and atexit handlers while the thread is still
            // working, which is the overlap under test; _exit would skip them.
            std::exit(0);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        if (failed++ == 0 && firstStatus)
            *firstStatus = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                               : "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return failed;
}

namespace {

void setAffinity(const std::vector<int>& cpus) {
    // An empty list makes an empty mask, which the kernel refuses, and that is recorded as a test
    // failure. Pid 0 means the calling thread.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu : cpus) CPU_SET(cpu, &mask);
    if (sched_setaffinity(0, sizeof mask, &mask) != 0) ADD_FAILURE() << "sched_setaffinity: " << std::strerror(errno);
}

}  // namespace

std::vector<int> allowedCpus() {
    cpu_set_t mask;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) {
        ADD_FAILURE() << "sched_getaffinity: " << std::strerror(errno);
        return cpus;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
    return cpus;
}

ScopedAffinity::ScopedAffinity(size_t count) : saved_(allowedCpus()) {
    // With CPUs 0, 2 and 5 allowed and a count of 2, the mask becomes 0 and 2. Threads started
    // from here inherit it.
    setAffinity({saved_.begin(), saved_.begin() + static_cast<std::ptrdiff_t>(std::min(count, saved_.size()))});
}

// Affinity belongs to a thread, so this must run on the thread that built the object.
ScopedAffinity::~ScopedAffinity() { setAffinity(saved_); }

std::vector<int> liveGroupMembers(int group) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then skipped.
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid pgrp ..."; the name may hold anything.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        // For "42 (a) b) S 1 42" the last ')' leaves " S 1 42": state S, parent 1, group 42.
        std::istringstream fields(line.substr(close + 1));
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (!(fields >> state >> ppid >> pgrp)) continue;
        // A zombie stays in /proc until its parent reaps it, so counting it would make an ended
        // group look alive.
        if (pgrp == group && state != 'Z') out.push_back(std::atoi(entry.path().filename().c_str()));
    }
    return out;
}

bool groupGoneWithin(int group, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    // Looks before testing the time, so even a limit of 0 gets one look, and a group that ended
    // during the last sleep still counts as gone.
    while (!liveGroupMembers(group).empty()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace ovrane::testing
