// The evaluation runner with a scripted engine: asking, progress lines, the
// files it keeps, resuming, failures in a row, the gate and the time window.
#include "ovrane/engine/pc_eval/pc_eval.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace ovrane::engine::PCEval {
namespace {

using ::testing::ElementsAre;
using ovrane::testing::TempDir;

// An engine that plays given events for each prompt, or fails with a text.
class ScriptedEngine : public AnswerEngine {
public:
    // Keyed by prompt, not by task id. A prompt without an entry gets the single token "답 " plus
    // the prompt, so "q-b" is answered with "답 q-b", which is 5 characters.
    std::map<std::string, std::vector<AnswerEvent>> answers;
    // Also keyed by prompt. The failure comes after the events, so a prompt with both first plays
    // its tokens and then throws.
    std::map<std::string, std::string> failures;
    // Counts calls of answer(). It is mutable because answer() is const.
    mutable std::atomic<int> asked{0};

    bool isPreview() const override { return false; }
    AnswerStream answer(std::string_view question, const std::vector<Exchange>&) const override {
        ++asked;
        std::string q(question);
        auto events = answers.count(q) ? answers.at(q) : std::vector<AnswerEvent>{AnswerEvent::token("답 " + q)};
        std::optional<std::string> failure;
        if (failures.count(q)) failure = failures.at(q);
        // The events and the failure are captured by value. The stream's body therefore needs
        // neither the caller's question, which is only a view, nor the engine's maps once answer()
        // has returned.
        return AnswerStream([events, failure](const AnswerStream::Continuation& out) {
            for (const auto& e : events) out.yield(e);
            if (failure) throw text::Error(*failure);
        });
    }
};

// The prompt of a task is "q-" plus its id, and that is the key to use in ScriptedEngine's maps.
// Ids may repeat, which one test uses on purpose.
std::vector<Task> tasksNamed(std::initializer_list<const char*> ids) {
    std::vector<Task> tasks;
    for (const char* id : ids) tasks.push_back({id, "terraform", "dev", std::string("q-") + id});
    return tasks;
}

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The returned function keeps a pointer to this object, so the Lines must outlive the run that
    // logs to it. Tests read the lines directly, without the mutex, once run() has returned or
    // thrown.
    Log log() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
};

TEST(PCEvalRun, AskFollowsTheEvents) {
    ScriptedEngine engine;
    // The tokens before revise make the draft "첫 답". After revise the text starts afresh with "새
    // 답", and final then replaces it with "첫 답". Of the two verdicts the later one is kept, and
    // the seconds are those carried by done.
    engine.answers["revised"] = {AnswerEvent::token("첫 "),
                                 AnswerEvent::token("답"),
                                 AnswerEvent::revise(),
                                 AnswerEvent::token("새 답"),
                                 AnswerEvent::final("첫 답"),
                                 AnswerEvent::verified(VerifyResult::failed("t", "m", 1)),
                                 AnswerEvent::verified(VerifyResult::passed("t")),
                                 AnswerEvent::done(41.6)};
    engine.answers["plain"] = {AnswerEvent::stage(AnswerStage::write, "x"), AnswerEvent::token("답"),
                               AnswerEvent::final("최종")};
    const Outcome revised = ask(engine, "revised");
    EXPECT_EQ(revised.text, "첫 답");
    EXPECT_EQ(revised.draft, "첫 답");
    // Stays true although final brought the draft back: it records that a revision took place, not
    // that its text was kept.
    EXPECT_TRUE(revised.repaired);
    EXPECT_EQ(revised.verified, R"(passed(tool: "t"))");
    EXPECT_EQ(revised.seconds, 41.6);
    EXPECT_TRUE(revised.firstTokenSeconds.has_value());

    const Outcome plain = ask(engine, "plain");
    EXPECT_EQ(plain.text, "최종");
    // Without a revise the draft is the same as the finished text, so final changes both. The
    // streamed "답" survives in neither.
    EXPECT_EQ(plain.draft, "최종");
    EXPECT_FALSE(plain.repaired);
    // No done event arrived, so the time stays 0.
    EXPECT_EQ(plain.seconds, 0);
    EXPECT_EQ(plain.verified, std::nullopt);

    engine.failures["bad"] = "모델 오류";
    // ask() lets the engine's error through. Logging it and counting failures in a row is done by
    // run().
    EXPECT_THROW(ask(engine, "bad"), text::Error);
}

