// The evaluation task file, the verdict rendering, the rounding of times and
// the result files' reading and atomic writing.
#include "ovrane/engine/pc_eval/pc_eval.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ovrane::engine::PCEval {
namespace {

using ovrane::testing::TempDir;

// Decoding is strict about the members it knows, in presence and type, and ignores the others. It
// does not compare `count` or `sha256` with the tasks, so a file that disagrees with itself still
// loads.
TEST(PCEvalFiles, TaskFiles) {
    const std::string task = R"({"id": "t1", "domain": "terraform", "split": "dev", "prompt": "질문", "extra": 1})";
    // The numbers sit at the edges: 1.0 is a whole number and loads, 1.5 is not;
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds; 1e400 is beyond
    // the largest double, about 1.8e308. The last two kinds of damage, such a number and 100,000
    // nested lists, are refused even inside a member that is otherwise ignored.
    struct Row {
        const char* name;
        std::string text;
        bool loads;
    } rows[] = {
        {"valid, with unknown members", R"({"set": "s", "count": 1, "sha256": "ab", "tasks": [)" + task + R"(], "x": 0})", true},
        {"count and digest disagree with the content", R"({"set": "s", "count": 9, "sha256": "nope", "tasks": [)" + task + "]}", true},
        {"empty list", R"({"set": "s", "count": 0, "sha256": "", "tasks": []})", true},
        {"count written as a whole float", R"({"set": "s", "count": 1.0, "sha256": "", "tasks": []})", true},
        {"missing digest", R"({"set": "s", "count": 1, "tasks": []})", false},
        {"count as a string", R"({"set": "s", "count": "1", "sha256": "", "tasks": []})", false},
        {"count with a fraction", R"({"set": "s", "count": 1.5, "sha256": "", "tasks": []})", false},
        {"count beyond 64 bits", R"({"set": "s", "count": 9223372036854775808, "sha256": "", "tasks": []})", false},
        {"tasks not a list", R"({"set": "s", "count": 0, "sha256": "", "tasks": {}})", false},
        {"task without domain", R"({"set": "s", "count": 1, "sha256": "", "tasks": [{"id": "a", "split": "dev", "prompt": "p"}]})", false},
        {"task id as a number", R"({"set": "s", "count": 1, "sha256": "", "tasks": [{"id": 1, "domain": "d", "split": "dev", "prompt": "p"}]})", false},
        {"malformed JSON", R"({"set": "s",)", false},
        {"top level a list", "[]", false},
        {"count past the double range", R"({"set": "s", "count": 1e400, "sha256": "", "tasks": []})", false},
        {"an ignored member past the double range", R"({"set": "s", "count": 0, "sha256": "", "tasks": [], "x": -1e400})", false},
        {"deep nesting in an ignored member", R"({"set": "s", "count": 0, "sha256": "", "tasks": [], "x": )" +
                                                  std::string(100000, '[') + std::string(100000, ']') + "}", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.loads) {
            EXPECT_NO_THROW(decodeTasks(row.text));
        } else {
            // The type is part of the contract: bad content must end in DecodeError, not in an
            // exception of the JSON library.
            EXPECT_THROW(decodeTasks(row.text), DecodeError);
        }
    }
    // The first row serves again from here to the file test, so it has to stay the valid one with
    // a task.
    const TaskFile file = decodeTasks(rows[0].text);
    EXPECT_EQ(file.set, "s");
    // The task's `extra` member is gone after decoding.
    EXPECT_EQ(file.tasks, (std::vector<Task>{{"t1", "terraform", "dev", "질문"}}));
    // Encoding gives back the same keys.
    EXPECT_EQ(decodeTasks(encode(file).dump()), file);

    TempDir tmp;
    EXPECT_EQ(loadTasks(tmp.write("tasks.json", rows[0].text)), file);
    EXPECT_THROW(loadTasks(tmp.path() / "missing.json"), text::Error);

    // Reading is bounded: a device without end, and a file past the limit
    // (sparse, so it costs no disk), are refused before they are read.
    auto failure = [](const std::filesystem::path& file) {
        // The prefix tells a refusal while decoding from one while reading. The two checks below
        // expect no prefix, so the limits must act before the parser sees anything.
        try {
            loadTasks(file);
        } catch (const DecodeError& e) {
            return "decode: " + e.description();
        } catch (const text::Error& e) {
            return e.description();
        }
        // A lambda without a declared return type needs the same type from every return, hence the
        // explicit string.
        return std::string("loaded");
    };
    EXPECT_EQ(failure("/dev/zero"), "cannot read /dev/zero: not a regular file");
    const auto big = tmp.write("big.json", "");
    // One byte over the limit is the smallest size that must be refused.
    std::filesystem::resize_file(big, maxTaskFileBytes + 1);
    EXPECT_EQ(failure(big), "cannot read " + big.string() + ": larger than 64 MiB");
}

// Text is rendered as a quoted literal: line feed, tab, carriage return, NUL, backslash and both
// kinds of quotes are escaped, so a message of several lines stays on one.
TEST(PCEvalFiles, VerdictRendering) {
    // The reason with a NUL is built with its length, 3, because a string made from the bare
    // literal would end after the a.
    struct Row {
        VerifyResult result;
        std::string text;
    } rows[] = {
        {VerifyResult::passed("terraform"), R"(passed(tool: "terraform"))"},
        {VerifyResult::fixedAndPassed("terraform validate", 1), R"(fixedAndPassed(tool: "terraform validate", fixes: 1))"},
        {VerifyResult::warning("t", "deprecated"), R"(warning(tool: "t", message: "deprecated"))"},
        {VerifyResult::failed("t", "line 1\nline \"2\"\t'x'\\\r", 3),
         R"(failed(tool: "t", message: "line 1\nline \"2\"\t\'x\'\\\r", errors: 3))"},
        {VerifyResult::notVerified(std::string("a\0b", 3)), R"(notVerified(reason: "a\0b"))"},
        {VerifyResult::stopped(), "stopped"},
    };
    for (const Row& row : rows) EXPECT_EQ(render(row.result), row.text);
}

