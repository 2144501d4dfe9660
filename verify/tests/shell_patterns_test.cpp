// The reader's hand-written scanners against the regular expressions they stand
// for, run by the expression engine on the rest of the text, on generated texts
// over the characters that matter to them: ASCII and other decimal digits,
// name characters, combining and prepended marks, surrogate pairs.
#include "shell_stages.h"

#include "ovrane/kit/text/rx.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>

namespace ovrane::verify {
namespace {

const std::string P(Shell::placeholder);

// Name characters, ASCII and other decimal digits (one outside the BMP),
// combining and prepended marks, a joiner, a regional indicator, line ends.
const std::vector<std::string> common = {
    "A", "z", "_", "0", "7", "-", " ", "\r", "\n", "\xC3\xA9",  // é
    "\xD9\xA3",                                                // ARABIC-INDIC DIGIT THREE
    "\xF0\x9D\x9F\x98",                                        // MATHEMATICAL DOUBLE-STRUCK DIGIT ZERO
    "\xCC\x81", "\xCC\x81",                                    // COMBINING ACUTE ACCENT
    "\xE0\xB5\x8E",                                            // MALAYALAM LETTER DOT REPH (prepended)
    "\xD8\x80",                                                // ARABIC NUMBER SIGN (prepended)
    "\xE2\x80\x8D",                                            // ZERO WIDTH JOINER
    "\xF0\x9F\x87\xB0",                                        // REGIONAL INDICATOR K
};
const std::vector<std::string> descriptorLetters = {"<", ">", "&", "&", "2", "\xD9\xA3"};
const std::vector<std::string> referenceLetters = {"$", "$", "$", "{", "{", "}", "}", ":", "#", "%",
                                                   "/", "@", "*", "?", "!"};

std::vector<std::string> with(const std::vector<std::string>& extra) {
    auto letters = common;
    letters.insert(letters.end(), extra.begin(), extra.end());
    return letters;
}

std::vector<std::string> generatedTexts(size_t count, const std::vector<std::string>& letters, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, letters.size() - 1), length(1, 10);
    std::vector<std::string> texts;
    for (size_t n = 0; n < count; ++n) {
        std::string t;
        for (size_t k = length(rng); k > 0; --k) t += letters[pick(rng)];
        texts.push_back(std::move(t));
    }
    return texts;
}

// One match anchored at a position: where it ends and, for references, the name.
struct Found {
    size_t end;
    std::string name;
    bool operator==(const Found&) const = default;
};

struct Scanner {
    const char* pattern;
    bool isReference;  // anchored at a dollar sign, with a name in group 1 or 2
    std::function<std::optional<Found>(std::string_view, size_t)> scan;
};

std::optional<Found> fromEnd(std::optional<size_t> end) {
    if (!end) return std::nullopt;
    return Found{*end, ""};
}

std::optional<Found> fromReference(std::optional<Shell::Reference> ref) {
    if (!ref) return std::nullopt;
    return Found{ref->end, ref->name};
}

TEST(ShellPatterns, ScannersMatchTheirExpressions) {
    const std::vector<Scanner> scanners = {
        {"\\d*[<>]&(\\d+|-)", false, [](auto s, size_t i) { return fromEnd(Shell::descriptorDuplication(s, i)); }},
        {"\\d+(?=>|<)", false, [](auto s, size_t i) { return fromEnd(Shell::descriptorNumber(s, i)); }},
        {"\\$[0-9@*#?!]|\\$\\{[0-9@*#?!]\\}", true,
         [](auto s, size_t i) { return fromEnd(Shell::specialParameter(s, i)); }},
        {"\\$\\{([A-Za-z_][A-Za-z0-9_]*)[^}]*\\}|\\$([A-Za-z_][A-Za-z0-9_]*)", true,
         [](auto s, size_t i) { return fromReference(Shell::statementReference(s, i)); }},
        {"\\$\\{([A-Za-z_][A-Za-z0-9_]*|[0-9])(?:[:#%/][^}]*)?\\}|\\$([A-Za-z_][A-Za-z0-9_]*|[0-9])", true,
         [](auto s, size_t i) { return fromReference(Shell::valueReference(s, i)); }},
    };
    size_t unplaced = 0;
    for (const auto& scanner : scanners) {
        SCOPED_TRACE(scanner.pattern);
        const text::Rx rx(scanner.pattern, 0);
        auto texts = generatedTexts(20000, with(scanner.isReference ? referenceLetters : descriptorLetters), 3121);
        size_t matched = 0, failures = 0;
        for (const auto& text : texts) {
            for (size_t i = 0; i < text.size(); ++i) {
                if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
                if (scanner.isReference && text[i] != '$') continue;
                std::optional<Found> want;
                if (auto m = rx.at(std::string_view(text).substr(i))) {
                    // A group that cannot be placed counts as one that took no part.
                    std::string name;
                    if (scanner.isReference) name = m->group(1) ? *m->group(1) : m->group(2).value_or("");
                    want = Found{i + m->range().second, name};
                    ++matched;
                }
                auto got = scanner.scan(text, i);
                if (got && !Shell::isCharacterBoundary(text, i, got->end)) {
                    got.reset();
                    ++unplaced;
                }
                if (got != want && ++failures <= 5)
                    ADD_FAILURE() << "at " << i << " of " << ::testing::PrintToString(text);
            }
        }
        EXPECT_EQ(failures, 0u);
        EXPECT_GT(matched, 100u);
    }
    // The generator reaches matches that end inside a character.
    EXPECT_GT(unplaced, 100u);
}

TEST(ShellPatterns, ValueReferencesAsTheExpressionReplacesThem) {
    // Bare values, so that the whole text is the value and no quoting is involved.
    std::vector<std::string> letters;
    for (const auto& l : with(referenceLetters))
        if (l.find_first_of(" \r\n") == std::string::npos) letters.push_back(l);
    const Shell::Variables vars = {{"A", "va"}, {"z", "vz"}, {"_", "v_"}, {"7", "v7"}};
    const text::Rx reference("\\$\\{([A-Za-z_][A-Za-z0-9_]*|[0-9])(?:[:#%/][^}]*)?\\}|\\$([A-Za-z_][A-Za-z0-9_]*|[0-9])", 0);
    size_t failures = 0;
    for (const auto& text : generatedTexts(4000, letters, 3123)) {
        auto want = reference.sub(text, [&](const text::RxMatch& m) {
            auto name = m.group(1) ? *m.group(1) : m.group(2).value_or("");
            auto known = vars.find(name);
            return known != vars.end() ? known->second : P;
        });
        if (Shell::value(text, vars) != want && ++failures <= 5) ADD_FAILURE() << ::testing::PrintToString(text);
    }
    EXPECT_EQ(failures, 0u);
}

TEST(ShellPatterns, MatchesThatEndInsideACharacterAreNoMatches) {
    const Shell::Variables vars = {{"A", "va"}};
    const std::string acute = "\xCC\x81", reph = "\xE0\xB5\x8E";
    struct Case {
        std::string statement, expected;
    };
    const std::vector<Case> substituted = {
        {"echo $A" + acute + " $A", "echo $A" + acute + " va"},
        {"echo ${A}" + acute, "echo ${A}" + acute},
        {"echo $1" + acute + " $?", "echo $1" + acute + " " + P},
        {"echo ${1}" + acute, "echo ${1}" + acute},
        // A name that ends inside a character is no name: the reference stands for an unknown value.
        {"echo ${A" + acute + "}", "echo " + P},
    };
    for (const auto& c : substituted) {
        std::vector<std::string> found;
        EXPECT_EQ(Shell::substitute(c.statement, vars, found), c.expected) << c.statement;
    }
    const std::vector<Case> cleaned = {
        // The duplication ends inside a character; the number before ">" is still dropped.
        {"cmd 2>&1" + acute, "cmd >&1" + acute},
        {"cmd 2" + acute + ">f", "cmd 2" + acute + ">f"},
        {"cmd \xD9\xA2>&1 x", "cmd  x"},
        {"cmd \xD9\xA2>f", "cmd >f"},
    };
    for (const auto& c : cleaned) EXPECT_EQ(Shell::withoutDescriptors(c.statement), c.expected) << c.statement;
    EXPECT_EQ(Shell::substituteArguments("echo $1" + acute + " $1", {{"1", "x"}}), "echo $1" + acute + " x");
    // In a value the reference must also start on a boundary.
    EXPECT_EQ(Shell::value(reph + "$A$A", vars), reph + "$Ava");
    EXPECT_EQ(Shell::value("${A:-$A}" + acute + "$A", vars), "${A:-$A}" + acute + "va");
}

}  // namespace
}  // namespace ovrane::verify
