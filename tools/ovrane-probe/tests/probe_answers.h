// Runs the probe on request lines and checks each answer line, in order.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ovrane::probetest {

// Each pair is one request line and the exact answer line expected.
inline void expectAnswers(const std::vector<std::pair<std::string, std::string>>& cases) {
    std::string input;
    for (const auto& c : cases) input += c.first + "\n";
    auto r = ovrane::testing::run({OVRANE_PROBE}, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream out(r.out);
    std::string line;
    for (const auto& [request, answer] : cases) {
        ASSERT_TRUE(std::getline(out, line)) << request;
        EXPECT_EQ(line, answer) << request;
    }
}

}  // namespace ovrane::probetest
