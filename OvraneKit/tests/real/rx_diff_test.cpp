// Rx against CPython's re for patterns whose syntax and meaning agree in both
// engines. Expected differences:
// - a match or group whose ends do not fall on character boundaries cannot be
//   placed; Python's results are filtered by the rules for such matches before
//   they are compared (count, search, match and the literal sub use the
//   engine's results unfiltered);
// - ICU's multi-line "^" does not match at the very end of a text that ends
//   with a line end, where Python's does; the Python side drops that match.
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include "python_diff.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace ovrane;
using namespace ovrane::difftest;

namespace {

using Span = std::pair<size_t, size_t>;
using Groups = std::vector<std::optional<Span>>;

struct PatternRow {
    std::string pattern;
    // Passed unchanged to Rx and decoded bit by bit in the script: 1 is re.I, 8 is re.S, 16 is
    // re.M. A row that uses another bit needs it added there too, or Python would silently compile
    // without it.
    uint32_t options;
    bool plainSubjects;  // ASCII, Hangul, space and LF only: line and dot rules agree there
};

const PatternRow patterns[] = {
    {"a", 0, false},
    {"b|ab", 0, false},
    {"x*", 0, false},
    {"(a)|b", 0, false},
    {"(a)(b)?", 0, false},
    {"[가-힣]+", 0, false},
    {"(\\d+)", 0, false},
    {"\\n", 0, false},
    {"\\r\\n|\\r|\\n", 0, false},
    {"\\u0301", 0, false},
    {"e\\u0301?", 0, false},
    {"(?=a)", 0, false},
    {"", 0, false},
    {"[\U0001F44D\U0001F1F0-\U0001F1FF]+", 0, false},
    {"\U0001F3FD|\u200d", 0, false},
    {"[^a-z\\n]+", 0, false},
    {"[\x1c-\x1f]+", 0, false},
    {"(\u1100|\u1112)(\u1161)", 0, false},
    {"\\\\|'|\"", 0, false},
    {"(?:(한)|(글))+", 0, false},
    {"^a|b$", 0, true},
    {"^a|b$", 16, true},
    {"^", 16, true},
    {"$", 0, true},
    {"^$", 16, true},
    {"a.b", 0, true},
    {"a.b", 8, true},
    {".+", 0, true},
    {"ab|한", 1, true},
    {"(A)(b)", 1, true},
};

// Has no CR, U+0085 or U+2028, which ICU takes as line ends for the dot, ^ and $ but Python does
// not. The upper-case pieces give the rows with option 1 something to fold.
std::string plainText(std::mt19937& rng) {
    static const char* const pieces[] = {"a", "b", "A", "B", "x", "가", "한", " ", "\n", "ab", "AB", "0", "9"};
    std::uniform_int_distribution<size_t> count(0, 10), pick(0, std::size(pieces) - 1);
    std::string s;
    for (size_t n = count(rng); n > 0; --n) s += pieces[pick(rng)];
    return s;
}

// Python counts code points, so b() turns each index into a UTF-8 byte offset that the C++ side
// can use directly: the "a" in "한a" is 1:2 in Python and is printed as 3:4. The replaced text is
// assembled by hand rather than with re.sub, which keeps "$1" and the backslash literal and leaves
// out the dropped "^" match.
const char* const reScript = R"PY(
import re
def b(s, i): return len(s[:i].encode('utf-8'))
for line in sys.stdin:
    f = line.rstrip('\n').split('\t')
    p, opts, s = unhex(f[0]), int(f[1]), unhex(f[2])
    flags = (re.I if opts & 1 else 0) | (re.S if opts & 8 else 0) | (re.M if opts & 16 else 0)
    rx = re.compile(p, flags)
    ms = list(rx.finditer(s))
    if opts & 16 and s.endswith('\n'):
        ms = [m for m in ms if not (m.start() == len(s) and m.group(0) == '' and p.startswith('^'))]
    sub, pos = '', 0
    for m in ms:
        sub += s[pos:m.start()] + '<$1\\>'
        pos = m.end()
    sub += s[pos:]
    def span(m, g):
        a, e = m.span(g)
        return 'x' if a < 0 else '%d:%d' % (b(s, a), b(s, e))
    enc = ' '.join(','.join(span(m, g) for g in range(rx.groups + 1)) for m in ms) or '-'
    print('\t'.join([str(len(ms)), str(int(len(ms) > 0)), str(int(rx.match(s) is not None)), hx(sub), enc]))
)PY";

// Matches are separated by spaces and spans by commas, the whole match first: "0:1,0:1 1:2,x" is
// two matches, the second with a group that took no part. "-" stands for no match at all.
std::vector<Groups> decodeMatches(const std::string& field) {
    std::vector<Groups> out;
    if (field == "-") return out;
    for (const auto& m : splitFields(field, ' ')) {
        Groups g;
        for (const auto& span : splitFields(m, ',')) {
            if (span == "x") {
                g.push_back(std::nullopt);
            } else {
                auto colon = span.find(':');
                g.push_back(Span{std::stoul(span.substr(0, colon)), std::stoul(span.substr(colon + 1))});
            }
        }
        out.push_back(std::move(g));
    }
    return out;
}

