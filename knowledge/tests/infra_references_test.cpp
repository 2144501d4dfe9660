#include "ovrane/knowledge/infra_references.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "kb_fixture.h"
#include "ovrane/kit/text/rx.h"
#include "references_detail.h"

using ovrane::Source;
using ovrane::knowledge::InfraReferences;
using ovrane::knowledge::KBHit;
using ovrane::knowledge::KnowledgeBase;
using ovrane::knowledge::testing::buildReferences;
using ovrane::knowledge::testing::miniDim;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;
using Strings = std::vector<std::string>;
using Budget = InfraReferences::Budget;

namespace {

struct RefsSearch : ::testing::Test {
    static inline TempDir* dir = nullptr;
    static inline std::shared_ptr<KnowledgeBase> kb, plain;  // with and without vectors
    static void SetUpTestSuite() {
        dir = new TempDir;
        kb = std::make_shared<KnowledgeBase>(buildReferences(*dir).string());
        ovrane::knowledge::fixtures::BuildOptions noVectors;
        noVectors.dim = 0;
        plain = std::make_shared<KnowledgeBase>(buildReferences(*dir, "plain", noVectors).string());
    }
    static void TearDownTestSuite() {
        kb.reset();
        plain.reset();
        delete dir;
    }
    ScopedEnv dense{"INFRA_NO_DENSE", std::nullopt};
};

// Counts its calls; returns the test's hash embedding unless told otherwise.
struct Embedder {
    std::map<std::string, int> calls;
    std::function<std::vector<float>(const std::string&)> behaviour = [](const std::string& text) {
        return ovrane::knowledge::fixtures::hashEmbed(text, miniDim);
    };
    InfraReferences::Embed function() {
        return [this](const std::string& text) {
            ++calls[text];
            return behaviour(text);
        };
    }
    int total() const {
        int n = 0;
        for (const auto& [text, count] : calls) n += count;
        return n;
    }
};

Strings keysOf(const std::vector<KBHit>& hits) {
    Strings keys;
    for (const auto& h : hits) keys.push_back(h.key);
    return keys;
}

}  // namespace

TEST_F(RefsSearch, DenseSwitch) {
    struct Case {
        const char* name;
        std::optional<std::string> noDense;
        bool vectors;
        bool embeds;
    } cases[] = {
        {"unset", std::nullopt, true, true},
        {"one", "1", true, false},
        {"empty", "", true, true},
        {"zero", "0", true, true},
        {"one with spaces", " 1", true, true},
        {"no vectors", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env("INFRA_NO_DENSE", c.noDense);
        Embedder embedder;
        InfraReferences refs(c.vectors ? kb : plain, embedder.function());
        EXPECT_EQ(refs.hasEmbedder(), c.embeds);
        auto hits = refs.hits("S3 버킷 버전 관리", 3, "awsdoc", {"aws_doc_ko"});
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits[0].key, "s3-versioning");
        EXPECT_EQ(embedder.total(), c.embeds ? 1 : 0);
        // Without vector scores every hit has similarity 1.
        if (!c.embeds) {
            EXPECT_EQ(hits[0].sim, 1.0);
        }
    }
}

TEST_F(RefsSearch, EachQueryTextIsEmbeddedOnce) {
    Embedder embedder;
    InfraReferences refs(kb, embedder.function());
    refs.hits("EC2 인스턴스", 2, "awsdoc", {"aws_doc_ko"});
    refs.hits("EC2 인스턴스", 5, "eks", {});
    refs.hits("strategy matrix include exclude fail-fast", 1, "cicd", {});
    refs.hits("EC2 인스턴스", 1, "awsdoc", {"aws_doc_ko"}, std::nullopt, "ec2");
    EXPECT_EQ(embedder.calls, (std::map<std::string, int>{{"EC2 인스턴스", 1},
                                                          {"strategy matrix include exclude fail-fast", 1}}));
}

