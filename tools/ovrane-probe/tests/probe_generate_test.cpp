// The probe's runtime.generate drives a generated Gemma folder: the same
// greedy reply with any number of threads, and ids that decode to the text.
#include "gemma_folders.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using nlohmann::json;

// Sends all three requests to one probe process, then decodes the returned ids in a second one to
// check them against the text.
TEST(ProbeRuntime, GenerateGivesTheGreedyReplyAndItsIds) {
    ovrane::testing::TempDir dir;
    ovrane::runtime::fixtures::writeGemmaFolder(dir.path(), {});
    const std::string folder = dir.path().string();
    // Only the thread count differs between the two requests, so their answer lines must be equal
    // as text.
    auto request = [&](int threads) {
        return json{{"op", "runtime.generate"},
                    {"folder", folder},
                    {"messages", {{{"role", "system"}, {"content", "짧게"}},
                                  {{"role", "user"}, {"content", "terraform plan 을 실행하세요."}}}},
                    {"maxTokens", 9},
                    {"threads", threads}}
            .dump();
    };
    // The last request has no messages, so it must give an error without spoiling the two answers
    // before it.
    std::string input = request(1) + "\n" + request(3) + "\n" +
                        json{{"op", "runtime.generate"}, {"folder", folder}, {"messages", json::array()}}.dump() + "\n";
    auto r = ovrane::testing::run({OVRANE_PROBE}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream out(r.out);
    std::string one, three, bad;
    ASSERT_TRUE(std::getline(out, one) && std::getline(out, three) && std::getline(out, bad));
    EXPECT_EQ(one, three);
    auto result = json::parse(one).at("result");
    auto ids = result.at("ids").get<std::vector<int32_t>>();
    EXPECT_FALSE(ids.empty());
    EXPECT_LE(ids.size(), 9u);
    // A reply of exactly 9 ids ran into the limit and has a null stop; a shorter one, say 4 ids,
    // must name the token that ended it.
    EXPECT_EQ(result.at("stop").is_null(), ids.size() == 9);
    // Special tokens are skipped so that the decoded ids can equal the reply's text.
    auto decoded = ovrane::testing::run(
        {OVRANE_PROBE},
        json{{"op", "runtime.detokenize"}, {"folder", folder}, {"ids", ids}, {"skipSpecialTokens", true}}.dump() + "\n");
    EXPECT_EQ(json::parse(decoded.out).at("result"), result.at("text"));
    EXPECT_TRUE(json::parse(bad).contains("error")) << bad;
}

}  // namespace
