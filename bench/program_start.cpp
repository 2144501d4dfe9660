// What the installed command (the launcher that holds the termination signals
// and starts the program from libexec/ovrane) adds to a start: each program
// started and waited for, directly and through the launcher. Twice: with
// /bin/true behind the launcher (the launcher's own cost, undiluted) and with
// the real program answering --version (the cost as a user meets it).
//   bench_program_start [--benchmark_repetitions=...]
#include "ratio_reporter.h"
#include "scratch_folder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// CPU seconds (user and system) of the waited-for children so far.
double childrenCpuSeconds() {
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Starts argv[0] with standard output and error on /dev/null and waits for it.
// Besides the wall time, the started program's own CPU time, which a busy
// machine does not inflate.
void startAndWait(benchmark::State& state, std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double cpuBefore = childrenCpuSeconds();
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("could not run " + argv[0]).c_str());
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    if (state.iterations() > 0)
        state.counters["program_cpu_us"] = (childrenCpuSeconds() - cpuBefore) * 1e6 / double(state.iterations());
}

// A copy of the launcher in a prefix of its own, whose program is /bin/true.
struct LauncherOverTrue {
    ovrane::bench::ScratchFolder prefix;
    LauncherOverTrue() {
        fs::create_directories(prefix.path() / "bin");
        fs::create_directories(prefix.path() / "libexec/ovrane");
        fs::copy_file(OVRANE_LAUNCHER_BINARY, prefix.path() / "bin/ovrane");
        fs::create_symlink("/bin/true", prefix.path() / "libexec/ovrane/ovrane");
    }
    std::string command() const { return (prefix.path() / "bin/ovrane").string(); }
};

}  // namespace

int main(int argc, char** argv) {
    const LauncherOverTrue overTrue;
    // Offscreen, so that nothing looks for a display; --version leaves before Qt starts.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Iterations by wall time: this process only waits.
    benchmark::RegisterBenchmark("true", [](benchmark::State& s) { startAndWait(s, {"/bin/true"}); })->UseRealTime();
    benchmark::RegisterBenchmark("true through the launcher",
                                 [&](benchmark::State& s) { startAndWait(s, {overTrue.command()}); })
        ->UseRealTime();
    benchmark::RegisterBenchmark("ovrane --version",
                                 [](benchmark::State& s) { startAndWait(s, {OVRANE_APP_BINARY, "--version"}); })
        ->UseRealTime();
    benchmark::RegisterBenchmark("ovrane --version through the launcher",
                                 [](benchmark::State& s) { startAndWait(s, {OVRANE_LAUNCHER_BINARY, "--version"}); })
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    ovrane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& [with, without] : {std::pair<std::string, std::string>{"true through the launcher", "true"},
                                        {"ovrane --version through the launcher", "ovrane --version"}}) {
        reporter.ratio(with, without);
        if (reporter.time(with) > 0 && reporter.time(without) > 0)
            std::printf("%s - %s = %.0f µs\n", with.c_str(), without.c_str(),
                        (reporter.time(with) - reporter.time(without)) * 1e6);
    }
    return 0;
}
