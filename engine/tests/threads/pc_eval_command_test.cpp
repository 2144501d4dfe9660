// The evaluation command: argument parsing, the selection, the gate, start and
// stop, the metadata, the summary and the exit statuses (the ovrane-eval
// program itself is tested in tools/ovrane-eval).
#include "ovrane/engine/pc_eval/pc_eval.h"
#include "ovrane/kit/answer/preview_answer_engine.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ovrane::engine::PCEval {
namespace {

using ::testing::ElementsAre;
using ovrane::testing::TempDir;

// Options are keyed without their dashes. A repeated option keeps its values in order: all()
// returns them all and one() returns the last, so "dev" then "test" gives "test". An option that
// was not given yields nullopt or an empty list, not an error.
TEST(CommandOptions, Parsing) {
    const CommandOptions a({"eval", "--split", "dev", "--split", "test"});
    EXPECT_EQ(a.command, "eval");
    EXPECT_THAT(a.all("split"), ElementsAre("dev", "test"));
    EXPECT_EQ(a.one("split"), "test");
    EXPECT_EQ(a.one("absent"), std::nullopt);
    EXPECT_TRUE(a.all("absent").empty());

    // An option takes the next word as its value even when that word starts with two dashes. Here
    // --out is used up as the value of --tasks, so no option named "out" exists afterwards.
    const CommandOptions b({"--tasks", "--out"});
    EXPECT_EQ(b.one("tasks"), "--out");
    EXPECT_EQ(b.one("out"), std::nullopt);

    // A word with a single dash is neither an option nor the command. It goes to rest, and the
    // first plain word after it still becomes the command.
    const CommandOptions c({"-v", "eval", "x"});
    EXPECT_EQ(c.command, "eval");
    EXPECT_THAT(c.rest, ElementsAre("-v", "x"));

    // An option at the very end has nothing to take, so the constructor itself throws. FAIL()
    // returns from the test instead of throwing here, so the catch block cannot hide a missing
    // exception.
    try {
        CommandOptions({"--limit"});
        FAIL();
    } catch (const CommandFailure& e) {
        EXPECT_EQ(e.message(), "--limit needs a value");
    }
    try {
        CommandOptions().need("out");
        FAIL();
    } catch (const CommandFailure& e) {
        EXPECT_EQ(e.description(), "--out is required");
    }
}

TEST(PCEvalCommand, HelpAndSystemPrompt) {
    // The help text is compared as a whole, so a change to an option, a space or a line break in
    // it has to be made here too.
    EXPECT_EQ(commandHelp,
              "      --tasks <pc-eval-tasks.json> --out <results folder> --run <name> [--split dev|test|all] [--limit N]\n"
              "      [--window 1545-0050] [--wait-while <file>]... [--engine \"<engine>\"] [--build \"<build>\"]\n"
              "      [--model-id <model>] [--device \"<PC>\"] [--app-build \"QUVA-PC <commit>\"]\n"
              "\n"
              "  --window       answer only inside these local hours; stop (and resume later) outside them\n"
              "  --wait-while   stop while this file exists (for example an image job's lock)\n"
              "  --limit        only the first N questions of the split (a quick check)\n"
              "  --system-file  try candidate system instructions from this file (default: ovrane-pc-prompt.json's);\n"
              "                 give --prompt-version too (for example pc-prompt-2-candidate)");
    TempDir tmp;
    // The trailing newline is part of the expected value: the file's text is used as it stands,
    // without trimming.
    const auto file = tmp.write("system.txt", "후보 지시문\n");
    EXPECT_EQ(system(CommandOptions({"--system-file", file.string(), "--prompt-version", "v2"})), "후보 지시문\n");
    // A candidate prompt without its own version is refused. The metadata records a promptVersion,
    // and answers to a candidate prompt would otherwise carry the default one.
    EXPECT_THROW(system(CommandOptions({"--system-file", file.string()})), CommandFailure);
    EXPECT_FALSE(system(CommandOptions()).empty());
}

// A command over a task file in a temporary folder with the preview engine.
struct CommandHarness {
    TempDir tmp;
    std::vector<std::string> calls;  // "start" and "stop" in order
    std::vector<std::string> lines;
    // Handed to the command inside Started. These pairs end up in the metadata file, where they
    // win over an option of the same name.
    std::map<std::string, std::string> info;
    // Read each time start runs, so a test can swap the engine between two runs over the same
    // folder.
    std::shared_ptr<const AnswerEngine> engine = std::make_shared<PreviewAnswerEngine>(0);

