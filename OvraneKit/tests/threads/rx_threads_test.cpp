// One compiled pattern used by several threads at once.
#include "ovrane/kit/text/rx.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using ovrane::text::Rx;

namespace {

TEST(RxEdge, OneExpressionSharedByThreads) {
    static const Rx word("[가-힣]+|[a-z]+", 0);
    std::string text;
    for (int i = 0; i < 200; ++i) text += "한글 text 문장 e\u0301 ";
    std::vector<std::thread> threads;
    std::vector<size_t> counts(8);
    for (size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) counts[t] += word.matches(text).size();
        });
    for (auto& th : threads) th.join();
    // Three words per round: "e" before its combining mark cannot be placed.
    for (size_t c : counts) EXPECT_EQ(c, 20u * 200u * 3u);
}

}  // namespace
