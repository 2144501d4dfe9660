// Reference contexts on the references fixture, byte for byte: section order,
// headings, cuts, keys and shares as the contexts define them. Searches run
// on the full-text rankings (no embedder) unless a test gives one.
#include <gtest/gtest.h>

#include <stdexcept>

#include "kb_fixture.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/knowledge/infra_references.h"

using ovrane::InfraDomain;
using ovrane::Source;
using ovrane::knowledge::InfraReferences;
using ovrane::knowledge::KnowledgeBase;
using ovrane::knowledge::testing::buildReferences;
using ovrane::knowledge::testing::miniDim;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;

namespace {

// The tests below take the knowledge base from the base suite as kb and build their own
// InfraReferences on it, so each can choose its embedder, limit and stop token.
struct Contexts : ovrane::knowledge::testing::ReferencesSuite {
    // Holds INFRA_NO_DENSE at no value while a test runs, so a setting in the caller's shell can't
    // decide whether the embedder is called. The embedding test below counts those calls and would
    // otherwise depend on the environment.
    ScopedEnv dense{"INFRA_NO_DENSE", std::nullopt};
};

}  // namespace

// Compares whole contexts, so a changed cut, a reordered section or one extra blank line fails the
// case. Parts are joined by one empty line, with nothing after the last part.
TEST_F(Contexts, EachDomainByteForByte) {
    struct Case {
        const char* name;
        InfraDomain domain;
        const char* question;
        // A JSON array held as text, or nullopt for no plan. Items need not be exact names: "aws
        // s3api put-bucket-versioning --bucket b" still finds its command, "actions/checkout"
        // finds the @v4 text, and the misspelt "aws_s3_buckt" adds no schema of its own.
        std::optional<std::string> plan;
        // The complete expected context, starting with the domain's introduction. A heading stays
        // even when nothing was found for it, as with "[문서 예시]" directly followed by "[EKS 문서]" in
        // the access_config case.
        const char* text;
        // Expected sources in order of acceptance: the title is the first line of a text, the
        // detail is the name of the bracketed heading it stood under. The introduction and the
        // headings give no source. Titles end after 120 characters, which is why the CLI command
        // list in the first case stops at "put-bucket-a".
        std::vector<Source> sources;
    } cases[] = {
        {"terraform: S3 버킷에 버전 관리를 켜는 테라폼", InfraDomain::terraform, R"(S3 버킷에 버전 관리를 켜는 테라폼 코드)",
         std::string(R"(["aws_s3_bucket", "aws_s3_bucket_versioning", "aws_s3_buckt"])"),
         R"~(아래 [스키마]는 hashicorp/aws 6.68.0의 실제 인수 목록이다. '사용 중단' 인수는 쓰지 말고, 없는 인수는 만들지 않는다. '쓰기 전용' 인수는 값이 state에 저장되지 않는다.

[스키마]

aws_s3_bucket
bucket (Optional) 버킷 이름
acl (Optional, Deprecated) canned ACL
object_ownership (Optional)

[aws_s3_bucket 허용 값 (AWS API 기준)]
acl: private|public-read
object_ownership: BucketOwnerEnforced

aws_s3_bucket_versioning
bucket (Required)
versioning_configuration (Required) block
mfa_delete (Optional)

[aws_s3_bucket_versioning 허용 값 (AWS API 기준)]
mfa_delete: Enabled|Disabled

[문서 예시]

aws_s3_bucket Example Usage
resource "aws_s3_bucket" "example" {
  bucket = "my-tf-test-bucket"
}

[같은 대상을 다루는 AWS CLI 명령] aws s3api create-bucket, aws s3api delete-bucket, aws s3api list-buckets, aws s3api put-bucket-acl, aws s3api put-bucket-versioning, aws s3api create-bucket

Version 6 upgrade guide
aws_s3_bucket acl and versioning moved to separate resources.

[AWS 문서]

S3 버전 관리
S3 버킷의 버전 관리를 켜면 객체의 이전 버전이 보존된다.)~",
         {{R"(aws_s3_bucket)", R"(스키마)"}, {R"([aws_s3_bucket 허용 값 (AWS API 기준)])", R"(스키마)"}, {R"(aws_s3_bucket_versioning)", R"(스키마)"}, {R"([aws_s3_bucket_versioning 허용 값 (AWS API 기준)])", R"(스키마)"}, {R"(aws_s3_bucket Example Usage)", R"(문서 예시)"}, {R"([같은 대상을 다루는 AWS CLI 명령] aws s3api create-bucket, aws s3api delete-bucket, aws s3api list-buckets, aws s3api put-bucket-a)", R"(문서 예시)"}, {R"(Version 6 upgrade guide)", R"(문서 예시)"}, {R"(S3 버전 관리)", R"(AWS 문서)"}}},
        {"terraform: moved 블록으로 리소스 이름 바꾸", InfraDomain::terraform, R"(moved 블록으로 리소스 이름 바꾸기)",
         std::nullopt,
         R"~(아래 [스키마]는 hashicorp/aws 6.68.0의 실제 인수 목록이다. '사용 중단' 인수는 쓰지 말고, 없는 인수는 만들지 않는다. '쓰기 전용' 인수는 값이 state에 저장되지 않는다.)~",
         {}},
        {"terraform: EKS 클러스터 access_conf", InfraDomain::terraform, R"(EKS 클러스터 access_config 설정)",
         std::nullopt,
         R"~(아래 [스키마]는 hashicorp/aws 6.68.0의 실제 인수 목록이다. '사용 중단' 인수는 쓰지 말고, 없는 인수는 만들지 않는다. '쓰기 전용' 인수는 값이 state에 저장되지 않는다.

[스키마]

aws_eks_cluster
name (Required)
role_arn (Required)
access_config (Optional) block

[문서 예시]

[EKS 문서])~",
         {{R"(aws_eks_cluster)", R"(스키마)"}}},
        {"k8s: Deployment replicas ", InfraDomain::k8s, R"(Deployment replicas 설정과 NodePool 리소스 예)",
         std::string(R"(["apps/v1/Deployment", "karpenter.sh/v1 NodePool"])"),
         R"~(아래 [스키마]는 Kubernetes 1.34 OpenAPI와 설치된 CRD(Karpenter v1, AWS Load Balancer Controller, eksctl)의 실제 필드다. apiVersion, 필드 이름, 허용 값은 여기에 맞춘다.

[스키마]

io.k8s.api.apps.v1.Deployment
apiVersion, kind, metadata, spec (DeploymentSpec)

io.k8s.api.apps.v1.DeploymentSpec
replicas (integer)
selector (required)
template (required)

karpenter.sh/v1 NodePool
spec.template.spec.nodeClassRef (required)
spec.limits

karpenter.sh/v1 NodePool disruption
spec.disruption.consolidationPolicy

[문서]

Karpenter NodePool
A NodePool sets constraints on the nodes Karpenter creates. 노드 그룹 대신 NodePool을 쓴다.

Deployments
A Deployment manages a set of Pods to run an application workload.)~",
         {{R"(io.k8s.api.apps.v1.Deployment)", R"(스키마)"}, {R"(io.k8s.api.apps.v1.DeploymentSpec)", R"(스키마)"}, {R"(karpenter.sh/v1 NodePool)", R"(스키마)"}, {R"(karpenter.sh/v1 NodePool disruption)", R"(스키마)"}, {R"(Karpenter NodePool)", R"(문서)"}, {R"(Deployments)", R"(문서)"}}},
        {"k8s: eksctl ClusterConfig", InfraDomain::k8s, R"(eksctl ClusterConfig 로 노드 그룹 만들기)",
         std::nullopt,
         R"~(아래 [스키마]는 Kubernetes 1.34 OpenAPI와 설치된 CRD(Karpenter v1, AWS Load Balancer Controller, eksctl)의 실제 필드다. apiVersion, 필드 이름, 허용 값은 여기에 맞춘다.

[스키마]

ClusterConfig
metadata, managedNodeGroups, accessConfig, addons

ManagedNodeGroup
name, instanceType, desiredCapacity

[문서]

Karpenter NodePool
A NodePool sets constraints on the nodes Karpenter creates. 노드 그룹 대신 NodePool을 쓴다.)~",
         {{R"(ClusterConfig)", R"(스키마)"}, {R"(ManagedNodeGroup)", R"(스키마)"}, {R"(Karpenter NodePool)", R"(문서)"}}},
        {"awscli: S3 버킷 만들고 버전 관리 켜기", InfraDomain::awscli, R"(S3 버킷 만들고 버전 관리 켜기)",
         std::string(R"(["aws s3api create-bucket", "aws s3api put-bucket-versioning --bucket b"])"),
         R"~(아래 [명령]은 설치된 AWS CLI v2에서 뽑은 실제 명령과 옵션이다. 여기 없는 명령·옵션 이름은 존재하지 않을 수 있으니 이 이름을 그대로 쓴다.

[명령]

Creates a new S3 bucket.
--bucket (required)
--acl

Sets the versioning state of an existing bucket.
--bucket (required)
--versioning-configuration (required)

[예제]

(aws s3api create-bucket)
aws s3api create-bucket --bucket my-bucket --region us-east-1

[AWS 문서]

S3 버전 관리
S3 버킷의 버전 관리를 켜면 객체의 이전 버전이 보존된다.)~",
         {{R"(Creates a new S3 bucket.)", R"(명령)"}, {R"(Sets the versioning state of an existing bucket.)", R"(명령)"}, {R"((aws s3api create-bucket))", R"(예제)"}, {R"(S3 버전 관리)", R"(AWS 문서)"}}},
        {"awscli: 인스턴스 목록 보기", InfraDomain::awscli, R"(인스턴스 목록 보기)",
         std::string(R"(["aws ec2 describe-instances", "aws s3api create-bucket"])"),
         R"~(아래 [명령]은 설치된 AWS CLI v2에서 뽑은 실제 명령과 옵션이다. 여기 없는 명령·옵션 이름은 존재하지 않을 수 있으니 이 이름을 그대로 쓴다.

[명령]

Describes the specified instances or all instances.
--instance-ids
--filters

Creates a new S3 bucket.
--bucket (required)
--acl

[예제]

(aws s3api create-bucket)
aws s3api create-bucket --bucket my-bucket --region us-east-1

[AWS 문서]

EC2 인스턴스
EC2 인스턴스는 클라우드의 가상 서버다. 버킷과는 관계없다.)~",
         {{R"(Describes the specified instances or all instances.)", R"(명령)"}, {R"(Creates a new S3 bucket.)", R"(명령)"}, {R"((aws s3api create-bucket))", R"(예제)"}, {R"(EC2 인스턴스)", R"(AWS 문서)"}}},
        {"cicd: GitHub Actions workf", InfraDomain::cicd, R"(GitHub Actions workflow에서 OIDC로 AWS ECR에 이미지 푸시)",
         std::string(R"(["aws-actions/configure-aws-credentials@v4", "actions/checkout"])"),
         R"~(아래 [문법]은 GitHub Actions 워크플로·Compose 스키마의 실제 키, [액션]은 각 액션의 실제 입력(with)과 최신 버전, [명령]은 설치된 gh·docker CLI의 실제 명령과 옵션, [Dockerfile]은 공식 레퍼런스다. 여기 없는 키·입력·옵션은 만들지 말고, 액션은 여기 적힌 메이저 버전(@vN)을 쓴다. AWS 인증은 저장된 키 대신 OIDC(id-token: write, role-to-assume)를 쓴다. Compose 파일에는 사용 중단된 최상위 version 키를 쓰지 않는다.

[문법]

permissions: id-token: write lets the job request an OIDC token.

permissions: id-token: write lets the job request an OIDC token.

jobs.<job_id>.runs-on selects the runner of a workflow job.

[액션]

aws-actions/configure-aws-credentials@v4 inputs: role-to-assume, aws-region

actions/checkout@v4 inputs: fetch-depth, ref

OIDC 설정
OIDC로 AWS 역할을 맡는 workflow 예.

[예제·문서]

ECR에 이미지 배포 workflow
jobs: deploy: runs-on: ubuntu-latest steps: configure-aws-credentials amazon-ecr-login

AWS OIDC 연동
GitHub Actions workflow에서 OIDC로 AWS에 로그인한다.)~",
         {{R"(permissions: id-token: write lets the job request an OIDC token.)", R"(문법)"}, {R"(jobs.<job_id>.runs-on selects the runner of a workflow job.)", R"(문법)"}, {R"(aws-actions/configure-aws-credentials@v4 inputs: role-to-assume, aws-region)", R"(액션)"}, {R"(actions/checkout@v4 inputs: fetch-depth, ref)", R"(액션)"}, {R"(OIDC 설정)", R"(액션)"}, {R"(ECR에 이미지 배포 workflow)", R"(예제·문서)"}, {R"(AWS OIDC 연동)", R"(예제·문서)"}}},
        {"cicd: docker run 으로 컨테이너 띄", InfraDomain::cicd, R"(docker run 으로 컨테이너 띄우기)",
         std::nullopt,
         R"~(아래 [문법]은 GitHub Actions 워크플로·Compose 스키마의 실제 키, [액션]은 각 액션의 실제 입력(with)과 최신 버전, [명령]은 설치된 gh·docker CLI의 실제 명령과 옵션, [Dockerfile]은 공식 레퍼런스다. 여기 없는 키·입력·옵션은 만들지 말고, 액션은 여기 적힌 메이저 버전(@vN)을 쓴다. AWS 인증은 저장된 키 대신 OIDC(id-token: write, role-to-assume)를 쓴다. Compose 파일에는 사용 중단된 최상위 version 키를 쓰지 않는다.

[명령]

docker run [OPTIONS] IMAGE
--rm -it --name

[예제·문서]

docker build
docker build로 이미지를 만든다. Dockerfile의 HEALTHCHECK.)~",
         {{R"(docker run [OPTIONS] IMAGE)", R"(명령)"}, {R"(docker build)", R"(예제·문서)"}}},
        {"cicd: 무엇을 해야 하나", InfraDomain::cicd, R"(무엇을 해야 하나)",
         std::string(R"(["HEALTHCHECK", "gh pr create --draft"])"),
         R"~(아래 [문법]은 GitHub Actions 워크플로·Compose 스키마의 실제 키, [액션]은 각 액션의 실제 입력(with)과 최신 버전, [명령]은 설치된 gh·docker CLI의 실제 명령과 옵션, [Dockerfile]은 공식 레퍼런스다. 여기 없는 키·입력·옵션은 만들지 말고, 액션은 여기 적힌 메이저 버전(@vN)을 쓴다. AWS 인증은 저장된 키 대신 OIDC(id-token: write, role-to-assume)를 쓴다. Compose 파일에는 사용 중단된 최상위 version 키를 쓰지 않는다.

[문법]

[액션]

[명령]

gh pr create [flags]
--draft --title --body

[Dockerfile]

Dockerfile 레퍼런스 — HEALTHCHECK
HEALTHCHECK [OPTIONS] CMD command

[예제·문서])~",
         {{R"(gh pr create [flags])", R"(명령)"}, {R"(Dockerfile 레퍼런스 — HEALTHCHECK)", R"(Dockerfile)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder for each case keeps anything an earlier question left in it out of this
        // result; only kb is shared.
        InfraReferences refs(kb);
        auto context = refs.context(c.question, c.domain, c.plan);
        EXPECT_EQ(context.text, c.text);
        EXPECT_EQ(context.sources, c.sources);
        // The limit is in characters, not bytes. A Hangul syllable takes three bytes in UTF-8, so
        // text.size() would count these mostly Korean contexts far too high.
        EXPECT_LE(ovrane::text::pyCount(context.text), static_cast<size_t>(InfraReferences::defaultBudget));
    }
}

