// Content pack download speed against its reference in the same run: the
// installer fetching one 1 GiB file from the loopback test server, checking its
// size and SHA-256 digest and moving it into place, against `curl -o` of the
// same address followed by `sha256sum`. The two alternate, so both see the same
// page cache and machine load; the summary gives the ratio of the medians and
// of the fastest runs. OVRANE_BENCH_CONTENT_MIB sets another file size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../OvraneKit/tests/support/http_test_server.h"
#include "ovrane/content/content_installer.h"
#include "ovrane/kit/sha256.h"

namespace fs = std::filesystem;
using ovrane::content::ContentCatalog;
using ovrane::content::ContentInstaller;
using Clock = std::chrono::steady_clock;

namespace {

struct Setup {
    fs::path dir;
    std::string digest;
    std::int64_t bytes = 0;
    std::unique_ptr<ovrane::testing::HttpTestServer> server;

    Setup() {
        const char* mib = std::getenv("OVRANE_BENCH_CONTENT_MIB");
        bytes = static_cast<std::int64_t>(mib ? std::atoll(mib) : 1024) << 20;
        char pattern[] = "/tmp/ovrane-bench-content-XXXXXX";
        if (!::mkdtemp(pattern)) std::exit(1);
        dir = pattern;
        fs::create_directories(dir / "served" / "packs" / "p");
        std::ofstream out(dir / "served" / "packs" / "p" / "big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        std::uint32_t x = 1;
        for (auto& c : block) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        for (std::int64_t left = bytes; left > 0; left -= static_cast<std::int64_t>(block.size())) {
            block[0] = static_cast<char>(left);  // no two blocks alike
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
        }
        out.close();
        digest = *ovrane::Sha256::hashFile(dir / "served" / "packs" / "p" / "big.bin");
        server = std::make_unique<ovrane::testing::HttpTestServer>(dir / "served",
                                                                    std::string(OVRANE_SOURCE_DIR) +
                                                                        "/OvraneKit/tests/support/http_test_server.py");
    }
    ~Setup() {
        server.reset();
        fs::remove_all(dir);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

std::vector<double> oursSeconds, referenceSeconds;

void BM_InstallerDownloadAndDigest(benchmark::State& state) {
    Setup& s = setup();
    std::string catalog = R"({"version": "1", "base": ")" + s.server->base() + R"(", "packs": [{"id": "p", "kind": "model",
      "title": "p", "folder": "p", "path": "packs/p", "revision": "1", "source": "", "license": "", "bytes": )" +
                          std::to_string(s.bytes) + R"(, "files": [{"name": "big.bin", "bytes": )" +
                          std::to_string(s.bytes) + R"(, "sha256": ")" + s.digest + R"("}]}]})";
    auto parsed = ContentCatalog::parse(catalog);
    fs::path data = s.dir / "data";
    ::setenv("OVRANE_DATA_DIR", data.c_str(), 1);
    for (auto _ : state) {
        fs::remove_all(data);
        auto env = ContentInstaller::Environment::standard();
        env.download.allowLoopbackHttp = true;
        ContentInstaller installer(parsed, env);
        auto start = Clock::now();
        installer.start(parsed.packs);
        installer.wait();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (installer.state().kind != ContentInstaller::State::Kind::finished) {
            state.SkipWithError(("install failed: " + installer.state().message).c_str());
            return;
        }
        oursSeconds.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}

void BM_CurlThenSha256sum(benchmark::State& state) {
    Setup& s = setup();
    fs::path out = s.dir / "curl.bin";
    std::string command = "curl -s -f -o '" + out.string() + "' '" + s.server->url("/packs/p/big.bin") +
                          "' && sha256sum '" + out.string() + "' > /dev/null";
    for (auto _ : state) {
        fs::remove(out);
        auto start = Clock::now();
        int rc = std::system(command.c_str());
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (rc != 0) {
            state.SkipWithError("curl or sha256sum failed");
            return;
        }
        referenceSeconds.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}

// Alternating single runs of each, several times over.
void registerAll() {
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("installer download+digest", BM_InstallerDownloadAndDigest)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("curl -o + sha256sum", BM_CurlThenSha256sum)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    if (!oursSeconds.empty() && !referenceSeconds.empty()) {
        auto [oMin, oMax] = std::minmax_element(oursSeconds.begin(), oursSeconds.end());
        auto [rMin, rMax] = std::minmax_element(referenceSeconds.begin(), referenceSeconds.end());
        std::printf("installer %.3f s median (%.3f..%.3f), curl+sha256sum %.3f s median (%.3f..%.3f)\n",
                    median(oursSeconds), *oMin, *oMax, median(referenceSeconds), *rMin, *rMax);
        std::printf("ratio of medians %.3f, of fastest runs %.3f (target <= 1.1)\n",
                    median(oursSeconds) / median(referenceSeconds), *oMin / *rMin);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size of this process: %ld MiB\n", usage.ru_maxrss / 1024);
    benchmark::Shutdown();
    return 0;
}
