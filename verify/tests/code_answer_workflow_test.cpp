// Workflows and Compose files of an answer: which blocks they are, the unique
// file name of each workflow, and the files a Compose file needs.
#include "ovrane/verify/code_answer.h"
#include "ovrane/verify/mini_yaml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrane::verify {
namespace {

using Texts = std::vector<std::string>;

// The closing fence is appended straight after the body, so the body must end with a line end;
// otherwise the fence would share its last line. An empty tag gives an untagged block.
std::string yamlBlock(const std::string& body, const std::string& tag = "yaml") {
    return "```" + tag + "\n" + body + "```\n";
}

// This body mentions workflow_call under "on" and the next one does not. That difference decides
// whether a block without a name of its own may take a name that another workflow refers to.
const std::string callee = "on:\n  workflow_call:\n    inputs:\n      env:\n        type: string\njobs:\n  deploy:\n"
                           "    runs-on: ubuntu-latest\n    steps:\n      - run: echo deploy\n";
const std::string pushed = "on: push\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - run: make\n";

TEST(CodeAnswerWorkflows, UniqueFileNames) {
    struct Case {
        const char* name;
        std::string text;
        Texts files;
    };
    // A generated name uses the position among all workflows, counted from 1, so the second is
    // "workflow2.yml" even when the first has its own name. A name already taken gets "x" in front
    // until it is free: after ci, xci and xxci, another "ci.yml" becomes "xxxci.yml", and then
    // another "xci.yml" becomes "xxxxci.yml". References are handed out in the order of the text,
    // once each, and names that some block claims itself are passed over. They are read from the
    // text, so one inside a YAML comment counts as well.
    const Case cases[] = {
        {"own name from a file comment, generated name by position",
         yamlBlock("# file: .github/workflows/build.yml\n" + pushed) + "두 번째:\n" + yamlBlock(pushed),
         {"build.yml", "workflow2.yml"}},
        {"same own name three times",
         "`.github/workflows/ci.yml`:\n" + yamlBlock(pushed) + "`.github/workflows/ci.yml`:\n" + yamlBlock(pushed) +
             "`ci.yml`:\n" + yamlBlock(pushed),
         {"ci.yml", "xci.yml", "xxci.yml"}},
        {"an own name that another workflow's name took with an x",
         "`ci.yml`:\n" + yamlBlock(pushed) + "`ci.yml`:\n" + yamlBlock(pushed) + "`xci.yml`:\n" + yamlBlock(pushed) +
             "`ci.yml`:\n" + yamlBlock(pushed) + "`xci.yml`:\n" + yamlBlock(pushed),
         {"ci.yml", "xci.yml", "xxci.yml", "xxxci.yml", "xxxxci.yml"}},
        {"generated name taken before an own name",
         yamlBlock(pushed) + "`.github/workflows/workflow1.yml`:\n" + yamlBlock(pushed),
         {"workflow1.yml", "xworkflow1.yml"}},
        {"called workflow gets the referenced name",
         "`.github/workflows/main.yml`:\n" +
             yamlBlock("on: push\njobs:\n  call:\n    uses: ./.github/workflows/deploy.yml\n") + yamlBlock(callee),
         {"main.yml", "deploy.yml"}},
        {"referenced name needs workflow_call under on",
         "`.github/workflows/main.yml`:\n" +
             yamlBlock("on: push\njobs:\n  call:\n    uses: ./.github/workflows/deploy.yml\n") + yamlBlock(pushed),
         {"main.yml", "workflow2.yml"}},
        {"quoted references in order, each used once",
         yamlBlock("on: push\njobs:\n  a:\n    uses: \"./.github/workflows/one.yaml\"\n  b:\n"
                   "    uses: './.github/workflows/two.yml'\n  c:\n    uses: ./.github/workflows/one.yaml\n") +
             yamlBlock(callee) + yamlBlock(callee) + yamlBlock(callee),
         {"workflow1.yml", "one.yaml", "two.yml", "workflow4.yml"}},
        {"a reference to an own name is no free name",
         yamlBlock("on: push\njobs:\n  call:\n    uses: ./.github/workflows/ci.yml\n") + yamlBlock(callee) + "`ci.yml`:\n" +
             yamlBlock(callee),
         {"workflow1.yml", "workflow2.yml", "ci.yml"}},
        {"on as a list or a plain word mentions workflow_call",
         yamlBlock("jobs:\n  a:\n    uses: ./.github/workflows/x.yml\n    with: {}\n  b:\n"
                   "    uses: ./.github/workflows/y.yml\non: [push]\n") +
             yamlBlock("on: [push, workflow_call]\n" + callee.substr(callee.find("jobs:"))) +
             yamlBlock("on: workflow_call\n" + callee.substr(callee.find("jobs:"))),
         {"workflow1.yml", "x.yml", "y.yml"}},
        {"a reference counts where only its file name stands on character boundaries",
         yamlBlock("on: push\njobs:\n  call:\n    # \u0600uses: ./.github/workflows/deploy.yml\n"
                   "    # uses: ./.github/workflows/\u0301x.yml\n") +
             yamlBlock(callee) + yamlBlock(callee),
         {"workflow1.yml", "deploy.yml", "workflow3.yml"}},
        {"a Compose path is no own name", "`docker-compose.yml`:\n" + yamlBlock(pushed), {"workflow1.yml"}},
        {"own name needs a YAML extension", "`Dockerfile.ci`:\n" + yamlBlock(pushed), {"workflow1.yml"}},
        {"an unreadable body is still a workflow", yamlBlock("jobs:\n  a: [unclosed\n") + yamlBlock(pushed),
         {"workflow1.yml", "workflow2.yml"}},
    };
    for (const auto& c : cases) {
        Texts files;
        // Names are collected in the order of the result, so a case checks the order of the
        // workflows along with their names.
        for (const auto& w : CodeAnswer(c.text).workflows()) files.push_back(w.file);
        EXPECT_EQ(files, c.files) << c.name;
    }
}

TEST(CodeAnswerWorkflows, ManyWorkflowsWithOneName) {
    // A long answer whose workflows all name one file: each takes one "x" more,
    // and the earlier names are not searched again for each of them.
    const size_t n = 1500;
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "`.github/workflows/ci.yml`:\n" + yamlBlock(pushed);
    auto workflows = CodeAnswer::workflows(text);
    ASSERT_EQ(workflows.size(), n);
    // The number of "x" equals the index: workflow 0 stays "ci.yml" and workflow 2 is "xxci.yml".
    // The assertion stops at the first wrong name, since a slip there would shift the later ones
    // too.
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(workflows[i].file, std::string(i, 'x') + "ci.yml") << i;
}

TEST(CodeAnswerWorkflows, CandidatesAndRecords) {
    // Of these five blocks only the third and fourth are workflows. The first has "jobs" indented
    // instead of at the line start, and the second and fifth carry tags other than YAML. The third
    // passes untagged and with a space before its colon.
    std::string text = yamlBlock("build:\n  jobs: 1\n") + yamlBlock("jobs:\n  a: 1\n", "bash") +
                       "`.github/workflows/w.yml`:\n" + yamlBlock("jobs :\n  a:\n    steps: []\n", "") +
                       yamlBlock("jobs: [1\n", "yml") + yamlBlock("jobs:\n  a: 1\n", "text");
    auto workflows = CodeAnswer::workflows(text);
    ASSERT_EQ(workflows.size(), 2u);
    EXPECT_EQ(workflows[0].path, ".github/workflows/w.yml");
    EXPECT_EQ(workflows[0].text, "jobs :\n  a:\n    steps: []\n");
    EXPECT_EQ(workflows[0].doc, *MiniYAML::load(workflows[0].text));
    EXPECT_EQ(workflows[0].file, "w.yml");
    // A body that does not load keeps its place with an empty mapping, so code that reads doc
    // needs no separate case for it.
    EXPECT_EQ(workflows[1].doc, YAMLValue::makeMap({})) << "unreadable body";
    // The number counts workflows, not blocks: this is the fourth block of the text but the second
    // workflow.
    EXPECT_EQ(workflows[1].file, "workflow2.yml");
    EXPECT_TRUE(CodeAnswer::workflows("jobs:\n  a: 1\n").empty());
}

TEST(CodeAnswerCompose, CandidatesAndNeeds) {
    // The two lists run in parallel, one entry for each Compose file. An empty string in paths is
    // a file without a stated path, and an empty list in needs is a file that needs nothing, which
    // differs from no file at all.
    struct Case {
        const char* name;
        std::string text;
        Texts paths;
        std::vector<Texts> needs;
    };
    // Secrets come before configs even where the text has configs first, so the first case ends
    // with "./db.txt", "./nginx.conf". An entry without a file, such as an external secret, adds
    // nothing. Only text counts as a path: in [1, true, {path: 2}, [x.env], null] no item
    // qualifies, because the path is a number and the nested list is not entered. A secret written
    // as plain text, without a file key, is not read either.
    const Case cases[] = {
        {"env files in service order, then secrets and configs",
         "`docker-compose.yml`:\n" +
             yamlBlock("services:\n  web:\n    env_file: .env\n  worker:\n    env_file: [a.env, b.env]\n"
                       "  job:\n    env_file:\n      - path: c.env\n        required: false\n"
                       "configs:\n  nginx:\n    file: ./nginx.conf\nsecrets:\n  db:\n    file: ./db.txt\n"
                       "  api:\n    external: true\n"),
         {"docker-compose.yml"},
         {{".env", "a.env", "b.env", "c.env", "./db.txt", "./nginx.conf"}}},
        {"numbers and other kinds are never paths",
         yamlBlock("services:\n  a:\n    env_file: 123\n  b:\n    env_file: [1, true, {path: 2}, [x.env], null]\n"
                   "  c:\n  d: [env_file]\nsecrets:\n  s: ./plain.txt\n  t:\n    file: 7\n"),
         {""},
         {{}}},
        {"duplicates stay",
         yamlBlock("services:\n  a:\n    env_file: .env\n  b:\n    env_file:\n      - .env\n      - path: .env\n"), {""},
         {{".env", ".env", ".env"}}},
        {"untagged and yml blocks; services at the line start only; other tags never",
         yamlBlock("services:\n  a:\n    image: x\n", "") + yamlBlock("services :\n  b:\n    env_file: b.env\n", "yml") +
             yamlBlock("x:\n  services:\n    a: {}\n") + yamlBlock("services:\n  a: {}\n", "bash"),
         {"", ""},
         {{}, {"b.env"}}},
        {"paths kept exactly, parent folders and absolute paths included",
         yamlBlock("services:\n  a:\n    env_file: [../shared/.env, /etc/app.env]\nsecrets:\n  k:\n    file: ~/.ssh/id\n"),
         {""},
         {{"../shared/.env", "/etc/app.env", "~/.ssh/id"}}},
        {"an unreadable body stays and needs nothing", yamlBlock("services:\n  a: [\n"), {""}, {{}}},
        {"services as a list needs nothing", yamlBlock("services:\n  - env_file: .env\n"), {""}, {{}}},
    };
    for (const auto& c : cases) {
        Texts paths;
        std::vector<Texts> needs;
        for (const auto& f : CodeAnswer(c.text).composeFiles()) {
            paths.push_back(f.path);
            needs.push_back(f.needs());
            // The needs depend on the parsed document alone, so the static function must give the
            // same list as the file's own method.
            EXPECT_EQ(CodeAnswer::envFileNeeds(f.doc), f.needs()) << c.name;
        }
        EXPECT_EQ(paths, c.paths) << c.name;
        EXPECT_EQ(needs, c.needs) << c.name;
        // The static form, which takes the text directly, must find as many files as the object
        // does.
        EXPECT_EQ(CodeAnswer::composeFiles(c.text).size(), c.paths.size()) << c.name;
    }
}

}  // namespace
}  // namespace ovrane::verify
