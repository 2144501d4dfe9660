// The ovrane-eval program with the preview engine, run as a process: a run
// that resumes, the metadata, the gate, the failures and the help text.
#include "ovrane/engine/pc_eval/pc_eval.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovrane::engine::PCEval {
namespace {

using ovrane::testing::TempDir;

const std::string program = OVRANE_EVAL;

TEST(PCEvalCommand, ProgramRunsAndResumes) {
    TempDir tmp;
    tmp.write("tasks.json", R"({"set": "mini", "count": 2, "sha256": "abc", "tasks": [
        {"id": "a", "domain": "terraform", "split": "dev", "prompt": "질문 a"},
        {"id": "b", "domain": "k8s", "split": "dev", "prompt": "질문 b"}]})");
    const std::string out = (tmp.path() / "results").string();
    const std::vector<std::string> args = {program, "--tasks", (tmp.path() / "tasks.json").string(), "--out", out,
                                           "--run", "r1", "--limit", "1"};
    auto first = ovrane::testing::run(args);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "[1/1] a\n  0s 454 chars\nanswered 1 in the files; 0 of 1 in this selection left\n");

    std::vector<std::string> all(args.begin(), args.end() - 2);
    auto second = ovrane::testing::run(all);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "[2/2] b\n  0s 454 chars\nanswered 2 in the files; 0 of 2 in this selection left\n");
    const json meta = readObject(ResultFiles(out, "r1").meta);
    EXPECT_EQ(meta["app"], "ovrane-eval");
    EXPECT_EQ(meta["engine"], "preview");
    EXPECT_EQ(meta["answered"], 2);
    EXPECT_EQ(readObject(ResultFiles(out, "r1").drafts).size(), 2u);

    // A gate closed at the start gives 3; a failure gives a message and 1.
    auto closed = ovrane::testing::run({program, "--tasks", (tmp.path() / "tasks.json").string(), "--wait-while",
                                        tmp.path().string()});
    EXPECT_EQ(closed.exitCode, 3);
    auto failed = ovrane::testing::run({program, "--tasks", (tmp.path() / "missing.json").string()});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_THAT(failed.err, ::testing::StartsWith("ovrane-eval: "));
    // A task file without end is refused before it is read.
    auto endless = ovrane::testing::run({program, "--tasks", "/dev/zero", "--out", out, "--run", "r2"});
    EXPECT_EQ(endless.exitCode, 1);
    EXPECT_EQ(endless.err, "ovrane-eval: cannot read /dev/zero: not a regular file\n");
    auto help = ovrane::testing::run({program, "--help"});
    // The command's usage text, then the program's own options.
    EXPECT_THAT(help.out, ::testing::StartsWith(std::string(commandHelp) + "\n\n"));
    EXPECT_THAT(help.out, ::testing::HasSubstr("--preview-pace"));
}

}  // namespace
}  // namespace ovrane::engine::PCEval
