/*
 * Runs the grep tool over small generated roots and checks its three output modes, its limits and
 * the files it passes over. Some tests go through the fixture's call with JSON, others call grep
 * directly, which lets them pass their own limits and patterns without quoting. The last two tests
 * have no fixed answers: one compares grep with a plain loop over the lines of each file, the
 * other compares a run on four threads with a run on one. The thread count is set through a free
 * function outside the tools object, so a test that changes it has to reset it.
 */
#include "fixture.h"
#include "outcomes.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <random>

using namespace ovrane::workspace;
using namespace ovrane::workspace::testing;
using ovrane::testing::TempDir;

namespace {

std::string repeated(const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
}

TEST(Grep, ModesAndTexts) {
    TempDir t;
    t.write("r/a.tf", "resource \"x\" {}\nResource\n\nRESOURCE\n");
    t.write("r/k8s/svc.yaml", "kind: Service\n");
    t.write("r/k8s/deep/dep.yaml", "kind: Deployment\n");
    t.write("r/top.yaml", "kind: Pod\n");
    t.write("r/lines.txt", "match\r\nmatch\rno\nmatch\u2028match\u0085match");
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"("})"),
              (ToolOutcome{"Error: not a valid regular expression: (", "검색 ( — 잘못된 식", true}));
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"resource","output_mode":"content"})"),
              (ToolOutcome{"a.tf:1: resource \"x\" {}", "검색 resource (1개 파일, 1줄)", false}));
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"resource","output_mode":"count","ignore_case":true})"),
              (ToolOutcome{"a.tf: 3", "검색 resource (1개 파일, 3줄)", false}));
    // x* also matches nothing at all, so the blank third line counts, but the LF at the end of the
    // file does not open a fifth line.
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"x*","output_mode":"count","path":"a.tf"})").text, "a.tf: 4");
    // Line numbers count CR LF, CR, U+2028 and U+0085 as line ends, like LF.
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"^match$","output_mode":"content","path":"lines.txt"})").text,
              "lines.txt:1: match\nlines.txt:2: match\nlines.txt:4: match\nlines.txt:5: match\nlines.txt:6: match");
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"kind","glob":"*.yaml"})").text, "k8s/deep/dep.yaml\nk8s/svc.yaml\ntop.yaml");
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"kind","glob":"k8s/*.yaml"})").text, "k8s/svc.yaml");
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"kind","glob":"[z-a]"})").text, "No matches for kind.");
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"zzz"})"), (ToolOutcome{"No matches for zzz.", "검색 zzz (0개 파일, 0줄)", false}));

    // A file root: the glob sees its empty relative path.
    WorkspaceTools fileRoot(workspaceOf({t.path() / "r/top.yaml"}));
    EXPECT_EQ(call(fileRoot, "grep", R"({"pattern":"Pod","glob":"*.yaml"})").text, "No matches for Pod.");
    // "*" accepts an empty path, while "*.yaml" needs at least the suffix, which is why only the
    // first finds the file.
    EXPECT_EQ(call(fileRoot, "grep", R"({"pattern":"Pod","glob":"*"})").text, "top.yaml");
    EXPECT_EQ(call(fileRoot, "grep", R"({"pattern":"Pod"})").text, "top.yaml");
}

