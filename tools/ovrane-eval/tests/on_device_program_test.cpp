// The ovrane-eval program with the on-device engine, run as a process over a
// tiny Gemma folder with random weights: the folders it finds or is given, the
// run metadata, the model lock after the run, and the failures that end the
// command before anything starts.
#include "ovrane/engine/pc_eval/pc_eval.h"
#include "test_support.h"

#include "folder_builder.h"
#include "gemma_folders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ovrane::model {
namespace {

namespace fs = std::filesystem;
using engine::PCEval::readObject;
using engine::PCEval::ResultFiles;
using ovrane::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Used as the first element of each argument list, so the macro must expand to something that can
// be run as a command.
const std::string program = OVRANE_EVAL;

// A home of its own for the program: data, tools, cache, the lock and the
// knowledge and embedder overrides all point inside it.
struct EvalHome {
    // Must stay the first member: the paths below are built from it in declaration order, and it
    // is destroyed after them.
    TempDir tmp;
    fs::path data = tmp.path() / "data";
    fs::path lock = tmp.path() / "brindle-reel" / ".model.lock";
    fs::path tasks = tmp.write("tasks.json", R"({"set": "mini", "count": 2, "sha256": "abc", "tasks": [
        {"id": "a", "domain": "terraform", "split": "dev", "prompt": "terraform으로 S3 버킷 만들어 줘"},
        {"id": "b", "domain": "k8s", "split": "dev", "prompt": "파드 로그는 어떻게 봐?"}]})");
    fs::path out = tmp.path() / "results";

    // Creates the lock's folder only; the data and results folders are left for a test or the
    // program to make.
    EvalHome() { fs::create_directories(lock.parent_path()); }

    // The data folder is a parameter so that a test can point the program at one without models
    // while the rest of the home stays the same.
    std::vector<std::string> env(const fs::path& dataDir) const {
        const std::string home = tmp.path().string();
        return {"HOME=" + home,
                "TMPDIR=" + home,
                "XDG_DATA_HOME=" + home + "/xdg-data",
                "XDG_CACHE_HOME=" + home + "/xdg-cache",
                "OVRANE_DATA_DIR=" + dataDir.string(),
                "OVRANE_TOOLS_DIR=" + home + "/tools",
                "OVRANE_LOCK=" + lock.string(),
                "INFRA_DATA=",
                "BGE_M3="};
    }
    // Every call uses the same results folder and the run name "r", so a second call in the same
    // home continues the files of the first.
    ovrane::testing::ProcessResult run(std::vector<std::string> extra, const fs::path& dataDir) const {
        std::vector<std::string> args = {program, "--tasks", tasks.string(), "--out", out.string(), "--run", "r",
                                         "--engine", "ondevice"};
        args.insert(args.end(), extra.begin(), extra.end());
        return ovrane::testing::run(args, {}, env(dataDir));
    }
};

TEST(EvalProgram, OnDeviceRunsOnTheFoundModelFolder) {
    EvalHome h;
    // The second run gets no --model-folder, so this name must be one the application looks for
    // under its data folder. It also comes back as "model" in the metadata.
    const fs::path model = h.data / "models" / "gemma-4-26b-a4b-it-4bit";
    runtime::fixtures::GemmaFolderOptions options;
    options.shape = runtime::fixtures::tinyStandard();
    runtime::fixtures::writeGemmaFolder(model, options);
    const fs::path knowledge = h.data / "knowledge";
    knowledge::fixtures::BuildOptions kb;
    // No vector file is written, and the empty data below leaves a database with just the schema,
    // which is enough for the folder to be accepted.
    kb.dim = 0;
    knowledge::fixtures::buildFolder(knowledge, "", kb);

    // A short system prompt: the built-in one is longer than the tiny model's
    // positions with the tiny tokenizer.
    const std::vector<std::string> prompt = {"--system-file", h.tmp.write("system.txt", "시스템").string(),
                                             "--prompt-version", "tiny-1"};

    // The folders given, one task; then found where the application looks,
    // and the run resumes with the other task.
    std::vector<std::string> given = {"--model-folder", model.string(), "--knowledge-folder", knowledge.string(),
                                      "--limit", "1"};
    given.insert(given.end(), prompt.begin(), prompt.end());
    auto first = h.run(given, h.data);
    // Fatal on failure, because the second run builds on the files this one leaves.
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    // The limit shrinks the selection itself: with one of the two tasks selected and answered, 0
    // of 1 are left although "b" has not been asked.
    EXPECT_THAT(first.out, HasSubstr("answered 1 in the files; 0 of 1 in this selection left\n"));
    EXPECT_FALSE(fs::exists(h.lock)) << "the model lock is released when the run ends";

    auto second = h.run(prompt, h.data);
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
    // Without the limit both tasks are selected. The count covers the files, not the run: "a" from
    // the first run plus "b" from this one gives 2.
    EXPECT_THAT(second.out, HasSubstr("answered 2 in the files; 0 of 2 in this selection left\n"));
    EXPECT_FALSE(fs::exists(h.lock));

    const ResultFiles files(h.out, "r");
    const auto answers = readObject(files.answers);
    EXPECT_TRUE(answers.contains("a") && answers.contains("b")) << answers.dump();
    const auto meta = readObject(files.meta);
    EXPECT_EQ(meta["app"], "ovrane-eval");
    EXPECT_EQ(meta["engine"], "ondevice");
    // The search has to arrive at the same spelling of the path that the first run was given, as
    // the comparison is between strings.
    EXPECT_EQ(meta["modelFolder"], model.string());
    // No --model-id is passed, so the value is the last component of the model folder's path.
    EXPECT_EQ(meta["model"], "gemma-4-26b-a4b-it-4bit");
    EXPECT_EQ(meta["knowledgeFolder"], knowledge.string());
    // startOnDevice writes an empty string when no embedder folder is resolved, so the key is
    // present either way.
    EXPECT_EQ(meta["embedderFolder"], "");
    EXPECT_EQ(meta["promptVersion"], "tiny-1");
    EXPECT_EQ(meta["answered"], 2);
}

