// Shared by the download benchmarks: one generated file served by the loopback
// test server from a private temporary folder, the timing of our run against the
// reference run (`curl -o` of the same address, then `sha256sum`) in alternating
// rounds, and the summary of both.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../OvraneKit/tests/support/http_test_server.h"
#include "ovrane/kit/system/sha256.h"
#include "scratch_folder.h"

namespace ovrane::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ServedFile {
    ScratchFolder scratch;
    fs::path dir = scratch.path();  // private; removed at the end
    std::string relative;  // the file's path under the served folder
    std::int64_t bytes;
    std::string digest;
    std::unique_ptr<testing::HttpTestServer> server;

    ServedFile(std::string relativePath, std::int64_t size) : relative(std::move(relativePath)), bytes(size) {
        fs::path file = dir / "served" / relative;
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        std::uint32_t x = 1;
        for (auto& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        for (std::int64_t left = bytes; left > 0; left -= static_cast<std::int64_t>(block.size())) {
            block[0] = static_cast<char>(left);  // no two blocks alike
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
        }
        out.close();
        digest = *sys::Sha256::hashFile(file);
        server = std::make_unique<testing::HttpTestServer>(
            dir / "served", std::string(OVRANE_SOURCE_DIR) + "/OvraneKit/tests/support/http_test_server.py");
    }
    ~ServedFile() { server.reset(); }
    std::string url() const { return server->url("/" + relative); }
};

// One timed run per iteration, its seconds added to `seconds`: `prepare` runs
// untimed before each, then `run`, which returns why it failed (empty when it
// did not); a failure ends the benchmark with that text.
inline void timeEachRun(benchmark::State& state, std::vector<double>& seconds, const std::function<void()>& prepare,
                        const std::function<std::string()>& run) {
    for (auto _ : state) {
        prepare();
        auto start = Clock::now();
        std::string error = run();
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        seconds.push_back(s);
        state.SetIterationTime(s);
    }
}

// One reference run per iteration, its seconds added to `seconds`.
inline void curlThenSha256sum(benchmark::State& state, const ServedFile& served, std::vector<double>& seconds) {
    fs::path out = served.dir / "curl.bin";
    std::string command = "curl -s -f -o '" + out.string() + "' '" + served.url() + "' && sha256sum '" +
                          out.string() + "' > /dev/null";
    timeEachRun(state, seconds, [&] { fs::remove(out); },
                [&] { return std::system(command.c_str()) == 0 ? std::string() : "curl or sha256sum failed"; });
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Medians with their spread, the ratios, and this process's peak resident size.
inline void printSummary(const char* name, const std::vector<double>& ours, const std::vector<double>& reference,
                         double target) {
    if (!ours.empty() && !reference.empty()) {
        auto [oMin, oMax] = std::minmax_element(ours.begin(), ours.end());
        auto [rMin, rMax] = std::minmax_element(reference.begin(), reference.end());
        std::printf("%s %.3f s median (%.3f..%.3f), curl+sha256sum %.3f s median (%.3f..%.3f)\n", name, median(ours),
                    *oMin, *oMax, median(reference), *rMin, *rMax);
        std::printf("ratio of medians %.3f, of fastest runs %.3f (target <= %.1f)\n", median(ours) / median(reference),
                    *oMin / *rMin, target);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size of this process: %ld MiB\n", usage.ru_maxrss / 1024);
}

// What a download benchmark measures against the reference: its label in the
// benchmark list and in the summary, the target ratio the summary prints, and
// one run (prepare untimed, run timed) as timeEachRun takes them.
struct Contender {
    const char* label;
    const char* summaryName;
    double target;
    std::function<void(ServedFile&)> prepare;
    std::function<std::string(ServedFile&)> run;
};

// The whole benchmark program: five rounds, each one run of ours then one of
// the reference, so both see the same page cache and machine load; then the
// summary. `served` makes the file on first use.
inline int compareWithReference(int argc, char** argv, ServedFile& (*served)(), Contender ours) {
    static std::vector<double> oursSeconds, referenceSeconds;
    benchmark::Initialize(&argc, argv);
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark(ours.label, [&](benchmark::State& state) {
            ServedFile& file = served();
            timeEachRun(state, oursSeconds, [&] { ours.prepare(file); }, [&] { return ours.run(file); });
        })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("curl -o + sha256sum", [&](benchmark::State& state) {
            curlThenSha256sum(state, served(), referenceSeconds);
        })->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    printSummary(ours.summaryName, oursSeconds, referenceSeconds, ours.target);
    benchmark::Shutdown();
    return 0;
}

}  // namespace ovrane::bench
