// The probe's runtime.embed operation: the normalised first-token vector,
// with long inputs cut to their first 383 ids and the last one.
#include "encoder_folders.h"
#include "ovrane/runtime/embedding_model.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>

namespace {

using nlohmann::json;

// The vector computed directly from `ids`, normalised.
std::vector<double> expected(const ovrane::runtime::EmbeddingModel& model, const std::vector<int32_t>& ids) {
    // The states come as one flat list, token after token, so the first hiddenSize() values are
    // those of the first token.
    auto states = model.lastHiddenStates(ids);
    std::vector<double> v(states.begin(), states.begin() + ptrdiff_t(model.hiddenSize()));
    // Holds the sum of squares; the root is taken in the division below. For (3, 4) it is 25, and
    // the vector becomes (0.6, 0.8).
    double length = 0;
    for (double e : v) length += e * e;
    for (double& e : v) e /= std::sqrt(length);
    return v;
}

TEST(ProbeEmbed, NormalisedFirstTokenVectorWithTheLengthCut) {
    ovrane::testing::TempDir dir;
    ovrane::runtime::fixtures::EncoderOptions options;
    // More positions than the 384 ids that are kept, so the shortening under test does not come
    // from this folder's position limit.
    options.shape.maxPositions = 600;
    ovrane::runtime::fixtures::writeEncoderFolder(dir.path(), options);
    // Loaded from the folder the probe reads, so the expected vectors come from the same weights.
    auto model = ovrane::runtime::EmbeddingModel::load(dir.path());

    const std::string shortText = "kubectl apply 실패 원인";
    std::string longText;
    while (model->tokenizer().encode(longText).size() <= 500) longText += "terraform 모듈 버전 고정 방법 ";
    longText += "마지막";
    auto longIds = model->tokenizer().encode(longText);
    ASSERT_GT(longIds.size(), 500u);
    // The first 383 ids and the last make 384. Of 510 ids, indexes 0 to 382 and 509 stay, and 383
    // to 508 are dropped.
    std::vector<int32_t> cut(longIds.begin(), longIds.begin() + 383);
    cut.push_back(longIds.back());
    // The plain prefix of the same length, kept to show below that the two ways of cutting give
    // different vectors.
    auto exactly384 = std::vector<int32_t>(longIds.begin(), longIds.begin() + 384);

    std::string input;
    for (const auto& text : {shortText, longText})
        input += json{{"op", "runtime.embed"}, {"folder", dir.path().string()}, {"text", text}}.dump() + "\n";
    input += json{{"op", "runtime.embed"}, {"folder", (dir.path() / "absent").string()}, {"text", "x"}}.dump() + "\n";
    auto r = ovrane::testing::run({OVRANE_PROBE}, input);
    // The request for the absent folder fails on its own answer line and does not change the exit
    // code.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream out(r.out);
    std::string line;
    // In the order of the requests, as the answers are read line by line.
    std::vector<std::vector<double>> wanted = {expected(*model, model->tokenizer().encode(shortText)),
                                               expected(*model, cut)};
    for (const auto& want : wanted) {
        ASSERT_TRUE(std::getline(out, line));
        auto got = json::parse(line).at("result").get<std::vector<double>>();
        ASSERT_EQ(got.size(), want.size());
        double length = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], want[i], 1e-6) << i;
            length += got[i] * got[i];
        }
        // This is the squared length, which is 1 exactly when the length is.
        EXPECT_NEAR(length, 1.0, 1e-6);
    }
    // Cutting changes the vector: the last id is not the 384th.
    EXPECT_NE(expected(*model, cut), expected(*model, exactly384));
    // The third answer belongs to the absent folder.
    ASSERT_TRUE(std::getline(out, line));
    EXPECT_TRUE(json::parse(line).contains("error")) << line;
}

}  // namespace
