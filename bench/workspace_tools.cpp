// The workspace grep and glob tools over a large real tree (/usr/include),
// against GNU grep, ripgrep and find with the same pattern in the same run.
// Patterns are rare, so no limit of the tools cuts the walk short and both
// sides do the same work. Prints the ratios at the end.
#include "bench_support.h"
#include "ovrane/workspace/workspace_tools.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ovrane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("GrepTool", "GnuGrep");
    reporter.ratio("GrepTool", "Ripgrep");
    reporter.ratio("GlobTool", "FindName");
    return 0;
}
