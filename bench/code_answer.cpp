// Every view of an answer over inputs that grow eightfold, with the fitted
// growth (Google Benchmark's complexity report): long runs of blank lines,
// backticks, unclosed expressions and name characters, and many workflows
// that name one file. Each is meant to stay linear in the answer's length
// (the workflow names, whose total length grows with the square of their
// number, aside).
#include "ovrane/verify/code_answer.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ovrane::verify::CodeAnswer;

struct Family {
    const char* name;
    std::function<std::string(size_t)> make;
};

const std::vector<Family> families = {
    {"blank_lines", [](size_t n) { return std::string(n, '\n'); }},
    {"backticks", [](size_t n) { return std::string(n, '`'); }},
    {"backticks_then_line_feed", [](size_t n) { return std::string(n, '`') + "\n"; }},
    {"open_fence_then_blank_lines", [](size_t n) { return "```\n" + std::string(n, '\n'); }},
    {"spaces_then_line_feeds", [](size_t n) { return std::string(n / 2, ' ') + std::string(n / 2, '\n'); }},
    {"unclosed_expressions",
     [](size_t n) {
         std::string s = "```yaml\njobs:\n  a:\n    steps:\n      - run: |\n          ";
         for (size_t i = 0; i < n / 4; ++i) s += "${{ ";
         return s + "\n```\n";
     }},
    {"name_run_before_block", [](size_t n) { return std::string(n, 'a') + "\n```\nx\n```\n"; }},
    {"name_runs_around_path",
     [](size_t n) {
         return std::string(n / 2, 'a') + "Containerfile " + std::string(n / 2, 'b') + " ci.yml:\n```\nx\n```\n";
     }},
    {"workflows_naming_one_file",
     [](size_t n) {
         std::string s;
         for (size_t i = 0; i < n / 32; ++i) s += "`ci.yml`:\n```yaml\njobs: {}\n```\n";
         return s;
     }},
};

void everyView(benchmark::State& state, const Family& family) {
    const std::string text = family.make(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        CodeAnswer answer(text);
        size_t found = answer.hclBlocks().size() + answer.yamlBlocks().size() + answer.sh().size() +
                       answer.cicdBlocks().size() + answer.workflows().size() + answer.composeFiles().size() +
                       answer.dockerfiles().size() + answer.cicdCommands().size();
        benchmark::DoNotOptimize(found);
    }
    state.SetComplexityN(state.range(0));
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& family : families)
        benchmark::RegisterBenchmark((std::string("EveryView/") + family.name).c_str(), everyView, family)
            ->RangeMultiplier(8)
            ->Range(600, 38400)
            ->Complexity(benchmark::oN)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
