// A program may exit while a producer thread still reads an answer's code: the
// reader's built-in patterns are never destroyed, so exit() cannot pull them
// from under the thread.
#include "ovrane/verify/code_answer.h"
#include "ovrane/verify/mini_yaml.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace ovrane::verify {
namespace {

TEST(ExitMidRun, ReaderPatternsOutliveExit) {
    std::string answers;
    for (const char* name : {"github_actions_deploy", "compose_stack", "awscli_iam_role", "k8s_deployment"})
        answers += testing::readFile(std::string(OVRANE_TEST_DATA) + "/code_answer/corpus/" + name + ".md") + "\n";
    auto work = [&] {
        CodeAnswer answer(answers);
        (void)answer.commands();
        (void)answer.aws();
        (void)answer.workflows();
        (void)answer.composeFiles();
        (void)answer.cicdCommands();
        (void)MiniYAML::load("a: yes\nb: 2001-12-14\nc: 0x1F\nd: ~\n");
    };
    std::string status;
    EXPECT_EQ(testing::exitsMidRunThatFail(work, testing::exitRuns, &status), 0) << "first failure: " << status;
}

}  // namespace
}  // namespace ovrane::verify
