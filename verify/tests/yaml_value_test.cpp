/*
 * Pins down how YAMLValue behaves as a tree: lookup by key, accessors that answer for some kinds
 * only, text search, equality and the cost of shared subtrees. Most values are built with the make
 * functions, so those checks don't depend on the parser; the search test loads a small workflow
 * through MiniYAML. Text is expected to compare by canonical equivalence in lookup, search and
 * equality alike.
 */
#include "ovrane/verify/mini_yaml.h"
#include "ovrane/verify/yaml_value.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ovrane::verify {
namespace {

using Kind = YAMLValue::Kind;

YAMLValue str(const char* s) { return YAMLValue::makeString(s); }

TEST(YamlValue, SubscriptTakesTheLastEqualKeyAndNeedsAMap) {
    auto map = YAMLValue::makeMap({{"a", str("1")}, {"b", str("x")}, {"a", str("2")}});
    EXPECT_EQ(map["a"]->string(), "2");
    EXPECT_FALSE(map["c"].has_value());
    // Keys compare by canonical equivalence: decomposed "é" finds composed.
    auto accented = YAMLValue::makeMap({{"caf\u00e9", str("composed")}});
    EXPECT_EQ(accented["cafe\u0301"]->string(), "composed");
    // The list and the string both hold "a", so a lookup that fell back to content or text would
    // be caught here.
    for (const auto& notMap : {YAMLValue::makeList({str("a")}), str("a"), YAMLValue::makeOther("1"), YAMLValue()})
        EXPECT_FALSE(notMap["a"].has_value());
}

TEST(YamlValue, AccessorsAnswerOnlyForTheirCase) {
    auto other = YAMLValue::makeOther("True");
    EXPECT_FALSE(other.string().has_value());
    EXPECT_EQ(*other.scalarText(), "True");
    EXPECT_EQ(str("True").string(), "True");
    EXPECT_FALSE(YAMLValue::makeDate("2001-12-14").string().has_value());
    EXPECT_EQ(YAMLValue().scalarText(), nullptr);
    EXPECT_EQ(str("a").pairs(), nullptr);
    EXPECT_EQ(str("a").items(), nullptr);
    // An empty map is still a map: items() gives a null pointer, not an empty list.
    EXPECT_EQ(YAMLValue::makeMap({}).items(), nullptr);
    EXPECT_TRUE(YAMLValue::makeNull().isNull());
    EXPECT_EQ(YAMLValue::makeList({}).kind(), Kind::list);
}

TEST(YamlValue, MentionsSearchesKeysAndScalars) {
    auto workflow = MiniYAML::load("on:\n  workflow_call:\njobs:\n  build:\n    steps:\n    - run: make 'caf\u00e9'\n");
    ASSERT_TRUE(workflow.has_value());
    // A plain `on` resolves to True as a value, yet the key must be found under its written text.
    EXPECT_TRUE((*workflow)["on"]->mentions("workflow_call"));
    EXPECT_TRUE((*workflow)["on"]->mentions("workflow"));
    // "jobs" is a sibling of "on", so the search must stay inside the subtree it starts from.
    EXPECT_FALSE((*workflow)["on"]->mentions("jobs"));
    EXPECT_TRUE(workflow->mentions("make"));
    EXPECT_TRUE(workflow->mentions("cafe\u0301"));  // canonically equivalent
    EXPECT_FALSE(workflow->mentions("Make"));       // case-sensitive
    // Part of a scalar is enough: "500" starts at the second character of "1500.0".
    EXPECT_TRUE(YAMLValue::makeOther("1500.0").mentions("500"));
    EXPECT_TRUE(YAMLValue::makeDate("2001-12-14").mentions("12-1"));
    EXPECT_FALSE(YAMLValue().mentions("null"));
    // The empty needle is in nothing, not even an empty key.
    EXPECT_FALSE(YAMLValue::makeMap({{"", str("")}}).mentions(""));
}

TEST(YamlValue, EqualityIsStructuralAndOrdered) {
    auto ab = YAMLValue::makeMap({{"a", str("1")}, {"b", str("2")}});
    auto ba = YAMLValue::makeMap({{"b", str("2")}, {"a", str("1")}});
    EXPECT_EQ(ab, YAMLValue::makeMap({{"a", str("1")}, {"b", str("2")}}));
    EXPECT_FALSE(ab == ba);
    // The kind counts as well as the text, so a string "1" differs from a non-string scalar "1".
    EXPECT_FALSE(str("1") == YAMLValue::makeOther("1"));
    EXPECT_FALSE(YAMLValue::makeOther("1") == YAMLValue::makeDate("1"));
    EXPECT_EQ(YAMLValue(), YAMLValue::makeNull());
    EXPECT_FALSE(YAMLValue() == str(""));
    EXPECT_FALSE(YAMLValue::makeList({str("a")}) == YAMLValue::makeList({str("a"), str("a")}));
    EXPECT_EQ(YAMLValue::makeMap({{"caf\u00e9", str("\u00e9")}}), YAMLValue::makeMap({{"cafe\u0301", str("e\u0301")}}));
}

// "Billion laughs": each level holds its predecessor ten times, so the tree
// stands for 10^60 values while it has 60 distinct nodes. A walk that visited
// every place would never end.
YAMLValue laughs(int levels, const char* leaf) {
    YAMLValue v = str(leaf);
    // Each round wraps the previous value ten times over: two levels stand for 100 leaves, and
    // zero levels return the bare leaf.
    for (int i = 0; i < levels; ++i) v = YAMLValue::makeList(YAMLValue::Items(10, v));
    return v;
}

TEST(YamlValue, SharedSubtreesCostTheirDistinctNodesOnly) {
    auto a = laughs(60, "lol"), b = laughs(60, "lol"), c = laughs(60, "lul");
    // 10^60 leaves are far beyond 2^64 - 1 (about 1.8 * 10^19), so a count that wrapped round
    // would fail here.
    EXPECT_EQ(a.expandedSize(), UINT64_MAX);  // saturates
    // A leaf has height 0 and each list around it adds one.
    EXPECT_EQ(a.height(), 60u);
    EXPECT_EQ(a, b);  // distinct nodes on both sides, compared pair by pair once
    // The trees differ only in the innermost leaf, so the comparison has to reach the bottom to
    // tell them apart.
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a.mentions("lul"));
    EXPECT_TRUE(c.mentions("lul"));
}

}  // namespace
}  // namespace ovrane::verify
