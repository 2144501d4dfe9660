// The checking and repair round: the steps made of a report, the one repair in
// the same conversation, the diff step, the keep rule and the verdicts.
#include "../pipeline_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace ovrane::engine::testing {
namespace {

using ::testing::ElementsAreArray;

const std::string kQuestion = "Terraform으로 S3 버킷을 만들어 주세요";
// Differs from kRepaired in one line of prose and one line of code. Only the code line may count
// in the diff step.
const std::string kDraft = "버킷이에요.\n```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n```";
const std::string kRepaired = "고쳤어요.\n```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"y\"\n}\n```";
const std::string kHead = "stage:load:모델을 준비하고 있어요";
// The label follows from the domain, which the word Terraform in kQuestion settles. Questions
// without it need another expected stage.
const std::string kVerify = "stage:verify:terraform validate로 검증하고 있어요";

// The five events that come before any report. The draft takes step 1, so the steps made of a
// report begin at 2.
std::vector<std::string> draftEvents() {
    return {kHead, "stage:write:지식베이스 없이 답을 쓰고 있어요", "token:" + kDraft, "step:1:info:초안을 썼어요 · 0초",
            kVerify};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RepairRound, StepsOfOneReport) {
    VerifyCheck warned = passedCheck("terraform validate", {"c"});
    // A warning is a passed check with this flag set, so its verdict for the code block remains
    // passed while the overall verdict becomes warning.
    warned.warning = true;
    warned.message = "deprecated 인자";
    // Neither a message nor problems. It is still shown as 1 error, but there is nothing to put
    // into a repair request, so none is made.
    VerifyCheck quiet = failedCheck("terraform validate", "", {});
    // No check ran at all. The step says so and lists the missing code, the codeChecks event is
    // empty, and no verified event follows.
    VerifyReport missing;
    missing.missing = {"HCL 코드 블록이 없어요."};
    struct Row {
        const char* name;
        VerifyReport report;
        std::vector<std::string> tail;
    };
    // Seconds are shown with one decimal: 2.34 becomes 2.3, and 2.25, an exact tie in binary, goes
    // to the even digit and becomes 2.2. They appear only on passed steps here, after the tool's
    // version if there is one.
    const Row rows[] = {
        {"passed, with the version and the seconds",
         reportOf({passedCheck("terraform validate", {"c"})}, 2.34),
         {"step:2:passed:terraform validate 통과|terraform 1.11.4 · 2.3초", "codeChecks:c=passed(terraform validate)",
          "verified:passed(terraform validate)", "done"}},
        {"passed by a tool without a version: the seconds alone",
         reportOf({passedCheck("tflint", {"c"})}, 2.25),
         {"step:2:passed:tflint 통과|2.2초", "codeChecks:c=passed(tflint)", "verified:passed(tflint)", "done"}},
        {"failed without problems or message: count 1, no detail, no repair",
         reportOf({quiet}),
         {"step:2:failed:terraform validate 실패 · 오류 1개", "codeChecks:c=failed(terraform validate,,1)",
          "verified:failed(terraform validate,,1)", "done"}},
        {"unavailable",
         reportOf({unavailableCheck("terraform validate", "terraform이 없어요")}),
         {"step:2:unavailable:검증 못 함 · terraform이 없어요", "codeChecks:c=notVerified(terraform이 없어요)",
          "verified:notVerified(terraform이 없어요)", "done"}},
        {"no checks and missing code",
         missing,
         {"step:2:unavailable:검증 못 함 · 검사할 코드가 없어요|HCL 코드 블록이 없어요.", "codeChecks:", "done"}},
        {"warning without problems: no repair",
         reportOf({warned}),
         {"step:2:warning:terraform validate 경고|deprecated 인자", "codeChecks:c=passed(terraform validate)",
          "verified:warning(terraform validate,deprecated 인자)", "done"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h(ModelScript{{}, {pieces({kDraft})}});
        h.verifier->reports = {row.report};
        // Only terraform validate has a version, so the tflint row shows the seconds alone.
        h.verifier->versions = {{"terraform validate", "terraform 1.11.4"}};
        Collected got = h.run(kQuestion);
        EXPECT_EQ(got.error, "");
        EXPECT_THAT(got.events, ElementsAreArray(concat(draftEvents(), row.tail)));
        // One prompt was sent, the one for the draft, so none of these reports led to a repair.
        EXPECT_EQ(h.model->sent().size(), 1u);
        EXPECT_EQ(h.model->finishedCount(), 1);
    }
}

TEST(RepairRound, StepOrderOfAMixedReport) {
    // Two failing checks, a warning, two passing checks of one tool and two gaps
    // (one repeated): failed, failed, warning, one passed step naming the tool
    // once, then each gap once.
    VerifyCheck warned = passedCheck("terraform validate", {"c"});
    warned.warning = true;
    // The checks are deliberately out of order. kubeconform passes for two blocks and must be
    // named once, and the helm gap repeats hadolint's reason, so gaps are merged by their text and
    // not by their tool. 1.05 is shown as 1.1 because its binary value lies slightly above the
    // tie.
    VerifyReport r = reportOf({passedCheck("kubeconform", {"a"}), failedCheck("actionlint", "줄 3", {"p1", "p2"}),
                               warned, unavailableCheck("hadolint", "hadolint가 없어요"),
                               failedCheck("docker compose", "", {"p3"}), passedCheck("kubeconform", {"b"}),
                               unavailableCheck("helm", "hadolint가 없어요")},
                              1.05);
    // The failing checks carry problems, so a repair and a second check follow. A second reply and
    // a second report are scripted for them, though only the first report's steps are compared.
    Harness h(ModelScript{{}, {pieces({kDraft}), pieces({kDraft})}});
    h.verifier->reports = {r, r};
    Collected got = h.run(kQuestion);
    const std::vector<std::string> steps = {"step:2:failed:actionlint 실패 · 오류 2개|줄 3",
                                            "step:3:failed:docker compose 실패 · 오류 1개",
                                            "step:4:warning:terraform validate 경고|",
                                            "step:5:passed:kubeconform 통과|1.1초",
                                            "step:6:unavailable:검증 못 함 · hadolint가 없어요"};
    // Guards the iterator arithmetic below, which would run past the end if fewer events had
    // arrived.
    ASSERT_GE(got.events.size(), draftEvents().size() + steps.size());
    EXPECT_EQ(std::vector<std::string>(got.events.begin() + draftEvents().size(),
                                       got.events.begin() + draftEvents().size() + steps.size()),
              steps);
}

TEST(RepairRound, RepairOutcomes) {
    struct Row {
        const char* name;
        ScriptedReply repair;
        VerifyReport second;
        std::vector<std::string> tail;
    };
    // Three problems are the measure for the repair: it is kept with 3 or fewer and dropped with
    // 4. The texts differ between the reports, so the verdict shows which of the two was used.
    const VerifyReport first = reportOf({failedCheck("terraform validate", "오류 셋", {"p1", "p2", "p3"})});
    const VerifyReport three = reportOf({failedCheck("terraform validate", "여전히", {"q1", "q2", "q3"})});
    const VerifyReport four = reportOf({failedCheck("terraform validate", "더 나빠요", {"q1", "q2", "q3", "q4"})});
    const VerifyReport clean = reportOf({passedCheck("terraform validate", {"c"})}, 1.0);
    // Common to all rows. revise tells the consumer that the tokens after it replace the draft it
    // has shown so far.
    const std::vector<std::string> repairHead = {"step:2:failed:terraform validate 실패 · 오류 3개|오류 셋",
                                                 "stage:write:오류를 고쳐서 다시 쓰고 있어요", "revise"};
    // A dropped repair sends the draft again as final and goes back to the draft's verdict. If the
    // repair equals the draft, the consumer already has the right text, so final and the closing
    // step are left out. A blank repair is dropped even though its report passed. Its diff has 4
    // lines: the three code lines removed and the empty line after the last newline, which stays.
    const Row rows[] = {
        {"kept and passed",
         pieces({"고쳤어요.\n", "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"y\"\n}\n```"}),
         clean,
         {"token:고쳤어요.\n", "token:```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"y\"\n}\n```",
          "step:3:info:고쳐서 다시 썼어요 · +1 \u22121줄 (diff 5)", kVerify,
          "step:4:passed:terraform validate 통과|1.0초", "codeChecks:c=fixedAndPassed(terraform validate,1)",
          "verified:fixedAndPassed(terraform validate,1)", "done"}},
        {"kept with as many problems",
         pieces({kRepaired}),
         three,
         {"token:" + kRepaired, "step:3:info:고쳐서 다시 썼어요 · +1 \u22121줄 (diff 5)", kVerify,
          "step:4:failed:terraform validate 실패 · 오류 3개|여전히", "codeChecks:c=failed(terraform validate,여전히,1)",
          "verified:failed(terraform validate,여전히,3)", "done"}},
        {"more problems: the draft again",
         pieces({kRepaired}),
         four,
         {"token:" + kRepaired, "step:3:info:고쳐서 다시 썼어요 · +1 \u22121줄 (diff 5)", kVerify,
          "step:4:failed:terraform validate 실패 · 오류 4개|더 나빠요", "final:" + kDraft,
          "step:5:info:고친 답의 오류가 더 많아서 처음 답을 보여 드려요",
          "codeChecks:c=failed(terraform validate,오류 셋,1)", "verified:failed(terraform validate,오류 셋,3)",
          "done"}},
        {"blank repair is never kept",
         pieces({" \n", "\n"}),
         clean,
         {"token: \n", "token:\n", "step:3:info:고쳐서 다시 썼어요 · +0 \u22123줄 (diff 4)", kVerify,
          "step:4:passed:terraform validate 통과|1.0초", "final:" + kDraft,
          "step:5:info:고친 답의 오류가 더 많아서 처음 답을 보여 드려요",
          "codeChecks:c=failed(terraform validate,오류 셋,1)", "verified:failed(terraform validate,오류 셋,3)",
          "done"}},
        {"identical repair kept: no final, no closing step",
         pieces({kDraft}),
         three,
         {"token:" + kDraft, "step:3:info:고쳐서 다시 썼어요 · +0 \u22120줄", kVerify,
          "step:4:failed:terraform validate 실패 · 오류 3개|여전히", "codeChecks:c=failed(terraform validate,여전히,1)",
          "verified:failed(terraform validate,여전히,3)", "done"}},
        {"identical repair not kept: still no final, no closing step",
         pieces({kDraft}),
         four,
         {"token:" + kDraft, "step:3:info:고쳐서 다시 썼어요 · +0 \u22120줄", kVerify,
          "step:4:failed:terraform validate 실패 · 오류 4개|더 나빠요",
          "codeChecks:c=failed(terraform validate,오류 셋,1)", "verified:failed(terraform validate,오류 셋,3)",
          "done"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h(ModelScript{{}, {pieces({kDraft}), row.repair}});
        // Taken in order: the first report is for the draft and the second for the repair. There
        // is no third, because a repair that still fails is not repaired again.
        h.verifier->reports = {first, row.second};
        Collected got = h.run(kQuestion);
        EXPECT_EQ(got.error, "");
        EXPECT_THAT(got.events, ElementsAreArray(concat(concat(draftEvents(), repairHead), row.tail)));

        // The repair request goes into the conversation that wrote the draft.
        const auto sent = h.model->sent();
        ASSERT_EQ(sent.size(), 2u);
        // Two prompts but one opened conversation, so the model still has its own draft in view
        // when it is asked to correct it.
        EXPECT_EQ(h.model->opened().size(), 1u);
        EXPECT_EQ(sent[1].conversation, 0u);
        // The request lists the single problems, one per line, and not the check's message.
        EXPECT_EQ(sent[1].prompt, "고쳐 주세요:\n- p1\n- p2\n- p3");
        EXPECT_EQ(h.model->finishedCount(), 1);
        const auto calls = h.verifier->calls();
        ASSERT_EQ(calls.size(), 2u);
        // The checkers get the whole answer, prose included, and find the code blocks in it
        // themselves.
        EXPECT_EQ(calls[0].answer, kDraft);
        EXPECT_EQ(calls[0].domain, "terraform");
    }
}

TEST(RepairRound, DiffStepCarriesTheWholeLineDiffOfTheCode) {
    Harness h(ModelScript{{}, {pieces({kDraft}), pieces({kRepaired})}});
    h.verifier->reports = {reportOf({failedCheck("terraform validate", "", {"p"})}),
                           reportOf({passedCheck("terraform validate", {"c"})})};
    AnswerStream stream = h.engine().answer(kQuestion, {});
    std::vector<text::DiffLine> diff;
    while (auto e = stream.next()) {
        // Step 1 is the draft, step 2 the failed check and step 3 the diff. A new step before it
        // would shift the number and leave the collected diff empty.
        if (auto* s = e->as<AnswerEvent::Step>(); s && s->step.id == 3) diff = s->step.diff;
    }
    // Prose outside the blocks is not part of the diff.
    EXPECT_EQ(diff, (std::vector<text::DiffLine>{{text::DiffLine::Kind::same, "resource \"aws_s3_bucket\" \"b\" {"},
                                                 {text::DiffLine::Kind::removed, "  bucket = \"x\""},
                                                 {text::DiffLine::Kind::added, "  bucket = \"y\""},
                                                 {text::DiffLine::Kind::same, "}"},
                                                 {text::DiffLine::Kind::same, ""}}));
}

TEST(RepairRound, DomainWordForTheCheckers) {
    // The knowledge domain first, then the question's keywords, then the code.
    struct Row {
        // Without a folder there is no knowledge domain, and the choice falls to the keywords of
        // the question.
        std::optional<std::string> folder;
        std::string question;
        std::optional<std::string> codeDomain;
        std::string domain;
        // True only when the domain came from the knowledge base. The second row finds the same
        // word, k8s, through keywords and still is not hinted.
        bool hinted;
    } rows[] = {
        {"/kb", "쿠버네티스 디플로이먼트", "terraform", "k8s", true},
        {std::nullopt, "쿠버네티스 디플로이먼트", "terraform", "k8s", false},
        {std::nullopt, "안녕하세요", "cicd", "cicd", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.question);
        // The "[]" is the reply to the plan request, which only the row with a folder makes. Its
        // domain needs no reply, since the question already names Kubernetes.
        Harness h(ModelScript{{ScriptStep::piece("[]")}, {pieces({kDraft})}});
        h.folder = row.folder;
        h.knowledge->folders = {"/kb"};
        // What the checkers would read from the code itself. The first two rows set it to
        // terraform to show that it loses against the question, and the last has nothing else to
        // go by.
        h.verifier->codeDomain = row.codeDomain;
        h.verifier->reports = {reportOf({passedCheck("x", {"c"})})};
        h.run(row.question);
        const auto calls = h.verifier->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].domain, row.domain);
        EXPECT_EQ(calls[0].hinted, row.hinted);
    }
}

TEST(RepairRound, VerifyLabels) {
    // Only a label ending in kubeconform takes "으로".
    struct Row {
        std::string domain;
        std::string stage;
    } rows[] = {
        {"terraform", "stage:verify:terraform validate로 검증하고 있어요"},
        {"k8s", "stage:verify:kubeconform으로 검증하고 있어요"},
        {"awscli", "stage:verify:AWS CLI로 검증하고 있어요"},
        {"cicd", "stage:verify:actionlint · hadolint로 검증하고 있어요"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.domain);
        Harness h(ModelScript{{}, {pieces({kDraft})}});
        // The greeting holds no keyword, so the domain has to come from here and each row can pick
        // its label freely.
        h.verifier->codeDomain = row.domain;
        Collected got = h.run("안녕하세요");
        // Searches the whole list, since only the wording of this one stage matters and not its
        // place.
        EXPECT_NE(std::find(got.events.begin(), got.events.end(), row.stage), got.events.end());
    }
}

TEST(RepairRound, ChecksAndVersionProbesRunOffTheProducerThread) {
    Harness h(ModelScript{{}, {pieces({kDraft})}});
    h.verifier->reports = {reportOf({passedCheck("terraform validate", {"c"})})};
    h.verifier->versions = {{"terraform validate", "terraform 1.11.4"}};
    h.run(kQuestion);
    // The conversation is opened on the thread that produces the answer, so its id stands for the
    // producer in the comparisons below.
    const auto producer = h.model->opened().at(0).thread;
    ASSERT_EQ(h.verifier->calls().size(), 1u);
    EXPECT_NE(h.verifier->calls()[0].thread, producer);
    // One passed step needs one version, so exactly one probe is expected. The size is asserted
    // first because the next line reads the first entry.
    ASSERT_EQ(h.verifier->versionThreads().size(), 1u);
    EXPECT_NE(h.verifier->versionThreads()[0], producer);
}

}  // namespace
}  // namespace ovrane::engine::testing