TEST(Grep, Limits) {
    TempDir t;
    t.write("r/many.txt", repeated("hit\n", 250));
    t.write("r/long.txt", std::string(1000, 'q') + "\n");
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    auto content = call(tools, "grep", R"({"pattern":"hit","output_mode":"content"})");
    auto lines = ovrane::text::splitAtEveryLF(content.text);
    // 200 matching lines and the notice make 201. The trace also says 201, not the 250 hits in the
    // file.
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_EQ(lines[199], "many.txt:200: hit");
    EXPECT_EQ(lines[200], "… more matches; narrow the pattern or path");
    EXPECT_EQ(content.trace, "검색 hit (1개 파일, 201줄)");
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"q","output_mode":"content"})").text,
              "long.txt:1: " + std::string(400, 'q') + " …");

    TempDir files;
    // Numbering from 1000 keeps the names equally long, so f1000 to f1100 sort in number order.
    // Exactly 100 files match and the last one does not, yet the notice still appears: it tells
    // that the limit was reached, not that more matches exist.
    for (int i = 0; i < 101; ++i) files.write(std::string("r/f").append(std::to_string(1000 + i)), i == 100 ? "none" : "hit");
    auto list = call(WorkspaceTools(workspaceOf({files.path() / "r"})), "grep", R"({"pattern":"hit"})");
    auto paths = ovrane::text::splitAtEveryLF(list.text);
    ASSERT_EQ(paths.size(), 101u);
    EXPECT_EQ(paths[100], "… stopped at 100 files");
    WorkspaceLimits onlyTwo;
    onlyTwo.grepFiles = 2;
    // In count mode the file limit cuts the result without a notice.
    EXPECT_EQ(WorkspaceTools(workspaceOf({files.path() / "r"}), onlyTwo).grep("hit", {}, {}, "count", false).text,
              "f1000: 1\nf1001: 1");

    // File size: exactly the limit is searched, one byte more is not.
    TempDir sized;
    // "hit" and 97 spaces make 100 bytes; 98 spaces make 101. The mode "x" is unknown and gives
    // the plain file list.
    sized.write("r/exact", std::string("hit").append(97, ' '));
    sized.write("r/over", std::string("hit").append(98, ' '));
    WorkspaceLimits hundred;
    hundred.grepFileBytes = 100;
    EXPECT_EQ(WorkspaceTools(workspaceOf({sized.path() / "r"}), hundred).grep("hit", {}, {}, "x", false).text, "exact");
    // Binary: a NUL within the first 8192 bytes skips the file, a later one does not.
    TempDir bin;
    // The NUL at offset 8000 lies inside the first 8192 bytes and the one at 8200 outside, so only
    // late is searched. The latin1 file is left out as well, because its last byte is not valid
    // UTF-8.
    std::string early = std::string("hit").append(8000, 'a'), late = std::string("hit").append(8300, 'a');
    early[8000] = '\0';
    late[8200] = '\0';
    bin.write("r/early", early);
    bin.write("r/late", late);
    bin.write("r/latin1", "hit caf\xe9");
    EXPECT_EQ(call(WorkspaceTools(workspaceOf({bin.path() / "r"})), "grep", R"({"pattern":"hit"})").text, "late");

    WorkspaceLimits walk;
    // This bounds the files walked, not those that match: 100 files hold the word, but only the
    // first three are reported, again without a notice.
    walk.walkFiles = 3;
    EXPECT_EQ(WorkspaceTools(workspaceOf({files.path() / "r"}), walk).grep("hit", {}, {}, "x", false).text,
              "f1000\nf1001\nf1002");
}

// A FIFO or a device inside a root is not searched, never blocks the call and
// is not even opened: opening one can itself act (it lets a writer that waits
// on the pipe go on).
TEST(Grep, SpecialFilesDoNotBlock) {
    TempDir t;
    t.write("r/a.txt", "hit\n");
    ASSERT_EQ(mkfifo((t.path() / "r/pipe").c_str(), 0600), 0);
    // The watch starts after the files are made, so the setup leaves no open events in it.
    // IN_NONBLOCK makes the read loop below end once the queue is empty instead of waiting for
    // more.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (t.path() / "r").c_str(), IN_OPEN), 0);
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"hit"})").text, "a.txt");
    EXPECT_EQ(call(tools, "grep", R"({"pattern":"hit","path":"pipe"})").text, "No matches for hit.");
    EXPECT_EQ(call(tools, "read_file", R"({"path":"pipe"})").trace, "읽기 pipe — 실패");
    std::vector<std::string> opened;
    // Events are read in place, so the buffer needs their alignment. Each record is a header and
    // len bytes of name, and the next one starts right after both; len is 0 when the event
    // concerns the watched folder itself.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (ssize_t i = 0; i < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
            if (event->len) opened.emplace_back(event->name);
            i += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    close(watch);
    // Finding a.txt proves that the watch worked, without which the zero for pipe would mean
    // nothing. Once is also the exact number: only the first call has a.txt to read.
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "a.txt"), 1);
    EXPECT_EQ(std::count(opened.begin(), opened.end(), "pipe"), 0);
}

TEST(Grep, RunawayExpressionFailsClearly) {
    TempDir t;
    // One starred group alone can split 40 letters into ones and twos in 165,580,141 ways, and the
    // pattern has three such groups before an x that can never follow the end. The search has to
    // give up and report a failure naming the file, since "No matches" would claim an answer it
    // never reached.
    t.write("r/a.txt", std::string(40, 'a') + "!\n");
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    auto out = tools.grep("(a|aa)*(a|aa)*(a|aa)*$x", {}, {}, "content", false);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.text, "Error: the regular expression took too long to run (in a.txt); use a simpler pattern than "
                        "(a|aa)*(a|aa)*(a|aa)*$x");
    EXPECT_EQ(out.trace, "검색 (a|aa)*(a|aa)*(a|aa)*$x — 시간 초과");
}

