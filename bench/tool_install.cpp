// Checker install speed against its reference in the same run: installing a
// 200 MB single-file tool from the loopback test server (download with the
// size cap, size and SHA-256 check, placing, installed.json) against `curl -o`
// of the same address followed by `sha256sum`. The two alternate.
// OVRANE_BENCH_TOOL_MB sets another size.
#include "download_reference.h"
#include "ovrane/checks/tool_install.h"

using ovrane::checks::ToolCatalog;
using ovrane::checks::ToolInstall;
namespace bench = ovrane::bench;

namespace {

bench::ServedFile& served() {
    const char* mb = std::getenv("OVRANE_BENCH_TOOL_MB");
    static bench::ServedFile s("tool", (mb ? std::atoll(mb) : 200) * 1'000'000);
    return s;
}

std::vector<double> oursSeconds, referenceSeconds;

void BM_ToolInstall(benchmark::State& state) {
    auto& s = served();
    ToolCatalog::Tool tool{"bench", "1", s.bytes,
                           {{"tool", s.bytes, s.digest, "none", {{std::nullopt, std::nullopt, "bin/bench"}}}},
                           std::nullopt};
    ToolInstall::Options options;
    options.allowLoopbackHttp = true;
    for (auto _ : state) {
        bench::fs::remove_all(s.dir / "tools");
        auto start = bench::Clock::now();
        try {
            ToolInstall::install(tool, s.server->base(), s.dir / "tools", {}, options);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        oursSeconds.push_back(seconds);
        state.SetIterationTime(seconds);
    }
}

void BM_CurlThenSha256sum(benchmark::State& state) { bench::curlThenSha256sum(state, served(), referenceSeconds); }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("tool install", BM_ToolInstall)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("curl -o + sha256sum", BM_CurlThenSha256sum)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    bench::printSummary("install", oursSeconds, referenceSeconds, 1.2);
    benchmark::Shutdown();
    return 0;
}
