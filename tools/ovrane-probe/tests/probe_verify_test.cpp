// The probe's codeAnswer operation answers with the views the verify corpus
// stores, so that a change to an answer's views can be reviewed with the probe.
#include "test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ProbeVerify, CodeAnswerGivesTheCorpusViews) {
    const fs::path corpus = fs::path(OVRANE_VERIFY_CORPUS);
    std::string requests;
    std::vector<fs::path> answers;
    for (const char* name : {"terraform_s3_bucket", "github_actions_deploy", "compose_stack"}) {
        answers.push_back(corpus / (std::string(name) + ".md"));
        requests += json{{"op", "codeAnswer"}, {"text", ovrane::testing::readFile(answers.back())}}.dump() + "\n";
    }
    auto run = ovrane::testing::run({OVRANE_PROBE}, requests);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    for (const auto& a : answers) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << a;
        json expected = json::parse(ovrane::testing::readFile(fs::path(a).replace_extension(".json")));
        EXPECT_EQ(json::parse(line), (json{{"result", expected}})) << a.filename();
    }
}

}  // namespace
