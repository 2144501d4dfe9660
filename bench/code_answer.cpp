// CodeAnswer's views on long runs that once made a scan rescan the rest of the
// run from every position (blank lines, backticks, unclosed expressions, long
// words before a block). Each input is timed at 600 and at 4800 bytes; the
// printed ratio is the larger time over the smaller: about 8 when the work is
// linear, about 64 when it is quadratic.
#include "ovrane/verify/code_answer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using ovrane::verify::CodeAnswer;

const std::vector<std::pair<const char*, std::function<std::string(size_t)>>>& inputs() {
    static const std::vector<std::pair<const char*, std::function<std::string(size_t)>>> all = {
        {"blank lines", [](size_t n) { return std::string(n, '\n'); }},
        {"backticks", [](size_t n) { return std::string(n, '`'); }},
        {"backtick line", [](size_t n) { return std::string(n, '`') + "\n"; }},
        {"open block of blank lines", [](size_t n) { return "```\n" + std::string(n, '\n'); }},
        {"spaces then blank lines", [](size_t n) { return std::string(n / 2, ' ') + std::string(n / 2, '\n'); }},
        {"unclosed expressions",
         [](size_t n) {
             std::string s;
             for (size_t i = 0; i < n / 4; ++i) s += "${{ ";
             return s;
         }},
        {"word before a block", [](size_t n) { return std::string(n, 'a') + "\n```\nx\n```\n"; }},
        {"dots before a block", [](size_t n) { return std::string(n, '.') + "\n```\nx\n```\n"; }},
    };
    return all;
}

size_t everyView(const std::string& s) {
    CodeAnswer answer(s);
    return answer.blocks().size() + answer.hcl().size() + answer.yamlText().size() + answer.sh().size() +
           answer.commands().size() + answer.aws().size() + answer.cicdBlocks().size() + answer.workflows().size() +
           answer.composeFiles().size() + answer.dockerfiles().size() + answer.cicdCommands().size();
}

void BM_EveryView(benchmark::State& state) {
    const auto& [name, make] = inputs()[static_cast<size_t>(state.range(0))];
    std::string text = make(static_cast<size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(everyView(text));
    state.SetLabel(name);
}
BENCHMARK(BM_EveryView)->ArgsProduct({benchmark::CreateDenseRange(0, 7, 1), {600, 4800}});

double fastest(const std::string& text) {
    double best = 1e9;
    for (int i = 0; i < 7; ++i) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(everyView(text));
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [name, make] : inputs()) {
        double t1 = fastest(make(600)), t8 = fastest(make(4800));
        std::printf("%-28s 600 B %9.3f ms   4800 B %9.3f ms   ratio %5.1f\n", name, t1 * 1e3, t8 * 1e3, t8 / t1);
    }
    benchmark::Shutdown();
    return 0;
}
