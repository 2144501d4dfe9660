// A program may exit while a producer thread still works with the built-in
// patterns and word tables: they are never destroyed, so exit() cannot pull
// them from under the thread.
#include "ovrane/kit/answer/answer_fixes.h"
#include "ovrane/kit/answer/infra_domain.h"
#include "ovrane/kit/answer/preview_answer_engine.h"
#include "ovrane/kit/answer/safeguards.h"
#include "ovrane/kit/text/text.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace ovrane {
namespace {

TEST(ExitMidRun, BuiltInPatternsAndTablesOutliveExit) {
    const std::string answer = std::string(PreviewAnswerEngine::text) +
                               "\n```\napiVersion: v1\nkind: Pod\n```\n```\naws s3 ls\n```\n"
                               "aws.s3.buckett 와 kubernetes.io 를 보세요. 죽고싶다는 말은 없어요.";
    auto work = [&] {
        (void)AnswerFixes::fixFences(answer);
        (void)AnswerFixes::dotted().findAll(answer);
        (void)InfraQuery::guessDomain("S3 버킷을 terraform으로 만드는 법");
        (void)InfraQuery::parsePlan("[\"aws_s3_bucket\", \"aws s3api put-bucket-policy\"]");
        (void)Safeguards::needsCrisisMessage(answer);
        (void)text::graphemeCount(answer);
    };
    std::string status;
    EXPECT_EQ(testing::exitsMidRunThatFail(work, testing::exitRuns, &status), 0) << "first failure: " << status;
}

}  // namespace
}  // namespace ovrane
