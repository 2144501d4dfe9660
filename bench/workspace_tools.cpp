// The workspace grep and glob tools over large real trees, against GNU grep,
// ripgrep and find with the same pattern in the same run: rare patterns (every
// side reads the whole tree and prints little) and realistic ones with many
// hits (a common regular expression, a common literal, a glob with thousands of
// hits), where printing and line handling count. Child processes are timed by
// real time. The grep tool runs once with its pool and once on one thread
// (the process's affinity narrowed to one processor). Prints the ratios at the end.
#include "bench_support.h"
#include "ovrane/workspace/workspace_tools.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <string>
#include <vector>

namespace {

using namespace ovrane::workspace;

// One pattern over one tree, named for the benchmark.
struct Case {
    const char* name;
    std::string tree, pattern;
};
const std::vector<Case> grepCases{
    {"RareLiteral", "/usr/include", "fanotify_event_metadata"},
    {"CommonRegex", "/usr/include", "struct [a-z_]+ \\{"},
    {"CommonLiteral", "/usr/include", "define"},
};

const std::vector<Case> globCases{
    {"RareName", "/usr/include", "*.tcc"},
    {"HeadersInclude", "/usr/include", "*.h"},
    {"GzShare", "/usr/share", "*.gz"},
};

WorkspaceTools tools(const std::string& tree) {
    WorkspaceLimits limits;
    limits.walkFiles = 1 << 30;
    limits.grepFileBytes = int64_t(1) << 40;  // grep reads every file, so does the tool here
    limits.grepFiles = 1 << 30;
    limits.grepLines = 1 << 30;
    limits.globResults = 1 << 30;
    return WorkspaceTools(Workspace({tree}, DenyRules::defaults()), limits);
}

// Runs a shell command and drains its output, as a caller of it would.
size_t command(const std::string& cmd) {
    return ovrane::bench::shell(cmd).out.size();
}

// The process's affinity narrowed to the processor it runs on while alive: the
// grep tool then searches on one thread.
class OneProcessor {
public:
    OneProcessor() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

void registerAll() {
    for (const auto& c : grepCases) {
        benchmark::RegisterBenchmark((std::string("GrepTool/") + c.name).c_str(), [c](benchmark::State& state) {
            auto t = tools(c.tree);
            for (auto _ : state) benchmark::DoNotOptimize(t.grep(c.pattern, std::nullopt, std::nullopt, "content", false));
        })->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
        benchmark::RegisterBenchmark((std::string("GrepToolOneThread/") + c.name).c_str(), [c](benchmark::State& state) {
            auto t = tools(c.tree);
            OneProcessor one;
            for (auto _ : state) benchmark::DoNotOptimize(t.grep(c.pattern, std::nullopt, std::nullopt, "content", false));
        })->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
        // GNU grep runs on one thread; it gets the same single processor.
        benchmark::RegisterBenchmark((std::string("GnuGrep/") + c.name).c_str(), [c](benchmark::State& state) {
            const std::string cmd = "LC_ALL=C.UTF-8 grep -rnE " + ovrane::bench::shellQuoted(c.pattern) + " " + c.tree;
            OneProcessor one;
            for (auto _ : state) benchmark::DoNotOptimize(command(cmd));
        })->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Ripgrep/") + c.name).c_str(), [c](benchmark::State& state) {
            const std::string cmd = "rg -n --no-ignore --hidden --no-messages " + ovrane::bench::shellQuoted(c.pattern) + " " + c.tree;
            for (auto _ : state) benchmark::DoNotOptimize(command(cmd));
        })->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
    }
    for (const auto& c : globCases) {
        benchmark::RegisterBenchmark((std::string("GlobTool/") + c.name).c_str(), [c](benchmark::State& state) {
            auto t = tools(c.tree);
            for (auto _ : state) benchmark::DoNotOptimize(t.glob(c.pattern, std::nullopt));
        })->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
        benchmark::RegisterBenchmark((std::string("FindName/") + c.name).c_str(), [c](benchmark::State& state) {
            const std::string cmd = "find " + c.tree + " -name " + ovrane::bench::shellQuoted(c.pattern);
            for (auto _ : state) benchmark::DoNotOptimize(command(cmd));
        })->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    ovrane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& c : grepCases) {
        reporter.ratio(std::string("GrepToolOneThread/") + c.name, std::string("GnuGrep/") + c.name);
        reporter.ratio(std::string("GrepTool/") + c.name, std::string("Ripgrep/") + c.name);
    }
    for (const auto& c : globCases)
        reporter.ratio(std::string("GlobTool/") + c.name, std::string("FindName/") + c.name);
    return 0;
}