// The shortcuts that skip files and lines never change the answer: every
// pattern gives the counts a plain line-by-line search gives.
TEST(Grep, ShortcutsAgreeWithPlainLineSearch) {
    std::mt19937 rng(11);
    const std::vector<std::string> pieces{"ab", "a", "b", "x", "_1", " ", "\n", "\r\n", "\r", "\u00e9", "e\u0301",
                                          "\u2028", "\u212a", "K", "k", "\u00df", "ss", "(", "."};
    const std::vector<std::string> patterns{"ab", "ab+", "a?b", "x_1", "ab|x", "^ab", "b$", "\\bab", "a.b", "(?i)ab",
                                            "ab(?=x)", "(?<=a)b", "\\Aab", "b\\z", "e\u0301", "\u00e9", "_1",
                                            "k", "ss", "[ab]x", "x*", "^$", "a{2}", "a\\.b", ". ", "\\(", "^",
                                            "ab\\Z", "a\nb"};
    TempDir t;
    for (int file = 0; file < 40; ++file) {
        std::string text;
        for (int i = rng() % 60; i >= 0; --i) text += pieces[rng() % pieces.size()];
        t.write(std::string("r/f").append(std::to_string(100 + file)), text);
    }
    WorkspaceTools tools(workspaceOf({t.path() / "r"}));
    for (const auto& p : patterns)
        for (bool ignoreCase : {false, true}) {
            SCOPED_TRACE(p + (ignoreCase ? " (i)" : ""));
            // std::get throws if the expression was rejected, so every entry in patterns has to be
            // valid.
            auto rx = std::get<ovrane::text::Rx>(ovrane::text::Rx::checked(p, ignoreCase ? ovrane::text::RxOptions::caseInsensitive : 0, 0));
            std::string expected;
            // Three-digit names keep this loop in the order grep reports, and 40 files stay below
            // the default limit of 100. A line counts once however many hits it has, and files
            // without a hit are left out.
            for (int file = 0; file < 40; ++file) {
                std::string name = std::string("f").append(std::to_string(100 + file));
                std::string text = ovrane::testing::readFile(t.path() / "r" / name);
                size_t n = 0;
                for (auto line : ovrane::text::enumerateLines(text)) n += rx.search(line) ? 1 : 0;
                if (!n) continue;
                if (!expected.empty()) expected += '\n';
                expected += name;
                expected += ": ";
                expected += std::to_string(n);
            }
            auto out = tools.grep(p, {}, {}, "count", ignoreCase);
            EXPECT_EQ(out.text, expected.empty() ? "No matches for " + p + "." : expected);
        }
}

}  // namespace

namespace {

// Searching on a pool of threads gives exactly what one thread gives: the
// same files, lines, counts and limit notices, in the same order, also when a
// limit stops the search in the middle of a root and the next root still
// shows its first file.
TEST(Grep, PoolAgreesWithOneThread) {
    TempDir t;
    std::mt19937 rng(5);
    for (const char* root : {"one", "two"})
        for (int file = 0; file < 300; ++file) {
            std::string text;
            for (int line = static_cast<int>(rng() % 12); line >= 0; --line)
                text += rng() % 3 == 0 ? "hit here\n" : rng() % 2 ? "plain\r\n" : "x\n";
            // Files 0, 37 and so on up to 296 get the NUL, 9 in each root. The text is at most 12
            // short lines, so the NUL always falls within the part checked for binary content.
            if (file % 37 == 0) text += std::string(1, '\0');  // binary: never searched
            t.write(std::string(root) + "/d" + std::to_string(file % 7) + "/f" + std::to_string(file) + ".txt", text);
        }
    Workspace ws = workspaceOf({t.path() / "one", t.path() / "two"});
    struct Limits { int64_t lines, files, walk; };
    // The rows after the first each make one limit tight: 40 lines, 25 files, then 130 files
    // walked. The last row is far above the 600 files, so nothing is cut.
    for (const auto& l : std::vector<Limits>{{200, 100, 50000}, {40, 1000, 50000}, {1000, 25, 50000}, {1000, 1000, 130}, {1 << 20, 1 << 20, 1 << 20}})
        for (const char* mode : {"content", "count", "files_with_matches"})
            for (const std::optional<std::string>& glob : {std::optional<std::string>(), std::optional<std::string>("d3/*")}) {
                SCOPED_TRACE(std::string(mode) + " " + std::to_string(l.lines) + "/" + std::to_string(l.files) + "/" +
                             std::to_string(l.walk) + (glob ? " " + *glob : ""));
                WorkspaceLimits limits;
                limits.grepLines = l.lines;
                limits.grepFiles = l.files;
                limits.walkFiles = l.walk;
                WorkspaceTools tools(ws, limits);
                ovrane::workspace::detail::setGrepThreads(1);
                const auto single = tools.grep("hit", {}, glob, mode, false);
                ovrane::workspace::detail::setGrepThreads(4);
                const auto pooled = tools.grep("hit", {}, glob, mode, false);
                // The reset comes before the comparison and in every round, so a count of 4 is not
                // left behind for later tests.
                ovrane::workspace::detail::setGrepThreads(0);
                EXPECT_EQ(pooled, single);
                // Two empty answers would be equal as well, so each combination must really find
                // something.
                EXPECT_FALSE(single.text.starts_with("No matches"));
            }
}

}  // namespace
