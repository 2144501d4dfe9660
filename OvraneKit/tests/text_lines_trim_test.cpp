// The named line-splitting styles and the three trimming sets of the text core.
#include "ovrane/kit/text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text = ovrane::text;

namespace {

using Views = std::vector<std::string_view>;

// The styles differ in what ends a line. The first cuts at each LF byte and leaves a CR in front
// of it on the line; the second takes CR LF as one character that is not an LF, so it does not cut
// there. The third cuts at CR, LF, CR LF, U+0085, U+2028 and U+2029, and gives no empty last line
// after a final break. So "a\r\r\n" yields "a\r\r" and "", then the uncut text, then "a" and "".
TEST(TextLines, EachSplittingStyle) {
    struct Case {
        std::string s;
        // Expected pieces for one input. The empty string is one empty piece for the two splitters
        // but no line at all for the enumeration.
        Views everyLF, lfCharacters, enumerated;
    } cases[] = {
        {"", {""}, {""}, {}},
        {"a", {"a"}, {"a"}, {"a"}},
        {"a\n", {"a", ""}, {"a", ""}, {"a"}},
        {"a\r\nb", {"a\r", "b"}, {"a\r\nb"}, {"a", "b"}},
        {"a\rb\n\nc", {"a\rb", "", "c"}, {"a\rb", "", "c"}, {"a", "b", "", "c"}},
        {"\n", {"", ""}, {"", ""}, {""}},
        {"a\u0085b\u2028c\u2029d", {"a\u0085b\u2028c\u2029d"}, {"a\u0085b\u2028c\u2029d"}, {"a", "b", "c", "d"}},
        {"a\vb\fc", {"a\vb\fc"}, {"a\vb\fc"}, {"a\vb\fc"}},
        {"a\r\r\n", {"a\r\r", ""}, {"a\r\r\n"}, {"a", ""}},
        {"\r\n\r\n", {"\r", "\r", ""}, {"\r\n\r\n"}, {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(text::splitAtEveryLF(c.s), c.everyLF);
        EXPECT_EQ(text::splitAtLFCharacters(c.s), c.lfCharacters);
        EXPECT_EQ(text::enumerateLines(c.s), c.enumerated);
    }
}

// The white space and line end sets do not overlap, and the middle set is their union. VT and FF
// count as line ends for trimming although enumerateLines does not cut at them.
TEST(TextTrim, TheThreeSets) {
    // Every scalar of interest, with its membership in white space, white space
    // and line ends, and line ends.
    struct Row {
        char32_t c;
        bool ws, wsOrLineEnd, lineEnd;
    } rows[] = {
        {0x09, true, true, false},    {0x0A, false, true, true},    {0x0B, false, true, true},
        {0x0C, false, true, true},    {0x0D, false, true, true},    {0x1C, false, false, false},
        {0x20, true, true, false},    {0x85, false, true, true},    {0xA0, true, true, false},
        {0x1680, true, true, false},  {0x2000, true, true, false},  {0x200A, true, true, false},
        {0x200B, false, false, false}, {0x2028, false, true, true}, {0x2029, false, true, true},
        {0x202F, true, true, false},  {0x205F, true, true, false},  {0x3000, true, true, false},
        {0x180E, false, false, false}, {0xFEFF, false, false, false}, {'a', false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<uint32_t>(r.c));
        EXPECT_EQ(text::isWhiteSpace(r.c), r.ws);
        EXPECT_EQ(text::isWhiteSpaceOrLineEnd(r.c), r.wsOrLineEnd);
        EXPECT_EQ(text::isLineEnd(r.c), r.lineEnd);
        // The scalar stands at both ends and in the middle, so a trim that also removed inner
        // copies would fail. For U+3000, three bytes long, the text has 11 bytes and the expected
        // inner part is the 5 bytes from offset 3.
        std::string s = text::utf8(r.c) + "x" + text::utf8(r.c) + "y" + text::utf8(r.c);
        std::string_view inner = std::string_view(s).substr(text::utf8(r.c).size(), s.size() - 2 * text::utf8(r.c).size());
        EXPECT_EQ(text::trimWhiteSpace(s), r.ws ? inner : std::string_view(s));
        EXPECT_EQ(text::trimWhiteSpaceAndLineEnds(s), r.wsOrLineEnd ? inner : std::string_view(s));
        EXPECT_EQ(text::trimLineEnds(s), r.lineEnd ? inner : std::string_view(s));
    }
    // Text made up entirely of trimmable characters shrinks to nothing, also when white space and
    // line ends alternate.
    EXPECT_EQ(text::trimWhiteSpaceAndLineEnds(" \r\n\u3000 "), "");
    EXPECT_EQ(text::trimIf("aabaa", [](char32_t c) { return c == 'a'; }, text::TrimEnds::leading), "baa");
    EXPECT_EQ(text::trimIf("aabaa", [](char32_t c) { return c == 'a'; }, text::TrimEnds::trailing), "aab");
}

// Each byte of a malformed sequence in these rows gets its own U+FFFD, so the cut F0 9F 98 becomes
// three of them and not one.
TEST(TextUtf8, BoundaryRepairAndCounting) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xC3", "\uFFFD"},
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // overlong
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xF0\x9F\x98", "\uFFFD\uFFFD\uFFFD"},           // truncated at the end
    };
    for (const auto& c : cases) {
        // The expected output doubles as the expected verdict: input is valid exactly when the
        // repair leaves it unchanged.
        EXPECT_EQ(text::isValidUtf8(c.in), c.in == c.out) << c.in;
        EXPECT_EQ(text::toValidUtf8(c.in), c.out) << c.in;
    }
    // One scalar of each UTF-8 length, 1 + 2 + 3 + 4 = 10 bytes, so counting bytes instead of
    // scalars would show. The prefix of 3 scalars is 6 bytes and the suffix of 2 is 7.
    std::string mixed = "a\u00e9\uAC00\U0001F600";
    EXPECT_EQ(text::scalarCount(mixed), 4u);
    EXPECT_EQ(text::fromScalars(text::scalars(mixed)), mixed);
    EXPECT_EQ(text::scalarPrefix(mixed, 3), "a\u00e9\uAC00");
    EXPECT_EQ(text::scalarSuffix(mixed, 2), "\uAC00\U0001F600");
    size_t end = mixed.size();
    // Reading backwards from the end must find the start of the four-byte scalar.
    EXPECT_EQ(text::decodePrev(mixed, end), U'\U0001F600');
    EXPECT_EQ(text::lower("ÀB한"), "àb한");
    // Upper-casing may change the number of scalars: the single ß becomes SS, so 6 scalars turn
    // into 7.
    EXPECT_EQ(text::upper("straße"), "STRASSE");
}

}  // namespace

// A view that ends inside a character (a stream cut mid-character) is read only
// up to its end: the bytes that follow in memory here would complete U+2028, a
// line end, and must not make the cut character trimmable.
TEST(TextTrim, CharacterCutByTheEndOfTheView) {
    const std::string buffer = "ab\xE2\x80\xA8";
    // Cut at 3 the view ends after E2, cut at 4 after E2 80; both are incomplete and must stay in
    // place.
    for (size_t cut : {3u, 4u}) {
        const std::string_view view(buffer.data(), cut);
        SCOPED_TRACE(cut);
        EXPECT_EQ(text::trimWhiteSpaceAndLineEnds(view), view);
        EXPECT_EQ(text::trimLineEnds(view), view);
    }
}
