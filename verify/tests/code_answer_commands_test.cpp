// Commands of an answer: the shell vectors and AWS CLI invocations, the run
// scripts of workflow steps with their environment and expressions, and the
// CI/CD command lines gathered from blocks, prose and workflows.
#include "ovrane/verify/code_answer.h"
#include "ovrane/verify/mini_yaml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrane::verify {
namespace {

using Argvs = std::vector<CodeAnswer::Argv>;
using Texts = std::vector<std::string>;

// Held as a std::string so that the tables below can join it to literals with a plus sign.
const std::string P(Shell::placeholder);

TEST(CodeAnswerCommands, AwsInvocations) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::vector<std::string>> aws;  // service, op, argv...
    };
    // The second word becomes the service whatever it is, so --version lands there. The operation
    // is the third word unless that is missing or an option; it is then left empty and not
    // searched for further on, which is why describe-instances shows up only among the arguments.
    // A lone aws has no second word and gives no invocation.
    const Case cases[] = {
        {"prose prompt line without fences", "버킷 목록:\n$ aws s3 ls\n", {{"s3", "ls", "aws", "s3", "ls"}}},
        {"one word, other tools and options in place of the operation",
         "```bash\naws\nkubectl get pods\naws --version\naws ec2 --region x describe-instances\n```",
         {{"--version", "", "aws", "--version"}, {"ec2", "", "aws", "ec2", "--region", "x", "describe-instances"}}},
        {"duplicates kept in order", "```sh\naws sts get-caller-identity\naws sts get-caller-identity\n```",
         {{"sts", "get-caller-identity", "aws", "sts", "get-caller-identity"},
          {"sts", "get-caller-identity", "aws", "sts", "get-caller-identity"}}},
        {"first word must be exactly aws", "```bash\n/usr/local/bin/aws s3 ls\nAWS s3 ls\n```", {}},
        {"no shell text", "설명만 있습니다.", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::string>> got;
        for (const auto& a : CodeAnswer(c.text).aws()) {
            // Flattens an invocation into one row so that a single comparison covers service,
            // operation and arguments.
            std::vector<std::string> row{a.service, a.op};
            row.insert(row.end(), a.argv.begin(), a.argv.end());
            got.push_back(row);
        }
        EXPECT_EQ(got, c.aws) << c.name;
    }
    // An empty shell block and no prose command leave nothing to parse.
    EXPECT_TRUE(CodeAnswer("```bash\n```\n").commands().empty());
    // The assignment yields no command of its own, but its value replaces the quoted variable in
    // the next one.
    EXPECT_EQ(CodeAnswer("```bash\nREGION=eu-west-1\naws s3 ls --region \"$REGION\"\n```").commands(),
              (Argvs{{"aws", "s3", "ls", "--region", "eu-west-1"}}));
}

// Without a shell block, the shell text is the prose's command lines: lines
// inside other fenced blocks never count, however they start.
TEST(CodeAnswerCommands, ShellTextFromProseLeavesOtherBlocksOut) {
    struct Case {
        const char* name;
        std::string text;
        std::string sh;
    };
    // The indented aws = { line would pass for a command if block bodies were read as prose. The
    // last case is the reverse: a fence that never closes forms no block, so its aws line does
    // count.
    const Case cases[] = {
        {"an HCL provider map line",
         "공급자를 고정해요.\n```hcl\nterraform {\n  required_providers {\n    aws = {\n      source = \"hashicorp/aws\"\n"
         "    }\n  }\n}\n```\n",
         ""},
        {"a YAML line that starts with kubectl",
         "```yaml\nargs:\n  kubectl apply -f app.yaml\n```\n", ""},
        {"a prose command between the blocks",
         "```hcl\naws = {\n```\n적용 후 확인해요.\n$ aws s3 ls\n```yaml\n  kubectl get pods\n```\nkubectl get nodes\n",
         "$ aws s3 ls\nkubectl get nodes"},
        {"an unclosed fence is prose", "```hcl\naws s3 ls\n", "aws s3 ls"},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeAnswer(c.text).sh(), c.sh) << c.name;
}

