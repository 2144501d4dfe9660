// Which questions find their reference: realistic Korean and English questions
// over the genuine pack, each with the lookup plan a model gives (the command's
// name), must name the reference they are about as their first source. A
// change in plan resolution, section order or budget that loses one fails here.
// The same questions without a plan are printed for information only: they
// depend on search ranking alone.
#include <gtest/gtest.h>

#include <iostream>

#include "aws_pack.h"
#include "ovrane/knowledge/infra_references.h"

using ovrane::InfraDomain;
using ovrane::knowledge::InfraReferences;

namespace {

struct Question {
    const char* question;
    InfraDomain domain;
    const char* plan;  // the model's plan reply
    const char* first;  // the title of the first source
};

const Question questions[] = {
    // AWS CLI across services
    {"S3 버킷에 버전 관리를 켜고 싶어", InfraDomain::awscli, R"(["aws s3api put-bucket-versioning"])",
     "aws s3api put-bucket-versioning"},
    {"How do I list all running EC2 instances with the CLI?", InfraDomain::awscli,
     R"(["aws ec2 describe-instances --filters Name=instance-state-name,Values=running"])", "aws ec2 describe-instances"},
    {"람다 함수 코드를 zip 파일로 업데이트하는 명령", InfraDomain::awscli, R"(["aws lambda update-function-code"])",
     "aws lambda update-function-code"},
    {"IAM 역할에 관리형 정책 붙이기", InfraDomain::awscli, R"(["aws iam attach-role-policy"])",
     "aws iam attach-role-policy"},
    {"Create a DynamoDB table with a partition key", InfraDomain::awscli, R"(["aws dynamodb create-table"])",
     "aws dynamodb create-table"},
    {"SQS 큐에 메시지 보내기", InfraDomain::awscli, R"(["aws sqs send-message"])", "aws sqs send-message"},
    {"Read a secret's value from Secrets Manager", InfraDomain::awscli, R"(["aws secretsmanager get-secret-value"])",
     "aws secretsmanager get-secret-value"},
    {"EKS 클러스터 엔드포인트 확인하기", InfraDomain::awscli, R"(["aws eks describe-cluster"])",
     "aws eks describe-cluster"},
    {"CloudWatch 로그 그룹 보존 기간을 30일로 바꾸기", InfraDomain::awscli, R"(["aws logs put-retention-policy"])",
     "aws logs put-retention-policy"},
    {"ECR 리포지토리 만들기", InfraDomain::awscli, R"(["aws ecr create-repository"])", "aws ecr create-repository"},
    {"Upload a local folder to S3 and delete files removed locally", InfraDomain::awscli,
     R"(["aws s3 sync --delete"])", "aws s3 sync"},
    {"SSM 파라미터 스토어에 SecureString 저장", InfraDomain::awscli, R"(["aws ssm put-parameter"])",
     "aws ssm put-parameter"},
    {"KMS 키로 파일 암호화하기", InfraDomain::awscli, R"(["aws kms encrypt"])", "aws kms encrypt"},
    // gh
    {"gh로 초안 PR 만들기", InfraDomain::cicd, R"(["gh pr create --draft"])", "gh pr create"},
    {"List the open issues assigned to me with gh", InfraDomain::cicd, R"(["gh issue list --assignee @me"])",
     "gh issue list"},
    {"gh로 릴리스 만들고 파일 첨부하기", InfraDomain::cicd, R"(["gh release create"])", "gh release create"},
    // docker
    {"도커 컨테이너를 백그라운드로 실행하고 포트 열기", InfraDomain::cicd, R"(["docker run -d -p 8080:80 nginx"])",
     "docker run"},
    {"Build a docker image with a tag", InfraDomain::cicd, R"(["docker build -t app ."])", "docker build"},
    {"안 쓰는 docker 이미지 정리하기", InfraDomain::cicd, R"(["docker image prune"])", "docker image prune"},
    // Dockerfile
    {"Dockerfile에서 ENTRYPOINT와 CMD 차이", InfraDomain::cicd, R"(["ENTRYPOINT", "CMD"])",
     "Dockerfile 레퍼런스 — ENTRYPOINT"},
    {"Set the working directory in my Dockerfile", InfraDomain::cicd, R"(["WORKDIR"])", "Dockerfile 레퍼런스 — WORKDIR"},
    {"도커파일에서 컨테이너를 root가 아닌 사용자로 실행", InfraDomain::cicd, R"(["USER"])", "Dockerfile 레퍼런스 — USER"},
    // Compose
    {"docker compose에서 depends_on으로 시작 순서 정하기", InfraDomain::cicd, R"(["depends_on"])",
     "services.depends_on"},
    {"compose file healthcheck for a service", InfraDomain::cicd, R"(["healthcheck"])", "services.healthcheck"},
};

// 1-based position of the title among the sources; 0 when absent. A searched
// Dockerfile reference is titled "Dockerfile X" where a planned one is
// "Dockerfile 레퍼런스 — X": the same reference.
size_t position(const std::vector<ovrane::Source>& sources, const std::string& title) {
    const std::string planned = "Dockerfile 레퍼런스 — ";
    const std::string searched =
        title.starts_with(planned) ? "Dockerfile " + title.substr(planned.size()) : title;
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].title == title || sources[i].title == searched) return i + 1;
    return 0;
}

}  // namespace

TEST(ReferenceRelevance, PlannedQuestionsFindTheirReferenceFirst) {
    auto kb = ovrane::knowledge::testing::awsPack();
    ASSERT_NE(kb, nullptr);
    size_t firstWithoutPlan = 0;
    for (const auto& q : questions) {
        InfraReferences planned(kb);
        const auto context = planned.context(q.question, q.domain, std::string(q.plan));
        ASSERT_FALSE(context.sources.empty()) << q.question;
        EXPECT_EQ(context.sources[0].title, q.first) << q.question;

        InfraReferences unplanned(kb);
        const size_t at = position(unplanned.context(q.question, q.domain, std::nullopt).sources, q.first);
        if (at == 1) ++firstWithoutPlan;
        std::cout << "without a plan: " << (at ? "source " + std::to_string(at) : std::string("not found")) << " — "
                  << q.question << "\n";
    }
    std::cout << "without a plan, " << firstWithoutPlan << " of " << std::size(questions)
              << " find their reference first\n";
}

// The AWS CLI context names the commands whose options it gives: every source
// of its command section is titled by a real command.
TEST(ReferenceRelevance, AwsCliSourcesNameTheirCommands) {
    auto kb = ovrane::knowledge::testing::awsPack();
    ASSERT_NE(kb, nullptr);
    InfraReferences refs(kb);
    const auto context =
        refs.context("EC2 인스턴스 목록을 태그로 걸러 보기", InfraDomain::awscli, R"(["aws ec2 describe-instances"])");
    size_t commands = 0;
    for (const auto& source : context.sources) {
        if (source.detail != "명령") continue;
        ++commands;
        EXPECT_TRUE(refs.names()->awsCommandSet.contains(source.title)) << source.title;
    }
    EXPECT_GE(commands, 2u);
    EXPECT_EQ(position(context.sources, "aws ec2 describe-instances"), 1u);
}
