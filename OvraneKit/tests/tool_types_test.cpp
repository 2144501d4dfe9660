/*
 * Pins down both directions of a tool call. A ToolDefinition is turned into a JSON schema whose
 * tree is walked member by member, and call text is parsed into ToolArgument values, either
 * directly through decode or inside an object through ToolInvocation::fromJSON. Each argument is
 * then judged by its kind and by the asString, asInteger and asBoolean getters, which give an
 * empty optional when a conversion does not apply. Lookups by key give null when the key is
 * absent, so several tests assert the pointer before they follow it.
 */
#include "ovrane/kit/answer/tool_argument.h"
#include "ovrane/kit/answer/tool_definition.h"
#include "ovrane/kit/answer/tool_invocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using ovrane::text::OrderedJSON;
using ovrane::ToolArgument;
using ovrane::ToolDefinition;
using ovrane::ToolInvocation;
using Kind = ToolArgument::Kind;
using PKind = ToolDefinition::Parameter::Kind;

namespace {

// The parse result is dereferenced without a check, so the text passed in must be JSON that the
// reader accepts.
ToolArgument decoded(const char* json) { return ToolArgument::decode(*OrderedJSON::parse(json)); }

TEST(ToolDefinition, SchemaHasEveryKeyAndEnumOnlyWithChoices) {
    ToolDefinition none("noop", "Does nothing.", {});
    // The schema stays in a local because params below is a reference into it.
    auto s = none.schema();
    EXPECT_EQ(*s["type"]->string(), "function");
    const auto& params = *(*s["function"])["parameters"];
    EXPECT_EQ(*params["type"]->string(), "object");
    EXPECT_EQ(params["properties"]->kind(), OrderedJSON::Kind::object);
    // A tool without parameters still has an empty "properties" object and an empty "required"
    // array; neither key is left out.
    EXPECT_TRUE(params["properties"]->pairs().empty());
    ASSERT_NE(params["required"]->array(), nullptr);
    EXPECT_TRUE(params["required"]->array()->empty());

    // "mode" is optional and has choices, while "n" is declared twice as required with different
    // kinds, so one schema covers the enum rule and the handling of repeated names.
    ToolDefinition tool("t", "d",
                        {{"mode", PKind::string, "Mode.", false, {"a", "b"}},
                         {"n", PKind::integer, "N.", true, {}},
                         {"n", PKind::boolean, "Later N.", true, {}}});
    // This copies the member out, since the schema is a temporary that dies at the end of the
    // statement and a reference into it would dangle.
    auto f = *tool.schema()["function"];
    EXPECT_EQ(*f["name"]->string(), "t");
    EXPECT_EQ(*f["description"]->string(), "d");
    const auto& props = *(*f["parameters"])["properties"];
    ASSERT_EQ(props.pairs().size(), 2u);  // the repeated name keeps the later entry
    EXPECT_EQ(*(*props["n"])["type"]->string(), "boolean");
    EXPECT_EQ(*(*props["n"])["description"]->string(), "Later N.");
    // An empty choice list leaves "enum" out altogether; it is not written as an empty array.
    EXPECT_EQ((*props["n"])["enum"], nullptr);
    ASSERT_NE((*props["mode"])["enum"], nullptr);
    // The three members are type, description and enum.
    EXPECT_EQ(props["mode"]->pairs().size(), 3u);
    const auto* required = (*f["parameters"])["required"]->array();
    ASSERT_EQ(required->size(), 2u);  // and "required" lists it twice
    // "mode" comes first in the declaration but is not required, so the list starts with "n".
    EXPECT_EQ(*(*required)[0].string(), "n");
}

// A JSON value as text with every object's members sorted by key: the schema's
// key order carries no meaning, its keys and values do.
std::string sortedText(const OrderedJSON& v) {
    // Recurses bottom-up, so nested objects are sorted as well: {"b":["y"],"a":"x"} becomes
    // {"a":"x","b":["y"]}.
    switch (v.kind()) {
        case OrderedJSON::Kind::object: {
            std::vector<std::pair<std::string, std::string>> members;
            for (const auto& [key, value] : v.pairs()) members.emplace_back(key, sortedText(value));
            std::sort(members.begin(), members.end());
            std::string out = "{";
            for (const auto& [key, value] : members) {
                // The opening brace is one character, so a longer text means that a member has
                // already been written and a comma is due. The array case below relies on the same
                // test.
                if (out.size() > 1) out += ',';
                out.append(1, '"').append(key).append("\":").append(value);
            }
            return out + "}";
        }
        // Elements keep their order, so a schema that lists "required" or "enum" in another order
        // compares as different.
        case OrderedJSON::Kind::array: {
            std::string out = "[";
            for (const auto& e : *v.array()) {
                if (out.size() > 1) out += ',';
                out += sortedText(e);
            }
            return out + "]";
        }
        // Quotes and backslashes inside the string are not escaped. The result serves to compare
        // two values and is not meant to be parsed again.
        case OrderedJSON::Kind::string: return std::string(1, '"').append(*v.string()).append(1, '"');
        default: return v.pythonString();
    }
}

// The whole schema handed to the model runtime, key by key and text by text.
TEST(ToolDefinition, SchemaIsTheJsonSchemaForm) {
    struct Case { ToolDefinition tool; const char* json; };
    // The second tool mixes required and optional parameters: only "path" and "all" appear in
    // "required", in declaration order, and only "mode" carries an enum.
    const std::vector<Case> cases{
        {ToolDefinition("noop", "Does nothing.", {}),
         R"({"type":"function","function":{"name":"noop","description":"Does nothing.",
             "parameters":{"type":"object","properties":{},"required":[]}}})"},
        {ToolDefinition("read_file", "Reads a file.",
                        {{"path", PKind::string, "Which file.", true, {}},
                         {"offset", PKind::integer, "First line.", false, {}},
                         {"mode", PKind::string, "How.", false, {"text", "hex"}},
                         {"all", PKind::boolean, "Everything.", true, {}}}),
         R"({"type":"function","function":{"name":"read_file","description":"Reads a file.",
             "parameters":{"type":"object","properties":{
               "path":{"type":"string","description":"Which file."},
               "offset":{"type":"integer","description":"First line."},
               "mode":{"type":"string","description":"How.","enum":["text","hex"]},
               "all":{"type":"boolean","description":"Everything."}},
             "required":["path","all"]}}})"},
    };
    // Both sides go through sortedText, so the whitespace and member order of the expected
    // literals do not matter.
    for (const auto& c : cases) EXPECT_EQ(sortedText(c.tool.schema()), sortedText(*OrderedJSON::parse(c.json))) << c.json;
}