// Loads a workflow expected to hold exactly one script and returns it. The checks are EXPECT, not
// ASSERT, because GoogleTest's fatal assertions need a function returning void; a failed load
// therefore returns an empty string after being reported.
std::string onlyScript(const std::string& workflow) {
    auto doc = MiniYAML::load(workflow);
    EXPECT_TRUE(doc) << workflow;
    if (!doc) return "";
    auto scripts = CodeAnswer::runScripts(*doc);
    EXPECT_EQ(scripts.size(), 1u) << workflow;
    // Both functions must give the same list for the same document.
    EXPECT_EQ(CodeAnswer::collectRunScripts(*doc), scripts);
    return scripts.empty() ? "" : scripts.front();
}

TEST(CodeAnswerRunScripts, EnvironmentAndExpressions) {
    struct Case {
        const char* name;
        std::string workflow;
        // One NAME=value line for each usable variable, then the text of the run step.
        std::string script;
    };
    // Variables serve two uses with different rules. Each env reference in an expression is
    // replaced by the value, while $NAME stays as written because the assignment lines in front
    // define it. A value with a quote or a line feed is left out of those lines but still answers
    // references; one holding an expression serves neither, so env.BRANCH turns into the
    // placeholder. Null, dates, lists and maps are dropped as well. An override changes the value
    // but not the place: A is set to 1 by the workflow and 5 by the step, and still comes first.
    const Case cases[] = {
        {"step overrides job overrides workflow; booleans in the YAML reader's normal form",
         "env:\n  REGION: eu-west-1\njobs:\n  a:\n    env:\n      REGION: us-east-1\n      TAG: v1\n    steps:\n"
         "      - env:\n          DEBUG: true\n        run: aws s3 ls --region $REGION\n",
         "REGION=us-east-1\nTAG=v1\nDEBUG=True\naws s3 ls --region $REGION"},
        {"names keep the place of their first appearance",
         "env:\n  A: 1\n  B: 2\njobs:\n  a:\n    env:\n      B: 3\n      C: 4\n    steps:\n      - env:\n          A: 5\n"
         "        run: echo\n",
         "A=5\nB=3\nC=4\necho"},
        {"env reference resolved, other expressions become the placeholder",
         "jobs:\n  a:\n    env:\n      TAG: v1\n    steps:\n      - run: echo ${{ env.TAG }} ${{github.sha}} ${{env.TAG}}\n",
         "TAG=v1\necho v1 " + P + " v1"},
        {"undefined name", "jobs:\n  a:\n    steps:\n      - run: echo ${{ env.TAG }} ${{ github.sha }}\n",
         "echo " + P + " " + P},
        {"expression spanning lines is one placeholder",
         "jobs:\n  a:\n    steps:\n      - run: |\n          echo ${{\n            github.sha }} done\n",
         "echo " + P + " done\n"},
        {"an env value with an expression is left out of prefix and table",
         "env:\n  BRANCH: ${{ github.ref_name }}\njobs:\n  a:\n    steps:\n      - run: git push origin ${{ env.BRANCH }}\n",
         "git push origin " + P},
        {"quoting: spaces, empty text, unsafe characters, safe punctuation",
         "jobs:\n  a:\n    env:\n      S: a b\n      E: ''\n      N:\n      U: \"$HOME\"\n      K: 한글\n"
         "      OK: user@host:/a_b-c.d,e+f=g%\n    steps:\n      - run: env\n",
         "S='a b'\nE=''\nU='$HOME'\nK='한글'\nOK=user@host:/a_b-c.d,e+f=g%\nenv"},
        {"texts with a quote or a line feed serve references only",
         "jobs:\n  a:\n    env:\n      Q: \"it's\"\n      M: \"a\\nb\"\n    steps:\n      - run: echo ${{ env.Q }} ${{ env.M }}\n",
         "echo it's a\nb"},
        {"dates, lists and maps give nothing",
         "jobs:\n  a:\n    env:\n      D: 2024-01-01\n      L: [1]\n      M: {a: 1}\n      I: 42\n    steps:\n"
         "      - run: echo ${{ env.D }} $I\n",
         "I=42\necho " + P + " $I"},
        {"an env entry that is not a mapping gives nothing",
         "env: ${{ fromJSON(x) }}\njobs:\n  a:\n    steps:\n      - run: echo ${{ env.X }}\n", "echo " + P},
    };
    for (const auto& c : cases) EXPECT_EQ(onlyScript(c.workflow), c.script) << c.name;
}