TEST_F(RefsSearch, FailingEmbeddersFallBackToFullText) {
    // A vector of the wrong length: no scores, asked again at every search.
    Embedder wrong;
    wrong.behaviour = [](const std::string&) { return std::vector<float>(5, 1.0f); };
    InfraReferences short_(kb, wrong.function());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(keysOf(short_.hits("IAM 역할", 1, "awsdoc", {})), Strings{"iam-roles"});
    EXPECT_EQ(wrong.total(), 3);
    EXPECT_TRUE(short_.hasEmbedder());

    // An ordinary error: full-text hits, and no further calls for this object.
    Embedder failing;
    failing.behaviour = [](const std::string&) -> std::vector<float> { throw std::runtime_error("no model"); };
    InfraReferences refs(kb, failing.function());
    EXPECT_EQ(keysOf(refs.hits("IAM 역할", 1, "awsdoc", {})), Strings{"iam-roles"});
    EXPECT_EQ(keysOf(refs.hits("S3 버전 관리", 1, "awsdoc", {})), Strings{"s3-versioning"});
    EXPECT_EQ(failing.total(), 1);
    EXPECT_FALSE(refs.hasEmbedder());
    // Other objects keep theirs.
    EXPECT_TRUE(InfraReferences(kb, failing.function()).hasEmbedder());
}

TEST_F(RefsSearch, CancellationEndsEveryLookUp) {
    enum class Embed { returns, throws, cancels };
    for (Embed how : {Embed::returns, Embed::throws, Embed::cancels}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::stop_source stop;
        Embedder embedder;
        embedder.behaviour = [&](const std::string& text) -> std::vector<float> {
            stop.request_stop();  // the user stops the answer while the query is embedded
            if (how == Embed::throws) throw std::runtime_error("interrupted");
            if (how == Embed::cancels) throw InfraReferences::Cancelled();
            return ovrane::knowledge::fixtures::hashEmbed(text, miniDim);
        };
        InfraReferences refs(kb, embedder.function(), stop.get_token());
        EXPECT_THROW(refs.hits("IAM 역할", 1, "awsdoc", {}), InfraReferences::Cancelled);
        Budget budget(9000);
        EXPECT_THROW(refs.awsDocs(budget, "IAM 역할", 1, 1.0, 0.0), InfraReferences::Cancelled);
        EXPECT_TRUE(budget.parts().empty());
        EXPECT_TRUE(refs.hasEmbedder());  // a cancellation is no embedder failure
    }
    // Cancelled after the scores came from the cache, or without any embedder.
    std::stop_source stop;
    Embedder embedder;
    InfraReferences cached(kb, embedder.function(), stop.get_token());
    cached.hits("IAM 역할", 1, "awsdoc", {});
    stop.request_stop();
    EXPECT_THROW(cached.hits("IAM 역할", 1, "awsdoc", {}), InfraReferences::Cancelled);
    EXPECT_EQ(embedder.total(), 1);
    InfraReferences none(plain, {}, stop.get_token());
    EXPECT_THROW(none.hits("IAM 역할", 1, "awsdoc", {}), InfraReferences::Cancelled);
    // Look-ups that do not search are not cancelled.
    EXPECT_EQ(none.awsCommands("aws logs tail"), Strings{"aws logs tail"});
}

TEST_F(RefsSearch, EksAndAwsDocuments) {
    Embedder embedder;
    InfraReferences refs(plain, embedder.function());
    Budget budget(9000);
    budget.add("[EKS 문서]", std::nullopt, 1.0);
    refs.eksDocs(budget, "S3 버킷 정책", {"eks_guide"}, 2, 1.0);  // no EKS word: no work
    EXPECT_EQ(budget.parts().size(), 1u);
    refs.eksDocs(budget, "KARPENTER 노드풀 설정", {"eks_guide"}, 2, 1.0);
    ASSERT_EQ(budget.parts().size(), 2u);
    EXPECT_TRUE(budget.parts()[1].starts_with("Karpenter NodePool\nA NodePool sets"));
    EXPECT_EQ(budget.keyOrder(), Strings{"karpenter-nodepoolKarpenter NodePool"});
    EXPECT_EQ(budget.sources(), (std::vector<Source>{{"Karpenter NodePool", "EKS 문서"}}));

    // Without vector scores every hit passes a minimum up to 1.
    Budget docs(9000);
    refs.awsDocs(docs, "S3 버킷 버전 관리", 1, 1.0, 1.0);
    EXPECT_EQ(docs.parts(), (Strings{"[AWS 문서]", "S3 버전 관리\nS3 버킷의 버전 관리를 켜면 객체의 이전 버전이 보존된다."}));
    EXPECT_EQ(docs.keyOrder(), Strings{"awsdoc:s3-versioningS3 버전 관리"});
    // With scores, hits under the minimum go, and with none left not even the heading.
    Embedder dense;
    InfraReferences scored(kb, dense.function());
    Budget none(9000);
    scored.awsDocs(none, "S3 버킷 버전 관리", 2, 1.0, 1.5);
    EXPECT_TRUE(none.parts().empty());
    // The heading goes in before the hits even when none of them fits its share.
    Budget tight(9000);
    refs.awsDocs(tight, "S3 버킷 버전 관리", 2, 0.001, 0.0);
    EXPECT_EQ(tight.parts(), Strings{"[AWS 문서]"});
}

