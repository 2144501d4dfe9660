/*
 * Decides which infrastructure domain a question belongs to and reads the short replies to its
 * prompts. guessDomain() works from keywords alone and may give no answer; domainPrompt asks for
 * the domain in one word and domain() reads the reply. planPrompt() then asks for the names an
 * answer will use, and parsePlan() extracts them. The tables and prompts are indexed by the
 * domain's case value, so their order must match it.
 */
#include "ovrane/kit/answer/infra_domain.h"

#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include <algorithm>
#include <array>

namespace ovrane {

namespace {
// domain() searches a lower-cased reply for these strings, so they must stay lower case.
constexpr std::string_view domainRaw[] = {"terraform", "k8s", "awscli", "cicd"};
constexpr std::string_view domainLabel[] = {"Terraform", "쿠버네티스", "AWS CLI", "CI/CD"};
}  // namespace

std::optional<InfraDomain> InfraDomain::fromRaw(std::string_view raw) {
    for (auto c : allCases)
        if (domainRaw[c] == raw) return InfraDomain(c);
    return std::nullopt;
}

std::string_view InfraDomain::raw() const { return domainRaw[case_]; }
std::string_view InfraDomain::label() const { return domainLabel[case_]; }

namespace InfraQuery {

namespace {

// Keyword patterns of the domains, in the order of InfraDomain::allCases.
const text::Rx& keywords(InfraDomain d) {
    // Built on the first call and never freed, so the patterns stay usable while other static
    // objects are destroyed at exit.
    static const auto& patterns = *new std::array<text::Rx, InfraDomain::allCases.size()>{
        text::Rx::i(R"(terraform|테라폼|\bhcl\b|\.tf\b|provider|모듈|module|리소스 블록|aws_[a-z0-9_]+)"),
        text::Rx::i(R"(kubectl|매니페스트|manifest|yaml|deployment|ingress|service\b|configmap|helm|eksctl|nodepool|)"
                    R"(ec2nodeclass|karpenter|targetgroupbinding|storageclass|파드|\bpod\b|디플로이먼트|인그레스|)"
                    R"(네임스페이스|daemonset|statefulset|cronjob)"),
        text::Rx::i(R"(aws cli|\baws [a-z0-9-]+ [a-z0-9-]+|cli로|cli 명령|명령어|명령을)"),
        text::Rx::i(R"(github ?actions|깃허브 ?액션|워크플로|workflow|\.github/|dockerfile|도커 ?파일|docker[ -]?compose|)"
                    R"(컴포즈|\bdocker (run|build|buildx|push|login|exec|image|container|network|volume|system)\b|)"
                    R"(\bgh (pr|run|release|api|repo|workflow)\b|github cli|멀티 ?스테이지|multi-?stage|buildx|ci/?cd)"),
    };
    return patterns[d];
}

// Applies to both ways parsePlan() reads names.
constexpr size_t planLimit = 6;

}  // namespace

std::optional<InfraDomain> guessDomain(std::string_view question) {
    // A single CI/CD keyword decides at once, however many Kubernetes or AWS CLI words there are.
    // If a Terraform keyword appears too, CI/CD is out of the running and the counts below decide
    // among the other three.
    if (keywords(InfraDomain::cicd).search(question) && !keywords(InfraDomain::terraform).search(question))
        return InfraDomain::cicd;
    const InfraDomain counted[] = {InfraDomain::terraform, InfraDomain::k8s, InfraDomain::awscli};
    size_t counts[3];
    for (size_t i = 0; i < 3; ++i) counts[i] = keywords(counted[i]).count(question);
    size_t best = *std::max_element(counts, counts + 3);
    // No match or a shared top count gives no guess: counts of 2, 2, 0 return nullopt, while 1, 3,
    // 0 return k8s.
    if (best == 0 || std::count(counts, counts + 3, best) > 1) return std::nullopt;
    return counted[std::find(counts, counts + 3, best) - counts];
}

// Ends with the "질문: " label, so the question can be appended directly. The words it asks for are
// the raw names that domain() looks for.
const std::string_view domainPrompt =
    "아래 질문에 답하려면 무엇으로 답해야 하는지 한 단어로만 답해: terraform, k8s(쿠버네티스 매니페스트·kubectl·eksctl·Helm), awscli(AWS CLI 명령), cicd(GitHub Actions 워크플로·gh CLI·Dockerfile·Docker Compose·docker 명령). 다른 글은 쓰지 마.\n"
    "질문: "
;

InfraDomain domain(std::string_view reply) {
    // Lower-cased, then composed so that canonically equivalent spellings match.
    const std::string folded = text::nfc(text::lower(reply));
    // The order of allCases decides, not the position in the reply: "k8s, not terraform" gives
    // terraform. A reply that names no domain gives terraform as well.
    for (auto d : InfraDomain::allCases)
        if (folded.find(domainRaw[d]) != std::string::npos) return d;
    return InfraDomain::terraform;
}

// Each prompt asks for a JSON array of strings, the form parsePlan() tries first, and ends where
// the question is to be appended.
std::string_view planPrompt(InfraDomain d) {
    static constexpr std::string_view prompts[] = {
        "아래 질문에 답할 때 쓸 Terraform AWS provider 리소스·데이터 소스 타입 이름(예: aws_s3_bucket)만 JSON 문자열 배열로 출력해. provider 리소스가 필요 없으면 []. 다른 글은 쓰지 마.\n"
        "질문: ",
        "아래 질문에 답할 때 쓸 Kubernetes 리소스 kind 이름(예: Deployment, NodePool, TargetGroupBinding)만 JSON 문자열 배열로 출력해. kubectl 명령만 필요하면 []. 다른 글은 쓰지 마.\n"
        "질문: ",
        "아래 질문에 답할 때 쓸 AWS CLI 명령을 'aws <서비스> <명령>' 형식으로만, JSON 문자열 배열로 출력해. 다른 글은 쓰지 마.\n"
        "질문: ",
        "아래 질문에 답할 때 쓸 것만 JSON 문자열 배열로 출력해: GitHub 액션(owner/repo, 예: actions/checkout), gh·docker 명령(예: gh pr create, docker buildx build), Dockerfile 명령(예: HEALTHCHECK), Compose 키(예: services.<service>.healthcheck). 다른 글은 쓰지 마.\n"
        "질문: ",
    };
    return prompts[d];
}

// Tries the bracketed text as JSON, then falls back to picking out name-like words.
// ["aws_s3_bucket"] is read as JSON; [aws_s3_bucket] is not valid JSON, but the name pattern finds
// the same name.
std::vector<std::string> parsePlan(std::string_view reply) {
    // The first "[" and the nearest "]" after it, across lines.
    static const text::Rx& bracket = *new text::Rx(R"(\[.*?\])", text::RxOptions::dotMatchesLineSeparators);
    // An AWS CLI command, a Terraform AWS type name or a capitalised word.
    static const text::Rx& name = *new text::Rx(R"(aws [a-z0-9-]+ [a-z0-9-]+(?: [a-z0-9-]+)?|aws_[a-z0-9_]+|\b[A-Z][A-Za-z]+\b)", 0);

    // Without a "]" after the first "[" nothing matches; saying so at once spares
    // the lazy pattern a rescan of the rest of the reply from every later "[".
    const size_t open = reply.find('[');
    if (open == std::string_view::npos || reply.find(']', open + 1) == std::string_view::npos) return {};
    auto matched = bracket.first(reply);
    if (!matched) return {};
    std::vector<std::string> names;
    // The match stops at the first "]", so a nested array or a "]" inside a string cuts the text
    // short; parsing then fails and the name pattern takes over. A valid empty array returns an
    // empty list without that fallback.
    if (auto json = text::OrderedJSON::parse(*matched); json && json->kind() == text::OrderedJSON::Kind::array) {
        for (const auto& element : *json->array()) {
            if (names.size() == planLimit) break;
            // Elements that are not strings are turned into text too. Repeated names are kept and
            // count towards the limit.
            names.emplace_back(text::trimWhiteSpaceAndLineEnds(element.pythonString()));
        }
        return names;
    }
    names = name.findAll(*matched);
    if (names.size() > planLimit) names.resize(planLimit);
    return names;
}

}  // namespace InfraQuery

}  // namespace ovrane
