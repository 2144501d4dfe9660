// Searches and reference catalogs used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../kb_fixture.h"
#include "ovrane/knowledge/infra_references.h"
#include "ovrane/knowledge/knowledge_base.h"

using ovrane::knowledge::InfraReferences;
using ovrane::knowledge::KnowledgeBase;
using ovrane::knowledge::testing::buildReferences;
using ovrane::testing::TempDir;
using Strings = std::vector<std::string>;

namespace {

struct Mini : ovrane::knowledge::testing::MiniSuite {};

}  // namespace

// One search made before the threads start sets the expected result. Six threads then repeat it 30
// times each on the same instance, and each of the 180 results must equal it in full, order and
// scores included.
TEST_F(Mini, ConcurrentSearchesAgree) {
    auto scores = embed("S3 버킷 목록 보여줘");
    auto expected = kb->search("S3 버킷 목록 보여줘", 10, {.kinds = Strings{"aws_command", "tf_doc"}}, 150, scores);
    ASSERT_FALSE(expected.empty());
    std::atomic<int> mismatches{0};
    {
        // The threads are joined when this vector goes out of scope, so the counter is final when
        // it is read below the block.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 30; ++i)
                    if (kb->search("S3 버킷 목록 보여줘", 10, {.kinds = Strings{"aws_command", "tf_doc"}}, 150, scores) !=
                        expected)
                        ++mismatches;
            });
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// Four warm-ups start on an empty cache and may overlap. Once they are joined, each of the four
// catalogs must be found under its own key.
TEST(RefsCatalogs, WarmUpFillsTheSharedCacheFromManyThreads) {
    TempDir dir;
    auto kb = std::make_shared<KnowledgeBase>(buildReferences(dir).string());
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([&] { InfraReferences::warmUp(kb); });
    }
    EXPECT_TRUE(kb->cachedEntry<InfraReferences::Names>("names"));
    EXPECT_TRUE(kb->cachedEntry<InfraReferences::ServiceNames>("services"));
    EXPECT_TRUE(kb->cachedEntry<InfraReferences::CicdNames>("cicd"));
    EXPECT_TRUE(kb->cachedEntry<InfraReferences::CrdNames>("crds"));
}
