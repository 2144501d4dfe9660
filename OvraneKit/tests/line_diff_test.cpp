#include "ovrane/kit/line_diff.h"

#include <gtest/gtest.h>

#include <limits>

namespace ovrane {
namespace {

using K = DiffLine::Kind;
using Lines = std::vector<DiffLine>;

DiffLine same(std::string t) { return {K::same, std::move(t)}; }
DiffLine added(std::string t) { return {K::added, std::move(t)}; }
DiffLine removed(std::string t) { return {K::removed, std::move(t)}; }
const DiffLine gap{K::gap, "\u2026"};

TEST(LineDiff, Lines) {
    struct Case {
        const char* name;
        std::string old, new_;
        int64_t context;
        Lines lines;
    };
    const Case cases[] = {
        {"equal texts", "a\nb\n", "a\nb\n", 2, {}},
        {"two empty texts", "", "", 2, {}},
        {"empty against x", "", "x", 2, {removed(""), added("x")}},
        {"final LF dropped", "l1\nl2\nl3\nl4\n", "l1\nl2\nl3\nl4", 2, {gap, same("l3"), same("l4"), removed("")}},
        {"context 0", "a\nb\nc", "a\nx\nc", 0, {gap, removed("b"), added("x"), gap}},
        {"context 1", "a\nb\nc", "a\nx\nc", 1, {same("a"), removed("b"), added("x"), same("c")}},
        {"context counts merged entries", "a\nb\nc\nd\ne\nf\ng", "a\nB\nc\nd\ne\nF\ng", 1,
         {same("a"), removed("b"), added("B"), same("c"), gap, same("e"), removed("f"), added("F"), same("g")}},
        {"meeting windows leave no gap", "a\nb\nc\nd\ne\nf\ng", "a\nB\nc\nd\ne\nF\ng", 2,
         {same("a"), removed("b"), added("B"), same("c"), same("d"), same("e"), removed("f"), added("F"), same("g")}},
        {"one gap however long the stretch", "x\n1\n2\n3\n4\n5\n6\n7\n8\ny", "X\n1\n2\n3\n4\n5\n6\n7\n8\nY", 1,
         {removed("x"), added("X"), same("1"), gap, same("8"), removed("y"), added("Y")}},
        {"trailing CR is a change", "a\r\nb", "a\nb", 1, {removed("a\r"), added("a"), same("b")}},
        {"removed lines before added ones", "a\nb\nc\nd", "a\nx\ny\nd", 0,
         {gap, removed("b"), removed("c"), added("x"), added("y"), gap}},
        {"greedy forward script", "a\nb", "b\na", 5, {removed("a"), same("b"), added("a")}},
        {"unbounded context", "a\nb\nc", "a\nb\nC", std::numeric_limits<int64_t>::max(),
         {same("a"), same("b"), removed("c"), added("C")}},
        {"lines compare by canonical equivalence", "caf\u00e9\nx", "cafe\u0301\ny", 0,
         {gap, removed("x"), added("y")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LineDiff::lines(c.old, c.new_, c.context), c.lines);
    }
}

TEST(LineDiff, TextsWithNothingInCommon) {
    // Far more differences than one checkpoint block of the search holds.
    std::string old, new_;
    for (int i = 0; i < 3000; ++i) {
        auto number = std::to_string(i);
        old.append("o").append(number).append("\n");
        new_.append("n").append(number).append("\n");
    }
    old += "end";
    new_ += "end";
    auto lines = LineDiff::lines(old, new_, 0);
    ASSERT_EQ(lines.size(), 6001u);
    EXPECT_EQ(lines.front(), removed("o0"));
    EXPECT_EQ(lines[2999], removed("o2999"));
    EXPECT_EQ(lines[3000], added("n0"));
    EXPECT_EQ(lines[5999], added("n2999"));
    EXPECT_EQ(lines.back(), gap);
}

}  // namespace
}  // namespace ovrane