TEST_F(RefsSearch, TerraformAllowedValues) {
    InfraReferences refs(kb);
    const std::string bucketSchema =
        "bucket (Optional) name\nacl (Optional, Deprecated) canned ACL\nobject_ownership (Optional)\nforce_destroy (Optional)";
    // create-bucket gives acl and object_ownership; put-bucket-acl's acl is not
    // repeated; delete-bucket and list-buckets are neither create- nor put-.
    EXPECT_EQ(refs.tfEnums("aws_s3_bucket", bucketSchema),
              (Strings{"acl: private|public-read", "object_ownership: BucketOwnerEnforced"}));
    EXPECT_EQ(refs.tfEnums("aws_s3_bucket", "my_acl (x)\nacl(x)"), Strings{});
    EXPECT_EQ(refs.tfEnums("aws_s3_bucket", ""), Strings{});
    // Values rendered one by one, a number as Python prints it.
    EXPECT_EQ(refs.tfEnums("aws_ebs_volume", "volume_type (Optional)"), Strings{"volume_type: gp2|gp3|1"});
    // run-instances has data that is not JSON; describe-instances is no create-.
    EXPECT_EQ(refs.tfEnums("aws_instance", "instance_type (Required)"), Strings{});
    EXPECT_EQ(refs.tfEnums("aws_nothing", bucketSchema), Strings{});
}

