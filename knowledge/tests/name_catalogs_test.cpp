/*
 * Checks how names in a question or plan item are resolved to catalog entries of a small reference
 * knowledge base: AWS commands and services, Kubernetes kinds, CRDs and CI/CD items. The catalogs
 * are read from the knowledge base and shared by the InfraReferences objects over it, and the
 * lookups answer in the catalog's own spelling. The lookup tests compare whole lists, so order and
 * duplicates count as much as content. The CRD word index is also held against a plain search with
 * one regex per name. The last test starts with the entities table dropped, then restores it and
 * expects the same object to recover.
 */
#include <gtest/gtest.h>


#include "kb_fixture.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/knowledge/infra_references.h"

using ovrane::knowledge::InfraReferences;
using ovrane::knowledge::KnowledgeBase;
using ovrane::knowledge::testing::buildReferences;
using ovrane::testing::TempDir;
using Strings = std::vector<std::string>;
using Item = InfraReferences::CicdItem;

namespace {

// gtest constructs a new fixture object for each test, so refs is new every time, while kb comes
// from the base suite.
struct Refs : ovrane::knowledge::testing::ReferencesSuite {
    InfraReferences refs{kb};
};

}  // namespace

TEST_F(Refs, Catalogs) {
    auto names = refs.names();
    EXPECT_EQ(names->awsCommands.size(), 13u);
    EXPECT_EQ(names->awsCommands.front(), "aws s3api create-bucket");
    EXPECT_TRUE(names->awsCommandSet.contains("aws logs tail"));
    EXPECT_EQ(names->tf, (Strings{"aws_s3_bucket", "aws_s3_bucket_versioning", "aws_instance", "aws_ebs_volume",
                                  "aws_ami"}));  // tf_resource and tf_data alike
    // The key is the kind in lower case without its API version, and the value gathers every full
    // name with that kind. "deployment" therefore leads to two names and "service" to one.
    EXPECT_EQ(names->k8sKind.at("deployment"),
              (std::set<std::string>{"apps/v1 Deployment", "extensions/v1beta1 Deployment"}));
    EXPECT_EQ(names->k8sKind.at("service").size(), 1u);

    // (name, name) then (alias, name); no alias from JSON that is not an object
    // with a string full_name, nor from a full name of only the removed words.
    const InfraReferences::ServiceNames services{
        {"s3api", "s3api"},
        {"simplestorage", "s3api"},
        {"ec2", "ec2"},
        {"elasticcomputecloud", "ec2"},
        {"iam", "iam"},
        {"identityandaccessmanagement", "iam"},
        {"sts", "sts"},
        {"securitytoken", "sts"},
        {"logs", "logs"},
        {"cloudwatchlogs", "logs"},
        {"ssm", "ssm"},
        {"sns", "sns"},
        {"kinesis", "kinesis"},
        {"ec2-instance-connect", "ec2-instance-connect"},
        {"ec2instanceconnect", "ec2-instance-connect"},
        {"mq", "mq"},
    };
    // The whole table is compared, so an extra alias fails as surely as a missing one. For
    // example, ssm, sns and kinesis must have their own name as their only key.
    EXPECT_EQ(*refs.awsServiceNames(), services);

    auto cicd = refs.cicdNames();
    // Keys are in lower case for lookup, while the value keeps the spelling stored in the
    // knowledge base.
    EXPECT_EQ(cicd->ghAction.at("docker/build-push-action"), "Docker/Build-Push-Action");
    EXPECT_FALSE(cicd->ghAction.contains("not/cicd"));  // another domain
    EXPECT_EQ(cicd->cmd, (Strings{"gh pr create", "gh pr merge", "gh release create", "docker run",
                                  "docker buildx build", "docker image ls"}));
    EXPECT_TRUE(cicd->dockerfileInstruction.contains("HEALTHCHECK"));
    // Changing the CRD rows of the fixture means changing this count as well.
    EXPECT_EQ(refs.crdNames()->names.size(), 8u);

    // Built once per knowledge base: another object gets the same catalogs.
    InfraReferences other(kb);
    // other is created after refs has read both catalogs, so it must be handed what refs already
    // holds.
    EXPECT_EQ(other.names(), names);
    EXPECT_EQ(other.cicdNames(), cicd);
}