TEST(ToolDefinition, KindRawValuesAreExact) {
    // Raw names match case-sensitively, and an unknown name gives an empty optional with no
    // fallback kind.
    EXPECT_EQ(ToolDefinition::Parameter::kindFromRaw("integer"), PKind::integer);
    EXPECT_EQ(ToolDefinition::Parameter::kindFromRaw("Integer"), std::nullopt);
    EXPECT_EQ(ToolDefinition::Parameter::kindFromRaw("number"), std::nullopt);
    EXPECT_EQ(ToolDefinition::Parameter::raw(PKind::boolean), "boolean");
    // Equality compares texts by canonical equivalence.
    ToolDefinition a("caf\u00e9", "x", {}), b("cafe\u0301", "x", {});
    // One name holds a single precomposed character and the other a plain e followed by a
    // combining accent, so their bytes differ although the definitions are equal.
    EXPECT_EQ(a, b);
}

TEST(ToolArgument, DecodesEachJsonCase) {
    struct Case { const char* json; Kind kind; };
    // The kind follows the value and not just the notation: 1e300 is whole but far outside 64
    // bits, so it is a double. Null, arrays and objects all fall under other.
    for (const auto& c : std::vector<Case>{{"true", Kind::boolean}, {"false", Kind::boolean}, {"7", Kind::integer},
                                           {"-7", Kind::integer}, {"7.5", Kind::double_}, {"\"7\"", Kind::string},
                                           {"null", Kind::other}, {"[1]", Kind::other}, {"{\"a\":1}", Kind::other},
                                           {"1e300", Kind::double_}})
        EXPECT_EQ(decoded(c.json).kind(), c.kind) << c.json;
    EXPECT_EQ(decoded("null").asString(), std::nullopt);
}

