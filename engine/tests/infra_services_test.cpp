// The adapters between the answer pipeline's seams and the verification and
// knowledge libraries: what they pass on and what they give back, over
// stand-in checker programs and the knowledge library's references fixture.
#include "ovrane/engine/infra_services.h"

#include "ovrane/checks/infra_verify.h"
#include "ovrane/checks/tool_versions.h"
#include "ovrane/kit/answer/answer_text.h"
#include "ovrane/knowledge/infra_references.h"
#include "ovrane/knowledge/knowledge_base.h"

#include "folder_builder.h"
#include "support/fake_tools.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace ovrane::engine {
namespace {

using testing::FakeToolFolder;

// Has no newline at the end; the one before the closing fence in kAnswer is why the checker's file
// is expected to be kBlock plus a newline.
const std::string kBlock = "resource \"aws_s3_bucket\" \"logs\" {\n  no_such_argument = true\n}";
const std::string kAnswer = "버킷입니다.\n\n```hcl\n" + kBlock + "\n```\n";

// A terraform that accepts init, records what validate saw, and reports one error.
void fakeTerraform(const FakeToolFolder& tools) {
    // validate copies main.tf from its working directory and its arguments into $HOME, which the
    // tests read back as the tool folder. It prints its JSON and exits with 1, so the diagnostics
    // have to be read in spite of the failing exit code.
    tools.tool("terraform", R"(case "$1" in
init) exit 0 ;;
validate) cat main.tf > "$HOME/seen.tf"; printf '%s\n' "$*" > "$HOME/seen.args"
  echo '{"valid":false,"diagnostics":[{"severity":"error","summary":"Unsupported argument","detail":"An argument named \"no_such_argument\" is not expected here."}]}'
  exit 1 ;;
version) echo "Terraform v1.9.8 on linux_amd64" ;;
esac
)");
}

TEST(InfraServicesVerifier, PassesTheAnswerToTheCheckersAndGivesTheirReportBack) {
    FakeToolFolder tools;
    fakeTerraform(tools);
    // A version remembered from an earlier test would otherwise answer in place of this test's
    // fake.
    checks::ToolVersions::reset();
    const auto verifier = InfraServices::verifier();

    EXPECT_EQ(verifier->domainForCode(kAnswer), "terraform");
    EXPECT_EQ(verifier->toolsFor("terraform"), "terraform validate");

    const VerifyReport report = verifier->report(kAnswer, "terraform", nullptr, {});
    // What the fake saw shows that only the block's code reached the checker, without the prose or
    // the fences.
    EXPECT_EQ(ovrane::testing::readFile(tools.path() / "seen.tf"), kBlock + "\n");
    EXPECT_EQ(ovrane::testing::readFile(tools.path() / "seen.args"), "validate -json -no-color\n");
    ASSERT_EQ(report.checks.size(), 1u);
    const VerifyCheck& check = report.checks[0];
    EXPECT_EQ(check.tool, "terraform validate");
    EXPECT_FALSE(check.ok);
    EXPECT_FALSE(check.unavailable);
    EXPECT_EQ(check.message,
              "error: Unsupported argument An argument named \"no_such_argument\" is not expected here.");
    ASSERT_EQ(check.problems.size(), 1u);
    EXPECT_NE(check.problems[0].find("no_such_argument"), std::string::npos) << check.problems[0];
    // The check names the block it covers by the key of its code, which is how blockResults below
    // can tie the verdict to that block.
    EXPECT_EQ(check.codes, std::vector<std::string>{AnswerText::codeKey(kBlock)});
    EXPECT_GT(report.seconds, 0);

    // The verdicts go back through the library with nothing lost on the way.
    EXPECT_EQ(verifier->result(report, 0), VerifyResult::failed("terraform validate", check.message, 1));
    EXPECT_EQ(verifier->blockResults(report, 0),
              (std::vector<CodeCheck>{{AnswerText::codeKey(kBlock),
                                       VerifyResult::failed("terraform validate", check.message, 1)}}));
    // Works on a copy, since check still refers into report. The same check turned ok, with a fix
    // count of 1, has to come back as fixed and passed rather than plainly passed.
    VerifyReport passed = report;
    passed.checks[0].ok = true;
    passed.checks[0].problems.clear();
    EXPECT_EQ(verifier->result(passed, 1), VerifyResult::fixedAndPassed("terraform validate", 1));
    VerifyReport gap;
    // The reason in the fourth field marks a check that could not run. ok is false here too, yet
    // the result must be notVerified with that reason and not a failure.
    gap.checks.push_back({"terraform validate", false, "", "Terraform이 설치돼 있지 않아요", false, {}, {}});
    gap.unchecked.push_back({"aws s3 ls", "명령은 실행해 보지 않아요"});
    EXPECT_EQ(verifier->result(gap, 0), VerifyResult::notVerified("Terraform이 설치돼 있지 않아요"));
    EXPECT_EQ(verifier->blockResults(gap, 0).size(), 1u);
    // A line check's verdicts on single blocks go through too.
    VerifyReport lines;
    // The combined check fails for both a and b, while the entries in byBlock tell them apart. The
    // expected result follows byBlock, so a passes although it shares a failed check.
    lines.checks.push_back({"gh", false, "m", std::nullopt, false, {"p"}, {"a", "b"}});
    lines.byBlock.push_back({"gh", true, "", std::nullopt, false, {}, {"a"}});
    lines.byBlock.push_back({"gh", false, "m", std::nullopt, false, {"p"}, {"b"}});
    EXPECT_EQ(verifier->blockResults(lines, 0),
              (std::vector<CodeCheck>{{"a", VerifyResult::passed("gh")}, {"b", VerifyResult::failed("gh", "m", 1)}}));

    // The tool prints "Terraform v1.9.8 on linux_amd64"; the v and the platform are dropped.
    EXPECT_EQ(verifier->versionOf("terraform validate", {}), "Terraform 1.9.8");
    EXPECT_EQ(verifier->repairPrompt({"p"}), checks::InfraVerify::repairPrompt({"p"}));
}

