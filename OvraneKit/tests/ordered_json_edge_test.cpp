// Edge cases of the order-keeping JSON parser and its Python rendering.
#include "ovrane/kit/text/ordered_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using ovrane::text::OrderedJSON;

namespace {

// No value means the parser refused the text; a parsed null gives the string "None" instead, so
// the tables can tell the two apart.
std::optional<std::string> rendered(std::string_view text) {
    auto v = OrderedJSON::parse(text);
    if (!v) return std::nullopt;
    return v->pythonString();
}

TEST(OrderedJSONEdge, StructureIsStrict) {
    // White space around the value is accepted, but other trailing text, trailing commas and a
    // byte order mark are not. The literal with that mark is written in two pieces because a
    // hexadecimal escape in C++ would otherwise take the 1 as a further digit.
    struct Case {
        const char* text;
        std::optional<std::string> python;
    } cases[] = {
        {" [1, 2] ", "[1, 2]"},
        {"[1, 2] x", std::nullopt},
        {"[1, 2,]", std::nullopt},
        {"{\"a\": 1,}", std::nullopt},
        {"", std::nullopt},
        {" \t\r\n", std::nullopt},
        {"null", "None"},
        {"nul", std::nullopt},
        {"Null", std::nullopt},
        {"truex", std::nullopt},
        {"[true,false,null]", "[True, False, None]"},
        {"{}", "{}"},
        {"[ ]", "[]"},
        {"[,1]", std::nullopt},
        {"[1 2]", std::nullopt},
        {"{\"a\" 1}", std::nullopt},
        {"{a: 1}", std::nullopt},
        {"{\"a\": }", std::nullopt},
        {"[\"a\"", std::nullopt},
        {"\"abc", std::nullopt},
        {"\"a\\", std::nullopt},
        {"\"a\tb\"", std::nullopt},      // control byte inside a string
        {"\"\\x41\"", std::nullopt},     // unknown escape
        {"\"\\u+041\"", std::nullopt},   // sign in a hexadecimal escape
        {"\"\\u04\"", std::nullopt},     // fewer than four digits
        {"\"\\u004", std::nullopt},
        {"\f1", std::nullopt},           // form feed is no JSON white space
        {"\xEF\xBB\xBF" "1", std::nullopt},
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"-Infinity", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.text), c.python) << c.text;
}

