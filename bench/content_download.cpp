// Content pack download speed against its reference in the same run: the
// installer fetching one 1 GiB file from the loopback test server, checking its
// size and SHA-256 digest and moving it into place, against `curl -o` of the
// same address followed by `sha256sum`. The two alternate, so both see the same
// page cache and machine load. OVRANE_BENCH_CONTENT_MIB sets another size.
#include <optional>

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

ContentCatalog catalogFor(const bench::ServedFile& s) {
    std::string catalog = R"({"version": "1", "base": ")" + s.server->base() + R"(", "packs": [{"id": "p", "kind": "model",
      "title": "p", "folder": "p", "path": "packs/p", "revision": "1", "source": "", "license": "", "bytes": )" +
                          std::to_string(s.bytes) + R"(, "files": [{"name": "big.bin", "bytes": )" +
                          std::to_string(s.bytes) + R"(, "sha256": ")" + s.digest + R"("}]}]})";
    return ContentCatalog::parse(catalog);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<ContentCatalog> parsed;
    std::optional<ContentInstaller> installer;
    auto prepare = [&](bench::ServedFile& s) {
        if (!parsed) parsed = catalogFor(s);
        bench::fs::path data = s.dir / "data";
        ::setenv("OVRANE_DATA_DIR", data.c_str(), 1);
        installer.reset();
        bench::fs::remove_all(data);
        ContentInstaller::Environment env;
        env.download.allowLoopbackHttp = true;
        installer.emplace(*parsed, env);
    };
    auto run = [&](bench::ServedFile&) -> std::string {
        installer->start(parsed->packs);
        installer->wait();
        auto state = installer->state();
        return state.kind == ContentInstaller::State::Kind::finished ? std::string() : "install failed: " + state.message;
    };
    return bench::compareWithReference(argc, argv, served, {"installer download+digest", "installer", 1.1, prepare, run});
}
