#include "fixture.h"
#include "tree_walk.h"

#include <gtest/gtest.h>

using namespace ovrane::workspace;
using namespace ovrane::workspace::testing;
using ovrane::testing::TempDir;

namespace {

std::vector<std::string> visitAll(const Workspace& ws, const std::optional<std::string>& path = std::nullopt,
                                  size_t stopAfter = SIZE_MAX) {
    std::vector<std::string> seen;
    detail::visitBases(detail::searchBases(ws, path), ws.deny(), [&](const Workspace::Location& file) {
        seen.push_back(ws.display(file));
        return seen.size() < stopAfter;
    });
    return seen;
}

TEST(TreeWalk, VisitsWhatGitWouldAndNeverFollowsLinks) {
    TempDir t;
    const fs::path r = t.path() / "r";
    for (const char* f : {"b", "B", "a", ".gitignore", ".github/ci.yml", "src/a.log", "src/x/b.log", "a.log",
                          "src/keep/c.log", "src/main.c", ".git/config", "deep/.git/HEAD", ".ssh/id", "x/.env",
                          "gen/out.txt", "empty/.keep"})
        t.write("r/" + std::string(f), "x");
    t.write("r/.gitignore", "gen/\n");
    t.write("r/src/.gitignore", "*.log\n");
    t.write("r/src/keep/.gitignore", "!c.log\n");
    mkdirs(r / "nothing");
    symlinkTo(r / "src", r / "link_to_src");
    symlinkTo(r / "a", r / "link_to_a");
    Workspace ws = workspaceOf({r});
    EXPECT_EQ(visitAll(ws), (std::vector<std::string>{".github/ci.yml", ".gitignore", "B", "a", "a.log", "b",
                                                       "empty/.keep", "src/.gitignore", "src/keep/.gitignore",
                                                       "src/keep/c.log", "src/main.c"}));
    // An ignore file is read only when it is a regular file: a link (which
    // could point anywhere) or a FIFO adds no rules and never blocks.
    t.write("elsewhere/rules", "*\n");
    t.write("r/linked/kept.txt", "x");
    symlinkTo(t.path() / "elsewhere/rules", r / "linked/.gitignore");
    t.write("r/piped/kept.txt", "x");
    ASSERT_EQ(mkfifo((r / "piped/.gitignore").c_str(), 0600), 0);
    auto all = visitAll(ws);
    EXPECT_EQ(std::count(all.begin(), all.end(), "linked/kept.txt"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "piped/kept.txt"), 1);
    fs::remove(r / "linked/.gitignore");
    fs::remove(r / "piped/.gitignore");
    fs::remove_all(r / "linked");
    fs::remove_all(r / "piped");
    // A folder given as the path is walked even when an outer file ignores it.
    EXPECT_EQ(visitAll(ws, "gen"), (std::vector<std::string>{"gen/out.txt"}));
    // Rules of the folder above a base still apply below it.
    EXPECT_EQ(visitAll(ws, "src/x"), (std::vector<std::string>{}));
}

TEST(TreeWalk, EntriesAndBases) {
    TempDir t;
    t.write("one/f1", "x");
    t.write("one/f2", "x");
    t.write("two/g1", "x");
    symlinkTo(t.path() / "one", t.path() / "one/dirlink");
    symlinkTo(t.path() / "missing", t.path() / "one/broken");
    auto list = detail::entries((t.path() / "one").string());
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.name < b.name; });
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[0].isSymlink && !list[0].isDirectory);  // broken
    EXPECT_TRUE(list[1].isSymlink && list[1].isDirectory);   // dirlink
    EXPECT_TRUE(detail::entries((t.path() / "nope").string()).empty());

    Workspace two = workspaceOf({t.path() / "one", t.path() / "two"});
    // A visitor that stops after one file still sees the first file of the next root.
    EXPECT_EQ(visitAll(two, std::nullopt, 1), (std::vector<std::string>{"one/f1", "two/g1"}));
    EXPECT_EQ(detail::searchBases(two, ".").size(), 2u);
    EXPECT_EQ(detail::searchBases(two, "").size(), 2u);
    EXPECT_EQ(detail::searchBases(two, "two").front().relative, "");
    Workspace none = workspaceOf({});
    EXPECT_THROW(detail::searchBases(none, std::nullopt), Workspace::Failure);
}

}  // namespace