// The frame's bound: at a limit of exactly the introduction only it fits; two
// more characters and the heading's length let the heading in too; nothing ever
// passes the limit.
TEST_F(Contexts, LimitsAndTheFrame) {
    const std::string question = "S3 버킷에 버전 관리를 켜는 테라폼 코드";
    const std::string plan = R"(["aws_s3_bucket"])";
    InfraReferences refs(kb);
    const auto& intro = InfraReferences::domainIntro(InfraDomain::terraform);
    // Taken from the introduction itself, so the exact limits below stay right when its wording
    // changes. With the text expected above it is 110 characters.
    const auto introLength = static_cast<int64_t>(ovrane::text::pyCount(intro));
    // The introduction fills the limit to the last character. Accepting it also counts two
    // characters for the blank line after it, so the budget is then past the limit and even the
    // shortest heading is refused.
    auto onlyIntro = refs.context(question, InfraDomain::terraform, plan, introLength);
    EXPECT_EQ(onlyIntro.text, intro);
    EXPECT_TRUE(onlyIntro.sources.empty());
    // Two characters for the blank line and five for "[스키마]": with an introduction of 110 the
    // limit is 117, and the heading ends exactly on it. The first schema text no longer fits, so
    // the context ends with a bare heading.
    auto withHeading = refs.context(question, InfraDomain::terraform, plan, introLength + 2 + 5);
    EXPECT_EQ(withHeading.text, intro + "\n\n[스키마]");
    // Covers limits on both sides of the introduction: 0 and 100 are too small for its 110
    // characters, while the larger ones stop the context at different depths.
    for (int64_t limit : {0, 100, 400, 700, 1200, 3000}) {
        auto context = refs.context(question, InfraDomain::terraform, plan, limit);
        EXPECT_LE(static_cast<int64_t>(ovrane::text::pyCount(context.text)), limit) << limit;
    }
    // The introduction is subject to the limit like any other text, so a limit of 0 gives an empty
    // string and not a lone introduction.
    auto none = refs.context(question, InfraDomain::terraform, plan, 0);
    EXPECT_EQ(none.text, "");
    EXPECT_TRUE(none.sources.empty());
    // A plan that is absent or not a JSON list names nothing.
    for (auto domain : InfraDomain::allCases) {
        auto absent = refs.context("aws s3api create-bucket Deployment", domain, std::nullopt);
        // The prose mentions S3, so a builder that searched the raw plan text for names could give
        // a different context here. Comparing with the absent plan needs no expected text per
        // domain.
        auto prose = refs.context("aws s3api create-bucket Deployment", domain, std::string("I would look up S3."));
        EXPECT_EQ(prose.text, absent.text) << InfraDomain(domain).raw();
    }
}

