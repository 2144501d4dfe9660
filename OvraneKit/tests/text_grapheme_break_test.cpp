// Character (extended grapheme cluster) boundaries against Unicode's own
// GraphemeBreakTest.txt (Debian package unicode-data).
#include "ovrane/kit/text/text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <sstream>

namespace text = ovrane::text;

namespace {

// The test file is read from the system at run time, so the tests need the Unicode data to be
// installed; the case-count check below turns a missing or empty read into a failure.
const char* const breakTestFile = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";

// One test line in decoded form. The source line is kept to name the case in failures, and the
// boundaries include both 0 and the size of the text.
struct BreakCase {
    std::string line;
    std::string text;
    std::vector<size_t> boundaries;  // byte offsets
};

// Builds the text scalar by scalar: a hex token is appended as UTF-8, a division sign records the
// current byte size as a boundary, and a multiplication sign is skipped. For example, "÷ 0020 ×
// 0308 ÷ 0020 ÷" gives 1 + 2 + 1 bytes and the boundaries 0, 3 and 4.
std::vector<BreakCase> readBreakCases() {
    std::vector<BreakCase> cases;
    std::istringstream in(ovrane::testing::readFile(breakTestFile));
    std::string line;
    while (std::getline(in, line)) {
        auto body = line.substr(0, line.find('#'));
        if (body.find_first_not_of(" \t") == std::string::npos) continue;
        BreakCase c{line, {}, {}};
        std::istringstream tokens(body);
        std::string tok;
        while (tokens >> tok) {
            if (tok == "\u00f7") {
                c.boundaries.push_back(c.text.size());
            } else if (tok != "\u00d7") {
                uint32_t cp = 0;
                std::from_chars(tok.data(), tok.data() + tok.size(), cp, 16);
                text::appendUtf8(c.text, cp);
            }
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST(TextGraphemeBreak, AgreesWithUnicodeTestFile) {
    auto cases = readBreakCases();
    // Without this check an empty case list would let the loop pass without testing anything.
    ASSERT_GT(cases.size(), 500u) << "no cases read from " << breakTestFile;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(text::graphemeBoundaries(c.text), c.boundaries);
        EXPECT_EQ(text::graphemeCount(c.text), c.boundaries.size() - 1);
        // Runs over every byte offset, both ends included, so offsets inside a multi-byte
        // character are checked to be no boundary.
        for (size_t off = 0; off <= c.text.size(); ++off) {
            bool expected = std::find(c.boundaries.begin(), c.boundaries.end(), off) != c.boundaries.end();
            EXPECT_EQ(text::isGraphemeBoundary(c.text, off), expected) << "offset " << off;
        }
        // The first n clusters end at boundary n, so n = 0 must give an empty prefix.
        for (size_t n = 0; n < c.boundaries.size(); ++n)
            EXPECT_EQ(text::graphemePrefix(c.text, n).size(), c.boundaries[n]) << "prefix " << n;
        // Asking for more clusters than there are gives the whole text.
        EXPECT_EQ(text::graphemePrefix(c.text, c.boundaries.size() + 3), c.text);
    }
}

// The same cases glued together with a control character, which breaks on both
// sides: boundaries in a long text must not depend on where earlier cases ended
// (the iterator is cached per thread).
TEST(TextGraphemeBreak, ConcatenatedCases) {
    std::string all;
    std::vector<size_t> expected{0};
    for (const auto& c : readBreakCases()) {
        size_t base = all.size();
        all += c.text;
        // Starts at 1 because a case's own boundary 0 is already in the list, either as the
        // initial 0 or as the end of the control character before it.
        for (size_t k = 1; k < c.boundaries.size(); ++k) expected.push_back(base + c.boundaries[k]);
        all += "\x01";
        expected.push_back(all.size());
    }
    EXPECT_EQ(text::graphemeBoundaries(all), expected);
    EXPECT_EQ(text::graphemeCount(all), expected.size() - 1);
}

}  // namespace
