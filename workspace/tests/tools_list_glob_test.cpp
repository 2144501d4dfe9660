/*
 * Builds small trees in temporary folders and compares what folder listing and pattern search
 * answer: the text, the trace line and the failure flag. A test writes files, links and times
 * first, wraps the folders in a WorkspaceTools, then asks either through call() with a tool name
 * and JSON arguments, or directly through listDir and glob where it sets its own limits. The
 * expected strings are exact, so a change to wording, marks or sort order shows up here.
 */
#include "fixture.h"

#include <gtest/gtest.h>

using namespace ovrane::workspace;
using namespace ovrane::workspace::testing;
using ovrane::testing::TempDir;

namespace {

TEST(ListDir, MarksAndOrder) {
    TempDir t;
    const fs::path r = t.path() / "r";
    t.write("r/.env", "S=1");
    t.write("r/.git/HEAD", "x");
    t.write("r/src/main.tf", "x");
    t.write("r/README.md", "x");
    t.write("r/build/out", "x");
    t.write("r/.gitignore", "build/\n");
    symlinkTo(r / "src", r / "srclink");
    // The target does not exist, yet the entry must still be listed. With no folder behind it, it
    // shows without the slash that srclink gets.
    symlinkTo(r / "gone", r / "broken");
    WorkspaceTools tools(workspaceOf({r}));
    EXPECT_EQ(call(tools, "list_dir"),
              (ToolOutcome{"./\n.env  (locked)\n.git/  (gitignored)\n.gitignore\nbroken  (link)\nbuild/  (gitignored)\n"
                           "README.md\nsrc/\nsrclink/  (link)",
                           "목록 . (8개)", false}));
    EXPECT_EQ(call(tools, "list_dir", R"({"path":"README.md"})"),
              (ToolOutcome{"README.md is a file, not a folder. Use read_file.", "목록 README.md — 파일", true}));
    // An ignored folder given as the path is listed, its own entries unmarked.
    EXPECT_EQ(call(tools, "list_dir", R"({"path":"build"})").text, "build/\nout");

    // Case-insensitive, digit runs by value, full- and half-width alike, and
    // different names never equal: the process locale plays no part.
    TempDir u;
    // Names that differ only in case or width still need a fixed order: A comes before a, and c
    // before U+FF43. The value 2 is below 10, so file2 precedes file10, which a plain byte order
    // would reverse.
    for (const char* name : {"file10", "b", "file2", "A", "\uFF43", "c", "a"}) u.write(std::string("o/") + name, "");
    ovrane::testing::ScopedEnv lang("LANG", "C.UTF-8"), lcAll("LC_ALL", "C");
    WorkspaceTools ordered(workspaceOf({u.path() / "o"}));
    EXPECT_EQ(call(ordered, "list_dir").text, "./\nA\na\nb\nc\n\uFF43\nfile2\nfile10");
}

TEST(ListDir, EntryLimit) {
    TempDir t;
    for (int i = 0; i < 250; ++i) t.write(std::string("r/f").append(std::to_string(1000 + i)), "");
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    auto out = call(tools, "list_dir");
    auto lines = ovrane::text::splitAtEveryLF(out.text);
    // The header "./", 200 entries and the closing line make 202, so index 200 holds the 200th
    // name, f1000 + 199 = f1199. The trace still counts all 250.
    ASSERT_EQ(lines.size(), 202u);
    EXPECT_EQ(lines[200], "f1199");
    EXPECT_EQ(lines[201], "… 50 more not shown");
    EXPECT_EQ(out.trace, "목록 . (250개)");
    WorkspaceLimits exact;
    // A limit equal to the number of entries leaves nothing over, so the closing line must not
    // appear.
    exact.listEntries = 250;
    EXPECT_EQ(WorkspaceTools(workspaceOf({t.path() / "r"}), exact).listDir(".").text.find("more"), std::string::npos);
    TempDir e;
    mkdirs(e.path() / "empty");
    EXPECT_EQ(call(WorkspaceTools(workspaceOf({e.path() / "empty"})), "list_dir").text, "./\n(empty folder)");
}

TEST(Glob, Matching) {
    TempDir t;
    for (const char* f : {"app/main.tf", "app/src/a.tf", "app/src/deep/b.tf", "app/src/c.txt", "infra/x/y.tf",
                          "infra/z.yaml", "main.tf"})
        t.write(f, "x");
    setTime(t.path() / "app/main.tf", 1000);
    setTime(t.path() / "app/src/a.tf", 3000);
    setTime(t.path() / "app/src/deep/b.tf", 2000);
    WorkspaceTools one(workspaceOf({t.path() / "app"}));
    // Results come newest first (3000, 2000, 1000), and a pattern without a slash matches at any
    // depth. Once a pattern holds a slash it is anchored at the root, and its star stays within
    // one folder, so src/deep/b.tf drops out below.
    EXPECT_EQ(call(one, "glob", R"({"pattern":"*.tf"})"),
              (ToolOutcome{"src/a.tf\nsrc/deep/b.tf\nmain.tf", "찾기 *.tf (3개)", false}));
    EXPECT_EQ(call(one, "glob", R"({"pattern":"/src/*.tf"})").text, "src/a.tf");
    EXPECT_EQ(call(one, "glob", R"({"pattern":"src/*.tf"})").text, "src/a.tf");
    // The path narrows the search, but results are still written relative to the root.
    EXPECT_EQ(call(one, "glob", R"({"pattern":"*.tf","path":"src/deep"})").text, "src/deep/b.tf");
    EXPECT_EQ(call(one, "glob", R"({"pattern":"*.go"})"), (ToolOutcome{"No files match *.go.", "찾기 *.go (0개)", false}));
    // A reversed range is answered as an ordinary empty result, not as a failure.
    EXPECT_EQ(call(one, "glob", R"({"pattern":"[z-a]"})").text, "No files match [z-a].");

    WorkspaceTools three(workspaceOf({t.path() / "app", t.path() / "infra", t.path() / "main.tf"}));
    EXPECT_EQ(call(three, "glob", R"({"pattern":"infra/**/*.tf"})").text, "infra/x/y.tf");
    // Only some of these files were given a time, so the order of the rest is not fixed; the
    // checks count whole lines instead. A whole-line count also keeps app/main.tf from passing as
    // main.tf.
    const std::string text = call(three, "glob", R"({"pattern":"*.tf"})").text;
    auto tf = ovrane::text::splitAtEveryLF(text);
    EXPECT_EQ(std::count(tf.begin(), tf.end(), "main.tf"), 1) << text;  // the file root, through its label
    EXPECT_EQ(std::count(tf.begin(), tf.end(), "app/src/a.tf"), 1);

    // A time beyond what the clock type holds is still the newest.
    TempDir far;
    far.write("d/far.tf", "");
    far.write("d/near.tf", "");
    // Signed 64-bit nanoseconds since 1970 end near 9,223,372,036 seconds. In such a count
    // 15,000,000,000 would wrap to a negative time and sort behind near.tf.
    setTime(far.path() / "d/far.tf", 15000000000);  // the year 2445
    setTime(far.path() / "d/near.tf", 3000);
    EXPECT_EQ(call(WorkspaceTools(workspaceOf({far.path() / "d"})), "glob", R"({"pattern":"*.tf"})").text,
              "far.tf\nnear.tf");

    // Equal times keep the walk order.
    TempDir same;
    for (const char* f : {"d/b.tf", "d/a.tf", "d/c/a.tf"}) {
        same.write(f, "");
        // Set after the write, which would otherwise leave the current time. The files are created
        // as b, a, c/a, so the expected order cannot come from creation.
        setTime(same.path() / f, 5000);
    }
    EXPECT_EQ(call(WorkspaceTools(workspaceOf({same.path() / "d"})), "glob", R"({"pattern":"*.tf"})").text,
              "a.tf\nb.tf\nc/a.tf");
}

TEST(Glob, Limits) {
    TempDir t;
    for (int i = 0; i < 150; ++i) t.write(std::string("r/f").append(std::to_string(i)).append(".tf"), "");
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    const auto out = call(tools, "glob", R"({"pattern":"*.tf"})");
    auto lines = ovrane::text::splitAtEveryLF(out.text);
    // 100 paths plus the closing line; the trace below counts all 150 matches, not just those
    // shown.
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines.back(), "… 50 more; narrow the pattern");
    EXPECT_EQ(out.trace, "찾기 *.tf (150개)");

