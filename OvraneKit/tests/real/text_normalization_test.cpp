// Canonical composition and equivalence against Unicode's NormalizationTest.txt
// (Debian package unicode-data ships it compressed; bzcat reads it).
#include "ovrane/kit/text/text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <set>
#include <sstream>

namespace text = ovrane::text;

namespace {

std::string fromHexField(std::string_view field) {
    std::string out;
    std::istringstream in{std::string(field)};
    std::string tok;
    while (in >> tok) {
        uint32_t cp = 0;
        std::from_chars(tok.data(), tok.data() + tok.size(), cp, 16);
        text::appendUtf8(out, cp);
    }
    return out;
}

TEST(TextNormalization, AgreesWithUnicodeTestFile) {
    auto result = ovrane::testing::run({"bzcat", "/usr/share/unicode/NormalizationTest.txt.bz2"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream in(result.out);
    std::string line, part;
    std::set<uint32_t> listedInPart1;
    size_t cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '@') {
            part = line.substr(0, line.find(' '));
            continue;
        }
        std::vector<std::string> c;
        size_t start = 0;
        for (int k = 0; k < 5; ++k) {
            size_t semi = line.find(';', start);
            c.push_back(fromHexField(std::string_view(line).substr(start, semi - start)));
            start = semi + 1;
        }
        ++cases;
        SCOPED_TRACE(line);
        // NFC: c2 == toNFC(c1) == toNFC(c2) == toNFC(c3); c4 == toNFC(c4) == toNFC(c5)
        for (int k : {0, 1, 2}) ASSERT_EQ(text::nfc(c[k]), c[1]);
        for (int k : {3, 4}) ASSERT_EQ(text::nfc(c[k]), c[3]);
        // NFD: c3 == toNFD(c1..c3); c5 == toNFD(c4), toNFD(c5)
        for (int k : {0, 1, 2}) ASSERT_EQ(text::nfd(c[k]), c[2]);
        for (int k : {3, 4}) ASSERT_EQ(text::nfd(c[k]), c[4]);
        // Canonical equivalence and its hash over c1, c2, c3.
        for (int k : {0, 2}) {
            ASSERT_TRUE(text::canonEq(c[k], c[1]));
            ASSERT_EQ(text::canonHash(c[k]), text::canonHash(c[1]));
            ASSERT_EQ(text::canonCompare(c[k], c[1]), 0);
        }
        if (part == "@Part1") {
            size_t i = 0;
            listedInPart1.insert(text::decodeNext(c[0], i));
        }
    }
    EXPECT_GT(cases, 15000u);
    // Every scalar not listed in part 1 is its own normal form.
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if ((cp >= 0xD800 && cp <= 0xDFFF) || listedInPart1.count(cp)) continue;
        auto s = text::utf8(cp);
        ASSERT_EQ(text::nfc(s), s) << std::hex << cp;
        ASSERT_EQ(text::nfd(s), s) << std::hex << cp;
    }
}

TEST(TextNormalization, EquivalenceIsNotCaseOrCompatibility) {
    EXPECT_FALSE(text::canonEq("a", "A"));
    EXPECT_FALSE(text::canonEq("\uFB01", "fi"));        // compatibility only
    EXPECT_TRUE(text::canonEq("\u212B", "\u00C5"));     // angstrom sign
    EXPECT_TRUE(text::canonEq("\u212A", "K"));          // Kelvin sign composes to ASCII
    EXPECT_EQ(text::canonHash("\u212A"), text::canonHash("K"));
    EXPECT_TRUE(text::canonEq("\u1112\u1161\u11AB", "\uD55C"));  // conjoining jamo
    // The ordinary order compares NFC scalars: e + U+0301 is U+00E9, after f.
    EXPECT_GT(text::canonCompare("e\u0301", "f"), 0);
    EXPECT_EQ(text::canonCompare("e\u0301", "\u00e9"), 0);
    EXPECT_LT(text::canonCompare("Z", "a"), 0);
}

}  // namespace
