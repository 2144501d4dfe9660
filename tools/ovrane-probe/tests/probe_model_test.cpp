// The probe's model.answer runs one on-device answer on a generated Gemma
// folder: the load stages, the model's words (random), the end; and the
// folder error for a folder that holds no model.
#include "gemma_folders.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using nlohmann::json;

TEST(ProbeModel, AnswerOnAGeneratedFolder) {
    ovrane::testing::TempDir dir;
    const auto folder = dir.path() / "gemma-4-26b-a4b-it-4bit";
    ovrane::runtime::fixtures::writeGemmaFolder(folder, {});
    std::filesystem::create_directories(dir.path() / "home/brindle-reel");
    const std::string input =
        json{{"op", "model.answer"}, {"folder", folder.string()}, {"question", "S3 버킷을 만들어 줘"}}.dump() + "\n" +
        json{{"op", "model.answer"}, {"folder", dir.path().string()}, {"question", "q"}}.dump() + "\n";
    auto r = ovrane::testing::run({OVRANE_PROBE}, input,
                                  {"HOME=" + (dir.path() / "home").string(), "TMPDIR=" + dir.path().string(),
                                   "XDG_DATA_HOME=" + (dir.path() / "data").string(), "OVRANE_LOCK="});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream out(r.out);
    std::string answer, missing;
    ASSERT_TRUE(std::getline(out, answer) && std::getline(out, missing));

    const json events = json::parse(answer).at("result");
    ASSERT_GE(events.size(), 4u) << answer;
    EXPECT_EQ(events[0], (json{{"event", "stage"}, {"stage", "load"}, {"text", "모델을 준비하고 있어요"}}));
    EXPECT_EQ(events[1].at("text"), "모델을 불러오고 있어요. 처음 한 번은 1분쯤 걸려요.");
    EXPECT_EQ(events[2].at("text"), "지식베이스 없이 답을 쓰고 있어요");
    EXPECT_EQ(events.back().at("event"), "done") << answer;

    EXPECT_EQ(json::parse(missing).at("result").back(),
              (json{{"event", "error"}, {"description", "모델 폴더를 찾지 못했어요: " + dir.path().string()}}));
    // The model lock goes with the probe, as it goes when the application quits.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "home/brindle-reel/.model.lock"));
}

}  // namespace
