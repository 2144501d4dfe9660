/*
 * Checks how ignore-file text becomes glob rules and how stacked rule files decide about a path.
 * The parsing test compares the rules in a printed form, so order, negation and the folder-only
 * flag are all covered by one comparison. The decision tests then build stacks with adding(),
 * outer file first, and ask about paths relative to the top, giving separately whether the path is
 * a folder.
 */
#include "ovrane/workspace/ignore_rules.h"

#include <gtest/gtest.h>

using namespace ovrane::workspace;

namespace {

// Prints each rule as its glob, with "!" in front when negated and " (dir)" behind when it applies
// to folders only.
std::vector<std::string> globs(const IgnoreRules& r) {
    std::vector<std::string> out;
    for (const auto& rule : r.rules)
        out.push_back((rule.negated ? "!" : "") + rule.pattern.source() + (rule.directoryOnly ? " (dir)" : ""));
    return out;
}

TEST(IgnoreRules, Parsing) {
    struct Case { std::string text; std::vector<std::string> rules; };
    for (const auto& c : std::vector<Case>{
             {"", {}},
             {"# only\n\n!\n/\n   \n", {}},
             {"a  \n", {"**/a"}},
             {"a\\ \n", {"**/a\\ "}},           // backslash and space stay
             {"  #x\n", {"**/  #x"}},           // "#" starts a comment only at the very start
             {"\\#x\n\\!y\n", {"**/#x", "**/!y"}},
             {"!\\#z\n", {"!**/#z"}},
             {"build/\n", {"**/build (dir)"}},
             {"/root.txt\n", {"root.txt"}},
             {"a/b\n", {"a/b"}},
             {"!keep.log\r\nx\ry\x0b" "z\x0c" "w\u0085v\u2028u\u2029t", {"!**/keep.log", "**/x", "**/y", "**/z", "**/w",
                                                                      "**/v", "**/u", "**/t"}},
         }) {
        IgnoreRules r(c.text, "");
        EXPECT_EQ(globs(r), c.rules) << c.text;
    }
}

TEST(IgnoreStack, Decisions) {
    IgnoreStack empty;
    EXPECT_FALSE(empty.ignores("a", false));
    // .git is ignored without any rule, as a folder or a file and at any depth; the "!.git" rule
    // below cannot bring it back.
    EXPECT_TRUE(empty.ignores(".git", true));
    EXPECT_TRUE(empty.ignores("x/.git", false));

    IgnoreStack s = IgnoreStack()
                        .adding(IgnoreRules("*.log\n!keep.log\nbuild/\n/top.txt\ndocs/*.md\n!.git\n", ""))
                        .adding(IgnoreRules("*.tmp\n!again.log\n", "src"));
    struct Case { const char* path; bool dir; bool ignored; };
    // The last matching rule wins. "src/again.log" is ignored by "*.log" but kept by the rule file
    // in src, whereas "src/other.log" matches nothing there and stays ignored. "srcx/a.tmp" shows
    // that src must match as a whole folder name, not as a text prefix.
    for (const auto& c : std::vector<Case>{
             {"a.log", false, true},         {"x/y/a.log", false, true},     {"keep.log", false, false},
             {"build", true, true},          {"build", false, false},       {"x/build", true, true},
             {"build/a.c", false, false},   // a rule matches whole paths only; callers stop at folders
             {"top.txt", false, true},       {"x/top.txt", false, false},   {"docs/a.md", false, true},
             {"docs/x/a.md", false, false},  {"src/a.tmp", false, true},    {"a.tmp", false, false},
             {"srcx/a.tmp", false, false},   {"src/again.log", false, false}, {"src/other.log", false, true},
             {".git", true, true},
         })
        EXPECT_EQ(s.ignores(c.path, c.dir), c.ignored) << c.path;
    // A deeper file overrides an outer one both ways; a file without a
    // matching rule leaves the outer decision alone.
    IgnoreStack layered = IgnoreStack()
                              .adding(IgnoreRules("!*.gen\n*.bak\n", ""))
                              .adding(IgnoreRules("*.gen\n!*.bak\n", "a"))
                              .adding(IgnoreRules("other\n", "a/b"));
    // "a/b/x.gen" matches nothing in the deepest file, so the file in "a" decides and it is
    // ignored, although the outermost file would keep it.
    for (const auto& c : std::vector<Case>{{"x.gen", false, false}, {"a/x.gen", false, true}, {"a/b/x.gen", false, true},
                                           {"x.bak", false, true},  {"a/x.bak", false, false}, {"a/b/x.bak", false, false},
                                           {"ab/x.gen", false, false}})
        EXPECT_EQ(layered.ignores(c.path, c.dir), c.ignored) << c.path;
    // A file's rules never apply to its own folder.
    IgnoreStack own = IgnoreStack().adding(IgnoreRules("*\n", "src"));
    EXPECT_FALSE(own.ignores("src", true));
    EXPECT_TRUE(own.ignores("src/a", false));
    // Adding leaves the receiver unchanged.
    IgnoreStack base;
    auto added = base.adding(IgnoreRules("a\n", ""));
    EXPECT_EQ(base.files().size(), 0u);
    EXPECT_EQ(added.files().size(), 1u);
}

}  // namespace