TEST(PCEvalRun, ProgressLinesAndFiles) {
    TempDir tmp;
    ScriptedEngine engine;
    std::string long1234;
    // Half of the characters are an "e" followed by a combining accent, which is two code points
    // but one character to a reader. The string has 1851 code points, so a length of 1234 shows
    // that whole characters are counted.
    for (int i = 0; i < 1234; ++i) long1234 += i % 2 ? "가" : "e\u0301";  // 1234 characters
    engine.answers["q-a"] = {AnswerEvent::token("초안"), AnswerEvent::revise(), AnswerEvent::token(long1234),
                             AnswerEvent::verified(VerifyResult::failed("t", "줄\n끝", 2)), AnswerEvent::done(41.6)};
    engine.answers["q-b"] = {AnswerEvent::token("짧은 답"), AnswerEvent::done(2.5)};
    Lines lines;
    const json meta = {{"app", "test"}, {"build", "b1"}};
    EXPECT_EQ(run(engine, tasksNamed({"a", "b"}), tmp.path() / "out", "r", meta, [] { return true; }, lines.log()), 2);
    // Seconds are rounded to whole numbers with halves going up: 41.6 gives 42 and 2.5 gives 3.
    // The word "repaired" appears only for the answer that had a revise.
    EXPECT_THAT(lines.lines, ElementsAre("[1/2] a", "  42s repaired 1234 chars", "[2/2] b", "  3s 4 chars"));

    const ResultFiles files(tmp.path() / "out", "r");
    const json answers = readObject(files.answers), drafts = readObject(files.drafts), m = readObject(files.meta);
    // The answers file holds the final text and the drafts file the text before the revise. Task b
    // was never revised, so its two entries are equal.
    EXPECT_EQ(answers, (json{{"a", {{"text", long1234}}}, {"b", {{"text", "짧은 답"}}}}));
    EXPECT_EQ(drafts, (json{{"a", {{"text", "초안"}}}, {"b", {{"text", "짧은 답"}}}}));
    EXPECT_EQ(m["app"], "test");
    EXPECT_EQ(m["answered"], 2);
    EXPECT_EQ(m["perTask"]["a"]["seconds"], 41.6);
    EXPECT_EQ(m["perTask"]["a"]["repaired"], true);
    EXPECT_EQ(m["perTask"]["a"]["verified"], "failed(tool: \"t\", message: \"줄\\n끝\", errors: 2)");
    EXPECT_TRUE(m["perTask"]["a"].contains("firstTokenSeconds"));
    EXPECT_EQ(m["perTask"]["b"]["seconds"], 2.5);
    // A missing verdict leaves the key out instead of storing null.
    EXPECT_FALSE(m["perTask"]["b"].contains("verified"));
}

TEST(PCEvalRun, ResumingSkipsAnsweredTasksAndKeepsOldMeta) {
    TempDir tmp;
    ScriptedEngine engine;
    const auto tasks = tasksNamed({"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"});
    Lines first;
    // The gate is asked once before each question. It says yes while the counter goes from 4 to 1
    // and no on the fifth call, so exactly t1 to t4 are answered. A second check per question
    // would change these numbers.
    int allowed = 4;
    EXPECT_EQ(run(engine, tasks, tmp.path(), "r", {{"old", "kept"}, {"build", "1"}}, [&] { return allowed-- > 0; },
                  first.log()),
              4);
    EXPECT_EQ(first.lines.back(), "stopped before t5: not allowed to run now");

    Lines second;
    // The result is the number of tasks answered in total, not the number asked now: 4 from before
    // plus 6 new ones. New metadata is laid over the old, so "old" stays and "build" becomes "2".
    EXPECT_EQ(run(engine, tasks, tmp.path(), "r", {{"build", "2"}}, [] { return true; }, second.log()), 10);
    // The number is the position in the whole list, so a resumed run goes on at 5 and does not
    // start again at 1.
    EXPECT_EQ(second.lines.front(), "[5/10] t5");
    const json meta = readObject(ResultFiles(tmp.path(), "r").meta);
    EXPECT_EQ(meta["old"], "kept");
    EXPECT_EQ(meta["build"], "2");
    EXPECT_EQ(meta["answered"], 10);

    // Everything answered: no question, no line, no write.
    const auto before = std::filesystem::last_write_time(ResultFiles(tmp.path(), "r").answers);
    Lines third;
    engine.asked = 0;
    EXPECT_EQ(run(engine, tasks, tmp.path(), "r", {{"build", "3"}}, [] { return true; }, third.log()), 10);
    EXPECT_EQ(engine.asked, 0);
    EXPECT_TRUE(third.lines.empty());
    EXPECT_EQ(std::filesystem::last_write_time(ResultFiles(tmp.path(), "r").answers), before);
    // Build "3" was passed in but is not recorded. With nothing asked, the metadata keeps
    // describing the run that produced the answers.
    EXPECT_EQ(readObject(ResultFiles(tmp.path(), "r").meta)["build"], "2");
}