TEST(OrderedJSONEdge, NumbersAreLenientButWhole) {
    // A leading plus, leading zeros and a bare point on either side of the digits are accepted,
    // but the whole token must be a number. Whole values below 1e15 print without a fraction, so
    // 999999999999999 stays as it is and 1e15 gains ".0"; from 1e16 on the exponent form appears.
    // Too large an exponent gives infinity, too small a one gives zero.
    struct Case {
        const char* text;
        std::optional<std::string> python;
    } cases[] = {
        {"-0", "0"},      {"+1", "1"},         {".5", "0.5"},      {"5.", "5"},
        {"007", "7"},     {"1E+3", "1000"},    {"1.5e3", "1500"},  {"0.1", "0.1"},
        {"1e15", "1000000000000000.0"},        {"1e16", "1e+16"},  {"999999999999999", "999999999999999"},
        {"1e-5", "1e-05"}, {"0.0001", "0.0001"}, {"1.5e20", "1.5e+20"}, {"2.5", "2.5"},
        {"-7", "-7"},     {"1e400", "inf"},    {"-1e400", "-inf"}, {"1e-400", "0"},
        {"1e99999999999999999999", "inf"},     {"1e-99999999999999999999", "0"},
        {"4.9e-324", "5e-324"},               {"123456789012345678", "1.2345678901234568e+17"},
        {"1e", std::nullopt}, {"1-2", std::nullopt}, {"--1", std::nullopt}, {"1.2.3", std::nullopt},
        {"-", std::nullopt},  {"1x", std::nullopt},  {".", std::nullopt},   {"e5", std::nullopt},
        {"+", std::nullopt},  {"1e+", std::nullopt}, {"0x10", std::nullopt}, {"1e5.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.text), c.python) << c.text;
    // The rendering drops the sign of a negative zero, so the stored number is checked directly.
    EXPECT_TRUE(std::signbit(*OrderedJSON::parse("-0")->number()));
}

TEST(OrderedJSONEdge, SurrogateEscapes) {
    // D83D and DE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. A half without its
    // partner becomes one U+FFFD, and the escape after it is read afresh: in D83D D83D DE00 the
    // first half is replaced and the other two still form a pair.
    struct Case {
        const char* text;
        std::string value;
    } cases[] = {
        {"\"\\ud83d\\ude00\"", "\U0001F600"},
        {"\"\\uD83D\\uDE00\"", "\U0001F600"},
        {"\"\\ud83d\"", "\uFFFD"},
        {"\"\\ude00x\"", "\uFFFDx"},
        {"\"\\ud83d\\u0041\"", "\uFFFDA"},
        {"\"\\ud83d\\ud83d\\ude00\"", "\uFFFD\U0001F600"},
        {"\"\\ud83d\\n\"", "\uFFFD\n"},
        {"\"\\u0000\\u00e9\\uAC00\"", std::string("\0", 1) + "\u00e9\uAC00"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
    };
    for (const auto& c : cases) {
        auto v = OrderedJSON::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(v->string(), c.value) << c.text;
    }
}

TEST(OrderedJSONEdge, DuplicateKeysKeepFirstPlaceAndSpellingLastValue) {
    auto v = OrderedJSON::parse(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->pythonString(), "{'a': 3, 'b': 2}");
    // Canonically equivalent keys are one key, spelt as first written.
    auto nfd = OrderedJSON::parse("{\"e\u0301\": 1, \"\u00e9\": 2}");
    ASSERT_TRUE(nfd);
    ASSERT_EQ(nfd->pairs().size(), 1u);
    EXPECT_EQ(nfd->pairs()[0].first, "e\u0301");
    // The lookup uses the composed spelling although the key is stored decomposed.
    ASSERT_TRUE((*nfd)["\u00e9"]);
    EXPECT_EQ((*nfd)["\u00e9"]->number(), 2.0);
    // Past the small-object scan the index must agree with it.
    std::string big = "{";
    // Each entry ends in a comma, so the repeated keys can be appended directly.
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    big += "\"k3\": 99, \"k39\": 98, \"e\u0301\": 1, \"\u00e9\": 2}";
    auto b = OrderedJSON::parse(big);
    ASSERT_TRUE(b);
    // Forty numbered keys and one for the two spellings of the accented letter. The repeats of k3
    // and k39 add no entry but replace the values at positions 3 and 39.
    EXPECT_EQ(b->pairs().size(), 41u);
    EXPECT_EQ(b->pairs()[3].second.number(), 99.0);
    EXPECT_EQ(b->pairs()[39].second.number(), 98.0);
    EXPECT_EQ(b->pairs()[40].first, "e\u0301");
    EXPECT_EQ(b->pairs()[40].second.number(), 2.0);
}

// A string on its own is rendered bare; inside a list or an object it stands in single quotes.
// Quotes, line breaks and backslashes within it are copied unescaped, so the output is meant for
// reading and cannot be parsed back reliably.
TEST(OrderedJSONEdge, RenderingLikePython) {
    EXPECT_EQ(rendered(R"({"a": [1, "x", null, true], "b": {"c": 2.5}})"),
              "{'a': [1, 'x', None, True], 'b': {'c': 2.5}}");
    EXPECT_EQ(rendered(R"("it's")"), "it's");
    EXPECT_EQ(rendered(R"(["it's"])"), "['it's']");
    EXPECT_EQ(rendered(R"({"k'\n": "v\\"})"), "{'k'\n': 'v\\'}");
    EXPECT_EQ(rendered(R"([[], {}, [[]]])"), "[[], {}, [[]]]");
}

// Asking a value for a kind it does not hold gives null or an empty result, not an exception, so
// callers can chain lookups on unknown input after checking the pointer.
TEST(OrderedJSONEdge, AccessorsOfOtherCases) {
    auto arr = *OrderedJSON::parse("[1]");
    auto str = *OrderedJSON::parse("\"s\"");
    auto obj = *OrderedJSON::parse(R"({"a": null})");
    EXPECT_EQ(arr["a"], nullptr);
    EXPECT_TRUE(str.pairs().empty());
    EXPECT_EQ(obj.array(), nullptr);
    EXPECT_EQ(obj.string(), std::nullopt);
    ASSERT_NE(obj["a"], nullptr);
    EXPECT_TRUE(obj["a"]->isNull());  // present null differs from absent
    EXPECT_EQ(obj["b"], nullptr);
}

TEST(OrderedJSONEdge, Equality) {
    // Dereferences without a check, so the texts passed in must be valid JSON.
    auto p = [](const char* t) { return *OrderedJSON::parse(t); };
    EXPECT_EQ(p(R"({"a": 1, "b": 2})"), p(R"({"a":1.0,"b":2e0})"));
    // The order of members is part of the value: the same pairs in another order are unequal.
    // Numbers compare by value, so 1 equals 1.0, and strings by canonical equivalence.
    EXPECT_NE(p(R"({"a": 1, "b": 2})"), p(R"({"b": 2, "a": 1})"));
    EXPECT_EQ(p("0"), p("-0"));
    EXPECT_EQ(p("\"\u00e9\""), p("\"e\u0301\""));
    EXPECT_NE(p("[1]"), p("[1, 1]"));
    EXPECT_NE(p("null"), p("false"));
    EXPECT_NE(p("1"), p("\"1\""));
    // Built values may repeat a key; lookups find the first.
    auto built = OrderedJSON::makeObject({{"k", OrderedJSON::makeNumber(1)}, {"k", OrderedJSON::makeNumber(2)}});
    EXPECT_EQ(built["k"]->number(), 1.0);
}

TEST(OrderedJSONEdge, DeepNestingGivesNoValueInsteadOfOverflowing) {
    // Objects need a key before each inner level and a value in the innermost one, so the run of
    // bare braces is replaced; lists simply end in an empty one.
    auto nested = [](size_t depth, char open, char close) {
        std::string s(depth, open);
        if (open == '{') {
            s.clear();
            for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
            s += "1";
        }
        return s + std::string(depth, close);
    };
    // An empty innermost list counts as a level here, so the bound is the number of opening
    // brackets: exactly maxDepth is read and one more gives no value.
    EXPECT_TRUE(OrderedJSON::parse(nested(OrderedJSON::maxDepth, '[', ']')));
    EXPECT_FALSE(OrderedJSON::parse(nested(OrderedJSON::maxDepth + 1, '[', ']')));
    EXPECT_TRUE(OrderedJSON::parse(nested(OrderedJSON::maxDepth, '{', '}')));
    EXPECT_FALSE(OrderedJSON::parse(nested(OrderedJSON::maxDepth + 1, '{', '}')));
    // Both the unclosed and the properly closed text must be refused without exhausting the stack.
    EXPECT_FALSE(OrderedJSON::parse(std::string(100000, '[')));
    EXPECT_FALSE(OrderedJSON::parse(nested(100000, '[', ']')));
    auto deep = OrderedJSON::parse(nested(OrderedJSON::maxDepth, '[', ']'));
    // Also shows that rendering copes with the deepest value the parser returns. The output is one
    // opening and one closing bracket for each level.
    EXPECT_EQ(deep->pythonString().size(), 2 * OrderedJSON::maxDepth);
}

}  // namespace
