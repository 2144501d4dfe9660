// The keyword guess against Python's re with IGNORECASE: the same patterns and
// the same rule, computed by both engines on questions where their regular
// expression dialects agree (no combining marks, no characters such as U+017F
// or U+212A that Python's case folding maps onto ASCII letters).
#include "ovrane/kit/answer/infra_domain.h"
#include "ovrane/kit/text/rx.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ovrane {
namespace {

// The keyword patterns, in the order terraform, k8s, awscli, cicd.
const char* const patterns[] = {
    R"(terraform|테라폼|\bhcl\b|\.tf\b|provider|모듈|module|리소스 블록|aws_[a-z0-9_]+)",
    R"(kubectl|매니페스트|manifest|yaml|deployment|ingress|service\b|configmap|helm|eksctl|nodepool|ec2nodeclass|karpenter|targetgroupbinding|storageclass|파드|\bpod\b|디플로이먼트|인그레스|네임스페이스|daemonset|statefulset|cronjob)",
    R"(aws cli|\baws [a-z0-9-]+ [a-z0-9-]+|cli로|cli 명령|명령어|명령을)",
    R"(github ?actions|깃허브 ?액션|워크플로|workflow|\.github/|dockerfile|도커 ?파일|docker[ -]?compose|컴포즈|\bdocker (run|build|buildx|push|login|exec|image|container|network|volume|system)\b|\bgh (pr|run|release|api|repo|workflow)\b|github cli|멀티 ?스테이지|multi-?stage|buildx|ci/?cd)",
};

// The mix reaches each branch of the rule. "helm으로 terraform 설치" scores one for terraform and one
// for k8s, a tie and so no guess; "S3 버킷" scores nothing. "terraform으로 GitHub Actions workflow
// 만들기" matches cicd, but the terraform match blocks that shortcut and terraform wins on counts.
const char* const questions[] = {
    "Dockerfile 멀티 스테이지 빌드",
    "terraform으로 GitHub Actions workflow 만들기",
    "kubectl로 deployment 재시작",
    "aws s3 ls 명령어",
    "aws_s3_bucket에 module 쓰기",
    "helm으로 terraform 설치",
    "S3 버킷",
    "Terraform",
    "TERRAFORM",
    "Kubernetes Ingress와 Service 매니페스트",
    "GitHub Actions로 ECR에 docker push",
    "eks 클러스터 terraform module과 helm_release",
    "aws iam create-role 명령을 CLI로 실행",
    "DOCKER BUILD -t app .",
    "Karpenter NodePool과 EC2NodeClass, TargetGroupBinding",
    "테라폼 모듈의 리소스 블록",
    "깃허브 액션 워크플로와 깃허브액션",
    "도커파일과 도커 파일, multi-stage, multistage",
    "aws_iam_role.this.arn 참조하는 main.tf",
    "cronjob과 daemonset, statefulset, StorageClass",
    "gh api repos, gh release create, GH PR list",
    "CI/CD와 .github/workflows/deploy.yml, cicd",
    "hcl 문법과 HCL2, .hcl 파일",
    "aws configure list-profiles --output json",
    "AWS CLI로 S3 버킷 목록, cli 명령과 명령을",
    "파드와 pod, pods, 디플로이먼트, 인그레스, 네임스페이스",
    "provider 블록과 kubectl",
    "docker compose up과 docker-compose와 dockercompose, 컴포즈",
    "docker system prune, docker imagery",
    "configmap yaml manifest eksctl",
    "aws s3 cp s3://a/b . --recursive 명령어",
    "buildx bake, github cli",
};

TEST(InfraQueryAgainstPython, GuessDomainAgreesWithRe) {
    // The cicd pattern wins outright when it matches and terraform's does not. Otherwise the
    // highest count among the first three wins, provided it is above zero and not shared. A "-"
    // stands for no guess, so each answer has exactly five tokens.
    std::string script = R"PY(
import re, sys
pats = [re.compile(p, re.IGNORECASE) for p in sys.stdin.readline().rstrip('\n').split('\x1f')]
names = ['terraform', 'k8s', 'awscli']
for q in sys.stdin.read().split('\x1e'):
    counts = [sum(1 for _ in p.finditer(q)) for p in pats]
    if pats[3].search(q) and not pats[0].search(q):
        guess = 'cicd'
    else:
        best = max(counts[:3])
        guess = names[counts.index(best)] if best > 0 and counts[:3].count(best) == 1 else '-'
    print(*counts, guess)
)PY";
    // The first input line holds the patterns joined by \x1f, the rest the questions joined by
    // \x1e. No pattern may contain a newline, and no newline follows the last question, as it
    // would become part of it.
    std::string input;
    for (const char* p : patterns) input += std::string(input.empty() ? "" : "\x1f") + p;
    input += "\n";
    // A flag is needed here because input already holds the patterns, so testing it for emptiness
    // no longer finds the first question.
    bool first = true;
    for (const char* q : questions) {
        if (!first) input += "\x1e";
        input += q;
        first = false;
    }
    std::istringstream out(testing::python(script, input));

    for (const char* q : questions) {
        SCOPED_TRACE(q);
        size_t pythonCounts[4];
        std::string pythonGuess;
        ASSERT_TRUE(out >> pythonCounts[0] >> pythonCounts[1] >> pythonCounts[2] >> pythonCounts[3] >> pythonGuess);
        // Counts use the pattern table above, while guessDomain is called with the question alone.
        // Differing counts therefore point to the expression engines; equal counts with a
        // differing guess point to the rule or to guessDomain's own patterns.
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(text::Rx::i(patterns[i]).count(q), pythonCounts[i]) << patterns[i];
        auto guess = InfraQuery::guessDomain(q);
        EXPECT_EQ(guess ? std::string(guess->raw()) : "-", pythonGuess);
    }
}

}  // namespace
}  // namespace ovrane