TEST_F(RefsSearch, AwsHints) {
    InfraReferences refs(kb);
    struct Case {
        Strings words;
        const char* hint;
    } cases[] = {
        {{"aws", "s3api", "create-bucket", "--bucket", "b"},
         " 이 명령의 실제 옵션: --acl, --bucket, --create-bucket-configuration (필수: --bucket)"},
        {{"aws", "s3api", "delete-bucket"}, " 이 명령의 실제 옵션: --bucket, --expected-bucket-owner (필수: --bucket)"},
        {{"aws", "s3api", "list-buckets"}, " 이 명령의 실제 옵션:  (필수: 없음)"},
        {{"aws", "s3", "cp", "--recursive", "a", "s3://b"}, " 이 명령의 실제 옵션: --recursive, --acl (필수: 없음)"},
        {{"aws", "s3", "cp", "a", "s3://b"}, " 비슷한 실제 명령: aws s3 cp"},
        {{"aws", "ec2", "describe-instance"},
         " 비슷한 실제 명령: aws ec2 describe-instances, aws ec2 describe-instance-status, aws ec2 run-instances"},
        {{"s3api", "create-bucket"}, " 비슷한 실제 명령: aws s3api create-bucket"},
        {{"aws", "--region", "us-east-1", "ec2", "describe-instances"}, ""},
        {{"aws", "ec2"}, ""},
        {{"aws", "ec2", "zzzz"}, ""},
        {{"aws", "ec2", "run-instances"}, ""},  // data that is not JSON
        {{}, ""},
        {{"aws", "ec2", "modify-instance-attribute"},
         " 이 명령의 실제 옵션: --opt-01, --opt-02, --opt-03, --opt-04, --opt-05, --opt-06, --opt-07, --opt-08, "
         "--opt-09, --opt-10, --opt-11, --opt-12, --opt-13, --opt-14, --opt-15, --opt-16, --opt-17, --opt-18, "
         "--opt-19, --opt-20, --opt-21, --opt-22, --opt-23, --opt-24, --opt-25, --opt-26, --opt-27, --opt-28, "
         "--opt-29, --opt-30 (필수: 없음)"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        EXPECT_EQ(refs.awsHint(c.words), c.hint) << line;
    }
    // Without an entities table there is nothing to say.
    TempDir dir;
    ovrane::knowledge::fixtures::BuildOptions options;
    options.dim = 0;
    options.afterSql = "drop table entities";
    InfraReferences bare(std::make_shared<KnowledgeBase>(buildReferences(dir, "bare", options).string()));
    EXPECT_EQ(bare.awsHint({"aws", "s3api", "create-bucket"}), "");
}

// A Latin word in a pattern ends at a word boundary or where Hangul begins (a
// Korean particle written straight after a name); it still does not end inside
// a longer Latin word, and nothing changes for Hangul words or escapes.
TEST(LatinWordEnds, ParticlesEndLatinWordsOnly) {
    using ovrane::knowledge::latinWordEnds;
    EXPECT_EQ(latinWordEnds(R"(\beks\b|모듈\b|\\b|\d)"),
              R"(\beks(?:\b|(?=\p{Script=Hangul}))|모듈\b|\\b|\d)");
    struct Case {
        const char* pattern;
        const char* question;
        bool found;
    };
    const Case cases[] = {
        {R"(\bdeployment\b)", "Deployment를 만들어줘", true},
        {R"(\bdeployment\b)", "deployment.yaml에서", true},
        {R"(\bdeployment\b)", "Deployments를 보여줘", false},
        {R"(\bdeployment\b)", "Deployment2를", false},
        {R"(\bdeployment\b)", "새Deployment를", false},  // Hangul before the word: no start
        {R"(\bterraform\b)", "terraform으로 만들기", true},
        {R"(\bterraform\b)", "terraformer로", false},
        {R"(\bs3\b)", "S3버킷 정책", true},
        {R"(\bs3\b)", "S3a버킷", false},
        {R"(\b(import|moved)\b)", "moved를 쓰면", true},
        {R"(\b(import|moved)\b)", "imported를", false},
        {R"(profiles?\b)", "profile을 나누기", true},
        {R"(profiles?\b)", "profiles를 나누기", true},
        {R"(모듈\b)", "모듈을 쓰기", false},  // a Hangul word keeps its boundary
        {R"(a\\b)", "a\\b", true},           // an escaped backslash and a letter b
        {R"(a\\b)", "a를", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovrane::text::Rx::i(latinWordEnds(c.pattern)).search(c.question), c.found) << c.pattern << " " << c.question;
}

// The topic patterns read a Latin name with a Korean particle after it as the
// name: realistic questions that gave no topic before.
TEST(TopicPatterns, LatinNamesWithParticles) {
    struct Case {
        const ovrane::text::Rx& topic;
        const char* question;
        bool found;
    };
    const Case cases[] = {
        {InfraReferences::eksTopic(), "EKS에 클러스터를 만들어줘", true},
        {InfraReferences::eksTopic(), "EKSA를 설치", false},
        {InfraReferences::moduleTopic(), "module을 나눠서 쓰고 싶어", true},
        {InfraReferences::moduleTopic(), "modules를", false},
        {InfraReferences::tfBlockTopic(), "variable을 추가하고 count로 반복", true},
        {InfraReferences::tfBlockTopic(), "Variable을 추가", false},  // case-sensitive
        {InfraReferences::tfBlockTopic(), "counter를 추가", false},
        {InfraReferences::actionsTopic(), "CI를 설정하고 싶어", true},
        {InfraReferences::ghTopic(), "gh로 이슈 닫기", true},
        {InfraReferences::ghTopic(), "PR을 올리는 법", true},
        {InfraReferences::ghTopic(), "PRs를", false},
        {InfraReferences::dockerfileTopic(), "CMD를 바꾸고 싶어", true},
        {InfraReferences::dockerfileTopic(), "FROM에 태그를", true},
        {InfraReferences::composeTopic(), "profile을 나누고 싶어", true},
        {ovrane::knowledge::cicdAwsTopic(), "AWS에 배포하는 워크플로", true},
        {ovrane::knowledge::cicdAwsTopic(), "awscli로", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.topic.search(c.question), c.found) << c.question;
    // The action hints too: uv with a particle still suggests the Python set-up.
    bool python = false;
    for (const auto& [pattern, action] : InfraReferences::actionHints())
        if (action == "actions/setup-python") python = pattern->search("uv로 의존성 설치");
    EXPECT_TRUE(python);
}