TEST_F(Contexts, EmbeddingOncePerQuestionAndCancellation) {
    // A budget of 0 still runs every step, so the question is embedded (once).
    std::map<std::string, int> calls;
    // Counts calls per text and returns a vector of miniDim values, so the dense ranking runs
    // without a real model.
    InfraReferences::Embed embed = [&](const std::string& text) {
        ++calls[text];
        return ovrane::knowledge::fixtures::hashEmbed(text, miniDim);
    };
    InfraReferences refs(kb, embed);
    auto context = refs.context("GitHub Actions matrix 빌드", InfraDomain::cicd, std::nullopt, 0);
    EXPECT_EQ(context.text, "");
    // The whole map is compared, so a second call for the same text fails, and so does an
    // additional text. The second entry is not the user's wording but a fixed query the builder
    // searches with for this matrix question.
    EXPECT_EQ(calls, (std::map<std::string, int>{{"GitHub Actions matrix 빌드", 1},
                                                 {"strategy matrix include exclude fail-fast", 1}}));
    for (auto domain : InfraDomain::allCases) {
        // A stop request can't be withdrawn, so each domain gets its own source; a shared one
        // would already be stopped when the second domain starts.
        std::stop_source stop;
        // The return type must be spelled out: a body that only throws is deduced as void, which
        // doesn't convert to Embed.
        InfraReferences::Embed cancelled = [&](const std::string&) -> std::vector<float> {
            // The stop is requested before the throw, so the builder meets a failed embedding
            // while its token is already stopped, as when a running call is interrupted.
            stop.request_stop();
            throw std::runtime_error("interrupted");
        };
        InfraReferences refs(kb, cancelled, stop.get_token());
        // The embedder's runtime_error has to come out as Cancelled. Passing it on unchanged fails
        // this check, and so does swallowing it and returning a context from the full-text ranking
        // alone.
        EXPECT_THROW(refs.context("EKS NodePool S3 workflow", domain, std::nullopt), InfraReferences::Cancelled)
            << InfraDomain(domain).raw();
    }
}