    CommandHarness() {
        // Tasks a and c are in split dev and b is in test, which is where the counts 2 and 1 in
        // the tests come from. The order matters as well, since the progress lines number the
        // tasks by position.
        tmp.write("tasks.json", R"({"set": "mini", "count": 3, "sha256": "abc", "tasks": [
            {"id": "a", "domain": "terraform", "split": "dev", "prompt": "질문 a"},
            {"id": "b", "domain": "k8s", "split": "test", "prompt": "질문 b"},
            {"id": "c", "domain": "cicd", "split": "dev", "prompt": "질문 c"}]})");
    }

    // Returns the exit status: 0 when nothing in the selection is left, 4 when some tasks are
    // left, 3 when the gate was closed from the start. Wrong options and unusable folders come out
    // as exceptions instead.
    int32_t run(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--tasks", (tmp.path() / "tasks.json").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return command(
            CommandOptions(args), "test-app",
            [this] {
                calls.push_back("start");
                return Started{engine, info};
            },
            [this] { calls.push_back("stop"); }, [this](const std::string& line) { lines.push_back(line); });
    }
    // Only names the folder and does not create it, so a test can check that a refused run left
    // nothing behind.
    std::string out() const { return (tmp.path() / "out").string(); }
};

TEST(PCEvalCommand, SelectionsAndStatuses) {
    // An empty selection counts as success: "prod" matches no task and --limit 0 takes none, and
    // both end with "0 of 0" and status 0. A limit that is no number is dropped, so "two" gives
    // all 3 tasks.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int32_t status;
        std::string summary;
    } rows[] = {
        {"all", {}, 0, "answered 3 in the files; 0 of 3 in this selection left"},
        {"a split", {"--split", "dev"}, 0, "answered 2 in the files; 0 of 2 in this selection left"},
        {"a split nobody has", {"--split", "prod"}, 0, "answered 0 in the files; 0 of 0 in this selection left"},
        {"limit", {"--limit", "1"}, 0, "answered 1 in the files; 0 of 1 in this selection left"},
        {"limit of letters is ignored", {"--limit", "two"}, 0, "answered 3 in the files; 0 of 3 in this selection left"},
        {"limit 0", {"--limit", "0"}, 0, "answered 0 in the files; 0 of 0 in this selection left"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a new folder. The summary counts what is in the files, so answers left by
        // an earlier row would change the first number.
        CommandHarness h;
        std::vector<std::string> args = {"--out", h.out(), "--run", "r"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(h.run(args), row.status);
        EXPECT_EQ(h.lines.back(), row.summary);
        // The engine is started and stopped once even when the selection holds no question.
        EXPECT_THAT(h.calls, ElementsAre("start", "stop"));
    }
}

TEST(PCEvalCommand, Metadata) {
    CommandHarness h;
    // The device is given twice, here and by --device below, to show which one wins. The "extra"
    // key has no option at all and must still reach the file.
    h.info = {{"device", "from info"}, {"extra", "x"}};
    ASSERT_EQ(h.run({"--out", h.out(), "--run", "r", "--device", "given", "--model-id", "m", "--engine", "preview",
                     "--build", "b", "--app-build", "ab", "--split", "dev"}),
              0);
    const json meta = readObject(ResultFiles(h.out(), "r").meta);
    EXPECT_EQ(meta["evalVersion"], "pc-eval-1");
    EXPECT_EQ(meta["app"], "test-app");
    EXPECT_EQ(meta["engine"], "preview");
    EXPECT_EQ(meta["model"], "m");
    EXPECT_EQ(meta["build"], "b");
    EXPECT_EQ(meta["appBuild"], "ab");
    EXPECT_EQ(meta["device"], "from info");
    EXPECT_EQ(meta["extra"], "x");
    // No --prompt-version was given, so this is the default version that belongs to the default
    // prompt.
    EXPECT_EQ(meta["promptVersion"], "pc-prompt-2");
    EXPECT_EQ(meta["taskSet"], "mini");
    EXPECT_EQ(meta["taskSha256"], "abc");
    EXPECT_EQ(meta["split"], "dev");
    EXPECT_EQ(meta["verify"], true);
    // Tasks a and c, the two of split dev.
    EXPECT_EQ(meta["answered"], 2);
    ASSERT_TRUE(meta["updated"].is_string());
    // The time differs on each run, so only its shape is checked: a UTC time to the second, ending
    // in Z.
    EXPECT_THAT(meta["updated"].get<std::string>(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    // The preview's verdict is recorded.
    EXPECT_EQ(meta["perTask"]["a"]["verified"], "notVerified(reason: \"미리보기 답이라 검사하지 않았어요\")");
}

// Answers like the preview engine and makes a file appear on its first answer.
class LockingEngine : public PreviewAnswerEngine {
public:
    explicit LockingEngine(std::filesystem::path lock) : PreviewAnswerEngine(0), lock_(std::move(lock)) {}
    // The file is made when answer() is called, so the question being asked still gets its full
    // answer. The gate can notice the file only at its next check, before the following task.
    // Later calls just write the same empty file again.
    AnswerStream answer(std::string_view q, const std::vector<Exchange>& h) const override {
        std::FILE* f = std::fopen(lock_.c_str(), "w");
        if (f) std::fclose(f);
        return PreviewAnswerEngine::answer(q, h);
    }

private:
    std::filesystem::path lock_;
};

TEST(PCEvalCommand, GateClosingDuringTheRunLeavesTasks) {
    CommandHarness h;
    // Only a path so far. The file must not exist yet, or the gate would be closed at the start
    // and the status would be 3.
    const auto lock = h.tmp.path() / "lock";
    h.engine = std::make_shared<LockingEngine>(lock);
    EXPECT_EQ(h.run({"--out", h.out(), "--run", "r", "--wait-while", lock.string()}), 4);
    // Task a is answered and the lock then stops the run before b, so b and c are the 2 of 3 left.
    // The line with the length depends on the preview's text, so only its ending is compared.
    EXPECT_THAT(h.lines, ElementsAre("[1/3] a", ::testing::EndsWith(" chars"), "stopped before b: not allowed to run now",
                                     "answered 1 in the files; 2 of 3 in this selection left"));
    EXPECT_THAT(h.calls, ElementsAre("start", "stop"));
}

// Fails the question of one prompt, answers the others like the preview.
class FailingEngine : public PreviewAnswerEngine {
public:
    explicit FailingEngine(std::string prompt) : PreviewAnswerEngine(0), prompt_(std::move(prompt)) {}
    AnswerStream answer(std::string_view q, const std::vector<Exchange>& h) const override {
        // Thrown inside the stream's body and not by answer() itself, so the error surfaces while
        // the stream is being read, as a model failing midway would.
        if (q == prompt_) return AnswerStream([](const AnswerStream::Continuation&) { throw text::Error("모델 오류"); });
        return PreviewAnswerEngine::answer(q, h);
    }

private:
    std::string prompt_;
};

TEST(PCEvalCommand, ATaskWithoutItsDraftIsLeft) {
    CommandHarness h;
    ASSERT_EQ(h.run({"--out", h.out(), "--run", "r"}), 0);
    // Killed between the answers file and the draft file of task b.
    const ResultFiles files(h.out(), "r");
    // Task b keeps its answer and its per-task record and loses only the draft. A task counts as
    // answered only when all three files have it.
    json drafts = readObject(files.drafts);
    drafts.erase("b");
    writeObject(files.drafts, drafts);
    // Asked again; it fails this time, so it is left.
    h.engine = std::make_shared<FailingEngine>("질문 b");
    h.lines.clear();
    EXPECT_EQ(h.run({"--out", h.out(), "--run", "r"}), 4);
    // The two numbers count different things. The old answer of b is still in the answers file, so
    // 3 are answered there, but b has no draft and now has an error record, so 1 of 3 is left.
    // Tasks a and c are skipped without a line.
    EXPECT_THAT(h.lines, ElementsAre("[2/3] b", "  error: 모델 오류", "answered 3 in the files; 1 of 3 in this selection left"));
}

TEST(PCEvalCommand, GateAndFailures) {
    {
        // Closed at the start: 3, nothing started, no file touched.
        CommandHarness h;
        const auto lock = h.tmp.write("lock", "");
        // The second path contains a quote to show that the list is printed with escapes. One
        // existing file is enough to close the gate, and a window that was not given is printed as
        // "-".
        EXPECT_EQ(h.run({"--out", h.out(), "--run", "r", "--wait-while", lock.string(), "--wait-while", "a\"b"}), 3);
        EXPECT_TRUE(h.calls.empty());
        EXPECT_THAT(h.lines, ElementsAre("not allowed to run now (window -, wait-while [\"" + lock.string() +
                                         "\", \"a\\\"b\"])"));
        EXPECT_FALSE(std::filesystem::exists(h.out()));
    }
    {
        // Missing --out: started, stopped, then the failure.
        CommandHarness h;
        try {
            h.run({"--run", "r"});
            FAIL();
        } catch (const CommandFailure& e) {
            EXPECT_EQ(e.description(), "--out is required");
        }
        // stop must run although the command throws, or the started engine would be left running.
        EXPECT_THAT(h.calls, ElementsAre("start", "stop"));
    }
    {
        // Missing --tasks fails before anything starts.
        std::vector<std::string> calls;
        EXPECT_THROW(command(CommandOptions({"--out", "x"}), "a", [&] { calls.push_back("start"); return Started{}; },
                             [&] { calls.push_back("stop"); }),
                     CommandFailure);
        EXPECT_TRUE(calls.empty());
    }
    {
        // A results folder that cannot be made fails before the start.
        CommandHarness h;
        h.tmp.write("file", "");
        // "file" is a regular file, so no folder can be made below it. The error is a text::Error
        // about the file system, not a complaint about the options.
        EXPECT_THROW(h.run({"--out", (h.tmp.path() / "file" / "sub").string(), "--run", "r"}), text::Error);
        EXPECT_TRUE(h.calls.empty());
    }
}

}  // namespace
}  // namespace ovrane::engine::PCEval
