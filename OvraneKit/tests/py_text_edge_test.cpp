// Edge cases of the Python-named text operations where a plausible
// implementation goes wrong: units (scalars vs characters), the sets that end
// lines or words, and the deliberate departures from Python.
#include "ovrane/kit/text/py_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ovrane;

namespace {

using Texts = std::vector<std::string>;

const std::string acute = "\u0301";
const std::string thumbsUpMedium = "\U0001F44D\U0001F3FD";

TEST(PyTextEdge, CountsAndCutsInScalars) {
    EXPECT_EQ(text::py("he" + acute + "llo", 3), "he" + acute);
    EXPECT_EQ(text::py("가나다", 2), "가나");
    EXPECT_EQ(text::py("abc", 0), "");
    EXPECT_EQ(text::pyCount(thumbsUpMedium), 2u);
    EXPECT_EQ(text::pyCount(""), 0u);
    EXPECT_EQ(text::pySuffix("abc", 10), "abc");
    EXPECT_EQ(text::pySuffix("abc", 0), "");
    // A suffix may split an emoji sequence, as Python's slicing does.
    EXPECT_EQ(text::pySuffix("x" + thumbsUpMedium, 1), "\U0001F3FD");
}

TEST(PyTextEdge, LinesEndWherePythonEndsThem) {
    struct Case {
        std::string text;
        Texts lines;
    } cases[] = {
        {"a\r\nb\rc", {"a", "b", "c"}},
        {"a\u2028b", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n", {"a"}},
        {"a\r\n", {"a"}},
        {"\n", {""}},
        {"", {}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\x1c" "b\x1d" "c\x1e" "d\x1f" "e", {"a", "b", "c", "d\x1f" "e"}},
        {"a\vb\fc\u0085d\u2029", {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) EXPECT_EQ(text::pyLines(c.text), c.lines) << c.text;
}

TEST(PyTextEdge, WordsSplitOnCharacters) {
    struct Case {
        std::string text;
        Texts words;
    } cases[] = {
        {"  a\tb\n", {"a", "b"}},
        {"a\x1c" "b", {"a\x1c" "b"}},  // unlike Python, no split at U+001C
        {"", {}},
        {" \u3000\u00a0\r\n", {}},
        {"a\u00a0b\u2003c", {"a", "b", "c"}},
        // White space followed by a combining mark is one character that
        // separates; the mark goes with it (Python keeps the mark as a word).
        {"a " + acute + "b", {"a", "b"}},
        {"e" + acute + " 한글", {"e" + acute, "한글"}},
        {"\u200bx", {"\u200bx"}},  // zero-width space is no white space
    };
    for (const auto& c : cases) EXPECT_EQ(text::pyWords(c.text), c.words) << c.text;
}

TEST(PyTextEdge, Strip) {
    EXPECT_EQ(text::pyStrip("\x1c a \u3000"), "a");
    EXPECT_EQ(text::pyStrip(" \t\x1f\u2029 "), "");
    EXPECT_EQ(text::pyStrip("\u200ba\u200b"), "\u200ba\u200b");
    EXPECT_EQ(text::pyLStrip("abcba", "ab"), "cba");
    EXPECT_EQ(text::pyRStrip("abcba", "ab"), "abc");
    EXPECT_EQ(text::pyLStrip("abcba", ""), "abcba");
    EXPECT_EQ(text::pyRStrip("abcba", ""), "abcba");
    // The set holds scalars: stripping the acute leaves the e.
    EXPECT_EQ(text::pyRStrip("e" + acute + acute, acute), "e");
    EXPECT_EQ(text::pyLStrip("가가나", "가"), "나");
}

TEST(PyTextEdge, LessIsRawScalarOrder) {
    EXPECT_TRUE(text::pyLess("Z", "a"));
    EXPECT_TRUE(text::pyLess("ab", "abc"));
    EXPECT_FALSE(text::pyLess("abc", "ab"));
    EXPECT_FALSE(text::pyLess("ab", "ab"));
    EXPECT_FALSE(text::pyLess("\u00e9", "e" + acute));
    EXPECT_TRUE(text::pyLess("e" + acute, "\u00e9"));
    // Above the BMP: scalar order, not UTF-16 order (U+FFFD < U+1F600).
    EXPECT_TRUE(text::pyLess("\uFFFD", "\U0001F600"));
}

TEST(PyTextEdge, FirstLineStopsAtALineFeedCharacterOnly) {
    EXPECT_EQ(text::firstLine("a\nb"), "a");
    EXPECT_EQ(text::firstLine("a\r\nb"), "a\r\nb");
    EXPECT_EQ(text::firstLine("a\rb\nc"), "a\rb");
    EXPECT_EQ(text::firstLine("abc"), "abc");
    EXPECT_EQ(text::firstLine("\n"), "");
}

TEST(PyTextEdge, ReprEscapesOnlyBackslashQuoteLineFeedAndTab) {
    struct Case {
        Texts items;
        std::string repr;
    } cases[] = {
        {{}, "[]"},
        {{"a", "b"}, "['a', 'b']"},
        {{"\\'"}, "[\"\\\\'\"]"},
        {{"it's \"x\""}, "['it\\'s \"x\"']"},
        {{"a\nb\tc\rd\x01"}, "['a\\nb\\tc\rd\x01']"},
        {{"한글", ""}, "['한글', '']"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::pyRepr(c.items), c.repr);
}

TEST(PyTextEdge, IsSpace) {
    for (char32_t c : {0x09, 0x0D, 0x1C, 0x1F, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(text::pyIsSpace(c)) << std::hex << static_cast<uint32_t>(c);
    for (char32_t c : {0x08, 0x0E, 0x1B, 0x21, 0x180E, 0x200B, 0xFEFF, 0x110000})
        EXPECT_FALSE(text::pyIsSpace(c)) << std::hex << static_cast<uint32_t>(c);
}

}  // namespace
