// A program may exit while an agent run still uses the workspace tools on its
// producer thread: their definitions, the project instruction names and the
// built-in deny rules are never destroyed, so exit() cannot pull them from
// under the thread.
#include "ovrane/workspace/deny_rules.h"
#include "ovrane/workspace/project_instructions.h"
#include "ovrane/workspace/workspace_tools.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace ovrane::workspace {
namespace {

TEST(ExitMidRun, ToolTablesOutliveExit) {
    auto work = [] {
        size_t length = 0;
        for (const auto& tool : WorkspaceTools::definitions()) length += tool.schema().pairs().size() + tool.name.size();
        for (const auto& name : ProjectInstructions::fileNames())
            length += DenyRules::defaults().denies(name) ? 0 : name.size();
        (void)DenyRules::defaults().denies("config/.env");
        (void)length;
    };
    std::string status;
    EXPECT_EQ(ovrane::testing::exitsMidRunThatFail(work, ovrane::testing::exitRuns, &status), 0)
        << "first failure: " << status;
}

}  // namespace
}  // namespace ovrane::workspace