// The draft and the repair of one answer share what their checks ran; other
// answers start afresh.
TEST(InfraServicesVerifier, OneAnswersVerifierRunsEachCheckOnce) {
    FakeToolFolder tools;
    // Each validate run appends one line to a file, so the number of lines is the number of runs.
    tools.tool("terraform", R"(case "$1" in
init) exit 0 ;;
validate) echo run >> "$HOME/validated"; echo '{"valid":true,"diagnostics":[]}' ;;
esac
)");
    const auto validations = [&] {
        const std::string seen = ovrane::testing::readFile(tools.path() / "validated");
        return std::count(seen.begin(), seen.end(), '\n');
    };
    const auto shared = InfraServices::verifier();
    const auto one = shared->forOneAnswer();
    ASSERT_TRUE(one);
    const VerifyReport draft = one->report(kAnswer, "terraform", nullptr, {});
    // Only the prose differs from kAnswer. The block is the same, so the count stays at 1 and the
    // draft's outcome is used again.
    const VerifyReport repair = one->report("고친 답입니다.\n\n```hcl\n" + kBlock + "\n```\n", "terraform", nullptr, {});
    EXPECT_EQ(validations(), 1);
    EXPECT_EQ(one->blockResults(repair, 1), one->blockResults(draft, 1));
    // The shared verifier does not take over what one has run, so the same answer is checked again
    // and the count goes to 2.
    shared->report(kAnswer, "terraform", nullptr, {});
    EXPECT_EQ(validations(), 2);
    // A second forOneAnswer() starts with nothing remembered either, which makes 3.
    shared->forOneAnswer()->report(kAnswer, "terraform", nullptr, {});
    EXPECT_EQ(validations(), 3);
}

TEST(InfraServicesVerifier, AStoppedAnswerStartsNoCheckerAndKeepsNoVersion) {
    FakeToolFolder tools;
    const auto marker = tools.path() / "started";
    // The fake leaves the marker whatever its arguments are, so a missing marker proves that
    // neither a check nor a version probe started it.
    tools.tool("terraform", "touch '" + marker.string() + "'\necho 'Terraform v1.9.8'\n");
    checks::ToolVersions::reset();
    const auto verifier = InfraServices::verifier();
    std::stop_source stopped;
    // Stopped before the report is asked for, so this covers a checker that must not start, not
    // one ended halfway.
    stopped.request_stop();

    const VerifyReport report = verifier->report(kAnswer, "terraform", nullptr, stopped.get_token());
    // A stopped report is empty instead of listing the code as unchecked, and so it yields no
    // result at all.
    EXPECT_TRUE(report.checks.empty());
    EXPECT_TRUE(report.unchecked.empty());
    EXPECT_EQ(verifier->result(report, 0), std::nullopt);
    // Without an answer from the tool the bare name is returned, with no version number.
    EXPECT_EQ(verifier->versionOf("terraform validate", stopped.get_token()), "Terraform");
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The stopped probe was not kept: the next answer asks the tool.
    EXPECT_EQ(verifier->versionOf("terraform validate", {}), "Terraform 1.9.8");
    // The marker exists only now, so the version above came from running the tool and not from
    // something remembered.
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(InfraServicesVerifier, ReportInputChangesExactlyWithWhatTheChecksRead) {
    // Two answers for one domain, and whether a report would read the same of
    // them: code, the file paths named before it and prose command lines count;
    // other prose does not.
    const std::string hcl = "```hcl\n" + kBlock + "\n```";
    // Both texts of the last row hold this same block, so the path named before it is their only
    // difference that can count.
    const std::string workflow = "```yaml\non: push\njobs: {}\n```";
    // The two awscli rows belong together: a command line in the prose changes the input when the
    // answer has no shell block, but not when it stands beside one.
    struct Row {
        const char* name;
        std::string a, b;
        std::string domainA = "terraform", domainB = "terraform";
        bool same;
    } rows[] = {
        {"prose before and after the code", "버킷.\n" + hcl + "\n끝.", "다른 말.\n" + hcl + "\n설명이 길어요.", "terraform",
         "terraform", true},
        {"one more block", hcl, hcl + "\n```bash\nterraform init\n```", "terraform", "terraform", false},
        {"the block's tag", hcl, "```tf\n" + kBlock + "\n```", "terraform", "terraform", false},
        {"the domain", hcl, hcl, "terraform", "k8s", false},
        {"a command line in the prose, no shell block", hcl + "\n", hcl + "\naws s3 ls\n", "awscli", "awscli", false},
        {"a command line in the prose beside a shell block", "```bash\naws s3 ls\n```\n",
         "```bash\naws s3 ls\n```\naws s3 mb s3://x\n", "awscli", "awscli", true},
        {"the file path named before a block", "CI:\n" + workflow, "`.github/workflows/ci.yml`:\n" + workflow, "cicd",
         "cicd", false},
    };
    const auto verifier = InfraServices::verifier();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto a = verifier->reportInput(row.a, row.domainA);
        const auto b = verifier->reportInput(row.b, row.domainB);
        // Both inputs must be present before they are compared, since the next line dereferences
        // them.
        ASSERT_TRUE(a && b);
        EXPECT_EQ(*a == *b, row.same);
    }
}

