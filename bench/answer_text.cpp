// LineDiff and closeMatches against CPython's difflib on the same inputs, in
// the same run. Each benchmark reports `vs_difflib`: difflib's time per call
// divided by ours.
#include "bench_support.h"
#include "ovrane/kit/text/line_diff.h"
#include "ovrane/kit/text/sequence_matcher.h"
#include "scratch_folder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Scratch = ovrane::bench::ScratchFolder;

// Runs a python script that prints difflib's seconds per call.
double difflibSeconds(const std::string& script, const std::vector<fs::path>& inputs) {
    Scratch scratch;
    // The inputs follow the script on the command line in their given order, so the script sees
    // them as sys.argv[1], sys.argv[2] and so on.
    std::string command = std::string(OVRANE_PYTHON) + " " + scratch.write("bench.py", script).string();
    for (const auto& p : inputs) command.append(" ").append(p.string());
    const auto r = ovrane::bench::shell(command);
    // A failed or silent run throws, so that no zero reference ends up in the reported ratio.
    if (!r.ok || r.out.empty()) throw std::runtime_error("python failed");
    return std::strtod(r.out.c_str(), nullptr);
}

// Prefix of both scripts. It adds up single runs until they reach one second and prints their
// mean, so a call of 0.3 s runs four times and a call longer than a second runs once.
const char* timing = R"(
import timeit
def seconds(call):
    runs, total = 0, 0.0
    while total < 1.0:
        total += timeit.timeit(call, number=1)
        runs += 1
    print(total / runs)
)";

// Runs the benchmark loop and reports the speed-up over difflib.
template <class Call>
void measure(benchmark::State& state, double reference, Call call) {
    // The loop is timed by hand because the speed-up is computed inside the benchmark function,
    // from the mean over all its iterations. With a reference of 0.5 s and 0.01 s per call here,
    // vs_difflib is 50.
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(call());
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    double ours = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["difflib_ms"] = reference * 1e3;
    state.counters["vs_difflib"] = reference / ours;
}

void BM_LineDiff10000Lines10Changes(benchmark::State& state) {
    std::string old, changed;
    for (int i = 0; i < 10000; ++i) {
        std::string line = "  value_";
        // The value number repeats every 997 lines, but the item number does not, so lines look
        // alike while each stays distinct.
        line.append(std::to_string(i % 997)).append(" = \"item-").append(std::to_string(i)).append("\"");
        old.append(line).append("\n");
        // True for i = 500, 1500, and so on up to 9500, which makes ten changed lines far enough
        // apart to give separate hunks.
        if (i % 1000 == 500) line += " # changed";
        changed.append(line).append("\n");
    }
    Scratch scratch;
    auto a = scratch.write("old.txt", old);
    auto b = scratch.write("new.txt", changed);
    // The library may call this function several times while it settles on an iteration count; the
    // static makes difflib run only on the first call.
    static const double reference = difflibSeconds(std::string(timing) + R"(
import difflib, sys
a = open(sys.argv[1], newline='').read().split('\n')
b = open(sys.argv[2], newline='').read().split('\n')
seconds(lambda: list(difflib.unified_diff(a, b, n=2, lineterm='')))
)",
                                                   {a, b});
    // The 2 is the number of context lines and has to agree with n=2 in the script.
    measure(state, reference, [&] { return ovrane::text::LineDiff::lines(old, changed, 2); });
}
BENCHMARK(BM_LineDiff10000Lines10Changes)->Unit(benchmark::kMillisecond);

void BM_CloseMatches20000Names(benchmark::State& state) {
    const char* services[] = {"s3", "ec2", "iam", "lambda", "dynamodb", "cloudwatch", "route53", "eks"};
    const char* kinds[] = {"bucket", "instance", "role", "function", "table", "alarm", "record", "cluster"};
    std::vector<std::string> names;
    std::string list;
    for (int i = 0; names.size() < 20000; ++i) {
        std::string name = "aws.";
        // The service changes with each name and the kind after every eight, so i = 12 gives
        // "aws.dynamodb.instance-12". The number keeps all names distinct.
        name.append(services[i % 8]).append(".").append(kinds[(i / 8) % 8]).append("-").append(std::to_string(i));
        // The name is appended to the list before the next line moves it away.
        list.append(name).append("\n");
        names.push_back(std::move(name));
    }
    // Without this, split('\n') in the script would see one extra, empty name.
    list.pop_back();
    const std::string word = "aws.dynamodb.tabel-1234";
    Scratch scratch;
    auto file = scratch.write("names.txt", list);
    // The word, the limit of 3 and the cutoff 0.6 are repeated inside the script, so a change to
    // them must be made in both places.
    static const double reference = difflibSeconds(std::string(timing) + R"(
import difflib, sys
names = open(sys.argv[1], newline='').read().split('\n')
seconds(lambda: difflib.get_close_matches('aws.dynamodb.tabel-1234', names, 3, 0.6))
)",
                                                   {file});
    measure(state, reference, [&] { return ovrane::text::closeMatches(word, names, 3, 0.6); });
}
BENCHMARK(BM_CloseMatches20000Names)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
