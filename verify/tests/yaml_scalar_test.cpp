#include "ovrane/verify/mini_yaml.h"
#include "yaml_render.h"

#include <gtest/gtest.h>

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

TEST(YamlScalar, NormalizeIntegerBounds) {
    EXPECT_EQ(MiniYAML::normalizeInteger("0b" + std::string(63, '1')), "9223372036854775807");
    EXPECT_EQ(MiniYAML::normalizeInteger("0b1" + std::string(63, '0')), std::nullopt);
    EXPECT_EQ(MiniYAML::normalizeInteger("-0x0"), "0");
    EXPECT_EQ(MiniYAML::normalizeInteger("0x"), std::nullopt);
    EXPECT_EQ(MiniYAML::normalizeInteger(""), std::nullopt);
    // 2^63 - 1 reached exactly in base 60, then one past it.
    EXPECT_EQ(MiniYAML::normalizeInteger("2562047788015215:30:07"), "9223372036854775807");
    EXPECT_EQ(MiniYAML::normalizeInteger("2562047788015215:30:08"), std::nullopt);
}

}  // namespace
}  // namespace ovrane::verify
