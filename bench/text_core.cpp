// Text core speed against CPython in the same run: Rx::matches over 1 MB of
// mixed Korean and ASCII text (reference: list(re.finditer)), and OrderedJSON
// parsing of a 1 MB document (reference: json.loads with an order-keeping
// hook). Prints each ratio of our time to Python's; below 1 is faster.
#include "bench_support.h"
#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/kit/text/rx.h"
#include "scratch_folder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Used by both Rx and Python's re, so it must keep to syntax that both read alike. Punctuation
// separates matches: "1.29" gives two, while "aws_s3_bucket" gives one.
const char* const wordPattern = "[가-힣]+|[A-Za-z_][A-Za-z0-9_]*|[0-9]+";

// The fixed seed makes the text repeatable with the same standard library. Only whole words are
// appended, so no UTF-8 sequence is cut and the result may run past the requested size by part of
// a word and its separator.
std::string mixedText(size_t bytes) {
    static const char* const words[] = {
        "서버를",  "배포하려면", "먼저",   "terraform", "plan", "을", "실행하세요.", "kubectl", "apply", "-f",
        "deployment.yaml", "포드가",  "재시작",  "됩니다", "aws_s3_bucket", "버전", "1.29", "설정", "값은",
        "replicas:", "3", "이고", "네임스페이스", "default", "에서", "확인", "(", ")", "→", "😀",
    };
    std::mt19937 rng(7);
    // Both bounds are inclusive, hence the size minus one. A lineBreak of 0, one draw in twelve,
    // ends the line; the other draws give a space.
    std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1), lineBreak(0, 11);
    std::string s;
    while (s.size() < bytes) {
        s += words[pick(rng)];
        s += lineBreak(rng) == 0 ? "\n" : " ";
    }
    return s;
}

// Builds one array of similar objects, stopping at the first object that reaches the size, so the
// document is always complete JSON and slightly larger than asked.
std::string jsonDocument(size_t bytes) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> n(0, 100000);
    std::string s = "[";
    for (int i = 0; s.size() < bytes; ++i) {
        if (i) s += ",\n";
        s += "{\"name\": \"aws_s3_bucket." + std::to_string(n(rng)) +
             "\", \"설명\": \"버킷을 만듭니다 \\\"예시\\\" \\u00e9\", \"required\": [\"bucket\", \"acl\"], "
             "\"count\": " + std::to_string(n(rng)) + ", \"ratio\": " + std::to_string(n(rng)) + ".25e-3" +
             ", \"enabled\": true, \"tags\": {\"env\": \"prod\", \"팀\": \"인프라\", \"empty\": null}, "
             "\"ports\": [80, 443, 8080]}";
    }
    return s + "]";
}

// Takes the text, the document and the pattern as arguments and prints one "name seconds" line per
// measurement. The names must stay free of spaces, since pythonTimes splits on whitespace, and
// must match those main looks up. Each figure is the fastest of five rounds of five calls, divided
// by five; list() is needed because finditer does its matching lazily.
const char* const pythonScript = R"PY(
import collections, json, re, sys, timeit
text = open(sys.argv[1], encoding='utf-8').read()
doc = open(sys.argv[2], encoding='utf-8').read()
rx = re.compile(sys.argv[3])
def best(f, number):
    return min(timeit.repeat(f, number=number, repeat=5)) / number
print('re.finditer', best(lambda: list(rx.finditer(text)), 5))
print('json.loads.OrderedDict', best(lambda: json.loads(doc, object_pairs_hook=collections.OrderedDict), 5))
print('json.loads.dict', best(lambda: json.loads(doc), 5))
)PY";

// Seconds per operation of Python doing the same work, by name.
std::map<std::string, double> pythonTimes(const std::string& text, const std::string& doc) {
    const ovrane::bench::ScratchFolder scratch;
    const std::string base = scratch.path().string();
    std::ofstream(base + "/text.txt", std::ios::binary) << text;
    std::ofstream(base + "/doc.json", std::ios::binary) << doc;
    std::ofstream(base + "/bench.py", std::ios::binary) << pythonScript;
    // The pattern is quoted because the shell would otherwise take its | as a pipe and its
    // brackets and * as wildcards; it must therefore contain no single quote.
    std::string cmd = std::string(OVRANE_PYTHON) + " " + base + "/bench.py " + base + "/text.txt " + base +
                      "/doc.json '" + wordPattern + "'";
    std::map<std::string, double> times;
    {
        // Output without name and number pairs leaves the map empty, which main then reports as no
        // reference time.
        std::istringstream lines(ovrane::bench::shell(cmd).out);
        std::string name;
        std::string seconds;
        while (lines >> name >> seconds) times[name] = std::strtod(seconds.c_str(), nullptr);
    }
    return times;
}

// Made once, so Python and the benchmark get the same 1,048,576 bytes or slightly more.
const std::string& text() {
    static const std::string t = mixedText(1 << 20);
    return t;
}

const std::string& doc() {
    static const std::string d = jsonDocument(1 << 20);
    return d;
}

void RxMatches(benchmark::State& state) {
    // Compiled once, outside the timed loop, just as the script compiles its pattern before
    // timing.
    static const ovrane::text::Rx rx(wordPattern, 0);
    size_t found = 0;
    for (auto _ : state) {
        auto all = rx.matches(text());
        found = all.size();
        benchmark::DoNotOptimize(all);
    }
    // The count from the last pass, not a sum over the iterations.
    state.counters["matches"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(RxMatches)->Unit(benchmark::kMillisecond);

void OrderedJSONParse(benchmark::State& state) {
    for (auto _ : state) {
        auto v = ovrane::text::OrderedJSON::parse(doc());
        if (!v) state.SkipWithError("document did not parse");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc().size()));
}
BENCHMARK(OrderedJSONParse)->Unit(benchmark::kMillisecond);

// Keeps the real time per iteration of each run, in seconds.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // The adjusted time is per iteration in the run's own unit, so dividing by the unit's
    // multiplier gives seconds: 2.5 ms / 1000 = 0.0025. When a name is reported again, as with
    // repetitions, the last run replaces the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            seconds[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Python finishes before the first benchmark starts, so the two never compete for the
    // processor.
    auto python = pythonTimes(text(), doc());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both names must match exactly. A benchmark left out by a filter, a missing Python line or a
    // time of zero prints the message instead of dividing; otherwise 4 ms against 10 ms prints
    // 0.40.
    auto ratio = [&](const char* ours, const char* reference) {
        auto o = reporter.seconds.find(ours);
        auto p = python.find(reference);
        if (o == reporter.seconds.end() || p == python.end() || p->second <= 0) {
            std::printf("%-18s vs %-24s: no reference time\n", ours, reference);
            return;
        }
        std::printf("%-18s vs %-24s: ours %.2f ms, python %.2f ms, ratio %.2f\n", ours, reference,
                    o->second * 1e3, p->second * 1e3, o->second / p->second);
    };
    ratio("RxMatches", "re.finditer");
    // The parser is set against Python twice: with the hook that builds OrderedDict objects, and
    // with plain dicts, which skip that extra work.
    ratio("OrderedJSONParse", "json.loads.OrderedDict");
    ratio("OrderedJSONParse", "json.loads.dict");
    benchmark::Shutdown();
    return 0;
}
