// The infrastructure answer pipeline's event sequences, one table row per path:
// with and without a knowledge base, the domain settled by keywords or by the
// model, fence repair, and the prompts the model receives.
#include "../pipeline_harness.h"

#include "ovrane/kit/answer/infra_domain.h"
#include "ovrane/kit/answer/prompts.h"
#include "ovrane/kit/text/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ovrane::engine::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The expected texts are matched in full against the events the harness collects, so rewording a
// stage in the engine means rewording it here too.
const std::string kLoad = "stage:load:모델을 준비하고 있어요";
// Takes the place of the kSearch and kWrite pair when the run has no usable knowledge base.
const std::string kNoKnowledge = "stage:write:지식베이스 없이 답을 쓰고 있어요";
const std::string kSearch = "stage:search:공식 문서에서 출처를 찾고 있어요";
const std::string kWrite = "stage:write:답을 쓰고 있어요";

// None of these rows sets a folder. The whole event list is compared, so an extra, missing or
// reordered event fails the row.
TEST(InfraAnswerEngine, PathsWithoutCodeChecks) {
    struct Row {
        const char* name;
        std::string question;
        ScriptedReply draft;
        // The domain the stub verifier reports for the code. With none, a draft that holds a fence
        // ends in a notVerified event; a draft without a fence gets no verified event at all,
        // whatever the domain.
        std::optional<std::string> codeDomain;
        // Texts reported while the model loads. Each is expected as its own stage:load event,
        // after kLoad and before the writing stage.
        std::vector<std::string> progress;
        std::vector<std::string> events;
    };
    // A closed fence with a lower-case tag needs no repair, so its row expects no final event.
    const std::string fenced = "예시예요.\n```text\nhello\n```";
    // In the last row the fence arrives in two pieces. The tokens go out untouched, and the final
    // event then carries the whole text with the tag HCL turned into hcl.
    const Row rows[] = {
        {"plain draft",
         "안녕하세요",
         pieces({"답", "이에요"}),
         std::nullopt,
         {},
         {kLoad, kNoKnowledge, "token:답", "token:이에요", "step:1:info:초안을 썼어요 · 0초", "done"}},
        {"load progress is passed on",
         "안녕하세요",
         pieces({"답"}),
         std::nullopt,
         {"모델 폴더를 여는 중", "잠금을 기다리는 중"},
         {kLoad, "stage:load:모델 폴더를 여는 중", "stage:load:잠금을 기다리는 중", kNoKnowledge, "token:답",
          "step:1:info:초안을 썼어요 · 0초", "done"}},
        {"code without a domain",
         "안녕하세요",
         pieces({fenced}),
         std::nullopt,
         {},
         {kLoad, kNoKnowledge, "token:" + fenced, "step:1:info:초안을 썼어요 · 0초",
          "verified:notVerified(어느 도구로 검사할지 알 수 없어요)", "done"}},
        {"a domain but no code",
         "Terraform으로 S3 버킷을 만들고 싶어요",
         pieces({"코드 없이 설명만 해요"}),
         "terraform",
         {},
         {kLoad, kNoKnowledge, "token:코드 없이 설명만 해요", "step:1:info:초안을 썼어요 · 0초", "done"}},
        {"fence repair sends one final before the draft step",
         "안녕하세요",
         pieces({"```HCL\n", "x = 1\n```"}),
         std::nullopt,
         {},
         {kLoad, kNoKnowledge, "token:```HCL\n", "token:x = 1\n```", "final:```hcl\nx = 1\n```",
          "step:1:info:초안을 썼어요 · 0초", "verified:notVerified(어느 도구로 검사할지 알 수 없어요)", "done"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first list scripts completions and the second the conversation's replies. No
        // completion is scripted because these paths ask for none, which the last check of the
        // loop confirms.
        Harness h(ModelScript{{}, {row.draft}});
        h.verifier->codeDomain = row.codeDomain;
        h.loadProgress = row.progress;
        Collected got = h.run(row.question);
        EXPECT_EQ(got.error, "");
        EXPECT_THAT(got.events, ElementsAreArray(row.events));
        EXPECT_EQ(h.model->finishedCount(), 1);
        // The verifier is called only when there is both code and a domain; each row lacks at
        // least one of them.
        EXPECT_TRUE(h.verifier->calls().empty());
        EXPECT_TRUE(h.model->completions().empty());
    }
}

TEST(InfraAnswerEngine, KnowledgePaths) {
    struct Row {
        const char* name;
        std::string question;
        // Replies in the order they are asked for. Two entries mean that the first settles the
        // domain; the last is the search plan in every row.
        std::vector<ScriptStep> completions;
        std::vector<Source> sources;
        InfraDomain domain;
        // One limit per completion: 8 tokens for the domain word, 120 for the plan. Its length
        // therefore also says how many completions the row expects.
        std::vector<int64_t> tokenLimits;
        std::vector<std::string> events;
    };
    // Two entries share a title. The sources event lists that title once, while the step event
    // still counts all 3 entries.
    const std::vector<Source> three = {{"[aws_s3_bucket] 리소스", "문서"}, {"[aws_s3_bucket] 리소스", "예시"},
                                       {"EKS 안내", "가이드"}};
    // The second row's reply "  K8S  " must match despite its spaces and capitals. A plan reply
    // that yields no names leaves the part after the bar out of the step text.
    const Row rows[] = {
        {"domain from keywords, names found",
         "Terraform으로 S3 버킷을 만드는 법",
         {ScriptStep::piece("[\"aws_s3_bucket\", \"aws_s3_bucket_versioning\"]")},
         three,
         InfraDomain::terraform,
         {120},
         {kLoad, kSearch, "sources:[aws_s3_bucket] 리소스,EKS 안내",
          "step:1:info:출처 찾기 · Terraform · 3건|찾은 이름: aws_s3_bucket, aws_s3_bucket_versioning", kWrite,
          "token:답", "step:2:info:초안을 썼어요 · 0초", "done"}},
        {"domain from the model's word, no names, no sources",
         "이거 어떻게 해요?",
         {ScriptStep::piece("  K8S  "), ScriptStep::piece("잘 모르겠어요")},
         {},
         InfraDomain::k8s,
         {8, 120},
         {kLoad, kSearch, "sources:", "step:1:info:출처 찾기 · 쿠버네티스 · 0건", kWrite, "token:답",
          "step:2:info:초안을 썼어요 · 0초", "done"}},
        {"a reply that names no domain gives terraform",
         "이거 어떻게 해요?",
         {ScriptStep::piece("글쎄요"), ScriptStep::piece("[]")},
         {},
         InfraDomain::terraform,
         {8, 120},
         {kLoad, kSearch, "sources:", "step:1:info:출처 찾기 · Terraform · 0건", kWrite, "token:답",
          "step:2:info:초안을 썼어요 · 0초", "done"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h(ModelScript{row.completions, {pieces({"답"})}});
        h.folder = "/kb";
        // The folder must be one the stub knowledge base recognises; otherwise the run takes the
        // path without references.
        h.knowledge->folders = {"/kb"};
        h.knowledge->context = {"참고 문서 본문", row.sources};
        Collected got = h.run(row.question);
        EXPECT_EQ(got.error, "");
        EXPECT_THAT(got.events, ElementsAreArray(row.events));

        std::vector<int64_t> limits;
        for (const auto& c : h.model->completions()) limits.push_back(c.maxTokens);
        EXPECT_EQ(limits, row.tokenLimits);
        const auto completions = h.model->completions();
        // Two limits mean the question's own words settled nothing, so the model was asked for the
        // domain first.
        if (row.tokenLimits.size() == 2) {
            EXPECT_EQ(completions[0].prompt, std::string(InfraQuery::domainPrompt) + row.question);
        }
        // The plan is the last completion on both routes, and its prompt depends on the domain
        // settled before it.
        EXPECT_EQ(completions.back().prompt, std::string(InfraQuery::planPrompt(row.domain)) + row.question);

        const auto asked = h.knowledge->asked();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].question, row.question);
        EXPECT_EQ(asked[0].domain, row.domain);
        // The search receives the plan reply as the model wrote it, even when it is plain prose
        // and not a list of names.
        EXPECT_EQ(asked[0].plan, row.completions.back().text);
        EXPECT_EQ(asked[0].budget, 9000);

        // The draft is asked with the references; the conversation with the system text.
        const auto sent = h.model->sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].prompt, Prompts::user(row.question, "참고 문서 본문"));
        const auto opened = h.model->opened();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].system, "시스템");
        EXPECT_EQ(opened[0].maxTokens, 3072);
    }
}

