#include <gtest/gtest.h>

#include "ovrane/knowledge/infra_references.h"

using Budget = ovrane::knowledge::InfraReferences::Budget;
using ovrane::Source;
using ovrane::knowledge::InfraReferences;
using Strings = std::vector<std::string>;

namespace {

std::string chars(size_t n, const char* unit = "a") {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
}

}  // namespace

// Acceptance at each share boundary: used + n against share × limit, counted in
// Unicode scalars (a Hangul syllable counts once, not as three bytes).
TEST(ReferenceBudget, ShareBoundaries) {
    struct Case {
        const char* name;
        int64_t limit;
        size_t before;  // scalars of one earlier unkeyed text (used = before + 2), 0 for none
        size_t length;
        const char* unit;
        double share;
        bool accepted;
    } cases[] = {
        {"half fits", 9000, 0, 4500, "a", 0.5, true},
        {"half plus one", 9000, 0, 4501, "a", 0.5, false},
        {"hangul counts once", 9000, 0, 4500, "가", 0.5, true},
        {"hangul plus one", 9000, 0, 4501, "가", 0.5, false},
        {"used 4000, 600 at 0.5", 9000, 3998, 600, "a", 0.5, false},
        {"used 4000, 600 at 0.8", 9000, 3998, 600, "a", 0.8, true},
        {"exactly at 0.2", 9000, 998, 800, "a", 0.2, true},
        {"one past 0.2", 9000, 998, 801, "a", 0.2, false},
        {"budget 0 refuses all", 0, 0, 1, "a", 1.0, false},
        {"negative limit", -5, 0, 1, "a", 1.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Budget budget(c.limit);
        if (c.before) {
            ASSERT_TRUE(budget.add(chars(c.before), std::nullopt, 1.0));
            ASSERT_EQ(budget.used(), static_cast<int64_t>(c.before) + 2);
        }
        EXPECT_EQ(budget.add(chars(c.length, c.unit), "k", c.share), c.accepted);
        EXPECT_EQ(budget.sources().size(), c.accepted ? 1u : 0u);
    }
}

TEST(ReferenceBudget, RefusalsLeaveTheBudgetAsItWas) {
    Budget budget(100);
    EXPECT_TRUE(budget.add("[스키마]", std::nullopt, 1.0));
    EXPECT_TRUE(budget.add("first", "k", 1.0));
    const auto used = budget.used();
    EXPECT_FALSE(budget.add("", std::nullopt, 1.0));           // empty
    EXPECT_FALSE(budget.add("", "new", 1.0));                  // empty, keyed
    EXPECT_FALSE(budget.add("short", "k", 1.0));               // key already accepted
    EXPECT_FALSE(budget.add(chars(200), "big", 1.0));          // too long
    EXPECT_FALSE(budget.add(chars(60), "half", 0.5));          // over its share
    EXPECT_EQ(budget.used(), used);
    EXPECT_EQ(budget.parts(), (Strings{"[스키마]", "first"}));
    EXPECT_EQ(budget.keyOrder(), Strings{"k"});
    EXPECT_EQ(budget.section(), "스키마");
    // Later a shorter text, or one with a larger share, still goes in.
    EXPECT_TRUE(budget.add(chars(60), "half", 0.9));
    EXPECT_TRUE(budget.add("x", "big", 1.0));
    // Two texts of 10 add 24; the joined text is 22 long.
    Budget pair(1000);
    pair.add(chars(10), "a", 1.0);
    pair.add(chars(10), "b", 1.0);
    EXPECT_EQ(pair.used(), 24);
}

TEST(ReferenceBudget, SectionsAndSourceTitles) {
    Budget budget(100000);
    budget.add("아래 [스키마]는 소개다.", std::nullopt, 1.0);  // introduction: no section
    EXPECT_EQ(budget.section(), "");
    budget.add("[스키마]", std::nullopt, 1.0);
    budget.add("schema one\nsecond line", "s1", 1.0);
    budget.add("[AWS 문서] keyed", "k2", 1.0);                   // keyed: records, no section change
    budget.add("no bracket end [x", std::nullopt, 1.0);          // unkeyed without "]"
    budget.add("x [문서]", std::nullopt, 1.0);                    // "[" not first
    budget.add(chars(300, "가") + "\nrest", "long", 1.0);
    budget.add("[]", std::nullopt, 1.0);
    budget.add("after empty", "e", 1.0);
    budget.add("[문서] and more]", std::nullopt, 1.0);
    budget.add("doc", "d", 1.0);
    // A refused heading leaves the previous name in place.
    budget.add(chars(200000), std::nullopt, 1.0);
    budget.add("[예제]" + chars(200000), std::nullopt, 1.0);
    budget.add("still doc", "d2", 1.0);
    const std::vector<Source> expected{
        {"schema one", "스키마"}, {"[AWS 문서] keyed", "스키마"}, {chars(120, "가"), "스키마"},
        {"after empty", ""},      {"doc", "문서"},                  {"still doc", "문서"},
    };
    EXPECT_EQ(budget.sources(), expected);
    EXPECT_EQ(budget.keyOrder(), (Strings{"s1", "k2", "long", "e", "d", "d2"}));
}

TEST(ReferenceBudget, DisplaySources) {
    const std::vector<Source> input{
        {"[AWS 문서] S3 버전 관리", "AWS 문서"},
        {"[스키마]", "old detail"},
        {"[명령] \t\u3000 ", "kept"},
        {"[AWS 문서] again", "x"},  // same new title as the first: dropped
        {"plain title", "d"},
        {"no [bracket] first", "d"},
        {"[unclosed", "d"},
        {"[줄]\nnext line ", "d"},  // line breaks stay
        {"plain title", "second"},
    };
    const std::vector<Source> expected{
        {"AWS 문서", "S3 버전 관리"}, {"스키마", "old detail"}, {"명령", "kept"},        {"plain title", "d"},
        {"no [bracket] first", "d"},  {"[unclosed", "d"},        {"줄", "\nnext line"},
    };
    EXPECT_EQ(InfraReferences::displaySources(input), expected);
    EXPECT_TRUE(InfraReferences::displaySources({}).empty());
}
