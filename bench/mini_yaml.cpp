// MiniYAML.load of a 5000-line manifest set against PyYAML's C loader
// (yaml.compose with CSafeLoader) on the same text, in the same run.
#include "ovrane/verify/mini_yaml.h"

#include "python_timing.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Anchor names made unique per copy ("&name" becomes "&name_3"), since PyYAML
// refuses a repeated anchor.
std::string renameAnchors(const std::string& line, size_t copy) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        out += line[i];
        // An anchor or alias counts only at the start of the line or after a space or "[", and
        // only when a letter follows, so "a&b" and "*.yml" pass through unchanged. With copy 3,
        // "[*web, *db]" becomes "[*web_3, *db_3]"; definitions and references get the same suffix
        // and still match.
        bool token = (line[i] == '&' || line[i] == '*') && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '[') &&
                     i + 1 < line.size() && std::isalpha(static_cast<unsigned char>(line[i + 1]));
        if (!token) continue;
        // Advances the outer index through the name, so the suffix lands right after its last
        // character.
        while (i + 1 < line.size() && (std::isalnum(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '-' ||
                                       line[i + 1] == '_'))
            out += line[++i];
        out += '_';
        out += std::to_string(copy);
    }
    return out;
}

// One document: a Kubernetes List whose items are the test corpus's manifests,
// workflows and Compose files, repeated until the text has 5000 lines.
std::string manifestSet() {
    const fs::path dir = fs::path(OVRANE_SOURCE_DIR) / "verify/tests/data/yaml";
    std::string items;
    // Starts at 3 to count the header lines put in front of the items below.
    size_t lines = 3, copy = 0;
    // The limit is tested only between passes over the directory, so the text ends on a whole copy
    // and can run past 5000 lines.
    for (; lines < 5000; ++copy) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            auto ext = entry.path().extension();
            if (ext != ".yaml" && ext != ".yml") continue;
            std::ifstream in(entry.path());
            std::string line;
            bool first = true;
            while (std::getline(in, line)) {
                // A separator inside the list would split the text into several documents.
                if (line == "---") continue;
                // The dash and the two-space indent turn a whole file into one list item. The flag
                // clears only after a line is kept, so a leading "---" does not use up the dash.
                items += first ? "- " : "  ";
                items += renameAnchors(line, copy);
                items += '\n';
                first = false;
                ++lines;
            }
        }
    }
    std::string set = "apiVersion: v1\nkind: List\nitems:\n";
    set += items;
    return set;
}

// Built once, so both loaders get the same string.
const std::string& text() {
    static const std::string t = manifestSet();
    return t;
}

// Mean seconds per load; stays 0 when the benchmark is filtered out, which makes main skip the
// summary.
double oursSeconds = 0;

void BM_MiniYAMLLoad(benchmark::State& state) {
    // This load also builds the text before the clock starts.
    if (!ovrane::verify::MiniYAML::load(text())) state.SkipWithError("the manifest set does not load");
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(ovrane::verify::MiniYAML::load(text()));
    oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_MiniYAMLLoad)->Unit(benchmark::kMillisecond);

// Seconds per yaml.compose(text, Loader=CSafeLoader), timed inside Python.
double pyyamlSeconds() {
    // One compose runs before the clock starts; then passes repeat until there are at least 5 and
    // more than 2 seconds have gone by. The static result means Python is started once, however
    // often this is called.
    static const double seconds = ovrane::bench::pythonSeconds("import sys, time, yaml\n"
                                                               "text = open(sys.argv[1], encoding='utf-8').read()\n"
                                                               "yaml.compose(text, Loader=yaml.CSafeLoader)\n"
                                                               "n, start = 0, time.perf_counter()\n"
                                                               "while True:\n"
                                                               "    yaml.compose(text, Loader=yaml.CSafeLoader)\n"
                                                               "    n += 1\n"
                                                               "    t = time.perf_counter() - start\n"
                                                               "    if t > 2 and n >= 5: break\n"
                                                               "print(t / n)\n",
                                                               {{"set.yaml", text()}});
    return seconds;
}

void BM_PyYAMLCompose(benchmark::State& state) {
    double s = pyyamlSeconds();
    if (s <= 0) state.SkipWithError("PyYAML with its C loader did not run");
    // Nothing is parsed here: each iteration reports the mean that Python measured.
    for (auto _ : state) state.SetIterationTime(s);
}
BENCHMARK(BM_PyYAMLCompose)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Counted from the text itself, as its length depends on the corpus.
    std::istringstream lines(text());
    size_t n = 0;
    for (std::string l; std::getline(lines, l);) ++n;
    // The ratio is PyYAML's time over ours, so 20 ms against 5 ms prints 4x. Testing our time
    // first avoids starting Python when there is nothing to compare.
    if (oursSeconds > 0 && pyyamlSeconds() > 0)
        std::cout << n << " lines: MiniYAML.load " << oursSeconds * 1e3 << " ms, PyYAML CSafeLoader compose "
                  << pyyamlSeconds() * 1e3 << " ms, ratio " << pyyamlSeconds() / oursSeconds << "x\n";
    return 0;
}