// A folder that is set but not recognised gives the same events as no folder at all, and the model
// gets the bare question without the reference wrapping.
TEST(InfraAnswerEngine, FolderWithoutKnowledgeBaseWritesWithoutReferences) {
    Harness h(ModelScript{{}, {pieces({"답"})}});
    h.folder = "/not-a-kb";
    h.knowledge->folders = {"/kb"};
    Collected got = h.run("Terraform 질문");
    EXPECT_THAT(got.events, ElementsAre(kLoad, kNoKnowledge, "token:답", "step:1:info:초안을 썼어요 · 0초", "done"));
    EXPECT_EQ(h.model->sent()[0].prompt, "Terraform 질문");
}

TEST(InfraAnswerEngine, IdentifierRepairOnlyOnTheKnowledgePath) {
    // The misspelt name is fixed against the knowledge base's known names; the
    // same draft without a knowledge base keeps it.
    const std::string draft = "metdata.name 을 써요";
    // Maps the last part of a dotted name to the full names that end in it, so metdata.name is
    // looked up under "name" and finds metadata.name.
    AnswerFixes::KnownNames names;
    names["name"] = {"metadata.name"};
    for (bool withKnowledge : {true, false}) {
        SCOPED_TRACE(withKnowledge);
        Harness h(ModelScript{{ScriptStep::piece("[]")}, {pieces({draft})}});
        if (withKnowledge) h.folder = "/kb";
        h.knowledge->folders = {"/kb"};
        h.knowledge->names = names;
        Collected got = h.run("쿠버네티스 파드 이름은?");
        // Looks only for the repaired final event, because the two passes differ in their other
        // events as well.
        const bool repaired =
            std::find(got.events.begin(), got.events.end(), "final:metadata.name 을 써요") !=
            got.events.end();
        EXPECT_EQ(repaired, withKnowledge);
    }
}

