/*
 * Tries the path from the code blocks of an answer through tool results to a report, and from the
 * report to verdicts and a repair prompt. The first tests build reports by hand with check() and
 * reportOf(), so the rules of result() and blockResults() are tried with no tool involved. The
 * later ones call report() with a Scripted runner in place of the command-line tools and look at
 * the problems, messages and number of runs that come out. Messages and reasons are compared as
 * whole strings, so a change of wording, separator or order in the tested code shows up here.
 */
#include "ovrane/checks/infra_verify.h"

#include "checks_printers.h"
#include "ovrane/kit/answer/answer_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace ovrane::checks {
namespace {

using Check = InfraVerify::Check;
using Report = InfraVerify::Report;

// Builds a Check with its arguments in another order than the fields: codes come third here and
// last in Check. A reason in unavailable marks a checker that could not run, whatever ok says.
Check check(std::string tool, bool ok, std::vector<std::string> codes, std::optional<std::string> unavailable = {},
            std::vector<std::string> problems = {}, bool warning = false, std::string message = "") {
    // Initialisation is by position, so this list must follow the field order of Check. Swapping
    // problems and codes, both lists of strings, would still compile and quietly change what the
    // cases mean.
    return {std::move(tool), ok, std::move(message), std::move(unavailable), warning, std::move(problems), std::move(codes)};
}

// Does not touch byBlock; cases that need line verdicts per block add them afterwards through
// withBlocks.
Report reportOf(std::vector<Check> checks, std::vector<std::string> missing = {},
                std::vector<InfraVerify::Unchecked> unchecked = {}) {
    Report r;
    r.checks = std::move(checks);
    r.missing = std::move(missing);
    r.unchecked = std::move(unchecked);
    return r;
}

// A report with the verdicts it must give on the answer and on each block.
struct VerdictCase {
    const char* name;
    Report report;
    // Empty stands for no verdict at all, which is not the same as a notVerified verdict with a
    // reason.
    std::optional<VerifyResult> answer;
    // Compared as a whole list, so order counts: blocks come in the order in which the checks
    // first name them, followed by those that are only listed as unchecked.
    std::vector<CodeCheck> blocks;
};

// The array is taken by reference so that its length is deduced. Both calls pass 0 fixes, so a
// good verdict here is passed and not fixedAndPassed.
template <size_t N>
void expectVerdicts(const VerdictCase (&cases)[N]) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InfraVerify::result(c.report, 0), c.answer);
        EXPECT_EQ(InfraVerify::blockResults(c.report, 0), c.blocks);
    }
}

