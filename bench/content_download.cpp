// Content pack download speed against its reference in the same run: the
// installer fetching one 1 GiB file from the loopback test server, checking its
// size and SHA-256 digest and moving it into place, against `curl -o` of the
// same address followed by `sha256sum`. The two alternate, so both see the same
// page cache and machine load. OVRANE_BENCH_CONTENT_MIB sets another size.
#include "download_reference.h"
#include "ovrane/content/content_installer.h"

using ovrane::content::ContentCatalog;
using ovrane::content::ContentInstaller;
namespace bench = ovrane::bench;

namespace {

bench::ServedFile& served() {
    const char* mib = std::getenv("OVRANE_BENCH_CONTENT_MIB");
    static bench::ServedFile s("packs/p/big.bin", static_cast<std::int64_t>(mib ? std::atoll(mib) : 1024) << 20);
    return s;
}

std::vector<double> oursSeconds, referenceSeconds;

void BM_InstallerDownloadAndDigest(benchmark::State& state) {
    auto& s = served();
    std::string catalog = R"({"version": "1", "base": ")" + s.server->base() + R"(", "packs": [{"id": "p", "kind": "model",
      "title": "p", "folder": "p", "path": "packs/p", "revision": "1", "source": "", "license": "", "bytes": )" +
                          std::to_string(s.bytes) + R"(, "files": [{"name": "big.bin", "bytes": )" +
                          std::to_string(s.bytes) + R"(, "sha256": ")" + s.digest + R"("}]}]})";
    auto parsed = ContentCatalog::parse(catalog);
    bench::fs::path data = s.dir / "data";
    ::setenv("OVRANE_DATA_DIR", data.c_str(), 1);
    for (auto _ : state) {
        bench::fs::remove_all(data);
        auto env = ContentInstaller::Environment::standard();
        env.download.allowLoopbackHttp = true;
        ContentInstaller installer(parsed, env);
        auto start = bench::Clock::now();
        installer.start(parsed.packs);
        installer.wait();
        double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        if (installer.state().kind != ContentInstaller::State::Kind::finished) {
            state.SkipWithError(("install failed: " + installer.state().message).c_str());
            return;
        }
        oursSeconds.push_back(seconds);
        state.SetIterationTime(seconds);
    }
}

void BM_CurlThenSha256sum(benchmark::State& state) { bench::curlThenSha256sum(state, served(), referenceSeconds); }

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("installer download+digest", BM_InstallerDownloadAndDigest)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("curl -o + sha256sum", BM_CurlThenSha256sum)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    bench::printSummary("installer", oursSeconds, referenceSeconds, 1.1);
    benchmark::Shutdown();
    return 0;
}
