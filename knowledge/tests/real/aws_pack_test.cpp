// Realistic searches over a genuine mini pack built from documentation Debian
// ships offline (the AWS CLI's service models and examples, gh and docker
// manual pages, the Dockerfile manual page, the Compose schema).
#include <gtest/gtest.h>

#include <cstdlib>

#include "aws_pack.h"
#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/knowledge/knowledge_base.h"

using ovrane::knowledge::KBHit;
using ovrane::knowledge::KnowledgeBase;
using Strings = std::vector<std::string>;

// Defined in fts_reference_test.cpp, so both files must be linked into one test program. It is
// declared outside the unnamed namespace because it would otherwise name a different, undefined
// function.
void expectRankingsMatchSqlite3(const KnowledgeBase& kb, const std::vector<std::string>& questions, int64_t n);

namespace {

constexpr size_t packDim = ovrane::knowledge::testing::awsPackDim;

// The pack is costly to build, so one knowledge base is shared by all tests of the suite and only
// read by them.
struct AwsPack : ::testing::Test {
    static inline std::shared_ptr<KnowledgeBase> kb;
    static void SetUpTestSuite() { kb = ovrane::knowledge::testing::awsPack(); }
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use kb without
    // checking it for null.
    void SetUp() override { ASSERT_NE(kb, nullptr); }
    // Asks for five hits. The question's vector comes from hashEmbed with the pack's dimension, so
    // no embedding model is needed and results are repeatable.
    static std::vector<KBHit> search(const std::string& question, const KnowledgeBase::Filter& filter = {}) {
        return kb->search(question, 5, filter, 150, kb->scores(ovrane::knowledge::fixtures::hashEmbed(question, packDim)));
    }
};

}  // namespace

TEST_F(AwsPack, PackHoldsEveryKind) {
    EXPECT_GT(kb->chunkCount(), 2000u);
    EXPECT_TRUE(kb->hasVectors());
    // A query vector of zeros has no direction, yet scores must still be returned for it.
    EXPECT_TRUE(kb->scores(std::vector<float>(packDim, 0.0f)));
    for (const char* kind : {"aws_command", "aws_example", "gh_command", "docker_command", "dockerfile_ref", "compose_syntax"})
        EXPECT_NE(std::find(kb->kindNames().begin(), kb->kindNames().end(), kind), kb->kindNames().end()) << kind;
}

TEST_F(AwsPack, QueriesNamingAnOperationFindItFirst) {
    struct Case {
        const char* question;
        // Compared with the first hit only; finding the operation further down the list is a
        // failure.
        const char* key;
    } cases[] = {
        {"aws s3api list-objects-v2 로 버킷 객체 목록 보기", "aws s3api list-objects-v2"},
        {"ec2 create-snapshot 으로 EBS 스냅샷 만들기", "aws ec2 create-snapshot"},
        {"lambda 함수 만들기 create-function", "aws lambda create-function"},
        {"s3api put-bucket-versioning 으로 버전 관리 켜기", "aws s3api put-bucket-versioning"},
        {"iam attach-role-policy 로 역할에 정책 붙이기", "aws iam attach-role-policy"},
        {"compose healthcheck", "services.healthcheck"},
    };
    for (const auto& c : cases) {
        auto hits = search(c.question);
        ASSERT_FALSE(hits.empty()) << c.question;
        EXPECT_EQ(hits[0].key, c.key) << c.question;
    }
}

TEST_F(AwsPack, FiltersNarrowTheHits) {
    // Both conditions must hold for every hit. The blank at the end of the prefix matters: without
    // it, keys such as "aws s3api put-object" would pass too.
    auto examples = search("s3 sync 로 폴더 업로드", {.kinds = Strings{"aws_example"}, .keyPrefix = "aws s3 "});
    ASSERT_FALSE(examples.empty());
    for (const auto& h : examples) {
        EXPECT_EQ(h.kind, "aws_example");
        EXPECT_TRUE(h.key.starts_with("aws s3 "));
    }
    auto gh = search("gh pr create 로 PR 만들기", {.domains = Strings{"cicd"}, .kinds = Strings{"gh_command"}});
    ASSERT_FALSE(gh.empty());
    EXPECT_TRUE(gh[0].key.starts_with("gh pr")) << gh[0].key;
    // The same words have hits among the AWS chunks, so an empty result shows that the domain
    // filter excludes hits and does not just rank them lower.
    EXPECT_TRUE(search("s3 sync", {.domains = Strings{"k8s"}}).empty());
}

TEST_F(AwsPack, CommandEntitiesCarryOptions) {
    auto row = kb->firstRow("select data from entities where type='aws_command' and name=?", {"aws s3api put-object"});
    ASSERT_TRUE(row);
    auto data = ovrane::text::OrderedJSON::parse((*row)[0].textValue());
    ASSERT_TRUE(data);
    // A missing field or one that is not an array gives an empty list, and an element that is not
    // a string gives "". Bad data therefore fails the comparisons below instead of crashing.
    auto strings = [](const ovrane::text::OrderedJSON* list) {
        Strings out;
        if (list && list->array())
            for (const auto& v : *list->array()) out.push_back(v.string().value_or(""));
        return out;
    };
    // The order is compared as well, bucket before key.
    EXPECT_EQ(strings((*data)["required"]), (Strings{"bucket", "key"}));
    auto options = strings((*data)["options"]);
    EXPECT_NE(std::find(options.begin(), options.end(), "content-type"), options.end());
    // enums maps an option's name to the values it accepts, so acl is looked up as a field of its
    // own.
    const auto* enums = (*data)["enums"];
    ASSERT_TRUE(enums);
    auto acl = strings((*enums)["acl"]);
    EXPECT_NE(std::find(acl.begin(), acl.end(), "private"), acl.end());
}

// Command chunks start with their command, so a reference's source (titled by
// its first line) and the model both see whose options follow.
TEST_F(AwsPack, CommandChunksStartWithTheirCommand) {
    const char* kinds = "kind in ('aws_command', 'gh_command', 'docker_command')";
    // Without a large number of command chunks, the next query could find no offenders merely
    // because there was nothing to look at.
    EXPECT_GT(kb->strings(std::string("select key from chunks where ") + kinds).size(), 1000u);
    // Selects the chunks that break the rule. For the key "docker run", 10 characters long, the
    // first 11 characters of the text must be the key and a newline. The limit keeps a failure
    // message readable.
    EXPECT_EQ(kb->strings(std::string("select key from chunks where ") + kinds +
                          " and substr(text, 1, length(key) + 1) <> key || char(10) limit 20"),
              Strings{});
}

TEST_F(AwsPack, RankingsEqualSqlite3) {
    // With n = 150 the helper asks sqlite3 for 3000 rows per table and compares the first 150.
    expectRankingsMatchSqlite3(*kb,
                               {"aws s3api list-objects-v2 로 버킷 객체 목록 보기", "ec2 describe-instances --filters",
                                "S3 버킷 암호화 정책", "gh pr create --draft", "docker run --rm -it"},
                               150);
}