TEST_F(Refs, AwsCommands) {
    // Expected close matches from CPython's difflib.get_close_matches(n=3, cutoff=0.5)
    // over the same candidates.
    struct Case {
        // An exact command gives one result even without its leading "aws", with extra blanks, or
        // with options, a pipe or a continued line after it. Positional arguments stay in the
        // text: "aws ec2 describe-instances i-123" is no longer exact, so it goes to the close
        // matches and returns three commands instead of one.
        const char* text;
        // Best match first and at most three. Empty when nothing is close enough, or when the text
        // names a service without an operation.
        Strings commands;
    } cases[] = {
        {"aws s3api create-bucket", {"aws s3api create-bucket"}},
        {"s3api create-bucket", {"aws s3api create-bucket"}},
        {"  aws   s3api\tcreate-bucket  --bucket b", {"aws s3api create-bucket"}},
        {"aws s3api create-bucket | jq .", {"aws s3api create-bucket"}},
        {"aws s3api create-bucket \\\n  --bucket b", {"aws s3api create-bucket"}},
        {"aws s3api create-buckt", {"aws s3api create-bucket", "aws s3api delete-bucket", "aws s3api list-buckets"}},
        {"aws ec2 describe-instance",
         {"aws ec2 describe-instances", "aws ec2 describe-instance-status", "aws ec2 run-instances"}},
        {"aws s3api bucket", {"aws s3api list-buckets", "aws s3api delete-bucket", "aws s3api create-bucket"}},
        {"aws ec2 describe-instances i-123",
         {"aws ec2 describe-instances", "aws ec2 describe-instance-status", "aws ec2 run-instances"}},
        {"aws s3api put-bucket-versioning x",
         {"aws s3api put-bucket-versioning", "aws s3api put-bucket-acl", "aws s3api list-buckets"}},
        {"aws s3 cp a", {"aws s3 cp"}},
        {"aws s3 cp file.txt s3://b/", {}},
        {"aws ec2 zzzz", {}},
        {"aws iam describe-instances", {}},  // another service's commands never
        {"aws s3api", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(refs.awsCommands(c.text), c.commands) << c.text;
}

TEST_F(Refs, AwsServices) {
    struct Case {
        // A key must stand as a whole word, which is why "costs" does not mention sts, but Hangul
        // may follow directly, as in "S3API로". Words separated by blanks also match an alias
        // written without them: "Simple  Storage" meets the key "simplestorage".
        const char* question;
        // Service names rather than the aliases that matched, each listed once however often it is
        // mentioned. "EC2 Instance Connect" gives two services, because its first word is a key by
        // itself and the three words together are another.
        Strings services;
    } cases[] = {
        {"S3API로 버킷 만들기", {"s3api"}},
        {"Simple  Storage 버킷", {"s3api"}},
        {"simple storage", {"s3api"}},
        {"ec2 인스턴스와 IAM 역할", {"ec2", "iam"}},
        {"ec2-instance-connect 접속", {"ec2", "ec2-instance-connect"}},
        {"EC2 Instance Connect", {"ec2", "ec2-instance-connect"}},
        {"myec2 ec2x", {}},
        {"CloudWatch Logs 보기", {"logs"}},
        {"sts의 역할", {"sts"}},
        {"costs and statuses", {}},
        {"MQ 브로커", {}},  // keys under three characters never match
        {"iam iam IAM", {"iam"}},
    };
    for (const auto& c : cases) EXPECT_EQ(refs.awsServices(c.question), c.services) << c.question;
}

TEST_F(Refs, K8sKindsAndCrdKinds) {
    struct Case {
        // Only the kind decides the result. "karpenter.sh/v1 NodePool" also returns the v1beta1
        // name, and "apps/v1/Deployment" with a slash before the kind finds the same two names as
        // plain "deployment". A blank item or an unknown kind returns nothing.
        const char* item;
        Strings kinds;
    } cases[] = {
        {"apps/v1/Deployment", {"apps/v1 Deployment", "extensions/v1beta1 Deployment"}},
        {"deployment", {"apps/v1 Deployment", "extensions/v1beta1 Deployment"}},
        {"v1 Service", {"v1 Service"}},
        {"karpenter.sh/v1 NodePool", {"karpenter.sh/v1 NodePool", "karpenter.sh/v1beta1 NodePool"}},
        {"", {}},
        {"  ", {}},
        {"Pod", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(refs.k8sKinds(c.item), c.kinds) << c.item;

    // Unlike k8sKinds, this keeps the given names as they are and does not add other versions.
    // Names that are not CRDs are dropped, and a repeated name stays repeated, so four inputs
    // leave two here.
    EXPECT_EQ(refs.crdKinds({"karpenter.sh/v1 NodePool", "apps/v1 Deployment", "karpenter.sh/v1 NodePool", "nope"}),
              (Strings{"karpenter.sh/v1 NodePool", "karpenter.sh/v1 NodePool"}));
    EXPECT_TRUE(refs.crdKinds({}).empty());
}

TEST_F(Refs, CicdItems) {
    struct Case {
        // Outer blanks and then backticks are removed, and an action loses its "@v4" part before
        // lookup. An unknown action has no close matches, whereas a mistyped gh or docker command
        // does: "gh pr creat" returns two candidates.
        const char* item;
        // Each item pairs the entity type with the catalog's spelling, so "healthcheck" comes back
        // as HEALTHCHECK.
        std::vector<Item> items;
    } cases[] = {
        {"actions/checkout@v4", {{"gha_action", "actions/checkout"}}},
        {" `docker/build-push-action@v6` ", {{"gha_action", "Docker/Build-Push-Action"}}},
        {"ACTIONS/CHECKOUT", {{"gha_action", "actions/checkout"}}},
        {"actions/unknown@v1", {}},
        {"gh pr create --title x", {{"gh_command", "gh pr create"}}},
        {"docker   buildx build --push .", {{"docker_command", "docker buildx build"}}},
        {"docker run -it ubuntu", {{"docker_command", "docker run"}}},
        {"gh pr creat", {{"gh_command", "gh pr create"}, {"gh_command", "gh release create"}}},
        {"docker image list", {{"docker_command", "docker image ls"}}},
        {"ghx pr", {}},
        {"gh", {}},
        {"healthcheck", {{"dockerfile_ref", "HEALTHCHECK"}}},
        {" `copy` ", {{"dockerfile_ref", "COPY"}}},
        {"` copy`", {}},  // the blank inside the backticks stays
    };
    for (const auto& c : cases) EXPECT_EQ(refs.cicdItems(c.item), c.items) << c.item;
}

// The word index must find exactly what one pattern per name finds: the kind
// word as a whole word, which may end where Hangul begins.
TEST_F(Refs, MentionedCrdsEqualThePatternPerName) {
    // The slow but plain definition of the result: try each catalog name in turn and keep one name
    // per kind word. mentionedCrds must agree with it on every question below.
    auto reference = [&](const std::string& question) {
        Strings order;
        std::map<std::string, std::string> chosen;
        for (const auto& name : refs.crdNames()->names) {
            // The last word of the name is its kind, so "karpenter.sh/v1 NodePool" is searched as
            // "NodePool". A name without words is searched whole.
            auto words = ovrane::text::pyWords(name);
            std::string word = words.empty() ? name : words.back();
            // Hangul letters count as word characters, so there is no word boundary between
            // "NodePool" and "을"; the lookahead accepts that ending. The left side has no such
            // exception, which is why "새NodePool" is no mention. The escape keeps the dot in
            // "Ingress.Class" literal.
            if (!ovrane::text::Rx::i("\\b" + ovrane::text::Rx::escape(word) + "(?:\\b|(?=\\p{Script=Hangul}))").search(question))
                continue;
            bool prerelease = name.find("beta") != std::string::npos || name.find("alpha") != std::string::npos;
            // The first match fixes the word's place in the result, and a later name can only
            // replace the value. With v1beta1 and v1 of NodePool the v1 name wins in either order;
            // if all versions are alpha or beta, the first stays.
            if (!chosen.contains(word)) {
                order.push_back(word);
                chosen[word] = name;
            } else if (!prerelease) {
                chosen[word] = name;
            }
        }
        // Results follow the order in which the kind words were first met in the catalog, not
        // their order in the question.
        Strings names;
        for (const auto& w : order) names.push_back(chosen[w]);
        return names;
    };
    struct Case {
        const char* question;
        Strings crds;
    } cases[] = {
        {"nodepool 와 ec2nodeclass 설정", {"karpenter.sh/v1 NodePool", "karpenter.k8s.aws/v1alpha1 EC2NodeClass"}},
        {"NODEPOOL", {"karpenter.sh/v1 NodePool"}},
        {"NodePools", {}},
        // Korean particles written straight after the name.
        {"NodePool을 만들어줘", {"karpenter.sh/v1 NodePool"}},
        {"nodepool를 지워줘", {"karpenter.sh/v1 NodePool"}},
        {"NodePool이 안 떠요", {"karpenter.sh/v1 NodePool"}},
        {"NodePool가 뭐야", {"karpenter.sh/v1 NodePool"}},
        {"NodePool은 어떻게 써", {"karpenter.sh/v1 NodePool"}},
        {"EC2NodeClass는 어디에", {"karpenter.k8s.aws/v1alpha1 EC2NodeClass"}},
        {"NodePool에 taint 추가", {"karpenter.sh/v1 NodePool"}},
        {"NodePool의 limits", {"karpenter.sh/v1 NodePool"}},
        {"Ingress.Class에 대해", {"example.com/v1 Ingress.Class"}},  // a kind word with its own pattern
        {"\u212Aafka를 설치", {"kafka.strimzi.io/v1beta2 Kafka"}},        // the pattern per name
        // Still no mention: a longer Latin word, or Hangul before the name.
        {"NodePools를 보여줘", {}},
        {"MyNodePool을", {}},
        {"NodePool2를", {}},
        {"NodePoolé를", {}},
        {"새NodePool", {}},
        {"NodePool(을)", {"karpenter.sh/v1 NodePool"}},
        {"Ingress.Class 리소스", {"example.com/v1 Ingress.Class"}},
        {"ingress class", {}},
        {"TargetGroupBinding 과 ClusterConfig",
         {"elbv2.k8s.aws/v1beta1 TargetGroupBinding", "eksctl.io/v1alpha5 ClusterConfig"}},
        {"\u212Aafka 클러스터", {"kafka.strimzi.io/v1beta2 Kafka"}},  // KELVIN SIGN folds to k
        {"kafka_nodepool", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // The literal list guards against the index and the reference being wrong in the same way;
        // the next line guards against the two drifting apart.
        EXPECT_EQ(refs.mentionedCrds(c.question), c.crds) << c.question;
        EXPECT_EQ(refs.mentionedCrds(c.question), reference(c.question)) << c.question;
    }
}

// A catalog whose statement failed is returned but not kept: once the table
// is readable, the next use reads it.
TEST(RefsCatalogs, FailedReadIsNotCached) {
    TempDir dir;
    ovrane::knowledge::fixtures::BuildOptions options;
    options.dim = 0;
    // Runs as part of the build, so the folder opens as a knowledge base but every statement on
    // entities fails.
    options.afterSql = "drop table entities";
    auto folder = buildReferences(dir, "refs", options);
    auto kb = std::make_shared<KnowledgeBase>(folder.string());
    InfraReferences refs(kb);
    // A failed read shows up as an empty catalog and not as an exception, so the lookups simply
    // find nothing.
    EXPECT_TRUE(refs.names()->awsCommands.empty());
    EXPECT_TRUE(refs.crdNames()->names.empty());
    EXPECT_TRUE(refs.awsCommands("aws s3api create-bucket").empty());
    // Written to the same file while kb stays open, so refs can see the new table without being
    // created again.
    ovrane::knowledge::fixtures::runSql(
        folder / "infra.sqlite",
        "create table entities(type text, name text, data text, domain text, version text);"
        "insert into entities values('aws_command', 'aws s3api create-bucket', '{}', 'awscli', ''),"
        "('k8s_kind', 'karpenter.sh/v1 NodePool', '{}', 'eks', 'crd')");
    EXPECT_EQ(refs.awsCommands("aws s3api create-bucket"), Strings{"aws s3api create-bucket"});
    // The CRD catalog was also read as empty above, so finding NodePool proves that it was read
    // again.
    EXPECT_EQ(refs.mentionedCrds("nodepool"), Strings{"karpenter.sh/v1 NodePool"});
    // A complete catalog is kept.
    EXPECT_EQ(refs.names(), refs.names());
}

