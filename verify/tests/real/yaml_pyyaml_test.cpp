// The YAML subset reader against PyYAML: scalar typing on a generated corpus,
// whole documents on realistic manifests, workflows and Compose files with
// mutations of them. One python process per test.
#include "../yaml_render.h"
#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/verify/mini_yaml.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <map>
#include <random>
#include <set>

namespace ovrane::verify {
namespace {

using test::jsonQuoted;
using test::render;

const std::string script = std::string(OVRANE_TEST_DATA) + "/yaml/pyyaml_model.py";

text::OrderedJSON runModel(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{OVRANE_PYTHON, script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = ovrane::testing::run(argv, input);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto parsed = text::OrderedJSON::parse(r.out);
    EXPECT_TRUE(parsed.has_value()) << r.out.substr(0, 500);
    return parsed.value_or(text::OrderedJSON());
}

// Plain scalars as documents hold them, and texts near every edge of the rules.
std::vector<std::string> scalarCorpus() {
    std::vector<std::string> out = {
        "", "~", "null", "Null", "NULL", "nUll", "None", "y", "n", "tRue", "yes", "Yes", "YES", "on", "Off",
        "0", "-0", "+0", "00", "08", "0o17", "0b", "0b_", "0x", "0x_", "0b1010", "-0x1F", "017", "0_7", "1_000",
        "9223372036854775807", "-9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "0x7fffffffffffffff", "0x8000000000000000", "0b" + std::string(63, '1'), "0b1" + std::string(63, '0'),
        "0777777777777777777777", "01000000000000000000000", "190:20:30", "-1:0", "1:59:59:59:59:59:59:59:59:59:59",
        "1:2:3:4:5:6:7:8:9:10:11:12", "99999999999999999999:00", "1.", ".5", "-.5", "+.5", "1_000.50", "1.0e+3",
        "1e3", "1.0e3", "1.e+3", "10000000000000000.0", "9999999999999998.0", "1234567890123456.7", "0.0001",
        "0.00001", "1.0e+400", "-1.0e+400", "1.0e-400", "1.0e+99999999999999999999", "-1.0e-99999999999999999999", "-0.0", ".inf", "+.inf", "-.INF", ".Inf", ".NaN",
        "-.nan", "+.nan", "1:30.5", "2001-12-14", "2001-12-14t21:59:43.10-05:00", "2001-12-14 21:59:43.10 -5",
        "2001-12-14T21:59:43Z", "2002-1-1", "2002-1-1 1:02:03", "2001-12-14  \t21:59:43.10   Z", "12:30",
        "<<", "=", "1.5.3", "v1.2", "100m", "128Mi", "0.5Gi", "nginx:1.25", "a b", "é", "1_", "_1", "-", "+", "."};
    // Random texts over the characters the rules care about.
    const std::string alphabet = "0123456789_-+.:eExXbBaf TtZnNulLyYoO~";
    std::mt19937 rng(20241216);
    std::uniform_int_distribution<size_t> length(1, 12), pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> shape(0, 9);
    const std::vector<std::string> prefixes = {"", "-", "+", "0", "0x", "0b", "-0x", "+0b", ".", "1", "20"};
    while (out.size() < 3000) {
        std::string s = prefixes[static_cast<size_t>(shape(rng))];
        size_t n = length(rng);
        for (size_t i = 0; i < n; ++i) {
            char c = alphabet[pick(rng)];
            // Mostly digits, so that numbers of every form come up.
            s += shape(rng) < 6 ? static_cast<char>('0' + shape(rng)) : c;
        }
        while (!s.empty() && (s.back() == ' ' || s.front() == ' ')) s.pop_back(), s.erase(0, s.front() == ' ');
        out.push_back(s);
    }
    return out;
}

bool isSexagesimal(std::string_view s) { return s.find(':') != std::string_view::npos; }

// True for PyYAML's rendering of an integer whose magnitude exceeds 2^63 - 1
// (-2^63 included: the magnitude is read before the sign is applied).
bool beyondInt64(std::string_view rendering) {
    if (rendering.starts_with('-')) rendering.remove_prefix(1);
    if (rendering.empty() || rendering.find_first_not_of("0123456789") != std::string_view::npos) return false;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(rendering.data(), rendering.data() + rendering.size(), value);
    return ec == std::errc::result_out_of_range || value > static_cast<uint64_t>(INT64_MAX);
}

// The kind and normal form agree with PyYAML except, on purpose:
// - integers whose magnitude exceeds 2^63 - 1 are strings;
// - sexagesimal floats ("1:30.5") are not read as numbers and give 0.0;
// - texts that PyYAML's resolver claims but its constructor rejects ("0b_",
//   "0x_") are strings.
// ("<<" and "=" resolve to PyYAML's merge and value tags; the script reports
// them as strings, as they are here.)
TEST(YamlPyYaml, ScalarTypingAgreesWithResolverAndConstructors) {
    auto corpus = scalarCorpus();
    std::string input = "[";
    for (size_t i = 0; i < corpus.size(); ++i) {
        if (i) input += ',';
        input += jsonQuoted(corpus[i]);
    }
    input += "]";
    auto reference = runModel({"scalars"}, input);
    ASSERT_NE(reference.array(), nullptr);
    ASSERT_EQ(reference.array()->size(), corpus.size());
    std::map<std::string, int> intended;
    for (size_t i = 0; i < corpus.size(); ++i) {
        const std::string& text = corpus[i];
        const std::string expected = *(*reference.array())[i].string();
        const YAMLValue ours = MiniYAML::resolvePlain(text);
        const std::string got = render(ours);
        if (got == expected) continue;
        // Differences on purpose:
        if (expected.starts_with("error: ")) {
            // PyYAML's resolver claims the text ("0b_", "0x_") but its constructor fails.
            ++intended["constructor fails"];
            continue;
        }
        if (ours.kind() == YAMLValue::Kind::string && beyondInt64(expected)) {
            // Integers whose magnitude exceeds 2^63 - 1 stay strings here.
            ++intended["integer beyond 64 bits"];
            continue;
        }
        if (isSexagesimal(text) && text.find('.') != std::string::npos && got == "0.0") {
            // Sexagesimal floats are not read as numbers here and give 0.0.
            ++intended["sexagesimal float"];
            continue;
        }
        ADD_FAILURE() << "text " << jsonQuoted(text) << ": ours " << got << ", PyYAML " << expected;
    }
    for (const auto& [why, n] : intended) std::cout << "intended difference: " << why << " x" << n << "\n";
}

TEST(YamlPyYaml, DocumentsAgreeWithCompose) {
    auto cases = runModel({"documents", std::string(OVRANE_TEST_DATA) + "/yaml"}, "");
    ASSERT_NE(cases.array(), nullptr);
    size_t compared = 0, refusedOnPurpose = 0, differsOnPurpose = 0, pyyamlRefused = 0;
    for (const auto& c : *cases.array()) {
        const std::string name = *c["name"]->string();
        const std::string category = *c["category"]->string();
        const std::string text = *c["text"]->string();
        auto ours = MiniYAML::load(text);
        if (!c["subsetRefuses"]->isNull()) {
            if (c["expect"]->isNull()) continue;  // PyYAML refuses it as well
            ++refusedOnPurpose;
            EXPECT_FALSE(ours.has_value()) << name << " (" << *c["subsetRefuses"]->string() << ")\n" << text;
            continue;
        }
        if (c["expect"]->isNull()) {
            ++pyyamlRefused;
            continue;
        }
        if (*c["subsetDiffers"]->boolean()) {
            // Read, but on purpose not as YAML reads it (see the script).
            ++differsOnPurpose;
            EXPECT_TRUE(ours.has_value()) << name << "\n" << text;
            EXPECT_NE(render(ours), *c["expect"]->string()) << name << ": the difference is gone\n" << text;
            continue;
        }
        ++compared;
        EXPECT_EQ(render(ours), *c["expect"]->string()) << name << " [" << category << "]\n" << text;
    }
    std::cout << compared << " compared, " << refusedOnPurpose << " refused on purpose, " << differsOnPurpose
              << " read differently on purpose, " << pyyamlRefused << " refused by PyYAML\n";
    EXPECT_GT(compared, 500u);
}

}  // namespace
}  // namespace ovrane::verify
