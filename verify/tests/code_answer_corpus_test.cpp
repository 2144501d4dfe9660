// Realistic answers (Korean prose with Terraform, Kubernetes, AWS CLI, workflow,
// Compose and Dockerfile blocks) against their expected views. Each
// data/code_answer/corpus/NAME.md has its views in NAME.json, in the shape of
// the probe's codeAnswer operation, which this test drives; to review a change,
// run the probe on the answer and compare.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

#include <filesystem>
#include <set>

namespace ovrane::verify {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path corpus = fs::path(OVRANE_TEST_DATA) / "code_answer" / "corpus";

TEST(CodeAnswerCorpus, EveryViewOfEveryAnswer) {
    const fs::path probe = fs::path(OVRANE_BINARY_DIR) / "tools" / "ovrane-probe";
    ASSERT_TRUE(fs::exists(probe)) << probe << " is built with the project";

    std::set<fs::path> answers;
    for (const auto& e : fs::directory_iterator(corpus))
        if (e.path().extension() == ".md") answers.insert(e.path());
    ASSERT_GE(answers.size(), 8u);

    std::string requests;
    for (const auto& a : answers) requests += json{{"op", "codeAnswer"}, {"text", testing::readFile(a)}}.dump() + "\n";
    auto run = testing::run({probe.string()}, requests);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::istringstream lines(run.out);
    for (const auto& a : answers) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << a;
        json got = json::parse(line);
        ASSERT_TRUE(got.contains("result")) << a << ": " << line;
        json expected = json::parse(testing::readFile(fs::path(a).replace_extension(".json")));
        EXPECT_EQ(got["result"].size(), expected.size()) << a.filename() << ": views added or missing";
        for (const auto& [view, value] : expected.items())
            EXPECT_EQ(got["result"][view], value)
                << a.filename() << " view " << view << "\n got: " << got["result"][view].dump() << "\n expected: "
                << value.dump();
    }
}

}  // namespace
}  // namespace ovrane::verify