TEST(InfraAnswerEngine, InputCuts) {
    // 5000 scalars arrive as 4000; decomposed Hangul is composed before the cut,
    // so 4000 decomposed syllables (8000 scalars) arrive whole.
    std::string decomposed;
    // Each pass adds two scalars that compose into one syllable. Cutting before composing would
    // leave 2000 syllables instead of 4000.
    for (int i = 0; i < 4000; ++i) decomposed += "\u1112\u1161";  // 하 as two jamo
    std::string composedText;
    for (int i = 0; i < 4000; ++i) composedText += "하";
    // 4999 letters and one syllable make 5000 scalars, so the cut at 4000 falls among the letters
    // and the syllable is dropped.
    const std::string long5000 = std::string(4999, 'a') + "한";
    struct Row {
        std::string question;
        std::string sent;
    } rows[] = {{long5000, std::string(4000, 'a')}, {decomposed, composedText}, {"\u1112\u1161\u11AB", "한"}};
    // The composed row also proves that the limit counts scalars and not bytes, since its 4000
    // syllables take 12000 bytes in UTF-8. The last row composes three jamo into one syllable.
    for (const Row& row : rows) {
        Harness h(ModelScript{{}, {pieces({"답"})}});
        h.run(row.question);
        ASSERT_EQ(h.model->sent().size(), 1u);
        EXPECT_EQ(h.model->sent()[0].prompt, row.sent);
    }

    // The last two exchanges, composed, each text cut to 4000 scalars.
    std::vector<Exchange> history;
    // Exchanges 0 to 4, of which only 3 and 4 may reach the model. The edits below put one thing
    // to normalise in each of those two: an overlong answer in 4 and a decomposed question in 3.
    for (int i = 0; i < 5; ++i) history.push_back({"질문" + std::to_string(i), "답" + std::to_string(i)});
    history[4].answer = std::string(4001, 'x');
    history[3].question = "\u1112\u1161";
    Harness h(ModelScript{{}, {pieces({"답"})}});
    h.run("안녕하세요", history);
    const auto opened = h.model->opened();
    ASSERT_EQ(opened.size(), 1u);
    // The order stays oldest first, and the untouched halves of both exchanges come through
    // unchanged.
    EXPECT_THAT(opened[0].history, ElementsAre(Exchange{"하", "답3"}, Exchange{"질문4", std::string(4000, 'x')}));
    // A history shorter than two exchanges is passed on as it is, and an empty one stays empty.
    EXPECT_THAT(InfraAnswerEngine::recentHistory({{"a", "b"}}), ElementsAre(Exchange{"a", "b"}));
    EXPECT_TRUE(InfraAnswerEngine::recentHistory({}).empty());
}

}  // namespace
}  // namespace ovrane::engine::testing
