/*
 * Checks the line diff in three ways: against hand-written results, against a simple reference
 * search on random texts, and on two long texts that share only their last line. The table fixes
 * how context and gaps are shown. The random test asks for unbounded context, so no gap hides a
 * line and the result can be compared entry by entry with the script of the reference. That
 * comparison is exact: another script of the same length counts as a failure.
 */
#include "ovrane/kit/text/line_diff.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <limits>
#include <random>

namespace ovrane {
namespace {

using K = text::DiffLine::Kind;
using Lines = std::vector<text::DiffLine>;

text::DiffLine same(std::string t) { return {K::same, std::move(t)}; }
text::DiffLine added(std::string t) { return {K::added, std::move(t)}; }
text::DiffLine removed(std::string t) { return {K::removed, std::move(t)}; }
const text::DiffLine gap{K::gap, "\u2026"};

TEST(LineDiff, Lines) {
    // A text is split at each LF and the piece after the last one counts, so an empty text is one
    // empty line and dropping a final LF removes an empty line. Equal texts give an empty result,
    // not a list of unchanged lines.
    struct Case {
        const char* name;
        std::string old, new_;
        // Unchanged lines kept on each side of a change. With b and f changed in a to g, a context
        // of 1 keeps c and e and turns d into a gap; a context of 2 reaches d from both sides. The
        // largest value must not overflow when added to a line index.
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
        {"negative context counts as 0", "a\nb\nc", "a\nx\nc", -3, {gap, removed("b"), added("x"), gap}},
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
        EXPECT_EQ(text::LineDiff::lines(c.old, c.new_, c.context), c.lines);
    }
}

// The greedy forward search written plainly: every diagonal of every step,
// off-grid ones included, with the whole trace kept. The checkpointed search
// must read back exactly the script this one reads back.
Lines plainMyers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto n = static_cast<int64_t>(a.size()), m = static_cast<int64_t>(b.size());
    // Diagonal k is x - y and runs from -(n + m) to n + m; one spare slot at each end lets the
    // search read its neighbours. For two lines against two, the offset is 5 and the row has 11
    // slots.
    const int64_t offset = n + m + 1;
    std::vector<int64_t> v(static_cast<size_t>(2 * offset + 1), 0);
    auto at = [&](std::vector<int64_t>& row, int64_t k) -> int64_t& { return row[static_cast<size_t>(k + offset)]; };
    std::vector<std::vector<int64_t>> trace;
    int64_t endD = -1;
    for (int64_t d = 0; endD < 0; ++d) {
        // After d edits only diagonals of the same parity as d can be reached. The neighbours k -
        // 1 and k + 1 therefore still hold the values of step d - 1, and one row can be updated in
        // place.
        for (int64_t k = -d; k <= d; k += 2) {
            // Takes an added line from diagonal k + 1 if that path is further along, else a
            // removed line from k - 1. A tie goes to the removal, and this choice decides which of
            // several equally short scripts comes out.
            int64_t x = d == 0 ? 0
                        : (k == -d || (k != d && at(v, k - 1) < at(v, k + 1))) ? at(v, k + 1)
                                                                               : at(v, k - 1) + 1;
            // This may lie beyond the end of b; the bounds in the next loop keep such a path from
            // reading a line.
            int64_t y = x - k;
            while (x < n && y < m && a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)]) ++x, ++y;
            at(v, k) = x;
            if (x >= n && y >= m) {
                // The first path to get there ends exactly at both ends.
                EXPECT_EQ(x, n);
                EXPECT_EQ(y, m);
                endD = d;
                break;
            }
        }
        // Copies the whole row, because the way back needs the state before each step.
        trace.push_back(v);
    }
    std::vector<bool> removedLine(a.size()), addedLine(b.size());
    int64_t x = n, y = m;
    // Walks back from the end, repeating the choice of step d on the row saved after step d - 1.
    // For a, b against b, a it starts at (2, 2), marks the second new line as added, then the
    // first old line as removed, leaving b as the shared line.
    for (int64_t d = endD; d > 0; --d) {
        auto& prev = trace[static_cast<size_t>(d - 1)];
        int64_t k = x - y;
        bool insertion = k == -d || (k != d && at(prev, k - 1) < at(prev, k + 1));
        int64_t pk = insertion ? k + 1 : k - 1;
        int64_t px = at(prev, pk), py = px - pk;
        if (insertion)
            addedLine[static_cast<size_t>(py)] = true;
        else
            removedLine[static_cast<size_t>(px)] = true;
        x = px;
        y = py;
    }
    // Merges both sides in reading order, emitting removed lines before added ones at the same
    // place. Where neither side is marked, the two current lines are equal and both indexes
    // advance.
    Lines out;
    size_t i = 0, j = 0;
    for (;;) {
        while (i < a.size() && removedLine[i]) out.push_back(removed(a[i++]));
        if (i >= a.size() && j >= b.size()) break;
        if (j < b.size() && addedLine[j]) {
            out.push_back(added(b[j++]));
        } else {
            out.push_back(same(a[i]));
            ++i, ++j;
        }
    }
    return out;
}

TEST(LineDiff, ScriptOfThePlainSearch) {
    // The fixed seed and the plain remainder below give the same texts on every platform, so a
    // failing round can be repeated.
    std::mt19937 rng(1986);
    auto below = [&](size_t n) { return n ? rng() % n : 0; };
    for (int round = 0; round < 1500; ++round) {
        // Few distinct lines give many equally short scripts to choose from;
        // long texts cross many checkpoints of the search.
        const size_t words = 2 + below(4);
        const size_t longest = round % 20 == 0 ? 300 : 40;
        auto draw = [&] {
            std::vector<std::string> lines(1 + below(longest));
            for (auto& line : lines) line = std::string(1, static_cast<char>('a' + below(words)));
            return lines;
        };
        auto a = draw();
        // Every third round changes up to six lines of a copy to z, a letter that draw does not
        // produce, so these pairs differ in few places. The other rounds compare unrelated texts.
        auto b = round % 3 == 0 ? a : draw();
        if (round % 3 == 0)
            for (size_t edits = 1 + below(6); edits > 0; --edits) b[below(b.size())] = std::string(1, 'z');
        // Adds no final LF, so splitting the joined text gives back exactly the lines the
        // reference search saw.
        auto join = [](const std::vector<std::string>& lines) {
            std::string out;
            for (size_t k = 0; k < lines.size(); ++k) out.append(k ? "\n" : "").append(lines[k]);
            return out;
        };
        auto expected = plainMyers(a, b);
        // For equal texts the reference lists every line as unchanged, while the diff returns
        // nothing.
        bool anyChange = std::any_of(expected.begin(), expected.end(), [](auto& l) { return l.kind != K::same; });
        SCOPED_TRACE(join(a) + " -> " + join(b));
        ASSERT_EQ(text::LineDiff::lines(join(a), join(b), std::numeric_limits<int64_t>::max()),
                  anyChange ? expected : Lines{});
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
    auto lines = text::LineDiff::lines(old, new_, 0);
    // 3000 removed lines, 3000 added lines and one gap for the shared "end". The assertion also
    // guards the fixed indexes below.
    ASSERT_EQ(lines.size(), 6001u);
    EXPECT_EQ(lines.front(), removed("o0"));
    EXPECT_EQ(lines[2999], removed("o2999"));
    EXPECT_EQ(lines[3000], added("n0"));
    EXPECT_EQ(lines[5999], added("n2999"));
    EXPECT_EQ(lines.back(), gap);
}

}  // namespace
}  // namespace ovrane
