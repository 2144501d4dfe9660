// Two probe processes installing into one data folder at once, against a slow
// loopback server: one run holds the folder's downloads, the other says so and
// changes nothing, and the pack ends complete in its final folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_test_server.h"
#include "ovrane/kit/system/sha256.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Runs the same install request in two probe processes and compares the last event of each, then
// looks at the folder and the server's log to see that only one of them downloaded.
TEST(ProbeContentLock, SecondProcessOnTheSameDataFolderIsTurnedAway) {
    ovrane::testing::TempDir served, work;
    // Clears http_proxy for the test, so a proxy set in the environment cannot take the loopback
    // requests.
    ovrane::testing::ScopedEnv noProxy{"http_proxy", std::nullopt};
    json files = json::array();
    std::int64_t total = 0;
    for (int i = 0; i < 2; ++i) {
        std::string data = ovrane::testing::generatedBytes(300000, 40 + i);
        std::string name = "shard-" + std::to_string(i) + ".safetensors";
        served.write("packs/m/" + name, data);
        // Size and hash come from the very bytes being served, so the catalog agrees with the
        // server.
        files.push_back({{"name", name}, {"bytes", data.size()}, {"sha256", ovrane::sys::Sha256::hexOf(data)}});
        total += static_cast<std::int64_t>(data.size());
    }
    ovrane::testing::HttpTestServer server(served.path());
    // Slows both files so that the first run is still downloading when the second starts. At full
    // speed the first could finish early, and the second would not find the folder held.
    for (int i = 0; i < 2; ++i)
        server.setMode(json{{"path", "/packs/m/shard-" + std::to_string(i) + ".safetensors"},
                            {"mode", "trickle"}, {"n", 10000}, {"ms", 20}}
                           .dump());
    json pack = {{"id", "m"},      {"kind", "model"}, {"title", "모델"}, {"folder", "gemma"}, {"path", "packs/m"},
                 {"revision", "1"}, {"source", ""},   {"license", ""},  {"tier", "light"},   {"bytes", total},
                 {"files", files}};
    // The .invalid name is reserved and does not resolve; the request's own "base" points the
    // install at the test server.
    json catalog = {{"version", "1"}, {"base", "https://download.invalid"}, {"packs", {pack}}};
    const fs::path data = work.path() / "data";
    const std::string request = json{{"op", "content.install"}, {"catalog", catalog.dump()},
                                     {"data", data.string()}, {"base", server.base()}}
                                    .dump() +
                                "\n";
    auto install = [&] { return ovrane::testing::run({OVRANE_PROBE}, request); };

    // The launch policy matters: without it the call could be deferred until get(), and the two
    // runs would not overlap.
    auto first = std::async(std::launch::async, install);
    // The second starts once the first is downloading.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // An entry in the log shows that the first run has reached the server. The deadline keeps a
    // run that never gets there from blocking the test here.
    while (json::parse(server.log()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    auto second = std::async(std::launch::async, install);

    std::vector<json> ends;
    // Collected in starting order, so ends[0] is the run that holds the folder and ends[1] the one
    // turned away. The refused run exits with 0 too; its failure shows only in its last event.
    for (auto* f : {&first, &second}) {
        auto r = f->get();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ends.push_back(json::parse(r.out)["result"].back());
    }
    EXPECT_EQ(ends[0], (json{{"state", "finished"}, {"revision", 2}}));
    EXPECT_EQ(ends[1], (json{{"state", "failed"},
                             {"message", "다른 OVRANE이 같은 폴더에 받고 있어요. 그쪽이 끝난 뒤 다시 눌러 주세요."},
                             {"revision", 1}}));
    for (const auto& f : files)
        EXPECT_EQ(fs::file_size(data / "models" / "gemma" / f["name"].get<std::string>()),
                  f["bytes"].get<std::uintmax_t>());
    // Every file was fetched once, by the run that held the folder.
    EXPECT_EQ(json::parse(server.log()).size(), 2u);
    // Only the lock file may stay behind, so a leftover partial download fails the test.
    for (const auto& entry : fs::directory_iterator(data / ".downloads"))
        EXPECT_EQ(entry.path().filename(), ".lock");
}

}  // namespace