TEST(PCEvalRun, FailuresInARow) {
    TempDir tmp;
    ScriptedEngine engine;
    // Only the f tasks fail. s3 and s7 have no entry and get the default answer.
    for (const char* id : {"f1", "f2", "f4", "f5", "f6"}) engine.failures[std::string("q-") + id] = std::string("오류 ") + id;
    Lines lines;
    // fail, fail, success (resets), fail, fail, fail: the third in a row ends the run.
    try {
        run(engine, tasksNamed({"f1", "f2", "s3", "f4", "f5", "f6", "s7"}), tmp.path(), "r", json::object(),
            [] { return true; }, lines.log());
        FAIL() << "no error";
    } catch (const text::Error& e) {
        EXPECT_EQ(e.description(), "오류 f6");
    }
    // s7 has no line because the run ended before it. The success of s3 set the count back to
    // zero; otherwise f4 would have been the third failure and ended the run.
    EXPECT_THAT(lines.lines, ElementsAre("[1/7] f1", "  error: 오류 f1", "[2/7] f2", "  error: 오류 f2", "[3/7] s3",
                                         "  0s 6 chars", "[4/7] f4", "  error: 오류 f4", "[5/7] f5",
                                         "  error: 오류 f5", "[6/7] f6", "  error: 오류 f6"));
    const json meta = readObject(ResultFiles(tmp.path(), "r").meta);
    // The last failure is recorded before the error is passed on, so the file shows why the run
    // ended.
    EXPECT_EQ(meta["perTask"]["f6"], (json{{"error", "오류 f6"}}));
    EXPECT_EQ(meta["perTask"]["f5"], (json{{"error", "오류 f5"}}));
    EXPECT_EQ(meta["answered"], 1);  // as last written, before the third failure
    EXPECT_EQ(readObject(ResultFiles(tmp.path(), "r").answers).size(), 1u);

    // A failed task is asked again; a task sharing an answered id is skipped.
    engine.failures.clear();
    Lines again;
    // Three tasks but only two different ids, hence 2. s3 was answered in the first run, so both
    // of its entries are skipped and only f1 is asked.
    EXPECT_EQ(run(engine, tasksNamed({"s3", "f1", "s3"}), tmp.path(), "r", json::object(), [] { return true; },
                  again.log()),
              2);
    EXPECT_THAT(again.lines, ElementsAre("[2/3] f1", "  0s 6 chars"));
    // The new record replaces the old one as a whole. An error left in it would make the task
    // count as unanswered again.
    EXPECT_FALSE(readObject(ResultFiles(tmp.path(), "r").meta)["perTask"]["f1"].contains("error"));
}

// A run killed between its writes leaves a task in some of the three files
// only; the next run asks it again and completes all three.
TEST(PCEvalRun, ATaskMissingFromOneFileIsAskedAgain) {
    struct Row {
        const char* name;
        // Changes the parsed contents of the three files in memory. The loop below writes them
        // back, so each row breaks just one file and leaves the other two complete.
        std::function<void(json& answers, json& drafts, json& meta)> damage;
    } rows[] = {
        {"not in the answers file", [](json& a, json&, json&) { a.erase("b"); }},
        {"not in the draft file", [](json&, json& d, json&) { d.erase("b"); }},
        {"no per-task record", [](json&, json&, json& m) { m["perTask"].erase("b"); }},
        {"an error record", [](json&, json&, json& m) { m["perTask"]["b"] = {{"error", "오류"}}; }},
        {"draft without text", [](json&, json& d, json&) { d["b"] = json::object(); }},
        {"a per-task record that is no object", [](json&, json&, json& m) { m["perTask"]["b"] = "?"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        ScriptedEngine engine;
        const auto tasks = tasksNamed({"a", "b", "c"});
        Lines first;
        ASSERT_EQ(run(engine, tasks, tmp.path(), "r", json::object(), [] { return true; }, first.log()), 3);
        const ResultFiles files(tmp.path(), "r");
        json answers = readObject(files.answers), drafts = readObject(files.drafts), meta = readObject(files.meta);
        row.damage(answers, drafts, meta);
        writeObject(files.answers, answers);
        writeObject(files.drafts, drafts);
        writeObject(files.meta, meta);

        Lines again;
        EXPECT_EQ(run(engine, tasks, tmp.path(), "r", json::object(), [] { return true; }, again.log()), 3);
        // Only b is asked again, under its own position. The text is the default "답 q-b", 5
        // characters long, and no done event means 0 seconds.
        EXPECT_THAT(again.lines, ElementsAre("[2/3] b", "  0s 5 chars"));
        const json m = readObject(files.meta);
        EXPECT_TRUE(answered(readObject(files.answers), readObject(files.drafts), perTaskRecords(m), "b"));
        EXPECT_EQ(m["answered"], 3);
    }
}

TEST(PCEvalRun, DamagedResultFilesAreKeptAside) {
    TempDir tmp;
    // The name is made of "answers_" and the run name "r", so this is the very file the run will
    // try to read.
    tmp.write("answers_r.json", "{ half");
    ScriptedEngine engine;
    Lines lines;
    EXPECT_EQ(run(engine, tasksNamed({"a"}), tmp.path(), "r", json::object(), [] { return true; }, lines.log()), 1);
    // The unreadable file is preserved byte for byte under a new name and the run starts from an
    // empty set, so damage neither stops the run nor destroys what was there.
    EXPECT_EQ(ovrane::testing::readFile(tmp.path() / "answers_r.json.damaged"), "{ half");
    EXPECT_EQ(readObject(ResultFiles(tmp.path(), "r").answers).size(), 1u);
}

TEST(PCEvalRun, ReaderNeverSeesHalfAFile) {
    TempDir tmp;
    ScriptedEngine engine;
    std::vector<Task> tasks;
    // The default answer repeats the 300-character prompt, so the answers file grows to more than
    // 60,000 bytes. Large files written over and over give the reader a real chance to meet one in
    // the middle of a write.
    for (int i = 0; i < 200; ++i) tasks.push_back({std::string("t").append(std::to_string(i)), "d", "dev", std::string(300, 'x')});
    const ResultFiles files(tmp.path(), "r");
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        while (!done) {
            for (const auto& f : {files.answers, files.drafts, files.meta}) {
                std::error_code ec;
                // The files appear only with the first write, so a missing one is passed over and
                // not counted as a read.
                if (!std::filesystem::exists(f, ec)) continue;
                const std::string text = ovrane::testing::readFile(f);
                if (!json::accept(text)) ++bad;
                ++reads;
            }
        }
    });
    Lines lines;
    run(engine, tasks, tmp.path(), "r", json::object(), [] { return true; }, lines.log());
    // The reader loops until this is set. It also has to be joined before the test ends, since
    // destroying a thread that is still joinable terminates the program.
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    // Without a single read, a count of zero bad ones would prove nothing.
    EXPECT_GT(reads, 0);
}