// Halves go up: 12.25 gives 12.3, where rounding to the even digit would give 12.2.
TEST(PCEvalFiles, Tenths) {
    struct Row {
        double seconds, tenths;
    } rows[] = {{12.349, 12.3}, {12.25, 12.3}, {12.24, 12.2}, {0.05, 0.1}, {0, 0}, {41.6, 41.6}};
    for (const Row& r : rows) EXPECT_DOUBLE_EQ(tenths(r.seconds), r.tenths) << r.seconds;
}

// The steps share one folder, and the count of entries further down relies on what was written up
// to that point.
TEST(PCEvalFiles, ResultFilesReadAndWrite) {
    TempDir tmp;
    const ResultFiles files(tmp.path(), "r1");
    EXPECT_EQ(files.answers.filename(), "answers_r1.json");
    EXPECT_EQ(files.drafts.filename(), "answers_r1-draft.json");
    EXPECT_EQ(files.meta.filename(), "meta_r1.json");

    // Valid JSON is not enough: a list counts as damaged too, since the result files hold an
    // object at the top.
    struct Row {
        const char* content;
        bool damaged;
    } rows[] = {{"{\"a\": 1}", false}, {"not json", true}, {"[1, 2]", true}, {"", true}, {"{\"a\": ", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content);
        tmp.write("f.json", row.content);
        bool damaged = false;
        json object = readObject(tmp.path() / "f.json", &damaged);
        EXPECT_EQ(damaged, row.damaged);
        // A damaged file still gives an object, so a caller can go on with it and learn of the
        // damage from the flag.
        EXPECT_TRUE(object.is_object());
    }
    // Starts as true to prove that the call clears it: an absent file is an empty result, not a
    // damaged one.
    bool damaged = true;
    EXPECT_EQ(readObject(tmp.path() / "absent.json", &damaged), json::object());
    EXPECT_FALSE(damaged);

    // Sorted keys, pretty-printed, read back as written; no temporary left.
    writeObject(tmp.path() / "w.json", json{{"b", 1}, {"a", {{"y", "한"}, {"x", 0.5}}}});
    EXPECT_EQ(ovrane::testing::readFile(tmp.path() / "w.json"),
              "{\n  \"a\": {\n    \"x\": 0.5,\n    \"y\": \"한\"\n  },\n  \"b\": 1\n}\n");
    // A temporary file left behind by the write would be a third entry.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // f.json and w.json

    // A damaged file is kept aside, under a free name.
    tmp.write("d.json", "broken");
    // The first name is taken, so the file must move to `-2`, and the older copy keeps its
    // content.
    tmp.write("d.json.damaged", "older");
    keepAside(tmp.path() / "d.json");
    EXPECT_EQ(ovrane::testing::readFile(tmp.path() / "d.json.damaged-2"), "broken");
    EXPECT_EQ(ovrane::testing::readFile(tmp.path() / "d.json.damaged"), "older");
    // The write does not create missing folders; it reports the failure.
    EXPECT_THROW(writeObject(tmp.path() / "no-such-folder" / "x.json", json::object()), text::Error);
}

}  // namespace
}  // namespace ovrane::engine::PCEval
