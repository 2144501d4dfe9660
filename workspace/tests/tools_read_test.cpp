#include "fixture.h"
#include "ovrane/kit/text/text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

using namespace ovrane::workspace;
using namespace ovrane::workspace::testing;
using ovrane::testing::TempDir;

namespace {

class ReadFile : public ::testing::Test {
protected:
    ToolOutcome read(const std::string& content, std::optional<int64_t> offset = {}, std::optional<int64_t> limit = {},
                     WorkspaceLimits limits = {}) {
        t.write("r/f.txt", content);
        return WorkspaceTools(workspaceOf({t.path() / "r"}), limits).readFile("f.txt", offset, limit);
    }
    TempDir t;
};

TEST_F(ReadFile, Views) {
    const ToolOutcome three{"     1\ta\n     2\tb\n     3\tc", "읽기 f.txt 1–3줄 / 3", false};
    EXPECT_EQ(read("a\nb\nc\n"), three);
    EXPECT_EQ(read("a\nb\nc"), three);
    EXPECT_EQ(read("a\r\nb\r\nc\r\n"), three);
    EXPECT_EQ(read("\n"), (ToolOutcome{"     1\t", "읽기 f.txt 1–1줄 / 1", false}));
    EXPECT_EQ(read("a\rb\n").text, "     1\ta\rb");  // a lone CR does not end a line here
    EXPECT_EQ(read("a\r\nb\r").text, "     1\ta\n     2\tb\r");  // nor one that ends the text
    EXPECT_EQ(read(""), (ToolOutcome{"f.txt is empty.", "읽기 f.txt (빈 파일)", false}));

    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += std::string("line").append(std::to_string(i)).append("\n");
    for (std::optional<int64_t> start : {std::optional<int64_t>(), std::optional<int64_t>(0), std::optional<int64_t>(-5),
                                         std::optional<int64_t>(1)})
        EXPECT_EQ(read(ten, start, 2).trace, "읽기 f.txt 1–2줄 / 10");
    EXPECT_EQ(read(ten, 3, 0), (ToolOutcome{"     3\tline3\n[PARTIAL view: lines 3–3 of 10. Read on with offset=4.]",
                                            "읽기 f.txt 3–3줄 / 10", false}));
    EXPECT_EQ(read(ten, 10).text, "    10\tline10");
    EXPECT_EQ(read(ten, 11), (ToolOutcome{"f.txt has 10 lines; offset 11 is past the end.", "읽기 f.txt — 범위 밖", true}));
    EXPECT_EQ(read("one", 2).text, "f.txt has 1 lines; offset 2 is past the end.");
    EXPECT_EQ(read(ten, 9, INT64_MAX).trace, "읽기 f.txt 9–10줄 / 10");
    EXPECT_EQ(read(ten, INT64_MAX).failed, true);
    EXPECT_EQ(read(std::string(1000, 'x') + "\n").text, "     1\t" + std::string(400, 'x') + " …");
    EXPECT_EQ(read(std::string(999, 'x') + "e\u0301" + "\n").text, "     1\t" + std::string(400, 'x') + " …");
}

TEST_F(ReadFile, CharacterBudget) {
    std::string lines;
    for (int i = 0; i < 5000; ++i) lines += "short line\n";
    // Each view line is 6 + 1 + 10 characters, plus one for its line break.
    auto out = read(lines);
    EXPECT_EQ(out.trace, "읽기 f.txt 1–666줄 / 5000");
    EXPECT_TRUE(out.text.ends_with("\n[PARTIAL view: lines 1–666 of 5000. Read on with offset=667.]"));
    WorkspaceLimits exact;
    exact.readCharacters = 18 * 3;  // exactly three lines fit
    EXPECT_EQ(read(lines, {}, {}, exact).trace, "읽기 f.txt 1–3줄 / 5000");
    exact.readCharacters = 18 * 3 - 1;
    EXPECT_EQ(read(lines, {}, {}, exact).trace, "읽기 f.txt 1–2줄 / 5000");
    WorkspaceLimits tiny;
    tiny.readCharacters = 5;  // smaller than one line: the first still shows
    EXPECT_EQ(read(lines, 7, {}, tiny).text, "     7\tshort line\n[PARTIAL view: lines 7–7 of 5000. Read on with offset=8.]");
    // Characters are user-perceived: a Korean syllable written as three jamo counts once.
    const std::string jamo = "\u1112\u1161\u11ab";
    std::string wide;
    for (int i = 0; i < 3; ++i) wide += std::string(10, 'x') + jamo + "\n";
    exact.readCharacters = 19 * 3;
    EXPECT_EQ(read(wide, {}, {}, exact).trace, "읽기 f.txt 1–3줄 / 3");
    // A cut line is measured as shown: a kept prefix ending in a prepended mark
    // (U+0600) joins the space before "…" into one character, so each view line
    // is 6 + 1 + 2 characters.
    WorkspaceLimits cut;
    cut.lineCharacters = 1;
    cut.readCharacters = 10 * 2;
    EXPECT_EQ(read("\u0600\tx\n\u0600\ty\n", {}, {}, cut),
              (ToolOutcome{"     1\t\u0600 …\n     2\t\u0600 …", "읽기 f.txt 1–2줄 / 2", false}));
}

// A file streams past once: a window of a 16 MiB file of many short lines is
// read in an address space only 8 MiB larger than the process had before.
TEST_F(ReadFile, ManyLinesCostTheirBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space of their own";
#endif
    t.write("r/lines.txt", std::string(16 * 1024 * 1024, '\n'));
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        statm >> pages;
        const uint64_t room = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + (uint64_t(8) << 20);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        try {
            const auto out = tools.readFile("lines.txt", 16000000, 2);
            _exit(out.trace == "읽기 lines.txt 16000000–16000001줄 / 16777216" ? 0 : 1);
        } catch (...) {
            _exit(3);  // out of memory; never back into the test runner
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A log far larger than one view is read in parts: every window shows the
// lines it names, and a line longer than anything kept is still cut as shown.
TEST_F(ReadFile, LargeFilesReadInParts) {
    std::string log;
    log.reserve(24 << 20);
    char line[32];
    for (int i = 1; i <= 1600000; ++i) log.append(line, static_cast<size_t>(std::snprintf(line, sizeof line, "entry %07d\n", i)));
    ASSERT_GT(log.size(), size_t(16) << 20);
    t.write("r/app.log", log);
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    EXPECT_EQ(tools.readFile("app.log", 1234567, 2),
              (ToolOutcome{"1234567\tentry 1234567\n1234568\tentry 1234568\n"
                           "[PARTIAL view: lines 1234567–1234568 of 1600000. Read on with offset=1234569.]",
                           "읽기 app.log 1234567–1234568줄 / 1600000", false}));
    EXPECT_EQ(tools.readFile("app.log", 1600000, {}).text, "1600000\tentry 1600000");
    EXPECT_EQ(tools.readFile("app.log", 1600001, {}).text, "app.log has 1600000 lines; offset 1600001 is past the end.");
    // A bad byte far beyond the window still makes the file not UTF-8 text.
    log[20 << 20] = '\xff';
    t.write("r/app.log", log);
    EXPECT_EQ(tools.readFile("app.log", {}, 1).trace, "읽기 app.log — UTF-8 아님");

    // One line of 3 MiB, split across several reads, then a short one; a
    // character split by a read boundary is still one character.
    std::string wide;
    for (int i = 0; i < (3 << 19); ++i) wide += "\u00e9";
    t.write("r/wide.txt", "x" + wide + "\r\nend\r\n");
    EXPECT_EQ(tools.readFile("wide.txt", {}, 1).text,
              "     1\tx" + std::string(ovrane::text::graphemePrefix(wide, 399)) + " …\n"
              "[PARTIAL view: lines 1–1 of 2. Read on with offset=2.]");
    EXPECT_EQ(tools.readFile("wide.txt", 2, {}).text, "     2\tend");
}

TEST(LooksBinary, OnlyAZeroByteInTheFirst8192Counts) {
    struct Case { size_t size; std::optional<size_t> zeroAt; bool binary; };
    for (const auto& c : std::vector<Case>{{0, {}, false}, {10, 0, true}, {9000, 8191, true}, {9000, 8192, false},
                                           {100, {}, false}})
    {
        std::string bytes(c.size, '\x01');  // control characters alone do not count
        if (c.zeroAt) bytes[*c.zeroAt] = '\0';
        EXPECT_EQ(WorkspaceTools::looksBinary(bytes), c.binary) << c.size;
    }
    EXPECT_FALSE(WorkspaceTools::looksBinary(std::string_view()));
    EXPECT_EQ(WorkspaceTools::modificationDate("/nonexistent/path"), WorkspaceTools::Time::min());
}

TEST_F(ReadFile, Refusals) {
    std::string nul = std::string(200, 'a');
    nul[100] = '\0';
    EXPECT_EQ(read(nul), (ToolOutcome{"f.txt is a binary file; OVRANE reads text files only.", "읽기 f.txt — 바이너리", true}));
    std::string late = std::string(9000, 'a');
    late[8192] = '\0';
    EXPECT_FALSE(read(late).failed);
    EXPECT_EQ(read("caf\xe9\n"), (ToolOutcome{"f.txt is not UTF-8 text; OVRANE cannot read it.", "읽기 f.txt — UTF-8 아님", true}));

    t.write("r/dir/x", "");
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    EXPECT_EQ(tools.readFile("dir", {}, {}),
              (ToolOutcome{"dir is a folder. Use list_dir to see what is in it.", "읽기 dir — 폴더", true}));
    // A FIFO is not readable and does not block.
    ASSERT_EQ(mkfifo((t.path() / "r/pipe").c_str(), 0600), 0);
    EXPECT_EQ(tools.readFile("pipe", {}, {}), (ToolOutcome{"Error: could not read pipe.", "읽기 pipe — 실패", true}));
    // The cap on the bytes one call scans, at its edge (sparse files of zero
    // bytes: one of exactly the cap passes the size test and is then found
    // binary, one byte more is refused before anything is read).
    const auto cap = WorkspaceTools::readFileBytes;
    t.write("r/big.txt", "");
    ASSERT_EQ(truncate((t.path() / "r/big.txt").c_str(), static_cast<off_t>(cap)), 0);
    EXPECT_EQ(tools.readFile("big.txt", {}, 1).trace, "읽기 big.txt — 바이너리");
    ASSERT_EQ(truncate((t.path() / "r/big.txt").c_str(), static_cast<off_t>(cap + 1)), 0);
    EXPECT_EQ(tools.readFile("big.txt", {}, 1),
              (ToolOutcome{"big.txt is too large to read (1073741825 bytes; the limit is 1073741824 bytes).",
                           "읽기 big.txt — 너무 큼", true}));
    EXPECT_EQ(tools.readFile("gone.txt", {}, {}),
              (ToolOutcome{"Error: Not found: gone.txt", "읽기 gone.txt — 거절", true}));
}

}  // namespace
