// Tokenizer encode throughput on 1 MB of mixed Korean and code text against
// @huggingface/tokenizers (run by node in the same run, on the same files):
// prints each ratio of our time to the reference's; below 1 is faster.
#include "ovrane/runtime/tokenizer.h"
#include "tiny_folders.h"
#include "scratch_folder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using ovrane::runtime::Tokenizer;
using ovrane::runtime::fixtures::TokenizerKind;

// The index is the benchmark argument and is cast to TokenizerKind, so the order must follow that
// enum. The strings double as file stems, labels and map keys, which is how our times and node's
// meet.
const char* const kinds[] = {"byteLevel", "sentencePiece"};

// Built on the first call, which referenceTimes makes before the benchmarks run, so generating the
// text stays out of the timed loop.
const std::string& text() {
    static const std::string t = ovrane::runtime::fixtures::mixedText(1 << 20, 5);
    return t;
}

// Keeps each kind's JSON after its first build. References into a std::map survive later
// insertions, so the one returned for kind 0 stays valid when kind 1 is added.
const std::string& tokenizerFile(int kind) {
    static std::map<int, std::string> files;
    auto& f = files[kind];
    if (f.empty())
        f = ovrane::runtime::fixtures::tokenizerJSON(TokenizerKind(kind), ovrane::runtime::fixtures::mixedText(40000, 3), 8000);
    return f;
}

// Takes the module URL, the text file and then one path stem per tokenizer. For each stem it
// prints the last path component and the best of five times in seconds, the form the fscanf loop
// below reads.
const char* const nodeScript = R"JS(
import { readFileSync } from "node:fs";
const { Tokenizer } = await import(process.argv[2]);
const text = readFileSync(process.argv[3], "utf8");
for (const name of process.argv.slice(4)) {
  const t = new Tokenizer(JSON.parse(readFileSync(name + ".json", "utf8")), {});
  t.encode(text, { add_special_tokens: false });  // warm-up
  let best = Infinity;
  for (let r = 0; r < 5; ++r) {
    const a = performance.now();
    t.encode(text, { add_special_tokens: false });
    best = Math.min(best, (performance.now() - a) / 1000);
  }
  console.log(name.split("/").pop(), best);
}
)JS";

// Seconds per encode of the reference, by tokenizer kind.
std::map<std::string, double> referenceTimes() {
    const ovrane::bench::ScratchFolder scratch;
    const std::string base = scratch.path().string();
    std::ofstream(base + "/text.txt", std::ios::binary) << text();
    std::ofstream(base + "/bench.mjs", std::ios::binary) << nodeScript;
    std::string names;
    for (int k = 0; k < 2; ++k) {
        std::ofstream(base + "/" + kinds[k] + ".json", std::ios::binary) << tokenizerFile(k);
        names += " " + base + "/" + kinds[k];
    }
    std::string module = std::string(OVRANE_SOURCE_DIR) + "/scripts/npm/node_modules/@huggingface/tokenizers/dist/tokenizers.mjs";
    std::string cmd = "node " + base + "/bench.mjs file://" + module + " " + base + "/text.txt" + names;
    std::map<std::string, double> times;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        // One byte more than the 63 characters %63s may store, for the terminating null. If popen
        // or node fails, the map lacks entries and main prints no ratio for those kinds.
        char name[64];
        double seconds;
        while (std::fscanf(p, "%63s %lf", name, &seconds) == 2) times[name] = seconds;
        pclose(p);
    }
    return times;
}

void Encode(benchmark::State& state) {
    auto tokenizer = Tokenizer::fromJSON(tokenizerFile(int(state.range(0))));
    size_t count = 0;
    for (auto _ : state) {
        auto ids = tokenizer.encode(text(), false);
        count = ids.size();
        benchmark::DoNotOptimize(ids);
    }
    state.SetLabel(kinds[state.range(0)]);
    state.counters["tokens"] = double(count);
    state.SetBytesProcessed(int64_t(state.iterations() * text().size()));
}
BENCHMARK(Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Aggregate rows such as the mean and standard deviation are left out, since they would
        // distort the minimum. The time is in the run's unit: 250 ms divided by 1000 is stored as
        // 0.25 s.
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration)
                seconds[r.report_label].push_back(r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit));
    }
    std::map<std::string, std::vector<double>> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    auto reference = referenceTimes();
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* kind : kinds) {
        auto& ours = reporter.seconds[kind];
        // The count test also keeps reference[kind] below from inserting a zero and dividing by
        // it.
        if (ours.empty() || !reference.count(kind)) {
            std::printf("%s: no reference time (is scripts/npm installed?)\n", kind);
            continue;
        }
        // Our fastest run is set against the reference's fastest. With runs of 0.20 to 0.25 s and
        // a reference of 0.40 s, the ratio is 0.500 and the spread 0.500..0.625.
        auto [lo, hi] = std::minmax_element(ours.begin(), ours.end());
        std::printf("%s encode of 1 MB: ours/reference = %.3f (spread %.3f..%.3f over %zu runs; reference best %.3f s)\n",
                    kind, *lo / reference[kind], *lo / reference[kind], *hi / reference[kind], ours.size(),
                    reference[kind]);
    }
    return 0;
}
