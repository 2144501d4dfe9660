/*
 * Pins the scores of text::SequenceMatcher and the ranking of text::closeMatches. Each table row
 * passes through ratios(), which reads three scores from one matcher and returns them as a single
 * comparable value. In every row the exact ratio is at most the quick one, and the quick one at
 * most the one that follows from the lengths alone.
 */
#include "ovrane/kit/text/sequence_matcher.h"

#include "ovrane/kit/text/text.h"

#include <gtest/gtest.h>

namespace ovrane {
namespace {

struct Ratios {
    // Compared with exact ==, so expected values are written as quotients such as 6.0 / 9, not as
    // rounded decimals.
    double ratio, quick, realQuick;
    bool operator==(const Ratios&) const = default;
};
void PrintTo(const Ratios& r, std::ostream* os) { *os << r.ratio << " " << r.quick << " " << r.realQuick; }

Ratios ratios(std::string_view a, std::string_view b) {
    text::SequenceMatcher m(a, b);
    return {m.ratio(), m.quickRatio(), m.realQuickRatio()};
}

// `count` distinct Hangul syllables, each one scalar.
std::string distinct(int count, int from = 0) {
    std::string out;
    // The Hangul block holds 11172 syllables from U+AC00, so from + count must stay within that;
    // distinct(247) ends at U+ACF6.
    for (int i = 0; i < count; ++i) text::appendUtf8(out, static_cast<char32_t>(0xAC00 + from + i));
    return out;
}

TEST(SequenceMatcher, Ratios) {
    struct Case {
        const char* name;
        std::string a, b;
        Ratios expected;
    };
    // "abcd" and "bcde" share the run "bcd": 2 * 3 / 8 = 0.75. "ab" and "ba" share one scalar in
    // order but two when order is ignored, hence 0.5 and 1.0.
    const Case cases[] = {
        {"two empty texts", "", "", {1.0, 1.0, 1.0}},
        {"empty against text", "", "abc", {0.0, 0.0, 0.0}},
        {"text against empty", "abc", "", {0.0, 0.0, 0.0}},
        {"shifted", "abcd", "bcde", {0.75, 0.75, 1.0}},
        {"swapped", "ab", "ba", {0.5, 1.0, 1.0}},
        {"one popular value, equal texts", std::string(250, 'x'), std::string(250, 'x'), {1.0, 1.0, 1.0}},
        // Scalars, not characters: the accent is a value of its own.
        {"composed against decomposed", "caf\u00e9", "cafe\u0301", {6.0 / 9, 6.0 / 9, 8.0 / 9}},
        // lb = 250, so a value seeds matches only when it occurs at most 3 times.
        {"three occurrences stay indexed", "z", distinct(247) + "zzz", {2.0 / 251, 2.0 / 251, 2.0 / 251}},
        {"four occurrences do not", "z", distinct(246) + "zzzz", {0.0, 2.0 / 251, 2.0 / 251}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ratios(c.a, c.b), c.expected);
    }
}

TEST(SequenceMatcher, SetAKeepsTheSecondText) {
    text::SequenceMatcher m("bcde");
    EXPECT_EQ(m.ratio(), 0.0);
    m.setA("abcd");
    EXPECT_EQ(m.ratio(), 0.75);
    m.setA("bcde");
    EXPECT_EQ(m.ratio(), 1.0);
}

TEST(SequenceMatcher, CloseMatches) {
    using Names = std::vector<std::string>;
    const Names names{"apple", "ape", "peach", "puppy", "appel"};
    // "apple" scores 8 / 10 and "ape" 6 / 8; "peach" and "puppy" reach only 4 / 10 and miss the
    // 0.6 cutoff.
    EXPECT_EQ(text::closeMatches("appel", names, 3, 0.6), (Names{"appel", "apple", "ape"}));
    EXPECT_EQ(text::closeMatches("appel", {}, 3, 0.6), Names{});
    EXPECT_EQ(text::closeMatches("appel", names, 0, 0.0), Names{});
    EXPECT_EQ(text::closeMatches("appel", names, -1, 0.0), Names{});
    EXPECT_EQ(text::closeMatches("appel", names, 3, 1.5), Names{});
    // Equal scores: later in code-point order first; duplicates stay.
    EXPECT_EQ(text::closeMatches("abc", {"abd", "abe", "abd"}, 5, 0.5), (Names{"abe", "abd", "abd"}));
    EXPECT_EQ(text::closeMatches("abc", {"xyz", "ab"}, 5, -1.0), (Names{"ab", "xyz"}));
    EXPECT_EQ(text::closeMatches("", {"", "a"}, 5, 0.5), Names{""});
}

}  // namespace
}  // namespace ovrane
