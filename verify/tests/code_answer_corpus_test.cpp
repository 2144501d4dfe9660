// Realistic answers (Korean prose with Terraform, Kubernetes, AWS CLI, workflow,
// Compose and Dockerfile blocks) against their expected views. Each
// data/code_answer/corpus/NAME.md has its views in NAME.json, written as
// verify/tests/support/verify_json.h renders them (the probe's codeAnswer operation answers
// in the same shape); to review a change, run the probe on the answer and compare.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ovrane/verify/code_answer.h"
#include "test_support.h"
#include "verify_json.h"

#include <filesystem>
#include <set>

namespace ovrane::verify {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path corpus = fs::path(OVRANE_TEST_DATA) / "code_answer" / "corpus";

TEST(CodeAnswerCorpus, EveryViewOfEveryAnswer) {
    std::set<fs::path> answers;
    for (const auto& e : fs::directory_iterator(corpus))
        if (e.path().extension() == ".md") answers.insert(e.path());
    ASSERT_GE(answers.size(), 8u);

    for (const auto& a : answers) {
        json got = test::codeAnswerJson(CodeAnswer(testing::readFile(a)));
        json expected = json::parse(testing::readFile(fs::path(a).replace_extension(".json")));
        EXPECT_EQ(got.size(), expected.size()) << a.filename() << ": views added or missing";
        for (const auto& [view, value] : expected.items())
            EXPECT_EQ(got[view], value) << a.filename() << " view " << view << "\n got: " << got[view].dump()
                                        << "\n expected: " << value.dump();
    }
}

}  // namespace
}  // namespace ovrane::verify
