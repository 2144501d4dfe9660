// The question patterns of the reference builder against CPython's re: each
// pattern as written in the reference documents, with the rule that a Latin
// word may end where Hangul begins applied by the script on its own (every \b
// right after an ASCII letter or digit, ")" or "?" also matches before a Hangul
// letter), must find what the built pattern finds. The questions keep to
// where the two dialects agree: no combining marks, no characters that
// Python's case folding maps onto ASCII letters, Hangul only from the
// syllable and jamo blocks the script's class lists.
#include <gtest/gtest.h>

#include <sstream>

#include "ovrane/knowledge/infra_references.h"
#include "references_detail.h"
#include "test_support.h"

using ovrane::knowledge::InfraReferences;

namespace {

struct Pattern {
    const ovrane::text::Rx& built;
    const char* written;
    bool caseInsensitive;
};

}  // namespace

TEST(TopicPatternsAgainstPython, BuiltPatternsMatchTheWrittenOnesWithTheRule) {
    const ovrane::text::Rx* pythonHint = nullptr;
    for (const auto& [pattern, action] : InfraReferences::actionHints())
        if (action == "actions/setup-python") pythonHint = pattern;
    ASSERT_NE(pythonHint, nullptr);
    const Pattern patterns[] = {
        {InfraReferences::eksTopic(),
         R"(\beks\b|eksctl|karpenter|nodepool|ec2nodeclass|irsa|pod ?identity|파드 ?아이덴티티|access ?entr|액세스 ?항목|load ?balancer ?controller|targetgroupbinding|alb\.ingress|auto ?mode|노드 ?그룹|node ?group|nodegroup|애드온|add-?on|vpc-cni|ebs\.csi|ebs csi|coredns|kube-proxy|terraform-aws-modules/eks)",
         true},
        {InfraReferences::moduleTopic(), R"(terraform-aws-modules|모듈|\bmodule\b)", true},
        {InfraReferences::tfBlockTopic(),
         R"(\b(import|moved|removed|backend|variable|locals?|for_each|count|provider|output|terraform state)\b|변수|백엔드)",
         false},
        {InfraReferences::actionsTopic(),
         R"(github ?actions|깃허브 ?액션|워크플로|workflow|\.github/|runs-on|uses:|on:\s*(push|pull_request)|reusable|재사용|matrix|매트릭스|artifact|아티팩트|oidc|actions/|secrets\.|ci\b|cd\b|파이프라인)",
         true},
        {InfraReferences::ghTopic(),
         R"(\bgh\b|github cli|pull ?request|\bpr\b|풀 ?리퀘|릴리스|release|ruleset|룰셋|브랜치 보호|auto-?merge|자동 병합)",
         true},
        {InfraReferences::dockerfileTopic(),
         R"(dockerfile|도커 ?파일|멀티 ?스테이지|multi-?stage|healthcheck|헬스 ?체크|--mount|buildkit|non-?root|루트가 아닌|이미지(를)? (만들|빌드)|\bFROM\b|ENTRYPOINT|\bCMD\b)",
         true},
        {InfraReferences::composeTopic(), R"(compose|컴포즈|depends_on|service_healthy|profiles?\b|프로필|볼륨|volume)",
         true},
        {InfraReferences::dockerCliTopic(),
         R"(docker (run|build|buildx|push|pull|login|exec|logs|ps|image|container|network|volume|system|tag|save|load|context|stats|inspect|compose)|도커 (명령|실행))",
         true},
        {ovrane::knowledge::cicdAwsTopic(), R"(\baws\b|ecr|ecs|lightsail|oidc)", true},
        {*pythonHint, R"(python|pip|uv\b)", true},
    };
    const char* const questions[] = {
        "EKS에 클러스터를 만들어줘",
        "eks 클러스터와 eksctl",
        "EKSA를 설치",
        "새EKS 클러스터",
        "Karpenter NodePool에 taint",
        "module을 나눠서 쓰고 싶어",
        "terraform-aws-modules/eks/aws 모듈로",
        "modules를 정리",
        "variable을 추가하고 count로 반복",
        "Variable을 추가",
        "counter를 추가",
        "moved 블록과 import 블록",
        "backend를 S3로 바꾸기",
        "CI를 설정하고 싶어",
        "GitHub Actions 워크플로에서 matrix 쓰기",
        "on: push 로 트리거",
        "gh로 이슈 닫기",
        "PR을 올리는 법",
        "PRs를 모아서",
        "gh pr create로 초안",
        "Dockerfile에서 CMD를 바꾸고 싶어",
        "FROM에 태그를 고정",
        "이미지를 빌드하는 법",
        "profile을 나누고 싶어",
        "compose 파일에서 depends_on과 profiles를",
        "docker build로 이미지 만들기",
        "도커 명령으로 실행",
        "AWS에 배포하는 워크플로",
        "awscli로 ECR 로그인",
        "uv로 의존성 설치",
        "uvicorn으로 서버 실행",
        "python3와 pip",
        "ENTRYPOINT와 CMD 차이",
        "coredns 애드온 버전",
    };
    // The rule, on its own: the same \b positions, and a class of Hangul.
    const std::string script = R"PY(
import re, sys
hangul = '[\u1100-\u11ff\u3131-\u318e\uac00-\ud7a3]'
def rule(p):
    return re.sub(r'(?<=[A-Za-z0-9)?])\\b', lambda m: r'(?:\b|(?=' + hangul + r'))', p)
lines = sys.stdin.read().split('\x1e')
count = int(lines[0])
pats = []
for i in range(count):
    flag, written = lines[1 + i][0], lines[1 + i][1:]
    pats.append(re.compile(rule(written), re.IGNORECASE if flag == 'i' else 0))
for q in lines[1 + count:]:
    print(''.join('1' if p.search(q) else '0' for p in pats))
)PY";
    std::string input = std::to_string(std::size(patterns));
    for (const auto& p : patterns) input += std::string("\x1e") + (p.caseInsensitive ? "i" : "c") + p.written;
    for (const char* q : questions) input += std::string("\x1e") + q;
    std::istringstream out(ovrane::testing::python(script, input));
    for (const char* q : questions) {
        std::string found;
        ASSERT_TRUE(std::getline(out, found)) << q;
        ASSERT_EQ(found.size(), std::size(patterns)) << q;
        for (size_t i = 0; i < std::size(patterns); ++i)
            EXPECT_EQ(patterns[i].built.search(q), found[i] == '1') << q << " / " << patterns[i].written;
    }
}
