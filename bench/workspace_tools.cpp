// The workspace grep and glob tools over a large real tree (/usr/include),
// against GNU grep, ripgrep and find with the same pattern in the same run.
// Patterns are rare, so no limit of the tools cuts the walk short and both
// sides do the same work. Prints the ratios at the end.
#include "bench_support.h"
#include "ovrane/workspace/workspace_tools.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace ovrane::workspace;

const std::string tree = "/usr/include";
const std::string grepPattern = "fanotify_event_metadata";
const std::string globPattern = "*.tcc";

WorkspaceTools tools() {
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

void GrepTool(benchmark::State& state) {
    auto t = tools();
    for (auto _ : state) benchmark::DoNotOptimize(t.grep(grepPattern, std::nullopt, std::nullopt, "content", false));
}
void GnuGrep(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(command("LC_ALL=C.UTF-8 grep -rn '" + grepPattern + "' " + tree));
}
void Ripgrep(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(command("rg -n --no-ignore --hidden --no-messages '" + grepPattern + "' " + tree));
}
void GlobTool(benchmark::State& state) {
    auto t = tools();
    for (auto _ : state) benchmark::DoNotOptimize(t.glob(globPattern, std::nullopt));
}
void FindName(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(command("find " + tree + " -name '" + globPattern + "'"));
}

BENCHMARK(GrepTool)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(GnuGrep)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Ripgrep)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(GlobTool)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(FindName)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.iterations > 0) seconds[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Benchmark names carry their settings after a "/".
    auto time = [&](const std::string& name) {
        for (const auto& [key, value] : reporter.seconds)
            if (key == name || key.starts_with(name + "/")) return value;
        return 0.0;
    };
    auto ratio = [&](const char* a, const char* b) {
        if (time(a) > 0 && time(b) > 0) std::printf("%s / %s = %.2f\n", a, b, time(a) / time(b));
    };
    ratio("GrepTool", "GnuGrep");
    ratio("GrepTool", "Ripgrep");
    ratio("GlobTool", "FindName");
    return 0;
}
