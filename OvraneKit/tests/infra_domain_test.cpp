/*
 * Table-driven checks of the four infrastructure domains and of the functions that read questions
 * and model replies. The two ways of choosing a domain differ when nothing fits: guessing from a
 * question gives no value, while reading a reply falls back to terraform. A plan reply is reduced
 * to a short list of names, with well-formed JSON and loose text both accepted. The prompt texts
 * are pinned by byte length and ending, so a change of wording shows up here.
 */
#include "ovrane/kit/answer/infra_domain.h"

#include <gtest/gtest.h>

namespace ovrane {
namespace {

using D = InfraDomain;
using Strings = std::vector<std::string>;

TEST(InfraDomain, RawValuesAndLabels) {
    struct Row {
        D domain;
        const char* raw;
        const char* label;
    } rows[] = {
        {D::terraform, "terraform", "Terraform"},
        {D::k8s, "k8s", "쿠버네티스"},
        {D::awscli, "awscli", "AWS CLI"},
        {D::cicd, "cicd", "CI/CD"},
    };
    // Stops the test before the loop indexes four entries of a list that may be shorter.
    ASSERT_EQ(D::allCases.size(), 4u);
    // Rows and allCases are compared by position, so the declared order is pinned too.
    for (size_t i = 0; i < 4; ++i) {
        const auto& r = rows[i];
        EXPECT_EQ(D::allCases[i], r.domain);
        EXPECT_EQ(r.domain.raw(), r.raw);
        EXPECT_EQ(r.domain.label(), r.label);
        EXPECT_EQ(D::fromRaw(r.raw), r.domain);
    }
    // The lookup is exact: another letter case, the empty string and the mere beginning of
    // "awscli" are all refused.
    for (const char* bad : {"Terraform", "K8S", "", "aws"}) EXPECT_FALSE(D::fromRaw(bad)) << bad;
}

// The questions here are also checked against Python's re in tests/real.
TEST(InfraQuery, GuessDomain) {
    // Letter case is ignored, and a Korean particle glued to a keyword, as in "kubectl로", does not
    // hide it. CI/CD words give way to terraform, yet terraform beside helm, or provider beside
    // kubectl, gives no guess.
    struct Row {
        const char* question;
        std::optional<D> expected;
    } rows[] = {
        {"Dockerfile 멀티 스테이지 빌드", D::cicd},
        {"terraform으로 GitHub Actions workflow 만들기", D::terraform},
        {"kubectl로 deployment 재시작", D::k8s},
        {"aws s3 ls 명령어", D::awscli},
        {"aws_s3_bucket에 module 쓰기", D::terraform},
        {"helm으로 terraform 설치", std::nullopt},
        {"S3 버킷", std::nullopt},
        {"", std::nullopt},
        {"Terraform", D::terraform},
        {"TERRAFORM", D::terraform},
        {"HELM chart", D::k8s},
        {"docker compose up", D::cicd},
        {"docker-compose.yml에 healthcheck", D::cicd},
        {"gh pr create 옵션", D::cicd},
        {"ghpr", std::nullopt},
        {"main.tf 파일", D::terraform},
        {"main.tfvars", std::nullopt},  // \.tf\b needs a word end
        {"service 계정과 pod 목록", D::k8s},
        {"services", std::nullopt},
        {"aws cli로 ec2 describe", D::awscli},  // "aws cli" and "cli로": two matches
        {"aws ec2 describe-instances 명령을 yaml로", D::awscli},
        {"provider 블록과 kubectl", std::nullopt},
        {"ci/cd 파이프라인 terraform", D::terraform},
    };
    for (const auto& r : rows) EXPECT_EQ(InfraQuery::guessDomain(r.question), r.expected) << r.question;
}

// The raw value may stand anywhere in the reply, in any letter case, so " AwsCli\n" needs no
// trimming. "CI/CD" falls to the default because the slash breaks up "cicd".
TEST(InfraQuery, DomainFromReply) {
    struct Row {
        std::string reply;
        D expected;
    } rows[] = {
        {"K8S", D::k8s},
        {"CI/CD", D::terraform},
        {"", D::terraform},
        {"awscli or terraform", D::terraform},
        {"cicd", D::cicd},
        {" AwsCli\n", D::awscli},
        {"cicd 아니면 k8s", D::k8s},  // the order of the tests decides, not the order in the reply
        {"\u212A8s", D::k8s},         // KELVIN SIGN lower-cases to k
        {"ｔｅｒｒａｆｏｒｍ", D::terraform},  // nothing matched: the default
        {"awscl", D::terraform},
    };
    for (const auto& r : rows) EXPECT_EQ(InfraQuery::domain(r.reply), r.expected) << r.reply;
}

TEST(InfraQuery, ParsePlan) {
    // The section read runs from the first "[" to the first "]", so "[Later]" is ignored and the
    // nested lists are cut at "[[ \"a\" ]", which yields nothing. A valid JSON list keeps its
    // items, trimmed and spelt as Python would, empty strings included. Otherwise names are picked
    // out of the text, dropping "A" and "A1". Both ways stop at six.
    struct Row {
        const char* reply;
        Strings expected;
    } rows[] = {
        {"필요한 리소스는 다음과 같아요.\n[\"aws_s3_bucket\", \"aws_s3_bucket_policy\"]",
         {"aws_s3_bucket", "aws_s3_bucket_policy"}},
        {R"(["a","b","c","d","e","f","g","h"])", {"a", "b", "c", "d", "e", "f"}},
        {"[]", {}},
        {"no brackets", {}},
        {"[Deployment, Service]", {"Deployment", "Service"}},
        {R"([" aws_iam_role "])", {"aws_iam_role"}},
        {"[\"\\u3000x\\t\\n\"]", {"x"}},
        {R"(["", "x"])", {"", "x"}},
        {R"([[ "a" ], ["b"]])", {}},
        {R"([1, true, null, 2.5])", {"1", "True", "None", "2.5"}},
        {"[\n  \"aws ec2 describe-instances\"\n]", {"aws ec2 describe-instances"}},
        {"text [aws s3 ls now, aws_lambda_function, Ab, A, NodePool] [Later]",
         {"aws s3 ls now", "aws_lambda_function", "Ab", "NodePool"}},
        {"[A1 Bb Cc Dd Ee Ff Gg Hh]", {"Bb", "Cc", "Dd", "Ee", "Ff", "Gg"}},
        {"[\"unterminated]", {}},
        {"{\"x\": 1} [", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(InfraQuery::parsePlan(r.reply), r.expected) << r.reply;
}

// Long replies stay linear: a lazy bracket search that rescans the rest of the
// reply from every "[" would take hours on the first two and stall the suite.
TEST(InfraQuery, ParsePlanOfLongReplies) {
    const std::string opens(1 << 20, '[');
    // In the first two rows no "]" follows an opening bracket, so there is no section to read. The
    // third has one, which is not valid JSON, and its names are picked from the text behind a
    // million brackets.
    struct Row {
        const char* what;
        std::string reply;
        Strings expected;
    } rows[] = {
        {"only opening brackets", opens, {}},
        {"a closing bracket before them", "] " + opens, {}},
        {"one closing bracket at the end", opens + "\"Ab\" aws s3 ls]", {"Ab", "aws s3 ls"}},
    };
    // The message names the row because printing the reply would write a megabyte.
    for (const auto& r : rows) EXPECT_EQ(InfraQuery::parsePlan(r.reply), r.expected) << r.what;
}

TEST(InfraQuery, Prompts) {
    EXPECT_EQ(InfraQuery::domainPrompt.size(), 304u);
    // Sizes are bytes, and a Hangul syllable takes three in UTF-8. The array is indexed by the
    // domain's own value, so another domain needs another entry.
    const size_t sizes[] = {233, 220, 164, 305};
    for (auto d : D::allCases) {
        auto p = InfraQuery::planPrompt(d);
        EXPECT_EQ(p.size(), sizes[d]) << D(d).raw();
        EXPECT_TRUE(p.ends_with(". 다른 글은 쓰지 마.\n질문: ")) << D(d).raw();
    }
    EXPECT_TRUE(InfraQuery::domainPrompt.ends_with("다른 글은 쓰지 마.\n질문: "));
}

}  // namespace
}  // namespace ovrane