// Whole numbers in a call are decoded from their text, so every one that fits in
// 64 bits is exact; beyond that range they are doubles.
TEST(ToolArgument, WholeNumbersAreExactTo64Bits) {
    using I = std::optional<int64_t>;
    using S = std::optional<std::string>;
    // The integer and text fields are what asInteger and asString must give for the decoded
    // number.
    struct Case { const char* json; Kind kind; I integer; S text; };
    // 9007199254740993 is 2^53 + 1, the first positive whole number that a double cannot hold.
    // Going through a double would turn it into 9007199254740992, which the second row would
    // catch.
    for (const auto& c : std::vector<Case>{
             {"9007199254740992", Kind::integer, 9007199254740992, "9007199254740992"},
             {"9007199254740993", Kind::integer, 9007199254740993, "9007199254740993"},
             {"-9007199254740993", Kind::integer, -9007199254740993, "-9007199254740993"},
             {"9223372036854775807", Kind::integer, std::numeric_limits<int64_t>::max(), "9223372036854775807"},
             {"-9223372036854775808", Kind::integer, std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
             {"9223372036854775808", Kind::double_, std::nullopt, "9.223372036854776e+18"},
             // One past the minimum is a double, whose value is -2^63 exactly.
             {"-9223372036854775809", Kind::double_, std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
             {"-0", Kind::integer, 0, "0"},
             {"1e3", Kind::integer, 1000, "1000"},
             // A fraction makes it a double first, rounded to 2^53, which is integral.
             {"9007199254740993.0", Kind::integer, 9007199254740992, "9007199254740992"}}) {
        // The number is spliced in unquoted as an object member, so the test takes the route of a
        // whole call and not decode alone.
        auto call = ToolInvocation::fromJSON("read_file", std::string("{\"offset\":") + c.json + "}");
        const ToolArgument* offset = call.argument("offset");
        // Stops the test here if the argument is absent, because the next lines dereference the
        // pointer.
        ASSERT_NE(offset, nullptr) << c.json;
        EXPECT_EQ(offset->kind(), c.kind) << c.json;
        EXPECT_EQ(offset->asInteger(), c.integer) << c.json;
        EXPECT_EQ(offset->asString(), c.text) << c.json;
    }
}

TEST(ToolArgument, Getters) {
    using S = std::optional<std::string>;
    using I = std::optional<int64_t>;
    using B = std::optional<bool>;
    auto str = ToolArgument::string;
    // string
    EXPECT_EQ(ToolArgument::boolean(false).asString(), S("false"));
    EXPECT_EQ(ToolArgument::integer(-5).asString(), S("-5"));
    struct DoubleCase { double value; const char* text; };
    // Texts are short forms that still identify the double, so 0.1 + 0.2 shows its last digit.
    // Whole values within 64 bits lose the fraction and the sign of zero, as 3.0 gives "3" and
    // -0.0 gives "0", while 1e300 and -1e19 lie beyond that range and keep an exponent.
    for (const auto& c : std::vector<DoubleCase>{{2.5, "2.5"}, {-2.5, "-2.5"}, {0.1 + 0.2, "0.30000000000000004"},
                                                 {123456.789, "123456.789"}, {1e-05, "1e-05"}, {1.5e-7, "1.5e-07"},
                                                 {0.0001, "0.0001"}, {3.0, "3"}, {-0.0, "0"}, {-7.0, "-7"},
                                                 {1e300, "1e+300"}, {-1e19, "-1e+19"}})
        EXPECT_EQ(ToolArgument::double_(c.value).asString(), S(c.text)) << c.text;
    EXPECT_EQ(decoded("1e999").asString(), S("inf"));  // the JSON reader's overflow
    EXPECT_EQ(ToolArgument::other().asString(), std::nullopt);
    // integer
    struct IntCase { std::string text; I want; };
    // Spaces, a tab and the ideographic space U+3000 are trimmed around the number, but a trailing
    // newline is not. A lone sign, a fraction, hexadecimal and non-ASCII digits are refused, and a
    // value one past the maximum gives nothing; it is not clamped.
    for (const auto& c : std::vector<IntCase>{{" 42 ", 42}, {"+42", 42}, {"-42", -42}, {"\t7\u3000", 7},
                                              {"4 2", {}}, {"42.0", {}}, {"0x2A", {}}, {"", {}}, {"42\n", {}},
                                              {"+", {}}, {"\u0664\u0662", {}},
                                              {"9223372036854775807", std::numeric_limits<int64_t>::max()},
                                              {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
                                              {"9223372036854775808", {}}})
        EXPECT_EQ(str(c.text).asInteger(), c.want) << c.text;
    EXPECT_EQ(ToolArgument::double_(3.0).asInteger(), I(3));
    EXPECT_EQ(ToolArgument::double_(3.5).asInteger(), std::nullopt);
    EXPECT_EQ(ToolArgument::double_(1e300).asInteger(), std::nullopt);
    // This is 2^63, one more than the largest int64_t. Converting such a double to the integer
    // type would be undefined behaviour, so the range has to be checked before the cast.
    EXPECT_EQ(ToolArgument::double_(9223372036854775808.0).asInteger(), std::nullopt);
    EXPECT_EQ(ToolArgument::boolean(true).asInteger(), std::nullopt);
    // boolean
    struct BoolCase { std::string text; B want; };
    // Case is ignored, but unlike the integer getter this one does not trim, so " yes" gives
    // nothing.
    for (const auto& c : std::vector<BoolCase>{{"YES", true}, {"True", true}, {"1", true}, {"no", false},
                                               {"FALSE", false}, {"0", false}, {" yes", {}}, {"y", {}}})
        EXPECT_EQ(str(c.text).asBoolean(), c.want) << c.text;
    EXPECT_EQ(ToolArgument::integer(2).asBoolean(), B(true));
    EXPECT_EQ(ToolArgument::integer(0).asBoolean(), B(false));
    // A double gives no boolean even when it is whole, although asInteger would accept the same
    // value.
    EXPECT_EQ(ToolArgument::double_(1.0).asBoolean(), std::nullopt);
    EXPECT_EQ(ToolArgument::other().asBoolean(), std::nullopt);
}

TEST(ToolInvocation, DecodesObjectsAndNothingElse) {
    // Unusable text yields an invocation without arguments and no error. The last entry is cut off
    // after its key, and that key is not kept either.
    for (const char* bad : {"", "[]", "not json", "null", "\"x\"", "{\"a\":"})
        EXPECT_TRUE(ToolInvocation::fromJSON("t", bad).arguments.empty()) << bad;
    auto call = ToolInvocation::fromJSON("t", R"({"s":"a","i":1,"b":true,"n":null})");
    EXPECT_EQ(call.name, "t");
    // A null member counts as an argument of kind other, which sets it apart from a missing one,
    // for which argument() returns null.
    ASSERT_EQ(call.arguments.size(), 4u);
    EXPECT_EQ(call.argument("s")->kind(), Kind::string);
    EXPECT_EQ(call.argument("i")->kind(), Kind::integer);
    EXPECT_EQ(call.argument("b")->kind(), Kind::boolean);
    EXPECT_EQ(call.argument("n")->kind(), Kind::other);
    EXPECT_EQ(call.argument("missing"), nullptr);
    // The same members in reverse order compare equal; the next two checks show that one changed
    // value or another tool name is enough to differ.
    EXPECT_EQ(call, ToolInvocation::fromJSON("t", R"({"n":null,"b":true,"i":1,"s":"a"})"));
    EXPECT_NE(call, ToolInvocation::fromJSON("t", R"({"s":"a","i":2,"b":true,"n":null})"));
    EXPECT_NE(call, ToolInvocation::fromJSON("u", R"({"s":"a","i":1,"b":true,"n":null})"));
}

// A model's call may carry bytes that are not UTF-8; they reach no reader as
// such, but as the text core's replacement characters.
TEST(ToolInvocation, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    using ovrane::text::toValidUtf8;
    struct Case { std::string name, json, key, value; };
    // 0xff can never occur in UTF-8, and the other rows hold sequences cut short: two bytes of
    // three, two of four, and a lead byte followed by a plain letter. Together they put bad bytes
    // into a value, a key and a tool name.
    for (const auto& c : std::vector<Case>{{"read_file", "{\"path\":\"a\xff.txt\"}", "path", "a\xff.txt"},
                                           {"grep", "{\"pattern\":\"\xe2\x82\"}", "pattern", "\xe2\x82"},
                                           {"li\xc3st", "{\"p\xf0\x9f\":\"x\"}", "p\xf0\x9f", "x"}}) {
        auto call = ToolInvocation::fromJSON(c.name, c.json);
        EXPECT_EQ(call.name, toValidUtf8(c.name));
        // The argument is found under its repaired key. Expected texts come from toValidUtf8
        // itself, so the test does not fix how many replacement characters a broken sequence
        // yields.
        ASSERT_NE(call.argument(toValidUtf8(c.key)), nullptr) << c.json;
        auto value = call.argument(toValidUtf8(c.key))->asString();
        EXPECT_EQ(value, toValidUtf8(c.value));
        EXPECT_TRUE(ovrane::text::isValidUtf8(*value));
    }
}

}  // namespace