TEST(RxDiff, AgainstCPythonRe) {
    std::mt19937 rng(1216);
    struct Case {
        const PatternRow* row;
        std::string subject;
    };
    std::vector<Case> cases;
    // Subjects are drawn in row order from one generator, so inserting a row changes the subjects
    // of the rows after it.
    for (const auto& row : patterns)
        for (int k = 0; k < 120; ++k) cases.push_back({&row, row.plainSubjects ? plainText(rng) : mixedText(rng)});
    std::string input;
    for (const auto& c : cases)
        input += hex(c.row->pattern) + "\t" + std::to_string(c.row->options) + "\t" + hex(c.subject) + "\n";
    std::istringstream out(ovrane::testing::python(std::string(pythonPrelude) + reScript, input));

    std::string line;
    size_t k = 0, unplaceable = 0;
    while (std::getline(out, line)) {
        // Output lines carry no case number; they pair with the cases by position alone.
        ASSERT_LT(k, cases.size());
        const auto& c = cases[k++];
        const std::string& s = c.subject;
        auto f = splitFields(line);
        ASSERT_EQ(f.size(), 5u) << line;
        SCOPED_TRACE("pattern /" + c.row->pattern + "/" + std::to_string(c.row->options) + " subject " + hex(s));
        text::Rx rx(c.row->pattern, c.row->options);
        auto all = decodeMatches(f[4]);

        // Unaffected by placement.
        EXPECT_EQ(rx.count(s), all.size());
        EXPECT_EQ(rx.search(s), f[1] == "1");
        EXPECT_EQ(rx.match(s), f[2] == "1");
        EXPECT_EQ(rx.sub(s, "<$1\\>"), unhex(f[3]));

        // Python's matches under the placement rules.
        auto placeable = [&](const std::optional<Span>& g) {
            return g && text::isGraphemeBoundary(s, g->first) && text::isGraphemeBoundary(s, g->second);
        };
        auto textOf = [&](const Span& g) { return s.substr(g.first, g.second - g.first); };
        std::vector<Groups> placed;
        std::vector<std::string> findAll;
        // All matches of one pattern have the same number of spans, so the first one tells whether
        // there are groups.
        bool hasGroups = !all.empty() && all[0].size() > 1;
        for (const auto& m : all) {
            // findAll reports group 1 if the pattern has groups, else the whole match. With
            // groups, an absent or unplaceable group 1 leaves an empty string: "(a)|b" on "ab"
            // gives "a" and "". Without groups the match is left out. This comes before the
            // whole-match check, which does not affect findAll.
            const auto& reported = m[hasGroups ? 1 : 0];
            if (placeable(reported)) findAll.push_back(textOf(*reported));
            else if (hasGroups) findAll.emplace_back();
            if (!placeable(m[0])) {
                ++unplaceable;
                continue;
            }
            Groups g;
            for (const auto& span : m) g.push_back(placeable(span) ? span : std::nullopt);
            placed.push_back(std::move(g));
        }
        EXPECT_EQ(rx.findAll(s), findAll);

        auto ours = rx.matches(s);
        // Must stop the test on a mismatch, since the loop indexes placed by the position in ours.
        ASSERT_EQ(ours.size(), placed.size());
        std::string transformed;
        size_t pos = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].groups(), placed[i]);
            EXPECT_EQ(ours[i].text(), textOf(*placed[i][0]));
            // Length is in scalars, not bytes: "가" has length 1 though it spans three bytes.
            EXPECT_EQ(ours[i].length(), text::scalarCount(ours[i].text()));
            // The callback form of sub replaces only placed matches; text under an unplaceable one
            // is copied through, whereas the literal form above replaces it.
            transformed.append(s, pos, placed[i][0]->first - pos);
            transformed.append("[").append(ours[i].text()).append("]");
            pos = placed[i][0]->second;
        }
        transformed.append(s, pos);
        EXPECT_EQ(rx.sub(s, [](const text::RxMatch& m) { return std::string("[").append(m.text()).append("]"); }),
                  transformed);

        bool firstPlaced = !all.empty() && placeable(all[0][0]);
        EXPECT_EQ(rx.first(s), firstPlaced ? std::optional(textOf(*all[0][0])) : std::nullopt);
        EXPECT_EQ(rx.beforeFirstMatch(s), firstPlaced ? s.substr(0, all[0][0]->first) : s);
        auto found = rx.find(s);
        ASSERT_EQ(found.has_value(), firstPlaced);
        if (found) {
            // placed[0] comes from all[0] here, because found is set only if that first match was
            // placeable.
            EXPECT_EQ(found->groups(), placed[0]);
        }
        auto at = rx.at(s);
        // at is stricter than match: the match at the start of the text must also be placeable.
        bool atExpected = firstPlaced && f[2] == "1" && all[0][0]->first == 0;
        ASSERT_EQ(at.has_value(), atExpected);
        if (at) {
            EXPECT_EQ(at->groups(), placed[0]);
        }
    }
    // Catches output that ends early, which the loop alone would accept.
    EXPECT_EQ(k, cases.size());
    // The placement rules were actually exercised.
    EXPECT_GT(unplaceable, 100u);
}

}  // namespace