TEST(InfraVerify, DomainForCodeAndToolsFor) {
    // The body has to end in a newline, or the closing fence would not start its own line and the
    // block would stay open.
    const auto block = [](const std::string& lang, const std::string& body) {
        return "```" + lang + "\n" + body + "```\n";
    };
    const std::string hcl = block("hcl", "resource \"aws_s3_bucket\" \"b\" {}\n");
    const std::string flow = block("yaml", "on: push\njobs:\n  a:\n    runs-on: x\n    steps:\n      - run: ls\n");
    const std::string compose = block("yaml", "services:\n  web:\n    image: nginx\n");
    const std::string manifest = block("yaml", "apiVersion: v1\nkind: Pod\nmetadata:\n  name: p\n");
    // The domain does not simply follow the first block: a workflow placed before HCL still gives
    // terraform. An AWS command needs more than the bare word, so "aws" alone gives no domain,
    // just like prose or a text block.
    struct Case {
        std::string answer;
        std::optional<std::string> domain;
    } cases[] = {
        {"코드 없는 답입니다.", std::nullopt},
        {"설명\n" + flow + hcl, "terraform"},
        {compose, "cicd"},
        {block("dockerfile", "FROM alpine\n"), "cicd"},
        {manifest, "k8s"},
        {block("bash", "aws s3 ls\n"), "awscli"},
        {block("bash", "aws\n"), std::nullopt},
        {block("text", "그냥 글\n"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(InfraVerify::domainForCode(c.answer), c.domain) << c.answer;

    EXPECT_EQ(InfraVerify::toolsFor("terraform"), "terraform validate");
    EXPECT_EQ(InfraVerify::toolsFor("k8s"), "kubeconform");
    EXPECT_EQ(InfraVerify::toolsFor("awscli"), "AWS CLI");
    EXPECT_EQ(InfraVerify::toolsFor("cicd"), "actionlint \u00b7 hadolint");
    // Names are matched by case, and a name that matches none gets the same tools as cicd instead
    // of an empty string.
    EXPECT_EQ(InfraVerify::toolsFor("Terraform"), "actionlint \u00b7 hadolint");
}

// In the failing case tool a reports three problems, b none and a again none. A failed check
// without problems still counts as one error, so the total is 3 + 1 + 1 = 5. The problem of the
// warning check w is left out, and a is named once although it failed twice.
TEST(InfraVerify, VerdictOnTheAnswer) {
    struct Case {
        const char* name;
        Report report;
        // Matters for a passing report, where 1 turns passed into fixedAndPassed. A warning stays
        // a warning even with a fix, and -1 is treated like no fix.
        int64_t fixes;
        std::optional<VerifyResult> expected;
    } cases[] = {
        {"nothing at all", {}, 0, std::nullopt},
        {"failed beats warning; errors count problems, at least one each",
         reportOf({check("a", false, {}, {}, {"p1", "p2", "p3"}, false, "m1"), check("w", true, {}, {}, {"w"}, true),
                   check("b", false, {}, {}, {}, false, "m2"), check("a", false, {}, {}, {}, false, "m3")}),
         0, VerifyResult::failed("a \u00b7 b", "m1\n\nm2\n\nm3", 5)},
        {"unavailable checks do not fail", reportOf({check("a", false, {}, "없어요"), check("b", true, {})}), 0,
         VerifyResult::passed("b")},
        {"the first warning", reportOf({check("a", true, {}), check("t", true, {}, {}, {"w"}, true, "warn1"),
                                        check("u", true, {}, {}, {}, true, "warn2")}),
         1, VerifyResult::warning("t", "warn1")},
        {"fixed and passed, tools once", reportOf({check("gh", true, {}), check("docker", true, {}), check("gh", true, {})}), 1,
         VerifyResult::fixedAndPassed("gh \u00b7 docker", 1)},
        {"no fixes is passed", reportOf({check("gh", true, {})}), -1, VerifyResult::passed("gh")},
        {"every check unavailable: the first reason",
         reportOf({check("a", false, {}, "첫째"), check("b", false, {}, "둘째"), check("c", false, {}, "첫째")}), 0,
         VerifyResult::notVerified("첫째")},
        {"only unchecked blocks", reportOf({}, {}, {{"k", "명령은 실행해 보지 않아요"}}), 0,
         VerifyResult::notVerified("명령은 실행해 보지 않아요")},
        {"only missing code", reportOf({}, {"문장"}), 0, VerifyResult::notVerified("검사할 코드가 없어요")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InfraVerify::result(c.report, c.fixes), c.expected);
    }
    // Of these four only b counts as run: d has ok set, but its reason in unavailable outweighs
    // that. The reason "x" is given by both a and d and appears once in gaps(), in first-seen
    // order.
    const Report r = reportOf({check("a", false, {}, "x"), check("b", true, {}, {}, {"p"}), check("c", false, {}, "y"),
                               check("d", true, {}, "x")});
    EXPECT_EQ(r.gaps(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r.ran().size(), 1u);
    EXPECT_EQ(r.problems(), std::vector<std::string>{"p"});
    EXPECT_EQ(r.toolNames(), "b");
}

TEST(InfraVerify, VerdictsPerBlock) {
    // Blocks are named by several checks at once to show which outcome wins. k1 has a pass and a
    // failure and fails; k2 has a pass and a warning and warns; k4 has a warning and an absent
    // checker and still warns. k3 is also listed as unchecked, yet the failure stands. Names given
    // twice, k1 in one check and k6 among the unchecked, still yield one entry.
    const Report report = reportOf(
        {check("pass", true, {"k1", "k2", "k1"}), check("fail", false, {"k1", "k3"}, {}, {"a", "b"}, false, "m"),
         check("warn", true, {"k2", "k4"}, {}, {}, true, "w"), check("gone", false, {"k4", "k5"}, "없어요"),
         check("pass2", true, {"k5"})},
        {},
        {{"k3", "이 코드는 검사하지 않아요"}, {"k6", "명령은 실행해 보지 않아요"}, {"k6", "명령은 실행해 보지 않아요"}});
    const std::vector<CodeCheck> expected{
        {"k1", VerifyResult::failed("fail", "m", 2)},
        {"k2", VerifyResult::warning("warn", "w")},
        {"k3", VerifyResult::failed("fail", "m", 2)},
        {"k4", VerifyResult::warning("warn", "w")},
        // "gone" is k5's own checker and could not run: "pass2" proves nothing alone.
        {"k5", VerifyResult::notVerified("없어요")},
        {"k6", VerifyResult::notVerified("명령은 실행해 보지 않아요")},
    };
    EXPECT_EQ(InfraVerify::blockResults(report, 0), expected);
    // Two checks pass the same block, but its verdict names just the first one, t, whereas the
    // verdict on a whole answer joins the names of the passing tools.
    const auto fixed = InfraVerify::blockResults(reportOf({check("t", true, {"k"}), check("u", true, {"k"})}), 1);
    EXPECT_EQ(fixed, (std::vector<CodeCheck>{{"k", VerifyResult::fixedAndPassed("t", 1)}}));
}

// A line check's verdict on a block comes from the lines that block holds;
// the verdict on the whole answer (its receipt) stays the check's.
TEST(InfraVerify, ALineCheckJudgesOnlyTheBlocksThatHoldItsLines) {
    const std::string noLint = "actionlint가 설치돼 있지 않아요";
    const std::string noFile = "답에 파일 내용이 없어 AWS CLI 검사를 끝까지 하지 못했어요";
    // Takes the report by value, so a case can wrap the result of reportOf() directly. The checks
    // in byBlock carry the verdict on the lines of one block; those in checks carry the verdict on
    // the answer.
    const auto withBlocks = [](Report r, std::vector<Check> byBlock) {
        r.byBlock = std::move(byBlock);
        return r;
    };
    // In the first case gh fails over a, b and c, but byBlock puts the bad line in c, so a and b
    // pass. In the second, w has a docker line that is fine, yet its own linter is absent, so it
    // is not verified. In the helm case b has no entry in byBlock and falls back to the failed
    // check. The hadolint entry in byBlock is ignored, because that tool judges a file as a whole.
    const VerdictCase cases[] = {
        {"one wrong gh line fails its own block only",
         withBlocks(reportOf({check("gh", false, {"a", "b", "c"}, {}, {"p"}, false, "m")}),
                    {check("gh", true, {"a"}), check("gh", true, {"b"}), check("gh", false, {"c"}, {}, {"p"}, false, "m")}),
         VerifyResult::failed("gh", "m", 1),
         {{"a", VerifyResult::passed("gh")}, {"b", VerifyResult::passed("gh")}, {"c", VerifyResult::failed("gh", "m", 1)}}},
        {"an unlinted workflow is not verified, not failed, by another block's docker line",
         withBlocks(reportOf({check("actionlint", false, {"w"}, noLint), check("docker", false, {"run", "ps", "w"}, {}, {"p"}, false, "m")}),
                    {check("docker", false, {"run"}, {}, {"p"}, false, "m"), check("docker", true, {"ps"}), check("docker", true, {"w"})}),
         VerifyResult::failed("docker", "m", 1),
         {{"w", VerifyResult::notVerified(noLint)}, {"run", VerifyResult::failed("docker", "m", 1)}, {"ps", VerifyResult::passed("docker")}}},
        {"a block that reads the user's file leaves the others' verdicts alone",
         withBlocks(reportOf({check("AWS CLI", true, {"file", "list"}, noFile)}),
                    {check("AWS CLI", true, {"file"}, noFile), check("AWS CLI", true, {"list"})}),
         VerifyResult::notVerified(noFile),
         {{"file", VerifyResult::notVerified(noFile)}, {"list", VerifyResult::passed("AWS CLI")}}},
        {"a block without a verdict of its own takes the check's",
         withBlocks(reportOf({check("helm", false, {"a", "b"}, {}, {"p"}, false, "m")}), {check("helm", true, {"a"})}),
         VerifyResult::failed("helm", "m", 1),
         {{"a", VerifyResult::passed("helm")}, {"b", VerifyResult::failed("helm", "m", 1)}}},
        {"a file check takes no per-block verdict",
         withBlocks(reportOf({check("hadolint", false, {"d"}, {}, {"p"}, false, "m")}), {check("hadolint", true, {"d"})}),
         VerifyResult::failed("hadolint", "m", 1), {{"d", VerifyResult::failed("hadolint", "m", 1)}}},
    };
    expectVerdicts(cases);
}

TEST(InfraVerify, NoPassWhileTheBlocksOwnCheckerCouldNotRun) {
    // A workflow "w" whose run: step holds a gh line, a command block "sh" of
    // gh and aws lines, a Dockerfile "d".
    const std::string noLint = "actionlint가 설치돼 있지 않아요";
    const std::string noAws = "AWS CLI 버전 2가 필요해요(이 컴퓨터에는 버전 1만 있어요)";
    // The case using this reason differs from the noAws one in two things, ok being true and this
    // text, and its verdict turns from notVerified into passed. Keep both as they are when editing
    // the case.
    const std::string onlyLocal = "로컬 설정 명령만 있어서 AWS CLI로 실행해 보지 않았어요";
    // The checker that owns a file outweighs the line checks in it: w passes when actionlint
    // passed although the AWS CLI was missing, but not when gh passed and actionlint was missing.
    // A command block has no such owner, so a missing line checker is enough to withhold the pass
    // from sh. A real failure beats a missing checker in either case.
    const VerdictCase cases[] = {
        {"a file never linted is not passed by the help check of one of its lines",
         reportOf({check("actionlint", false, {"w"}, noLint), check("gh", true, {"w", "sh"})}),
         VerifyResult::notVerified(noLint),
         {{"w", VerifyResult::notVerified(noLint)}, {"sh", VerifyResult::passed("gh")}}},
        {"a linted file stays passed when a line check of it could not run",
         reportOf({check("actionlint", true, {"w"}), check("AWS CLI", false, {"w"}, noAws)}),
         VerifyResult::passed("actionlint"), {{"w", VerifyResult::passed("actionlint")}}},
        {"a command block is not passed while one of its line checkers could not run",
         reportOf({check("gh", true, {"sh"}), check("AWS CLI", false, {"sh"}, noAws)}),
         VerifyResult::notVerified(noAws), {{"sh", VerifyResult::notVerified(noAws)}}},
        {"local commands only leave nothing unchecked",
         reportOf({check("gh", true, {"sh"}), check("AWS CLI", true, {"sh"}, onlyLocal)}), VerifyResult::passed("gh"),
         {{"sh", VerifyResult::passed("gh")}}},
        {"a failure found by a line check still stands",
         reportOf({check("actionlint", false, {"w"}, noLint), check("gh", false, {"w"}, {}, {"p"}, false, "m")}),
         VerifyResult::failed("gh", "m", 1), {{"w", VerifyResult::failed("gh", "m", 1)}}},
        {"one block passed, another's own checker missing: the answer is not passed",
         reportOf({check("actionlint", false, {"w"}, noLint), check("hadolint", true, {"d"})}, {},
                  {{"x", "이 코드는 검사하지 않아요"}}),
         VerifyResult::notVerified(noLint),
         {{"w", VerifyResult::notVerified(noLint)},
          {"d", VerifyResult::passed("hadolint")},
          {"x", VerifyResult::notVerified("이 코드는 검사하지 않아요")}}},
    };
    expectVerdicts(cases);
    // After a repair the same rule holds.
    const Report repaired = reportOf({check("actionlint", false, {"w"}, noLint), check("gh", true, {"w"})});
    // With one fix a clean report would give fixedAndPassed; the missing linter has to keep that
    // from happening on the answer and on the block alike.
    EXPECT_EQ(InfraVerify::result(repaired, 1), VerifyResult::notVerified(noLint));
    EXPECT_EQ(InfraVerify::blockResults(repaired, 1), (std::vector<CodeCheck>{{"w", VerifyResult::notVerified(noLint)}}));
}

TEST(InfraVerify, RepairPrompt) {
    // Starts with its own blank line and the head ends with one, so an empty problem list leaves
    // four newlines in a row between the two.
    const std::string tail =
        "\n\n문제를 고친 전체 답을 다시 써라. 질문의 요구 사항은 그대로 지키고, 고친 코드는 코드 블록에 빠짐없이 넣는다. "
        "코드에서 쓰는 변수·리소스는 모두 같은 코드 안에서 선언한다.";
    const std::string head = "방금 답의 코드를 실제 도구로 검사했더니 아래 문제가 나왔다.\n\n";
    EXPECT_EQ(InfraVerify::repairPrompt({}), head + tail);
    EXPECT_EQ(InfraVerify::repairPrompt({"one"}), head + "- one" + tail);
    // A problem gets one dash however many lines it has. Its further lines are not indented, and a
    // blank line parts it from the next problem.
    EXPECT_EQ(InfraVerify::repairPrompt({"첫 문제", "둘째 줄 하나\n둘째 줄 둘"}),
              head + "- 첫 문제\n\n- 둘째 줄 하나\n둘째 줄 둘" + tail);
}

// Scripted tool results, so that the report's assembly is tested apart from the tools.
struct Scripted final : sys::CommandRunner {
    // Has to be set before the first run: calling an empty std::function throws
    // std::bad_function_call.
    std::function<sys::ChildProcess::Result(const sys::ChildProcess::Request&)> reply;
    // Mutable because run() is const in the interface and still has to count its calls.
    mutable int runs = 0;
    sys::ChildProcess::Result run(const sys::ChildProcess::Request& r) const override {
        ++runs;
        return reply(r);
    }
};

// A process that ended by itself with the given status. Text goes to out alone, so a tool's error
// lines are scripted there too.
sys::ChildProcess::Result exited(int status, std::string out = "") {
    sys::ChildProcess::Result r;
    r.ending = sys::ChildProcess::Ending::exited;
    r.status = status;
    r.out = std::move(out);
    return r;
}

TEST(InfraVerify, ReportOverScriptedTools) {
    ToolSetup s;
    s.terraform = "/t/terraform";
    s.aws = "/t/aws";
    s.kubeconform = "/t/kubeconform";
    s.k8sVersion = "1.30.4";
    Scripted runner;
    // Picks the reply from the command line: argv[0] is the tool's path from the setup, argv[2]
    // the AWS subcommand. Thus `aws s3 lss` reaches the reply with status 252 and `aws s3 ls` the
    // one after it.
    runner.reply = [](const sys::ChildProcess::Request& r) {
        if (r.argv[0] == "/t/kubeconform")
            return exited(1, R"({"resources":[{"kind":"Pod","name":"p","status":"statusInvalid","msg":"bad"}],"summary":{"valid":0}})");
        if (r.argv[0] == "/t/aws") {
            if (r.argv[2] == "lss")
                return exited(252, "\nusage: aws [options] <command> <subcommand> [<subcommand> ...] [parameters]\nTo see help text, you can run:\n\n  aws help\n  aws <command> help\n\naws: error: argument subcommand: Invalid choice, valid choices are:\n");
            // This reply counts as a good command. The AWS CLI parses its arguments before it
            // opens a connection, so a failure to connect shows that the command line itself was
            // accepted.
            return exited(255, "\nCould not connect to the endpoint URL: \"http://127.0.0.1:9/\"\n");
        }
        // Terraform is called twice, init first and then validate, whose JSON output is the last
        // reply. The detail in it holds three newlines in a row to show that the message keeps
        // just one.
        if (r.argv[1] == "init") return exited(0);
        return exited(0, R"({"valid":true,"diagnostics":[{"severity":"warning","summary":"Argument is deprecated","detail":"Use the other.\n\n\nSoon."}]})");
    };
    // Receives the whole command with the program's name at index 0, so for `aws s3 lss` argv[1]
    // is "s3" and the problem ends in " (힌트: s3)".
    const InfraVerify::Hint hint = [](const std::vector<std::string>& argv) { return " (힌트: " + argv[1] + ")"; };

    // The two bash blocks differ only in trailing spaces and must give one unchecked entry; the
    // last block holds nothing but white space and must give none.
    const std::string tf = "설명입니다.\n\n```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  acl = \"private\"\n}\n```\n\n"
                           "```bash\nterraform apply\n```\n\n```bash\nterraform apply   \n```\n\n```\n\n   \n```\n";
    const auto t = InfraVerify::report(tf, "terraform", hint, s, runner);
    // An assertion and not an expectation, because checks[0] is read next and an empty list would
    // make that undefined behaviour.
    ASSERT_EQ(t.checks.size(), 1u);
    const Check& c = t.checks[0];
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.warning);
    EXPECT_EQ(c.message, "warning: Argument is deprecated Use the other.\nSoon.");
    // A warning is also handed on as a problem, so it can reach the repair prompt even though ok
    // is true.
    EXPECT_EQ(c.problems, std::vector<std::string>{
                              "terraform validate 경고(사용 중단된 인수 등, 권장 방식으로 바꿀 것):\n" + c.message});
    EXPECT_EQ(c.codes, std::vector<std::string>{"resource \"aws_s3_bucket\" \"b\" {\n  acl = \"private\"\n}"});
    EXPECT_EQ(t.unchecked, (std::vector<InfraVerify::Unchecked>{{"terraform apply", "명령은 실행해 보지 않아요"}}));
    EXPECT_EQ(InfraVerify::result(t, 0), VerifyResult::warning("terraform validate", c.message));

    const auto noHcl = InfraVerify::report("```bash\nterraform init\n```\n", "terraform", hint, s, runner);
    EXPECT_TRUE(noHcl.checks.empty());
    EXPECT_EQ(noHcl.missing, std::vector<std::string>{"Terraform 설정 코드가 든 ```hcl 코드 블록이 없다."});
    // The report has both a missing HCL block and an unchecked command. The reason of the
    // unchecked block wins, and the text about having no code to check is left for the answer made
    // of prose.
    EXPECT_EQ(InfraVerify::result(noHcl, 0), VerifyResult::notVerified("명령은 실행해 보지 않아요"));
    EXPECT_EQ(InfraVerify::result(InfraVerify::report("글뿐", "terraform", hint, s, runner), 0),
              VerifyResult::notVerified("검사할 코드가 없어요"));
    // The same prose under cicd gives no verdict at all, unlike terraform, where HCL code is
    // expected.
    EXPECT_EQ(InfraVerify::result(InfraVerify::report("글뿐", "cicd", hint, s, runner), 0), std::nullopt);

    const auto k8s = InfraVerify::report("```yaml\napiVersion: v1\nkind: Pod\n```\n", "k8s", hint, s, runner);
    ASSERT_EQ(k8s.checks.size(), 1u);
    // The version is cut from 1.30.4 to 1.30 in the text, and a bad resource is written as
    // kind/name: msg.
    EXPECT_EQ(k8s.checks[0].problems, std::vector<std::string>{"kubeconform(Kubernetes 1.30, strict) 실패:\nPod/p: bad"});

    // One command the CLI rejects, one it accepts and one that only reads local settings. The
    // local one alone would leave the check unavailable, as the last case of this test shows, but
    // here it must not hide that the others ran.
    const std::string aws = "```bash\naws s3 lss\naws s3 ls\naws configure list\n```\n";
    const auto a = InfraVerify::report(aws, "awscli", hint, s, runner);
    ASSERT_EQ(a.checks.size(), 1u);
    EXPECT_FALSE(a.checks[0].ok);
    EXPECT_FALSE(a.checks[0].unavailable);
    // The problem is meant for the repair prompt and carries the hint, while the message below is
    // without it. Both drop the usage lines and keep the error.
    EXPECT_EQ(a.checks[0].problems,
              std::vector<std::string>{"`aws s3 lss` → AWS CLI 오류: aws: error: argument subcommand: Invalid choice, "
                                       "valid choices are: (힌트: s3)"});
    EXPECT_EQ(a.checks[0].message, "`aws s3 lss`\naws: error: argument subcommand: Invalid choice, valid choices are:");
    EXPECT_EQ(InfraVerify::result(a, 0), VerifyResult::failed("AWS CLI", a.checks[0].message, 1));
    EXPECT_EQ(InfraVerify::check(aws, "awscli", hint, s, runner), a.checks[0].problems);
    EXPECT_TRUE(InfraVerify::check(aws, "cicd", hint, s, runner).empty());

    // A local command first must not hide that the AWS CLI is absent, nor can
    // an answer of local commands only pass: nothing was run.
    ToolSetup none;
    // Set explicitly, so that the case does not depend on what a new ToolSetup holds.
    none.aws = std::nullopt;
    const auto absent = InfraVerify::report(aws, "awscli", hint, none, runner);
    EXPECT_EQ(absent.checks[0].unavailable, "AWS CLI가 설치돼 있지 않아요");
    // A checker that is absent gives no problems, so there is nothing to ask a repair for.
    EXPECT_TRUE(InfraVerify::check(aws, "awscli", hint, none, runner).empty());
    const auto local = InfraVerify::report("```bash\naws configure list\n```\n", "awscli", hint, s, runner);
    ASSERT_TRUE(local.checks[0].unavailable);
    EXPECT_EQ(InfraVerify::result(local, 0)->kind(), VerifyResult::Kind::notVerified);
}

TEST(InfraVerify, ACheckerThatTimesOutOrCrashesGivesNoVerdict) {
    ToolSetup s;
    s.terraform = "/t/terraform";
    s.aws = "/t/aws";
    // An ending other than a normal exit: the status then holds the signal number, or 0 for a
    // timeout, and there is no output.
    const auto ended = [](sys::ChildProcess::Ending how, int status = 0) {
        sys::ChildProcess::Result r;
        r.ending = how;
        r.status = status;
        return r;
    };
    Scripted runner;
    runner.reply = [&](const sys::ChildProcess::Request& r) {
        // Matches every terraform call, so already init crashes and validate has nothing to build
        // on.
        if (r.argv[0] == "/t/terraform") return ended(sys::ChildProcess::Ending::signalled, SIGSEGV);
        if (r.argv[2] == "lss") return exited(252, "aws: error: argument subcommand: Invalid choice, valid choices are:\n");
        if (r.argv[2] == "ls") return exited(255, "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"\n");
        return ended(sys::ChildProcess::Ending::timedOut);
    };
    const auto tf = InfraVerify::report("```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n```\n", "terraform", nullptr, s, runner);
    // The number and the name both come from the status: SIGSEGV is 11 on Linux and macOS.
    const std::string crashed = "terraform 검사 도구가 비정상 종료됐어요(신호 11, SIGSEGV)";
    EXPECT_EQ(InfraVerify::result(tf, 0), VerifyResult::notVerified(crashed));
    EXPECT_TRUE(tf.problems().empty());

    // One command timed out: the others passing do not make a pass, one
    // failing still makes a failure.
    const std::string late = "AWS CLI 검사가 제한 시간(40초) 안에 끝나지 않았어요";
    const auto passed = InfraVerify::report("```bash\naws s3 ls\naws ec2 describe-vpcs\n```\n", "awscli", nullptr, s, runner);
    EXPECT_EQ(InfraVerify::result(passed, 0), VerifyResult::notVerified(late));
    const auto failed =
        InfraVerify::report("```bash\naws s3 lss\naws ec2 describe-vpcs\n```\n", "awscli", nullptr, s, runner);
    EXPECT_EQ(InfraVerify::result(failed, 0)->kind(), VerifyResult::Kind::failed);
    // The one problem is the rejected `aws s3 lss`; the command that timed out adds none.
    EXPECT_EQ(failed.problems().size(), 1u);
}

TEST(InfraVerify, AStoppedReportIsEmptyAndEveryRunCarriesTheStop) {
    ToolSetup s;
    s.terraform = "/t/terraform";
    s.aws = "/t/aws";
    const std::string tf = "```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n```\n";
    const std::string aws = "```bash\naws s3 lss\naws s3 mb s3://b\naws ec2 describe-vpcs\n```\n";
    for (const auto& [answer, domain] : {std::pair{tf, "terraform"}, std::pair{aws, "awscli"}}) {
        SCOPED_TRACE(domain);
        // Made anew for each domain, since a stop request cannot be taken back.
        std::stop_source source;
        Scripted runner;
        int unstopped = 0;
        // The first run is stopped from outside while it runs, as a consumer
        // cancels; a real run then ends as cancelled and later ones never start.
        runner.reply = [&](const sys::ChildProcess::Request& r) {
            // Tokens are equal when they share one stop state, so this proves that the caller's
            // own token reaches the run and not a fresh one.
            EXPECT_TRUE(r.stop == source.get_token());
            // Counts runs that began before the stop. The first run requests it below, so any
            // later run that carries the token finds it already set and the count has to stay at
            // 1.
            if (!r.stop.stop_requested()) ++unstopped;
            source.request_stop();
            sys::ChildProcess::Result cancelled;
            cancelled.ending = sys::ChildProcess::Ending::cancelled;
            return cancelled;
        };
        const auto report = InfraVerify::report(answer, domain, nullptr, s, runner, source.get_token());
        EXPECT_GE(runner.runs, 1);
        EXPECT_EQ(unstopped, 1);
        EXPECT_TRUE(report.checks.empty());
        EXPECT_TRUE(report.missing.empty());
        EXPECT_TRUE(report.unchecked.empty());
        // Empty lists alone could look like an answer without code; a stopped report gives no
        // verdict in the same way, so a cancelled check is never shown as a result.
        EXPECT_EQ(InfraVerify::result(report, 0), std::nullopt);
        EXPECT_TRUE(InfraVerify::check(answer, domain, nullptr, s, runner, source.get_token()).empty());
    }
}

// The repair's verification shares a memo with the draft's: a check whose
// exact inputs already ran gives its earlier outcome, and only what changed
// runs again.
TEST(InfraVerify, TheRepairRunsNoCheckTheDraftRanWithTheSameInputs) {
    // The tools are real files here because the memo also depends on the executable: the terraform
    // file is rewritten further down and that has to cause new runs.
    testing::TempDir dir;
    const auto exe = [&](const std::string& name) {
        const auto path = dir.write(name, "#!/bin/sh\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    };
    ToolSetup s;
    s.aws = exe("aws");
    s.terraform = exe("terraform");
    std::vector<std::vector<std::string>> ran;
    Scripted runner;
    runner.reply = [&](const sys::ChildProcess::Request& r) {
        // The version query is answered before anything is recorded, so the counts below cover the
        // checks alone.
        if (r.argv.back() == "--version") return exited(0, "aws-cli/2.15.30 Python/3.11.8\n");
        ran.push_back(r.argv);
        if (r.argv[0] == s.terraform)
            return r.argv[1] == "init" ? exited(0) : exited(0, R"({"valid":true,"diagnostics":[]})");
        if (r.argv[2] == "lss")
            return exited(252, "aws: error: argument subcommand: Invalid choice, valid choices are:\n");
        // A timeout is no lasting outcome, so this command has to run again each time, even with a
        // shared memo.
        if (r.argv[2] == "slow") {
            sys::ChildProcess::Result hung;
            hung.ending = sys::ChildProcess::Ending::timedOut;
            return hung;
        }
        return exited(255, "Could not connect to the endpoint URL: \"http://127.0.0.1:9/\"\n");
    };
    const std::string policy = "정책은 `policy.json`으로 저장합니다.\n\n```json\n{\"Version\": \"2012-10-17\"}\n```\n\n";
    const std::string draft =
        policy + "```bash\naws s3 lss s3://logs\naws iam create-policy --policy-name p --policy-document file://policy.json\n"
                 "aws ec2 describe-vpcs\naws ec2 slow\n```\n";
    const std::string repaired =
        policy + "```bash\naws s3 ls s3://logs\naws iam create-policy --policy-name p --policy-document file://policy.json\n"
                 "aws ec2 describe-vpcs\naws ec2 slow\n```\n";
    const auto memo = std::make_shared<CheckMemo>();
    const auto first = InfraVerify::report(draft, "awscli", nullptr, s, runner, {}, memo);
    EXPECT_EQ(ran.size(), 4u);
    ran.clear();
    const auto second = InfraVerify::report(repaired, "awscli", nullptr, s, runner, {}, memo);
    // The fixed line runs; the timed-out one is tried again; the rest are kept.
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0][2], "ls");
    EXPECT_EQ(ran[1][2], "slow");
    EXPECT_EQ(second.checks.size(), 1u);
    // Nothing told apart from a report that ran everything.
    ran.clear();
    // Without a memo all four commands run. The comparisons after it show that kept outcomes give
    // the same report as new ones.
    const auto fresh = InfraVerify::report(repaired, "awscli", nullptr, s, runner);
    EXPECT_EQ(ran.size(), 4u);
    ASSERT_EQ(fresh.checks.size(), second.checks.size());
    EXPECT_EQ(fresh.checks[0].ok, second.checks[0].ok);
    EXPECT_EQ(fresh.checks[0].message, second.checks[0].message);
    EXPECT_EQ(fresh.checks[0].unavailable, second.checks[0].unavailable);
    EXPECT_EQ(InfraVerify::blockResults(fresh, 1), InfraVerify::blockResults(second, 1));

    // Another file content is another input.
    ran.clear();
    const std::string otherPolicy =
        "정책은 `policy.json`으로 저장합니다.\n\n```json\n{\"Version\": \"2008-10-17\"}\n```\n\n";
    // Cuts the old policy text off the repaired answer and puts the new one in front, so the
    // commands stay the same to the letter. Two runs follow: create-policy, whose file changed,
    // and the command that times out.
    InfraVerify::report(otherPolicy + repaired.substr(policy.size()), "awscli", nullptr, s, runner, {}, memo);
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0][2], "create-policy");

    // Terraform: the same code runs once; a changed terraform runs again.
    const std::string tf = "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n```\n";
    ran.clear();
    InfraVerify::report(tf, "terraform", nullptr, s, runner, {}, memo);
    // The added sentence stands outside the code block and is no input of the check, so this call
    // runs nothing.
    InfraVerify::report("고친 답입니다.\n\n" + tf, "terraform", nullptr, s, runner, {}, memo);
    EXPECT_EQ(ran.size(), 2u) << "init and validate, once";
    dir.write("terraform", "#!/bin/sh\n# 1.12\n");
    InfraVerify::report(tf, "terraform", nullptr, s, runner, {}, memo);
    // The list is not cleared after the first two calls: their 2 runs plus init and validate with
    // the rewritten file make 4.
    EXPECT_EQ(ran.size(), 4u);

    // A stopped report keeps nothing.
    std::stop_source stop;
    stop.request_stop();
    const auto other = std::make_shared<CheckMemo>();
    // The stop is requested before the report starts, and the runner would still answer as usual.
    // The memo has to stay empty even so, or a later report could take over outcomes of a
    // cancelled one.
    InfraVerify::report(draft, "awscli", nullptr, s, runner, stop.get_token(), other);
    EXPECT_EQ(other->size(), 0u);
}

}  // namespace
}  // namespace ovrane::checks