// Each row fails while startOnDevice is still resolving folders, which comes before the lock is
// touched and before any question is asked.
TEST(EvalProgram, OnDeviceFailsBeforeStartingWithoutAModelFolder) {
    EvalHome h;
    // Has the configuration but no .safetensors file, so it is only half of what a model folder
    // needs.
    h.tmp.write("not-a-model/config.json", "{}");
    h.tmp.write("not-knowledge/readme.txt", "");
    // A valid default model serves two purposes: the rows with a bad --model-folder show that the
    // program does not fall back to it, and the knowledge row needs it to get past the model
    // check.
    const fs::path model = h.data / "models" / "gemma-4-e4b-it-4bit";
    runtime::fixtures::writeGemmaFolder(model, {});
    // This path is never created, so the search below it finds no model.
    const fs::path empty = h.tmp.path() / "empty-data";
    const std::string given = (h.tmp.path() / "not-a-model").string();
    const std::string missing = (h.tmp.path() / "missing").string();
    const std::string notKnowledge = (h.tmp.path() / "not-knowledge").string();

    // The message is compared as a prefix. The row without a default model stops at "/models/"
    // because the folder names after that depend on the computer's tier.
    const struct Row {
        const char* name;
        std::vector<std::string> args;
        fs::path dataDir;
        std::string message;
    } rows[] = {
        {"a folder without weights", {"--model-folder", given}, h.data,
         "--model-folder " + given + " is not a model folder (it needs config.json and a .safetensors file)"},
        {"a missing folder", {"--model-folder", missing}, h.data,
         "--model-folder " + missing + " is not a model folder (it needs config.json and a .safetensors file)"},
        {"no default folder holds a model", {}, empty, "no model folder found (looked at " + empty.string() + "/models/"},
        {"a knowledge folder without its database", {"--knowledge-folder", notKnowledge}, h.data,
         "--knowledge-folder " + notKnowledge + " is not a knowledge folder (it needs infra.sqlite)"},
    };
    // The rows share one home, which works because a failed run leaves neither result files nor a
    // lock for the next row to meet.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto got = h.run(row.args, row.dataDir);
        EXPECT_EQ(got.exitCode, 1);
        EXPECT_THAT(got.err, StartsWith("ovrane-eval: " + row.message));
        // Progress lines and the closing summary go to standard output, so an empty one shows that
        // no task was begun.
        EXPECT_EQ(got.out, "");
        EXPECT_FALSE(fs::exists(ResultFiles(h.out, "r").meta)) << "no result file is written";
        EXPECT_FALSE(fs::exists(h.lock));
    }
}

// The program looks for --help before it parses the other options, so this needs no task file and
// no prepared home.
TEST(EvalProgram, HelpNamesTheEngineOptions) {
    auto help = ovrane::testing::run({program, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, StartsWith(std::string(engine::PCEval::commandHelp) + "\n\n"));
    // The first entry is put together from the engine names in the main program, so adding or
    // renaming an engine there changes this expected text.
    for (const char* option : {"--engine preview|ondevice", "--model-folder", "--knowledge-folder"})
        EXPECT_THAT(help.out, HasSubstr(option));
}

}  // namespace
}  // namespace ovrane::model
