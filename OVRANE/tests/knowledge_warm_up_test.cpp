#include "core/engine_services.h"
#include "folder_builder.h"
#include "test_support.h"

#include "ovrane/knowledge/knowledge_base.h"

#include <gtest/gtest.h>

namespace ovrane::app {
namespace {

using knowledge::KnowledgeBase;

// The warm-up opens the folder's process-wide knowledge base (so the first
// question finds it open); a folder that cannot be opened is dropped quietly.
TEST(KnowledgeWarmUp, OpensTheSharedBaseOrFailsQuietly) {
    ovrane::testing::TempDir dir;
    const auto good = dir.path() / "kb";
    knowledge::fixtures::buildFolder(
        good, ovrane::testing::readFile(std::string(OVRANE_KNOWLEDGE_TEST_DATA) + "/mini.sql"));
    const auto broken = dir.write("broken/infra.sqlite", "not a database").parent_path();
    ASSERT_TRUE(KnowledgeBase::isKnowledgeFolder(broken.string()));

    EXPECT_NO_THROW(warmUpKnowledgeNow(broken.string()));
    EXPECT_NO_THROW(warmUpKnowledgeNow((dir.path() / "missing").string()));
    EXPECT_EQ(KnowledgeBase::ifOpen(broken.string()), nullptr);

    warmUpKnowledgeNow(good.string());
    EXPECT_NE(KnowledgeBase::ifOpen(good.string()), nullptr);
}

}  // namespace
}  // namespace ovrane::app
