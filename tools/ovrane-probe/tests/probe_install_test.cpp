// The probe's install operations drive the real installers against the
// loopback test server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "http_test_server.h"
#include "ovrane/kit/system/sha256.h"
#include "test_support.h"

namespace {

using nlohmann::json;
const std::string probe = OVRANE_PROBE;

// Each call starts its own probe process, writes one request line and parses the whole output as
// one JSON document, so only files on disk carry over between calls. A nonzero exit is recorded
// with the probe's error output, but parsing still goes ahead.
json ask(const json& request) {
    auto r = ovrane::testing::run({probe}, request.dump() + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return json::parse(r.out);
}

TEST(ProbeInstall, ContentAndToolInstalls) {
    ovrane::testing::TempDir served, work;
    // A proxy set in the environment could otherwise receive the requests meant for the loopback
    // server.
    ovrane::testing::ScopedEnv noProxy{"http_proxy", std::nullopt};
    const std::string data = "weights";
    served.write("packs/m/model.safetensors", data);
    served.write("tools/hadolint", "#!/bin/sh\n");
    ovrane::testing::HttpTestServer server(served.path());

    json pack = {{"id", "m"},      {"kind", "model"}, {"title", "모델"}, {"folder", "gemma"}, {"path", "packs/m"},
                 {"revision", "1"}, {"source", ""},   {"license", ""},  {"tier", "light"},   {"bytes", data.size()},
                 {"files", {{{"name", "model.safetensors"}, {"bytes", data.size()},
                             {"sha256", ovrane::sys::Sha256::hexOf(data)}}}}};
    // The catalog's base is a host that cannot resolve, so the install can only succeed through
    // the "base" given in the request.
    json catalog = {{"version", "1"}, {"base", "https://download.invalid"}, {"packs", {pack}}};
    json states = ask({{"op", "content.install"}, {"catalog", catalog.dump()},
                       {"data", (work.path() / "data").string()}, {"base", server.base()}})["result"];
    // Stops the test here, since front() and back() on an empty array are undefined.
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front()["state"], "running");
    EXPECT_EQ(states.back(), (json{{"state", "finished"}, {"revision", 2}}));
    // The directory comes from the pack's folder, "gemma", not from its id, "m".
    EXPECT_EQ(ovrane::testing::readFile(work.path() / "data/models/gemma/model.safetensors"), data);

    json spoiled = catalog;
    // Joined to data/models, ".." would lead to data itself, outside the models directory.
    spoiled["packs"][0]["folder"] = "..";
    EXPECT_TRUE(ask({{"op", "content.catalog"}, {"catalog", spoiled.dump()}}).contains("error"));

    // This request carries no base of its own, so the catalog names the server. The script
    // "#!/bin/sh\n" is 10 bytes long, the size stated for both tool and file.
    json tools = {{"version", "1"}, {"base", server.base()},
                  {"tools", {{{"name", "hadolint"}, {"version", "2.12"}, {"bytes", 10},
                              {"files", {{{"path", "tools/hadolint"}, {"bytes", 10},
                                          {"sha256", ovrane::sys::Sha256::hexOf("#!/bin/sh\n")}, {"unpack", "none"},
                                          {"install", {{{"to", "bin/hadolint"}}}}}}}}}}};
    json installed = ask({{"op", "toolInstall.install"}, {"catalog", tools.dump()}, {"tool", "hadolint"},
                          {"root", (work.path() / "tools").string()}});
    EXPECT_EQ(installed, (json{{"result", {{"hadolint", "2.12"}}}}));
    EXPECT_TRUE(ask({{"op", "toolCatalog.load"}, {"catalog", "{}"}}).contains("error"));
}

}  // namespace
