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

}  // namespace

int main(int argc, char** argv) {
    auto prepare = [](bench::ServedFile& s) { bench::fs::remove_all(s.dir / "tools"); };
    auto run = [](bench::ServedFile& s) -> std::string {
        ToolCatalog::Tool tool{"bench", "1", s.bytes,
                               {{"tool", s.bytes, s.digest, "none", {{std::nullopt, std::nullopt, "bin/bench"}}}},
                               std::nullopt};
        ToolInstall::Options options;
        options.allowLoopbackHttp = true;
        try {
            ToolInstall::install(tool, s.server->base(), s.dir / "tools", {}, options);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    };
    return bench::compareWithReference(argc, argv, served, {"tool install", "install", 1.2, prepare, run});
}
