/*
 * Checks how a knowledge base turns a question into ranked hits, first stage by stage and then as
 * a whole. A question becomes terms, the terms become full-text match expressions, and the
 * resulting id lists are fused with a vector list into one scored order. The static stages are
 * driven by tables of inputs and expected results; the fixture tests run against the twelve chunks
 * of the mini folder and compare search() with the same stages put together by hand. Chunk ids
 * start at 1 while masks and score vectors start at 0, so chunk n belongs to element n - 1
 * throughout.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kb_fixture.h"
#include "ovrane/knowledge/knowledge_base.h"

using ovrane::knowledge::KBHit;
using ovrane::knowledge::KnowledgeBase;
using Filter = KnowledgeBase::Filter;
using ovrane::knowledge::testing::buildMini;
using ovrane::knowledge::testing::miniDim;
using ovrane::testing::TempDir;
using Strings = std::vector<std::string>;
using Ids = std::vector<int64_t>;

namespace {

// Element i stands for chunk i + 1, so {true, false, true} gives {1, 3}. The ids come out
// ascending.
Ids maskIds(const KnowledgeBase::Mask& mask) {
    Ids ids;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) ids.push_back(static_cast<int64_t>(i) + 1);
    return ids;
}

// Keeps the order of the hits, so comparing the result also checks the ranking.
Ids hitIds(const std::vector<KBHit>& hits) {
    Ids ids;
    for (const auto& h : hits) ids.push_back(h.id);
    return ids;
}

struct Mini : ovrane::knowledge::testing::MiniSuite {};

}  // namespace

// The order of the terms counts: words of the question come first, then the English words added
// for Korean ones, as "list" and "bucket" follow the four words of the first case. Duplicates and
// letter case are kept, so "ec2 ec2 EC2" gives three terms. "--recursive" keeps its dashes while
// "--Recursive" loses them.
TEST(QueryTerms, Table) {
    struct Case {
        const char* question;
        Strings terms;
        Strings identifiers;
    } cases[] = {
        {"S3 버킷 목록 보여줘", {"S3", "버킷", "목록", "보여줘", "list", "bucket"}, {}},
        {"aws s3 ls --recursive for aws_s3_bucket", {"s3", "ls", "--recursive", "aws_s3_bucket"},
         {"--recursive", "aws_s3_bucket"}},
        {"The AND, 가 나 ! 123 Kubernetes CLI", {}, {}},
        {"kubectl get pods -n kube-system", {"kubectl", "get", "pods", "n", "kube-system"}, {"kube-system"}},
        {"--Recursive --dry-run", {"Recursive", "--dry-run"}, {"--dry-run"}},
        {"spec.template.spec 자동 확장 설정",
         {"spec.template.spec", "자동", "확장", "설정", "autoscaling", "scale", "autoscaling"},
         {"spec.template.spec"}},
        {"로그인 로그", {"로그인", "로그", "logs", "log", "login", "password"}, {}},
        {"권한 확인만 for the Terraform", {"권한", "확인만", "permission", "dry-run", "dry-run"}, {"dry-run", "dry-run"}},
        {"a/b:c x_y.z s3:: _x", {"a/b:c", "x_y.z", "s3", "x"}, {"a/b:c", "x_y.z"}},
        {"ec2 ec2 EC2", {"ec2", "ec2", "EC2"}, {}},
        {"스냅샷을 만들어 줘", {"스냅샷을", "만들어", "snapshot", "create"}, {}},
    };
    for (const auto& c : cases) {
        auto terms = KnowledgeBase::queryTerms(c.question);
        EXPECT_EQ(terms, c.terms) << c.question;
        // Works on the terms just computed, not on the expected ones, so a wrong term can fail
        // both checks. In these cases a term counts as an identifier when it holds a joining
        // character such as - _ . / or :, which "s3" does not.
        EXPECT_EQ(KnowledgeBase::identifierTerms(terms), c.identifiers) << c.question;
    }
}

// Double quotes inside a term are dropped before it is quoted, so a"b becomes "ab" and a lone
// quote becomes an empty phrase. Without this a term could close its phrase early and the rest
// would be read as FTS5 syntax.
TEST(MatchExpression, QuotedPhrasesJoinedByOr) {
    struct Case {
        Strings terms;
        const char* columns;
        const char* expected;
    } cases[] = {
        {{"kubectl", "get"}, "title text", R"({title text}: ("kubectl" OR "get"))"},
        {{"--recursive"}, "key idents", R"({key idents}: ("--recursive"))"},
        {{R"(a"b)", R"(")", "NEAR(x"}, "title text", R"({title text}: ("ab" OR "" OR "NEAR(x"))"},
    };
    for (const auto& c : cases) EXPECT_EQ(KnowledgeBase::matchExpression(c.terms, c.columns), c.expected);
}

// An id earns weight / (60 + position) from each list that holds it, with positions from 0 and
// weights of 1.0 for vectors, 0.6 for text and 0.8 for identifiers. The sums decide the order.
TEST(Fusion, ScoresAndTies) {
    // Position 40 of the vector list, 0 of the text list and 20 of the
    // identifier list are worth exactly 0.01 each.
    Ids vectorList;
    // Forty fillers take positions 0 to 39, which puts id 1 at position 40: 1.0 / (60 + 40) =
    // 0.01.
    for (int64_t i = 100; i < 140; ++i) vectorList.push_back(i);
    vectorList.push_back(1);
    // Twenty fillers put id 3 at position 20: 0.8 / (60 + 20) = 0.01. Id 2, alone in the text
    // list, gets 0.6 / 60 = 0.01.
    Ids identList(20, 0);
    for (size_t i = 0; i < identList.size(); ++i) identList[i] = 200 + static_cast<int64_t>(i);
    identList.push_back(3);
    auto fused = KnowledgeBase::fuse(vectorList, {2}, identList);
    // No id is in two lists, so all 63 stay separate and the ties sit at indexes 60 to 62. The
    // assertion stops the test before those indexes could run past the end.
    ASSERT_EQ(fused.size(), 40u + 1 + 1 + 21);
    // Every other entry is worth more; the three ties come last in first-seen order.
    EXPECT_GT(fused[59].second, 0.01);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fused[60 + i].first, static_cast<int64_t>(i) + 1);
        // Compared exactly, because the three are a tie only if their doubles are identical; a
        // difference in the last bit would decide the order instead.
        EXPECT_EQ(fused[60 + i].second, 0.01);
    }

    // In the fifth case id 4 gets 1/60 + 0.8/61, about 0.0298, id 5 gets 1/61 + 0.6/60, about
    // 0.0264, and id 6 gets 0.8/60, about 0.0133.
    struct Case {
        Ids v, t, i;
        std::vector<std::pair<int64_t, double>> expected;
    } cases[] = {
        {{7}, {7}, {7}, {{7, (1.0 + 0.6 + 0.8) / 60}}},
        {{7}, {}, {}, {{7, 1.0 / 60}}},
        {{}, {}, {7}, {{7, 0.8 / 60}}},
        {{}, {5, 7}, {}, {{5, 0.6 / 60}, {7, 0.6 / 61}}},
        {{4, 5}, {5}, {6, 4}, {{4, 1.0 / 60 + 0.8 / 61}, {5, 1.0 / 61 + 0.6 / 60}, {6, 0.8 / 60}}},
        {{}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        auto got = KnowledgeBase::fuse(c.v, c.t, c.i);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].first, c.expected[k].first);
            // Allows for a few units in the last place, since the expected sums may be added up in
            // another order.
            EXPECT_DOUBLE_EQ(got[k].second, c.expected[k].second);
        }
    }
    EXPECT_DOUBLE_EQ(KnowledgeBase::fuse({7}, {7}, {7})[0].second, 0.04);
}

// Rows are returned as ids, best first. In the first case 0.9 puts id 5 in front, then 0.5 is
// shared by ids 2, 4 and 6, and only the earlier two still fit into three places. An n beyond the
// row count gives every row that passes the mask.
TEST(TopRows, BoundedListKeepsEarlierRowsOnTies) {
    const KnowledgeBase::Mask all(6, true);
    struct Case {
        std::vector<float> scores;
        int64_t n;
        KnowledgeBase::Mask mask;
        Ids expected;
    } cases[] = {
        {{0.1f, 0.5f, 0.3f, 0.5f, 0.9f, 0.5f}, 3, all, {5, 2, 4}},
        {{0.1f, 0.5f, 0.3f, 0.5f, 0.9f, 0.5f}, 10, all, {5, 2, 4, 6, 3, 1}},
        {{0.1f, 0.5f, 0.3f, 0.5f, 0.9f, 0.5f}, 2, {true, true, true, true, false, true}, {2, 4}},
        {{-1, -2, -3, -4, -5, -6}, 2, all, {1, 2}},
        {{1, 1, 1, 1, 1, 1}, 4, all, {1, 2, 3, 4}},
        {{0.1f, 0.2f}, 0, {true, true}, {}},
        {{0.1f, 0.2f, 0.3f}, 5, {true, true}, {2, 1}},  // a mask shorter than the scores
    };
    for (const auto& c : cases) EXPECT_EQ(KnowledgeBase::topRows(c.scores, c.n, c.mask), c.expected);
}

// Values within one field are alternatives, while different fields must all hold. An empty list or
// empty version sets no limit. A chunk without a version passes any version filter, which is why
// "9.9" still leaves nine chunks. The key prefix is case-sensitive: "s3 " finds three chunks and
// "S3" none.
TEST_F(Mini, FilterMasks) {
    struct Case {
        Filter filter;
        Ids expected;
    } cases[] = {
        {{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {{.domains = Strings{}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {{.domains = Strings{"k8s"}}, {1, 3, 10, 12}},
        {{.domains = Strings{"eks", "k8s", "nope"}}, {1, 2, 3, 10, 12}},
        {{.domains = Strings{"nope"}}, {}},
        {{.kinds = Strings{"aws_command"}}, {5, 6, 11}},
        {{.version = "1.34"}, {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {{.version = "9.9"}, {2, 4, 5, 6, 7, 8, 9, 10, 11}},
        {{.version = ""}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {{.domains = Strings{"k8s"}, .version = "1.33"}, {3, 10}},
        {{.keyPrefix = "s3 "}, {5, 6, 11}},
        {{.keyPrefix = "S3"}, {}},
        {{.kinds = Strings{"k8s_doc"}, .keyPrefix = "Deploy"}, {1, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(maskIds(*kb->filterMask(c.filter)), c.expected);
}

TEST_F(Mini, FilterMaskCache) {
    // A separate instance on the same folder starts with a cache that no other test has filled.
    KnowledgeBase fresh(kb->folder().string());
    Filter k8s{.domains = Strings{"k8s"}};
    auto first = fresh.filterMask(k8s);
    // Compares pointers, so the second call must return the very same mask and not just an equal
    // one.
    EXPECT_EQ(fresh.filterMask(k8s), first);
    // The key is made of the domains, the kinds and the version, separated by bars.
    EXPECT_EQ(fresh.cachedEntry<KnowledgeBase::Mask>(R"(mask:["k8s"]|[]|)"), first);
    // An absent and an empty field share one entry.
    EXPECT_EQ(fresh.filterMask({.domains = Strings{}, .kinds = Strings{}}), fresh.filterMask({}));
    EXPECT_TRUE(fresh.cachedEntry<KnowledgeBase::Mask>("mask:[]|[]|"));
    // Quotes and backslashes inside a value are escaped in the key; otherwise one odd value could
    // produce the key of a different filter and get its mask.
    fresh.filterMask({.domains = Strings{R"(a"b\)", "c"}, .kinds = Strings{"x"}, .version = "1.34"});
    EXPECT_TRUE(fresh.cachedEntry<KnowledgeBase::Mask>(R"(mask:["a\"b\\", "c"]|["x"]|1.34)"));
    // Key-prefix masks are computed afresh every time.
    Filter prefixed{.domains = Strings{"k8s"}, .keyPrefix = "D"};
    // Both results are alive during the comparison, so unequal pointers prove two masks rather
    // than a reused address.
    EXPECT_NE(fresh.filterMask(prefixed), fresh.filterMask(prefixed));
}

TEST_F(Mini, SearchFusesTheThreeRankings) {
    const std::string question = "aws s3 ls --recursive for aws_s3_bucket";
    auto mask = kb->filterMask({});
    auto terms = KnowledgeBase::queryTerms(question);
    // The limit of 150 is above the twelve chunks, so it cuts neither this list nor the next.
    auto textList = kb->ftsRanking(terms, "fts_text", "title text", 150, *mask);
    auto identList = kb->ftsRanking(KnowledgeBase::identifierTerms(terms), "fts_ident", "key idents", 150, *mask);
    EXPECT_FALSE(textList.empty());
    // Compared as a set: which chunks match is fixed here, their relative rank is not.
    EXPECT_EQ(std::set<int64_t>(identList.begin(), identList.end()), (std::set<int64_t>{5, 6, 7}));

    auto hits = kb->search(question, 20);
    // No query scores were given to search(), so the vector list is empty.
    auto fused = KnowledgeBase::fuse({}, textList, identList);
    ASSERT_EQ(hits.size(), fused.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].id, fused[i].first);
        EXPECT_EQ(hits[i].score, fused[i].second);
        // Without query scores there is no similarity to report, and each hit carries 1.0.
        EXPECT_EQ(hits[i].sim, 1.0);
    }
    // Dereferencing the result needs chunk 7 among the hits; the identifier list above contains
    // it.
    const KBHit& bucket = *std::find_if(hits.begin(), hits.end(), [](const KBHit& h) { return h.id == 7; });
    EXPECT_EQ(bucket.domain, "terraform");
    EXPECT_EQ(bucket.kind, "tf_doc");
    EXPECT_EQ(bucket.key, "aws_s3_bucket");
    EXPECT_EQ(bucket.version, "");
    EXPECT_EQ(bucket.title, "aws_s3_bucket");
    EXPECT_EQ(bucket.source, "registry.terraform.io/aws_s3_bucket");
    EXPECT_TRUE(bucket.text.starts_with("Provides a S3 bucket resource."));

    // A smaller limit only cuts the tail; the order of the remaining hits stays the same.
    EXPECT_EQ(hitIds(kb->search(question, 2)), (Ids{fused[0].first, fused[1].first}));
    EXPECT_TRUE(kb->search(question, 0).empty());
    EXPECT_TRUE(kb->search(question, -1).empty());
    // With zero candidates per list there is nothing to fuse, whatever the limit.
    EXPECT_TRUE(kb->search(question, 5, {}, 0).empty());
}

TEST_F(Mini, SearchWithVectorScores) {
    const std::string question = "EBS 스냅샷 만들기 create-snapshot";
    auto scores = embed(question);
    auto hits = kb->search(question, 3, {}, 150, scores);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].id, 9);  // first in all three lists
    // First place in each list adds up to (1.0 + 0.6 + 0.8) / 60 = 0.04.
    EXPECT_DOUBLE_EQ(hits[0].score, 0.04);
    // The similarity is the chunk's own vector score rounded to three decimals, independent of the
    // fused score.
    for (const auto& h : hits)
        EXPECT_EQ(h.sim, std::round(static_cast<double>(scores[static_cast<size_t>(h.id - 1)]) * 1000) / 1000);

    // Without terms only the vector list can give hits.
    auto vectorOnly = kb->search("가 나 !", 12, {}, 150, scores);
    // One-syllable words and punctuation yield no terms, so both full-text lists are empty and the
    // vector order comes through unchanged.
    EXPECT_EQ(hitIds(vectorOnly), KnowledgeBase::topRows(scores, 150, KnowledgeBase::Mask(12, true)));
    EXPECT_TRUE(kb->search("가 나 !", 12).empty());
    // A filter that names nothing of the folder passes nothing, vectors included.
    EXPECT_TRUE(kb->search(question, 12, {.domains = Strings{"nope"}}, 150, scores).empty());
    auto k8sOnly = kb->search("pods", 12, {.domains = Strings{"k8s"}}, 150, scores);
    // Chunks 1, 3, 10 and 12 are the whole domain. The vector list ranks every chunk the mask lets
    // through, so they all appear, whether or not they contain the word.
    EXPECT_EQ(k8sOnly.size(), 4u);
    for (const auto& h : k8sOnly) EXPECT_EQ(h.domain, "k8s");
}

TEST_F(Mini, SimRoundsHalvesAwayFromZero) {
    // One score per chunk. The zeros still rank, which is how chunk 1 reaches the hits for the
    // last check.
    std::vector<float> scores(12, 0.0f);
    scores[6] = 0.12345f;   // chunk 7
    scores[4] = 0.6789f;    // chunk 5
    scores[5] = -0.0015f;   // chunk 6
    auto hits = kb->search("aws s3 ls --recursive for aws_s3_bucket", 12, {}, 150, scores);
    std::map<int64_t, double> sim;
    for (const auto& h : hits) sim[h.id] = h.sim;
    // 0.12345 * 1000 = 123.45 rounds to 123, and 678.9 below rounds to 679. For chunk 6 about -1.5
    // becomes -2, not -1.
    EXPECT_EQ(sim.at(7), 0.123);
    EXPECT_EQ(sim.at(5), 0.679);
    EXPECT_EQ(sim.at(6), -0.002);
    EXPECT_EQ(sim.at(1), 0.0);
}

TEST_F(Mini, QueryScoresOfTheWrongLengthDoNotCrash) {
    // Three scores are fewer than the twelve chunks, and the forty below are more.
    EXPECT_NO_THROW(kb->search("s3 ls", 20, {}, 150, std::vector<float>(3, 1.0f)));
    EXPECT_NO_THROW(kb->search("s3 ls", 20, {}, 150, std::vector<float>(40, 1.0f)));
    // Naming a table that is not a full-text one gives an empty list instead of an exception.
    EXPECT_TRUE(kb->ftsRanking({"s3"}, "chunks", "title text", 10, KnowledgeBase::Mask(12, true)).empty());
    // A term that is FTS5 syntax on its own stays a phrase: "AND" finds the word.
    auto andList = kb->ftsRanking({"AND"}, "fts_text", "title text", 10, KnowledgeBase::Mask(12, true));
    EXPECT_EQ(std::set<int64_t>(andList.begin(), andList.end()), (std::set<int64_t>{1, 5, 8, 10}));
    // A broken expression gives no list.
    EXPECT_TRUE(kb->ftsRanking({"s3"}, "fts_text", "nosuchcolumn", 10, KnowledgeBase::Mask(12, true)).empty());
}

// n counts the ids kept after the mask, over the n × 20 best rows: masking the
// best rows out brings the next ones in.
TEST_F(Mini, FullTextListsCountKeptIds) {
    const KnowledgeBase::Mask all(kb->chunkCount(), true);
    const Ids full = kb->ftsRanking({"s3", "bucket"}, "fts_text", "title text", 150, all);
    // The cases below read the first four ids.
    ASSERT_GE(full.size(), 4u);
    KnowledgeBase::Mask withoutBest = all;
    withoutBest[static_cast<size_t>(full[0] - 1)] = false;
    withoutBest[static_cast<size_t>(full[1] - 1)] = false;
    struct Case {
        int64_t n;
        // A reference, so the masks must outlive the table; both are locals declared before it.
        const KnowledgeBase::Mask& mask;
        Ids expected;
    } cases[] = {
        {1, all, {full[0]}},
        {2, all, {full[0], full[1]}},
        {1, withoutBest, {full[2]}},
        {2, withoutBest, {full[2], full[3]}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kb->ftsRanking({"s3", "bucket"}, "fts_text", "title text", c.n, c.mask), c.expected) << c.n;
}

// A full-text row whose rowid names no chunk (a broken or hostile pack) is
// skipped: it has no mask element and is never fetched.
TEST(SearchDefects, FullTextRowsOutsideTheChunksAreSkipped) {
    TempDir dir;
    ovrane::knowledge::fixtures::BuildOptions build;
    build.dim = miniDim;
    // Valid ids run from 1 to 12, so 0 and 13 lie just outside. Rows 4 and 6 are valid and show
    // that a bad row is skipped without losing the rest of its list.
    build.afterSql = R"(
        insert into fts_text(rowid, title, text) values
            (0, 'zzz', 'zzz'), (-5, 'zzz', 'zzz'), (13, 'zzz', 'zzz'), (9223372036854775807, 'zzz', 'zzz'),
            (4, 'zzz', 'zzz');
        insert into fts_ident(rowid, key, idents) values (0, 'zzz', 'z_z'), (99, 'zzz', 'z_z'), (6, 'zzz', 'z_z');
    )";
    KnowledgeBase kb(buildMini(dir, "kb", build).string());
    const KnowledgeBase::Mask all(kb.chunkCount(), true);
    EXPECT_EQ(kb.ftsRanking({"zzz"}, "fts_text", "title text", 10, all), (Ids{4}));
    EXPECT_EQ(kb.ftsRanking({"z_z"}, "fts_ident", "key idents", 10, all), (Ids{6}));
    auto hits = kb.search("zzz z_z", 10, {}, 150, std::vector<float>(kb.chunkCount(), 0.5f));
    Ids ids = hitIds(hits);
    // Sorted because chunks 6 and 4 lead through their full-text matches. With equal vector scores
    // the others follow by id, so the limit of ten drops 11 and 12.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Without vectors chunk 6 has 0.8 / 60 from the identifier list, ahead of 0.6 / 60 for chunk
    // 4.
    EXPECT_EQ(hitIds(kb.search("zzz z_z", 2)), (Ids{6, 4}));
}