// Share bounds at the default limit with crafted lengths: six named commands of
// 900 characters each (after the cut) at share 0.45 (4,050): four fit after the
// introduction and "[명령]", the fifth would pass the bound. The service's
// search (k 5) brings the fifth back as a hit at share 0.75, cut to 600; the
// sixth is in no search's first five.
TEST(ContextShares, NamedCommandsUpToTheirShareThenAsHits) {
    // Declared first so that it is destroyed last, after the knowledge base that reads from the
    // folder inside it.
    TempDir dir;
    std::string sql = "insert into entities(type, name, data, domain, version) values ";
    std::string chunks = "insert into chunks(id, domain, kind, version, key, title, text, source, idents) values ";
    std::string plan = "[";
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "aws svc op-" + std::to_string(i);
        sql += std::string(i > 1 ? ", " : "") + "('aws_command', '" + name + "', '{}', 'awscli', '')";
        // Each text is the name, a space and 1,200 x: hex() writes two digits for each of the 600
        // zero bytes, and replace() turns them into letters. At 1,213 characters it is longer than
        // both cuts, 900 and 600, and it has no line break. Key, title and idents repeat the
        // entity's name.
        chunks += std::string(i > 1 ? ", " : "") + "(" + std::to_string(i) + ", 'awscli', 'aws_command', '', '" +
                  name + "', '" + name + "', '" + name + " ' || replace(hex(zeroblob(600)), '0', 'x'), 'src', '" +
                  name + "')";
        // Builds the JSON array of all six names; its closing bracket is added in the call to
        // context.
        plan += std::string(i > 1 ? ", " : "") + "\"" + name + "\"";
    }
    ovrane::knowledge::fixtures::BuildOptions options;
    // Dimension 0 goes with the builder below, which gets no embedder, so hits are ranked by full
    // text alone.
    options.dim = 0;
    auto folder = dir.path() / "crafted";
    ovrane::knowledge::fixtures::buildFolder(folder, sql + ";\n" + chunks + ";", options);
    InfraReferences refs(std::make_shared<KnowledgeBase>(folder.string()));
    auto context = refs.context("svc 명령 알려줘", InfraDomain::awscli, plan + "]");

    const auto intro = static_cast<int64_t>(ovrane::text::pyCount(InfraReferences::domainIntro(InfraDomain::awscli)));
    // Guards the premise of the test: if the introduction grows too long, this fails instead of
    // the list of titles. A command costs 902, its 900 characters and the blank line, so four take
    // 3,608 and leave 442 of the 4,050 for everything before them.
    ASSERT_LE(intro + 2 + 5 + 2 + 4 * 902, 4050);   // four named commands fit their share
    // Holds whatever the introduction's length: 3,608 plus another 900 is 4,508, already over
    // 4,050.
    ASSERT_GT(intro + 2 + 5 + 2 + 4 * 902 + 900, 4050);  // the fifth does not
    std::vector<std::string> titles;
    // Fourteen bytes reach just past the name to the first filler letter, "aws svc op-1 x". The
    // texts are ASCII, so cutting by bytes can't split a character.
    for (const auto& s : context.sources) titles.push_back(s.title.substr(0, 14) + "|" + s.detail);
    EXPECT_EQ(titles, (std::vector<std::string>{"aws svc op-1 x|명령", "aws svc op-2 x|명령", "aws svc op-3 x|명령",
                                                "aws svc op-4 x|명령", "aws svc op-5 x|명령"}));
    // Looks in the text itself, since a part added without a key would not show up among the
    // sources.
    EXPECT_EQ(context.text.find("aws svc op-6"), std::string::npos);
    auto at5 = context.text.find("aws svc op-5 ");
    ASSERT_NE(at5, std::string::npos);
    // The 600 characters are the name with its space, 13, and 587 x, all on one line.
    EXPECT_EQ(context.text.substr(at5, 600).find("\n"), std::string::npos);
    // Proves the shorter cut: after the 900 of a named command this position would still hold an
    // x. It also needs something to follow the fifth command, because indexing at the end of a
    // string gives a null character.
    EXPECT_EQ(context.text[at5 + 600], '\n');
    EXPECT_LE(static_cast<int64_t>(ovrane::text::pyCount(context.text)), InfraReferences::defaultBudget);
}