// Runs the adapter and a directly built InfraReferences over the same base and embedder and
// expects equal answers, so the test does not depend on the wording of the fixture's texts.
TEST(InfraServicesKnowledge, OpensTheSharedBaseAndPassesEveryLookUpOn) {
    ovrane::testing::TempDir dir;
    ovrane::testing::ScopedEnv dense{"INFRA_NO_DENSE", std::nullopt};
    const auto folder = dir.path() / "refs";
    knowledge::fixtures::BuildOptions options;
    // Must equal the size passed to hashEmbed below, so that question vectors have as many
    // dimensions as the stored ones.
    options.dim = 32;
    knowledge::fixtures::buildFolder(
        folder, ovrane::testing::readFile(std::string(OVRANE_SOURCE_DIR) + "/knowledge/tests/data/references.sql"),
        options);
    const auto library = InfraServices::knowledge();
    EXPECT_TRUE(library->isKnowledgeFolder(folder.string()));
    // The parent holds the knowledge folder but is not one itself; opening it has to throw rather
    // than give an empty library.
    EXPECT_FALSE(library->isKnowledgeFolder(dir.path().string()));
    EXPECT_ANY_THROW(library->open(dir.path().string(), nullptr, {}));

    // Counts calls for each text. The embedder keeps a reference to this map, so the map is
    // declared before the objects that use it.
    std::map<std::string, int> embedded;
    const Embed embed = [&](const std::string& text) {
        ++embedded[text];
        return knowledge::fixtures::hashEmbed(text, 32);
    };
    const auto references = library->open(folder.string(), embed, {});
    const auto kb = knowledge::KnowledgeBase::shared(folder.string());
    knowledge::InfraReferences direct(kb, embed);

    const std::string question = "S3 버킷에 버전 관리를 켜는 테라폼 코드";
    const std::optional<std::string> plan = R"(["aws_s3_bucket"])";
    const auto got = references->context(question, InfraDomain::terraform, plan, 3000);
    // Checked before the direct look-up, which shares the embedder and could add to the count.
    EXPECT_EQ(embedded[question], 1);
    const auto expected = direct.context(question, InfraDomain::terraform, plan, 3000);
    // Without this, two empty contexts would also compare equal and prove nothing.
    EXPECT_FALSE(got.text.empty());
    EXPECT_EQ(got.text, expected.text);
    EXPECT_EQ(got.sources, expected.sources);
    EXPECT_EQ(references->displaySources(got.sources), knowledge::InfraReferences::displaySources(got.sources));

    // The last word is misspelled on purpose, to give the hint something to say.
    const std::vector<std::string> words{"aws", "s3api", "create-bukcet"};
    EXPECT_FALSE(references->awsHint(words).empty());
    EXPECT_EQ(references->awsHint(words), direct.awsHint(words));

    const auto names = references->dottedNames();
    ASSERT_TRUE(names);
    const auto dotted = kb->dottedNames();
    ASSERT_TRUE(dotted);
    // Rebuilds the adapter's form by hand: the full names are collected in a set under their last
    // part, so duplicates and their order do not matter to the comparison.
    AnswerFixes::KnownNames known;
    for (const auto& [last, full] : *dotted) known[last].insert(full.begin(), full.end());
    EXPECT_FALSE(known.empty());
    EXPECT_EQ(*names, known);

    // The answer's stop reaches the look-ups.
    std::stop_source stop;
    // Opened while the token is still live and stopped only afterwards, so the look-up itself has
    // to notice the stop; a check made only on opening would not throw here.
    const auto stoppable = library->open(folder.string(), nullptr, stop.get_token());
    stop.request_stop();
    EXPECT_THROW(stoppable->context(question, InfraDomain::terraform, plan, 3000), knowledge::InfraReferences::Cancelled);

    const auto services = InfraServices::standard();
    EXPECT_TRUE(services.verifier && services.knowledge);
}

}  // namespace
}  // namespace ovrane::engine
