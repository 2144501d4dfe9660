// The walk's ignore rules against git's own: in generated trees with nested
// .gitignore files, the files the walk visits are the files
// `git ls-files --others --exclude-standard` lists, apart from the differences
// listed below, which are intended.
#include "../fixture.h"
#include "tree_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using namespace ovrane::workspace;
using namespace ovrane::workspace::testing;
using ovrane::testing::TempDir;

namespace {

// Collects paths relative to the root, the form git prints when it runs inside that root, so the
// two sets compare directly. Because a set is filled, the order in which the walk visits files
// plays no part.
std::set<std::string> walked(const fs::path& root) {
    Workspace ws = workspaceOf({root});
    std::set<std::string> out;
    detail::visitBases(detail::searchBases(ws, std::nullopt), ws.deny(), [&](const Workspace::Location& file) {
        out.insert(file.relative);
        return true;
    });
    return out;
}

// Git must see no ignore rules but those in the tree: the empty template keeps an info/exclude
// file out of the new repository, GIT_CONFIG_NOSYSTEM drops the machine's settings, and HOME
// points at the root so the user's own are not read. With quotePath off, names outside ASCII are
// printed as they are.
std::set<std::string> gitUntracked(const fs::path& root) {
    auto init = ovrane::testing::run({"git", "init", "-q", "--template=", root.string()});
    EXPECT_EQ(init.exitCode, 0) << init.err;
    auto ls = ovrane::testing::run({"git", "-c", "core.quotePath=false", "ls-files", "--others", "--exclude-standard"},
                                   "", {"GIT_CONFIG_NOSYSTEM=1", "HOME=" + root.string()}, root);
    EXPECT_EQ(ls.exitCode, 0) << ls.err;
    std::set<std::string> out;
    for (auto line : ovrane::text::splitAtEveryLF(ls.out))
        if (!line.empty()) out.insert(std::string(line));
    return out;
}

// No name may stand in both this list and fileNames, or a write could need a folder where a file
// already is.
const std::vector<std::string> folderNames{"build", "docs", "gen", "a", "b", "sub", "sub2", "out", "src", "node"};
const std::vector<std::string> fileNames{"a.log", "keep.log", "top.txt", "x1.c", "xy.c", "a.txt", "c.txt", "tmp1",
                                         "tmp_keep", "z.txt", "m.md", "main.o", "README", "#hash", "!bang", "sp ace"};
const std::vector<std::string> patterns{"*.log", "!keep.log", "build/", "/top.txt", "docs/*.md", "**/gen",
                                        "a/**/z.txt", "tmp*", "!tmp_keep", "*.o", "sub/", "/sub2", "x?.c", "[ab].txt",
                                        "out/**", "!out/keep.log", "src/*/", "\\#hash", "\\!bang", "# comment",
                                        "*.md", "!docs/", "node", "[!a].txt", "**/b/*.c", "/a/c.txt"};

// Recursion stops at depth 3, and a folder has at most three subfolders, so a tree has at most 1 +
// 3 + 9 + 27 = 40 folders. A name drawn twice means the same folder is filled again, and its
// .gitignore may be replaced.
void addTree(std::mt19937& rng, const TempDir& t, const std::string& folder, int depth) {
    for (int i = 0; i < 4; ++i)
        if (rng() % 2) t.write(folder + "/" + fileNames[rng() % fileNames.size()], "x");
    if (rng() % 2) {
        std::string ignore;
        // The loop runs down to 0 inclusive, so rng() % 5 gives one to five patterns, never an
        // empty file.
        for (int i = rng() % 5; i >= 0; --i) ignore += patterns[rng() % patterns.size()] + "\n";
        t.write(folder + "/.gitignore", ignore);
    }
    if (depth < 3)
        for (int i = rng() % 4; i > 0; --i) addTree(rng, t, folder + "/" + folderNames[rng() % folderNames.size()], depth + 1);
}

TEST(IgnoreRulesAgainstGit, GeneratedTrees) {
    // One generator with a fixed seed runs through all trees: a failing tree number can be
    // repeated, but an added or removed draw changes every later tree.
    std::mt19937 rng(2024);
    size_t compared = 0;
    for (int tree = 0; tree < 25; ++tree) {
        TempDir t;
        addTree(rng, t, "r", 0);
        const fs::path root = t.path() / "r";
        // The walk comes first because gitUntracked creates a .git folder in the same root.
        auto ours = walked(root);
        auto git = gitUntracked(root);
        compared += git.size();
        EXPECT_EQ(ours, git) << "tree " << tree;
    }
    // Two empty sets would agree too, so this makes sure that enough files were really compared.
    EXPECT_GT(compared, 200u);
}

// Where the walk differs from git on purpose.
TEST(IgnoreRulesAgainstGit, IntendedDifferences) {
    TempDir t;
    t.write("r/ok.txt", "x");
    t.write("r/.env", "S=1");               // secret-looking files are never visited
    t.write("r/conf/id_rsa", "k");
    t.write("r/.gitignore", "a**b\n");      // "**" inside a name crosses "/" in the walk's globs
    t.write("r/a/x/b", "x");                // git keeps it: there "**" here is a plain "*"
    t.write("r/sub/.gitignore", "sp\\ ace\n");  // a backslash escapes nothing in the walk's globs
    t.write("r/sub/sp ace", "x");
    symlinkTo(t.path() / "r/ok.txt", t.path() / "r/link.txt");  // links are never visited
    auto ours = walked(t.path() / "r");
    auto git = gitUntracked(t.path() / "r");
    std::set<std::string> onlyGit, onlyOurs;
    std::set_difference(git.begin(), git.end(), ours.begin(), ours.end(), std::inserter(onlyGit, onlyGit.end()));
    std::set_difference(ours.begin(), ours.end(), git.begin(), git.end(), std::inserter(onlyOurs, onlyOurs.end()));
    EXPECT_EQ(onlyGit, (std::set<std::string>{".env", "a/x/b", "conf/id_rsa", "link.txt"}));
    EXPECT_EQ(onlyOurs, (std::set<std::string>{"sub/sp ace"}));
}

}  // namespace
