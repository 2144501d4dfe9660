#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/verify/mini_yaml.h"
#include "yaml_render.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace ovrane::verify {
namespace {

using test::render;

TEST(YamlScalar, TypingRulesAndNormalForms) {
    const std::pair<const char*, const char*> cases[] = {
        // null
        {"", "null"}, {"~", "null"}, {"null", "null"}, {"Null", "null"}, {"NULL", "null"},
        {"nUll", "\"nUll\""}, {"None", "\"None\""},
        // booleans
        {"yes", "True"}, {"Yes", "True"}, {"YES", "True"}, {"on", "True"}, {"TRUE", "True"},
        {"no", "False"}, {"Off", "False"}, {"false", "False"}, {"y", "\"y\""}, {"n", "\"n\""}, {"tRue", "\"tRue\""},
        // integers in every base
        {"0b1010", "10"}, {"0x1F", "31"}, {"-0x1F", "-31"}, {"017", "15"}, {"1_000", "1000"}, {"+5", "5"},
        {"-0", "0"}, {"00", "0"}, {"0_", "0"}, {"190:20:30", "685230"}, {"-1:30", "-90"},
        {"08", "\"08\""}, {"0o17", "\"0o17\""}, {"0x_", "\"0x_\""}, {"0b_", "\"0b_\""},
        // the signed 64-bit edge: beyond it the text stays a string
        {"9223372036854775807", "9223372036854775807"}, {"-9223372036854775807", "-9223372036854775807"},
        {"9223372036854775808", "\"9223372036854775808\""}, {"-9223372036854775808", "\"-9223372036854775808\""},
        {"0x7FFFFFFFFFFFFFFF", "9223372036854775807"}, {"0x8000000000000000", "\"0x8000000000000000\""},
        {"0777777777777777777777", "9223372036854775807"}, {"01000000000000000000000", "\"01000000000000000000000\""},
        {"1:59:59:59:59:59:59:59:59:59:59", "1209323519999999999"},
        {"1:59:59:59:59:59:59:59:59:59:59:59", "\"1:59:59:59:59:59:59:59:59:59:59:59\""},
        {"99999999999999999999:00", "\"99999999999999999999:00\""},
        // floats
        {"1.5", "1.5"}, {"1.", "1.0"}, {".5", "0.5"}, {"1_000.50", "1000.5"}, {"1.0e+3", "1000.0"},
        {"10000000000000000.0", "1e+16"}, {"9999999999999998.0", "9999999999999998.0"}, {"0.00001", "1e-05"},
        {"0.0001", "0.0001"}, {"123.456", "123.456"}, {"-0.0", "-0.0"}, {"12345678901234567.5", "1.2345678901234568e+16"},
        {"1.0e+400", "inf"}, {"-1.0e+400", "-inf"}, {"1.0e-400", "0.0"}, {"-1.0e-400", "-0.0"},
        // exponents too long for 64 bits, and ones at the 64-bit edge
        {"1.0e+99999999999999999999", "inf"}, {"-1.0e+99999999999999999999", "-inf"},
        {"1.0e-99999999999999999999", "0.0"}, {"0.0e+99999999999999999999", "0.0"},
        {"10.0e+9223372036854775807", "inf"}, {"0.01e-9223372036854775808", "0.0"},
        {"1e3", "\"1e3\""}, {"1.0e3", "\"1.0e3\""}, {"-.5", "\"-.5\""},
        {".inf", "inf"}, {"+.inf", "inf"}, {".Inf", "inf"}, {"-.INF", "-inf"}, {".NaN", "nan"}, {"-.nan", "\"-.nan\""},
        {"1:30.5", "0.0"},  // a sexagesimal float is not a number for the conversion
        // timestamps keep their text
        {"2001-12-14", "date\"2001-12-14\""}, {"2001-12-14t21:59:43.10-05:00", "date\"2001-12-14t21:59:43.10-05:00\""},
        {"2001-12-14 21:59:43.10 -5", "date\"2001-12-14 21:59:43.10 -5\""}, {"2002-1-1", "\"2002-1-1\""},
        // everything else
        {"nginx:1.25", "\"nginx:1.25\""}, {"128Mi", "\"128Mi\""}, {"<<", "\"<<\""}, {"caf\u00e9", "\"caf\u00e9\""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(render(MiniYAML::resolvePlain(text)), expected) << "text \"" << text << "\"";
}

// The typing rules exactly as written: the five patterns through Rx, in order,
// with no shortcut. Float texts are not rendered (one function writes them on
// both sides); everything else is.
std::string typedByPatterns(const std::string& text) {
    static const text::Rx null("\\A(?:~|null|Null|NULL|)\\z", 0);
    static const text::Rx boolean(
        "\\A(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)\\z", 0);
    static const text::Rx integer(
        "\\A(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
        "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)\\z",
        0);
    static const text::Rx floating(
        "\\A(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))\\z",
        0);
    static const text::Rx timestamp(
        "\\A(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
        "(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)\\z",
        0);
    if (null.match(text)) return "null";
    if (boolean.match(text)) {
        const std::string lowered = text::lower(text);
        return lowered == "yes" || lowered == "true" || lowered == "on" ? "True" : "False";
    }
    if (integer.match(text))
        if (auto n = MiniYAML::normalizeInteger(text)) return *n;
    if (floating.match(text)) return "float";
    if (timestamp.match(text)) return "date" + test::jsonQuoted(text);
    return test::jsonQuoted(text);
}

// resolvePlain spares most texts the patterns (a character none of them holds,
// a plain decimal); it must answer as the patterns do. Every text one edit away
// from a typed scalar of each form, with every ASCII character and a few others
// in every place, then random texts over the same characters.
TEST(YamlScalar, ShortcutsAgreeWithThePatterns) {
    const std::vector<std::string> seeds = {
        "", "~", "null", "Null", "NULL", "yes", "Yes", "YES", "no", "No", "NO", "true", "True", "TRUE", "false",
        "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF", "0", "7", "-0b1_0", "+0b1", "017", "-0_7", "12_3",
        "+1", "0x1F_a", "-0xA", "190:20:30", "-1:5", "9223372036854775807", "9223372036854775808", "1.5",
        "-1_0.5e+3", "+1.E-2", ".5e-2", "1:30.5", ".inf", "+.Inf", "-.INF", ".nan", ".NaN", ".NAN", "2001-12-14",
        "2001-12-14t21:59:43.10-05:00", "2001-1-4 1:59:43 Z", "2001-12-14T21:59:43+5", "2001-12-14 \t21:59:43.1 -05:30"};
    std::vector<std::string> alphabet;
    for (int c = 0; c < 128; ++c) alphabet.emplace_back(1, static_cast<char>(c));
    for (char32_t c : {U'\u00e9', U'\u00a0', U'\u3000', U'\uff11', U'\u0660', U'\u0131', U'\u212a', U'\U0001F600'}) {
        std::string s;
        text::appendUtf8(s, c);
        alphabet.push_back(s);
    }
    std::set<std::string> texts(seeds.begin(), seeds.end());
    for (const auto& seed : seeds)
        for (size_t i = 0; i <= seed.size(); ++i) {
            if (i < seed.size()) texts.insert(seed.substr(0, i) + seed.substr(i + 1));
            for (const auto& c : alphabet) {
                texts.insert(seed.substr(0, i) + c + seed.substr(i));
                if (i < seed.size()) texts.insert(seed.substr(0, i) + c + seed.substr(i + 1));
            }
        }
    std::mt19937 rng(3112);
    std::uniform_int_distribution<size_t> pickSeed(0, seeds.size() - 1), pickChar(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> edits(1, 4), op(0, 2);
    for (int n = 0; n < 20000; ++n) {
        std::string s = seeds[pickSeed(rng)];
        for (int e = edits(rng); e > 0; --e) {
            const size_t at = std::uniform_int_distribution<size_t>(0, s.size())(rng);
            const std::string& c = alphabet[pickChar(rng)];
            // Byte positions: an edit inside a longer character is skipped.
            if (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) continue;
            size_t end = at;
            if (at < s.size()) text::decodeNext(s, end);
            switch (op(rng)) {
                case 0: s.insert(at, c); break;
                case 1: s.replace(at, end - at, c); break;
                default: s.erase(at, end - at);
            }
        }
        texts.insert(s);
    }
    size_t typed = 0;
    for (const auto& text : texts) {
        const std::string expected = typedByPatterns(text);
        const YAMLValue got = MiniYAML::resolvePlain(text);
        if (expected == "float") {
            EXPECT_EQ(got.kind(), YAMLValue::Kind::other) << "text " << test::jsonQuoted(text);
        } else {
            EXPECT_EQ(render(got), expected) << "text " << test::jsonQuoted(text);
        }
        typed += got.kind() != YAMLValue::Kind::string;
    }
    // The edits reach every rule, not only the strings.
    EXPECT_GT(typed, texts.size() / 50);
}

TEST(YamlScalar, NormalizeIntegerBounds) {
    EXPECT_EQ(MiniYAML::normalizeInteger("0b" + std::string(63, '1')), "9223372036854775807");
    EXPECT_EQ(MiniYAML::normalizeInteger("0b1" + std::string(63, '0')), std::nullopt);
    EXPECT_EQ(MiniYAML::normalizeInteger("-0x0"), "0");
    EXPECT_EQ(MiniYAML::normalizeInteger("0x"), std::nullopt);
    EXPECT_EQ(MiniYAML::normalizeInteger(""), std::nullopt);
    // Digits outside the base give no value.
    for (const char* text : {"08", "0b2", "0xg", "1a", "1:6a", "--1"})
        EXPECT_EQ(MiniYAML::normalizeInteger(text), std::nullopt) << text;
    // 2^63 - 1 reached exactly in base 60, then one past it.
    EXPECT_EQ(MiniYAML::normalizeInteger("2562047788015215:30:07"), "9223372036854775807");
    EXPECT_EQ(MiniYAML::normalizeInteger("2562047788015215:30:08"), std::nullopt);
}

}  // namespace
}  // namespace ovrane::verify