    WorkspaceLimits small;
    // Reaching the limit counts as stopping even though no file is left, and that note then
    // replaces the "No files match" answer. With 151 the limit is never reached.
    small.walkFiles = 150;  // reached exactly by the last file
    EXPECT_EQ(WorkspaceTools(workspaceOf({t.path() / "r"}), small).glob("*.go", std::nullopt).text,
              "(stopped after 150 files)");
    small.walkFiles = 151;
    EXPECT_EQ(WorkspaceTools(workspaceOf({t.path() / "r"}), small).glob("*.go", std::nullopt).text, "No files match *.go.");
    small.walkFiles = 10;
    small.globResults = 3;
    // The walk ends after 10 files, all of them matches. Three are shown and seven are left over,
    // and the trace can count only the 10 that were seen.
    auto cut = WorkspaceTools(workspaceOf({t.path() / "r"}), small).glob("*.tf", std::nullopt);
    EXPECT_EQ(ovrane::text::splitAtEveryLF(cut.text).size(), 5u);  // 3 paths, the more line, the stopped line
    EXPECT_EQ(cut.trace, "찾기 *.tf (10개)");
}

// A glob whose expression backtracks without end runs out of time and matches
// nothing; the call still ends with its ordinary answer.
TEST(Glob, RunawayPatternMatchesNothing) {
    TempDir t;
    for (int i = 0; i < 30; ++i) t.write("r/" + std::string(200, 'a') + std::to_string(i), "");
    t.write("r/b.txt", "");
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    std::string runaway;
    // Each of the 12 groups can settle on many of the 200 letters, and the names end in a digit,
    // so the final b fails for every combination tried.
    for (int i = 0; i < 12; ++i) runaway += "*a";
    runaway += "?b";
    EXPECT_EQ(tools.glob(runaway, std::nullopt), (ToolOutcome{"No files match " + runaway + ".", "찾기 " + runaway + " (0개)", false}));
    // The same pattern in an ignore file hides nothing and does not stall the walk.
    t.write("r/.gitignore", runaway + "\n");
    EXPECT_EQ(tools.glob("*.txt", std::nullopt).text, "b.txt");
}

}  // namespace
