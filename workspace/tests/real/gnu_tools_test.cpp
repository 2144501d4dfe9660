// read_file and grep against GNU cat, sed and grep on real files that nobody
// here wrote (the kernel's user-space headers), with limits wide enough that
// both sides show everything.
#include "../fixture.h"
#include "ovrane/kit/text/text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ovrane::workspace;
using namespace ovrane::workspace::testing;
using ovrane::testing::run;
using ovrane::testing::TempDir;

namespace {

const fs::path headers = "/usr/include/linux";

WorkspaceLimits wide() {
    WorkspaceLimits l;
    l.readCharacters = 1 << 30;
    l.lineCharacters = 1 << 20;
    l.grepLines = 1 << 30;
    l.grepFiles = 1 << 30;
    l.grepFileBytes = 1 << 30;
    return l;
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> out;
    for (auto line : ovrane::text::splitAtEveryLF(text))
        if (!line.empty()) out.emplace_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AgainstGnu, ReadFileIsCatN) {
    ASSERT_TRUE(fs::is_directory(headers));
    WorkspaceTools tools(workspaceOf({headers}), wide());
    int files = 0;
    for (const char* name : {"input.h", "fs.h", "if_ether.h", "perf_event.h", "stat.h", "types.h"}) {
        SCOPED_TRACE(name);
        auto cat = run({"cat", "-n", (headers / name).string()});
        ASSERT_EQ(cat.exitCode, 0);
        auto ours = tools.readFile(name, {}, {});
        ASSERT_FALSE(ours.failed) << ours.text;
        EXPECT_EQ(ours.text + "\n", cat.out);
        // A window: sed picks the same numbered lines.
        auto window = run({"sh", "-c", "cat -n \"$1\" | sed -n '20,45p'", "sh", (headers / name).string()});
        EXPECT_EQ(tools.readFile(name, 20, 26).text.substr(0, window.out.size() - 1) + "\n", window.out);
        ++files;
    }
    // Edge content written here: no final line feed, empty lines, a tab, UTF-8,
    // a carriage return that is not before a line feed.
    TempDir t;
    t.write("r/edge.txt", "first\n\n\tindented\n\u00e9t\u00e9 \ud55c\uae00\nno final newline\r");
    auto cat = run({"cat", "-n", (t.path() / "r/edge.txt").string()});
    EXPECT_EQ(WorkspaceTools(workspaceOf({t.path() / "r"}), wide()).readFile("edge.txt", {}, {}).text, cat.out);
    EXPECT_EQ(files, 6);
}

// Patterns on which POSIX extended expressions and ICU agree. (They do not on
// "^$", for one: ICU's "$" also matches before a final line terminator such as
// a form feed, so a line holding only a form feed matches there.)
TEST(AgainstGnu, GrepModesAreGrepR) {
    ASSERT_TRUE(fs::is_directory(headers));
    WorkspaceTools tools(workspaceOf({headers}), wide());
    for (const char* pattern : {"ioctl", "^#define [A-Z_]+ +0x[0-9a-f]+$", "struct [a-z_]+ \\{",
                                "__u(8|16|32|64) +[a-z]+\\[[0-9]+\\];", "[[:space:]]$", "zzqxj_absent"}) {
        SCOPED_TRACE(pattern);
        const std::vector<std::string> env{"LC_ALL=C.UTF-8"};
        auto l = run({"grep", "-rlE", "--", pattern}, "", env, headers);
        auto c = run({"grep", "-rcE", "--", pattern}, "", env, headers);
        auto n = run({"grep", "-rnE", "--", pattern}, "", env, headers);
        ASSERT_LE(l.exitCode, 1) << l.err;

        auto files = tools.grep(pattern, {}, {}, "files_with_matches", false);
        auto counts = tools.grep(pattern, {}, {}, "count", false);
        auto content = tools.grep(pattern, {}, {}, "content", false);
        if (l.out.empty()) {
            EXPECT_EQ(files.text, "No matches for " + std::string(pattern) + ".");
            continue;
        }
        EXPECT_EQ(sortedLines(files.text), sortedLines(l.out));
        // grep -c lists every file, with 0 where nothing matched.
        std::string nonZero;
        for (auto line : ovrane::text::splitAtEveryLF(c.out))
            if (!line.empty() && !line.ends_with(":0")) {
                auto colon = line.rfind(':');
                nonZero += std::string(line.substr(0, colon)) + ": " + std::string(line.substr(colon + 1)) + "\n";
            }
        EXPECT_EQ(sortedLines(counts.text), sortedLines(nonZero));
        // grep -n writes "path:line:text"; the tool puts a space after the second colon.
        std::string numbered;
        for (auto line : ovrane::text::splitAtEveryLF(n.out)) {
            if (line.empty()) continue;
            auto first = line.find(':'), second = line.find(':', first + 1);
            numbered += std::string(line.substr(0, second + 1)) + " " + std::string(line.substr(second + 1)) + "\n";
        }
        EXPECT_EQ(sortedLines(content.text), sortedLines(numbered));
    }
}

}  // namespace
