// The lexer against CPython's shlex in POSIX mode with whitespace splitting, on
// generated texts over the characters that matter to it.
#include "ovrane/verify/shell.h"

#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <random>

namespace ovrane::verify {
namespace {

using json = nlohmann::json;

// Answers one entry per case, in the order of the cases, with null where shlex raises ValueError,
// so index i of the reply belongs to case i. The commenters are set in both branches because shlex
// takes "#" as a comment sign by default, and only an empty set turns that off.
constexpr const char* shlexScript = R"(
import json, shlex, sys
out = []
for case in json.load(sys.stdin):
    lexer = shlex.shlex(case["text"], posix=True, punctuation_chars=case["punctuation"])
    lexer.whitespace_split = True
    lexer.commenters = "#" if case["comments"] else ""
    try:
        out.append(list(lexer))
    except ValueError:
        out.append(None)
json.dump(out, sys.stdout)
)";

// Builds each text from 0 to 14 random picks, so the empty text can come up too. Space, both
// quotes and the backslash stand twice in the alphabet and are drawn twice as often, which makes
// open and nested quoting common. Multi-byte characters are single entries, so no text holds half
// a character.
std::vector<std::string> generatedTexts() {
    const std::vector<std::string> alphabet = {"a", "b", "z", " ", " ", "\t", "\n", "\r", "'", "'", "\"", "\"", "\\",
                                               "\\", "#", "(", ")", ";", "<", ">", "|", "&", "=", "-", "$", "`",
                                               "é", "한", "\xF0\x9F\x98\x80", "\xC2\xA0"};
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1), length(0, 14);
    std::vector<std::string> texts;
    for (int n = 0; n < 2500; ++n) {
        std::string t;
        for (size_t k = length(rng); k > 0; --k) t += alphabet[pick(rng)];
        texts.push_back(std::move(t));
    }
    return texts;
}

TEST(ShellLexerVsShlex, GeneratedTextsInEveryMode) {
    auto texts = generatedTexts();
    json cases = json::array();
    struct Mode {
        bool punctuation, comments;
    };
    const Mode modes[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& text : texts)
        for (auto mode : modes)
            cases.push_back({{"text", text}, {"punctuation", mode.punctuation}, {"comments", mode.comments}});
    // All 2500 * 4 = 10000 cases go to one Python process, since starting one per case would
    // dominate the run time.
    json expected = json::parse(testing::python(shlexScript, cases.dump()));
    ASSERT_EQ(expected.size(), cases.size());

    size_t errors = 0, failures = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // Left empty on a LexError, as the expected value is on null, so one comparison covers
        // both the tokens and the refusal.
        std::optional<std::vector<std::string>> got;
        try {
            got = Shell::lex(c["text"].get<std::string>(), c["punctuation"].get<bool>(), c["comments"].get<bool>());
        } catch (const Shell::LexError&) {
            ++errors;
        }
        std::optional<std::vector<std::string>> want;
        if (!expected[i].is_null()) want = expected[i].get<std::vector<std::string>>();
        // The count goes up on each difference but only the first ten are printed; the check after
        // the loop still fails on the full count.
        if (got != want && ++failures <= 10) ADD_FAILURE() << "differs from shlex on " << c.dump();
    }
    EXPECT_EQ(failures, 0u);
    // The generator reaches both outcomes often.
    EXPECT_GT(errors, cases.size() / 10);
    EXPECT_LT(errors, cases.size() / 2 * 1);
}

}  // namespace
}  // namespace ovrane::verify
