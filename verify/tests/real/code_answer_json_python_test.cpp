// Which bodies count as JSON, against Python's json.loads with NaN and the
// infinities rejected: the edge-case table and every block of the corpus.
// Python fails on nesting deeper than its recursion limit; the reader here
// has no such limit, so such bodies are left out (see the unit tests).
#include "ovrane/verify/code_answer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

#include <filesystem>

namespace ovrane::verify {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(CodeAnswerJSONPython, AcceptanceMatchesJsonLoads) {
    const fs::path data = fs::path(OVRANE_TEST_DATA) / "code_answer";
    std::vector<std::string> bodies;
    for (const auto& c : json::parse(testing::readFile(data / "json_cases.json"))) bodies.push_back(c.at(0));
    for (const auto& e : fs::directory_iterator(data / "corpus"))
        if (e.path().extension() == ".md")
            for (const auto& b : CodeAnswer::fencedBlocks(testing::readFile(e.path()))) bodies.push_back(b.body);
    ASSERT_GT(bodies.size(), 60u);

    const std::string script = R"(
import json, sys
def constant(name):
    raise ValueError(name)
verdicts = []
for body in json.load(sys.stdin):
    try:
        json.loads(body, parse_constant=constant)
        verdicts.append(True)
    except ValueError:
        verdicts.append(False)
print(json.dumps(verdicts))
)";
    auto verdicts = json::parse(testing::python(script, json(bodies).dump()));
    ASSERT_EQ(verdicts.size(), bodies.size());
    size_t accepted = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
        bool ours = CodeAnswer::firstJSON({{"json", bodies[i]}}).has_value();
        EXPECT_EQ(ours, verdicts[i].get<bool>()) << json(bodies[i]).dump();
        accepted += ours;
    }
    EXPECT_GT(accepted, 10u);
}

}  // namespace
}  // namespace ovrane::verify