TEST(PCEvalRun, Windows) {
    // Times as UTC hours and minutes of one day.
    auto at = [](int hour, int minute) { return std::time_t(86400 * 3 + hour * 3600 + minute * 60); };
    // The start belongs to the window and the end does not: 1545-0050 holds 15:45 and 0:49 but not
    // 0:50. A start later than the end runs over midnight, and equal times mean the whole day. A
    // window that cannot be read, such as "0900" or "abc", does not restrict anything. In
    // "abc-0900-1800" the part that is no number is dropped and the rest still applies, so 8:00 is
    // outside.
    struct Row {
        const char* window;
        int hour, minute;
        bool inside;
    } rows[] = {
        {"1545-0050", 15, 45, true},  {"1545-0050", 23, 59, true},  {"1545-0050", 0, 49, true},
        {"1545-0050", 0, 50, false},  {"1545-0050", 15, 44, false}, {"0900-1800", 9, 0, true},
        {"0900-1800", 17, 59, true},  {"0900-1800", 18, 0, false},  {"0900-1800", 8, 59, false},
        {"0900-0900", 3, 0, true},    {"0900", 3, 0, true},         {"-0900", 3, 0, true},
        {"", 3, 0, true},             {"abc", 3, 0, true},          {"abc-0900-1800", 8, 0, false},
        {"abc-0900-1800", 9, 30, true}, {"0900-1200-1800", 3, 0, true}, {"+0900-+1800", 8, 0, false},
        {"0900--1800", 12, 0, true},  {"99999999999999999999-0100", 3, 0, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(inside(r.window, at(r.hour, r.minute), utcCalendar), r.inside)
            << r.window << " " << r.hour << ":" << r.minute;
}

TEST(PCEvalRun, GateClosingMidRun) {
    TempDir tmp;
    const auto lock = tmp.path() / "job.lock";
    ScriptedEngine engine;
    // The engine's second answer makes the wait-while file appear.
    engine.answers["q-b"] = {AnswerEvent::token("답")};
    // Neither file exists yet, so the gate is open. It looks at the files on each call, and any
    // one of them is enough to close it.
    const Gate open = gate(std::nullopt, {(tmp.path() / "other").string(), lock.string()});
    int asked = 0;
    Lines lines;
    // Creates the lock on the third call, just before the real gate looks. The calls before a and
    // b pass and the one before c is refused, which gives 2 answers.
    auto counting = [&] {
        if (++asked == 3) tmp.write("job.lock", "");
        return open();
    };
    EXPECT_EQ(run(engine, tasksNamed({"a", "b", "c", "d"}), tmp.path() / "out", "r", json::object(), counting,
                  lines.log()),
              2);
    EXPECT_EQ(lines.lines.back(), "stopped before c: not allowed to run now");
}

}  // namespace
}  // namespace ovrane::engine::PCEval