TEST(CodeAnswerRunScripts, WhichStepsRun) {
    struct Case {
        const char* name;
        std::string workflow;
        Texts scripts;
    };
    // A step counts only as a mapping inside a list of steps, with a run entry that is a string:
    // the number 5 and the list [ls] are passed over. Wrong shapes at any level, such as the plain
    // text job c, are skipped without an error.
    const Case cases[] = {
        {"jobs and steps in order, uses steps skipped",
         "jobs:\n  a:\n    steps:\n      - uses: actions/checkout@v4\n      - run: one\n      - run: two\n"
         "  b:\n    steps:\n      - run: three\n",
         {"one", "two", "three"}},
        {"steps as a mapping, a plain step, a numeric and a list run",
         "jobs:\n  a:\n    steps:\n      x:\n        run: no\n  b:\n    steps:\n      - checkout\n      - run: 5\n"
         "      - run: [ls]\n  c: nothing\n",
         {}},
        {"jobs as a list", "jobs:\n  - steps:\n      - run: ls\n", {}},
        {"no jobs", "on: push\n", {}},
    };
    for (const auto& c : cases) {
        auto doc = MiniYAML::load(c.workflow);
        // Fatal, since the next line dereferences the document.
        ASSERT_TRUE(doc) << c.name;
        EXPECT_EQ(CodeAnswer::runScripts(*doc), c.scripts) << c.name;
    }
    // A root that is not a mapping has no jobs to look up and gives an empty list.
    EXPECT_TRUE(CodeAnswer::runScripts(YAMLValue::makeList({})).empty());
    EXPECT_TRUE(CodeAnswer::runScripts(YAMLValue::makeString("jobs")).empty());
}

TEST(CodeAnswerCicdCommands, SourcesInOrder) {
    // The job variable IMAGE has the value app, so the commands expected below show $IMAGE already
    // replaced, by way of the assignment line put before the script.
    const std::string workflow = "```yaml\njobs:\n  a:\n    env:\n      IMAGE: app\n    steps:\n"
                                 "      - run: docker build -t $IMAGE .\n      - run: gh release create v1\n```\n";
    struct Case {
        const char* name;
        std::string text;
        Argvs commands;
    };
    // Shell blocks come first, tagged before untagged whatever their order in the text, then the
    // run scripts of workflows. Prose is read only when no shell body was taken. That reading
    // leaves out yaml, Dockerfile and json blocks but keeps text blocks, so gh repo view counts. A
    // line must start with the tool: gh auth login inside a sentence is ignored, and kubectl get
    // pods is not a CI command. One qualifying line admits its whole untagged block, which is how
    // echo hi gets in.
    const Case cases[] = {
        {"tagged shell bodies before untagged ones", "```\ndocker build -t app .\n```\n```bash\ngh pr list\n```\n",
         {{"gh", "pr", "list"}, {"docker", "build", "-t", "app", "."}}},
        {"untagged block needs a CI command line; every command of a taken body counts",
         "```\nls -al\n```\n```\n$ docker ps\necho hi\n```\n", {{"docker", "ps"}, {"echo", "hi"}}},
        {"prose without yaml, docker and json blocks",
         "```yaml\ndocker run x\n```\n$ docker compose up -d\n```Dockerfile\naws s3 ls\n```\n```json\ngh api\n```\n"
         "```text\ngh repo view\n```\nkubectl get pods\n",
         {{"docker", "compose", "up", "-d"}, {"gh", "repo", "view"}}},
        {"shell block, then the run scripts of the workflow",
         "```sh\naws s3 ls\n```\n" + workflow,
         {{"aws", "s3", "ls"}, {"docker", "build", "-t", "app", "."}, {"gh", "release", "create", "v1"}}},
        {"prose, then the run scripts", "먼저 `gh auth login` 을 하세요.\n  gh auth status\n" + workflow,
         {{"gh", "auth", "status"}, {"docker", "build", "-t", "app", "."}, {"gh", "release", "create", "v1"}}},
        {"nothing", "설명만 있습니다.", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CodeAnswer(c.text).cicdCommands(), c.commands) << c.name;
}

}  // namespace
}  // namespace ovrane::verify
