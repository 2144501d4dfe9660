// SequenceMatcher and closeMatches against CPython's difflib on generated
// inputs over small alphabets, one python process per test.
#include "ovrane/kit/text/sequence_matcher.h"
#include "ovrane/kit/text/text.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <random>
#include <sstream>

namespace ovrane {
namespace {

// Texts travel to python as space-separated code points.
std::string codePoints(std::string_view s) {
    // Digits keep the field marks |, comma and line feed out of the data, whatever the text holds:
    // aé becomes 97 233.
    std::string out;
    for (char32_t c : text::scalars(s)) {
        if (!out.empty()) out.push_back(' ');
        out += std::to_string(static_cast<uint32_t>(c));
    }
    return out;
}

// Several texts, comma-separated.
std::string codePoints(const std::vector<std::string>& texts) {
    // An empty text leaves an empty field, so a, an empty text and b become 97,,98.
    std::string out;
    for (size_t k = 0; k < texts.size(); ++k) {
        if (k) out.push_back(',');
        out.append(codePoints(texts[k]));
    }
    return out;
}

// split without an argument returns nothing for an empty field, so an empty text comes back as an
// empty string.
const std::string decodeInPython = R"(
def text(field):
    return ''.join(chr(int(c)) for c in field.split())
)";

// Draws the test inputs from one seeded engine, whose sequence the C++ standard fixes, so a
// failing pair comes back on the next run. Each draw moves the engine on: adding or reordering one
// changes the inputs after it.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}
    // Gives 0 to n - 1. For an n of 0 it gives 0 without a draw, as a remainder by zero is
    // undefined.
    size_t below(size_t n) { return n ? rng_() % n : 0; }

    // A random alphabet: small ASCII ones, one with accents, Hangul and a
    // scalar outside the BMP, and wide ones where only some values are
    // popular on long texts.
    std::vector<char32_t> alphabet() {
        switch (below(6)) {
            case 0: return {U'a', U'b'};
            case 1: return {U'a', U'b', U'c'};
            case 2: return {U'a', U'b', U'c', U'd'};
            case 3: return {U'a', U'e', U'\u00e9', U'\u0301', U'\uAC00', U'\U0001D11E'};
            case 4: return range(U'\uAC00', 40);
            default: return range(U'\u4E00', 150);
        }
    }
    std::string word(const std::vector<char32_t>& letters, size_t length) {
        std::string out;
        for (size_t i = 0; i < length; ++i) text::appendUtf8(out, letters[below(letters.size())]);
        return out;
    }
    // A few random edits of `s`.
    std::string mutate(const std::string& s, const std::vector<char32_t>& letters) {
        // Edits work on scalars, so none can cut a UTF-8 sequence in two.
        auto cs = text::scalars(s);
        for (size_t edits = below(4); edits > 0; --edits) {
            // The position may be one past the end, where an insertion appends but erase and
            // replace do nothing. An empty text gives position 0.
            size_t at = below(cs.size() + 1);
            switch (below(3)) {
                case 0: cs.insert(cs.begin() + static_cast<ptrdiff_t>(at), letters[below(letters.size())]); break;
                case 1: if (at < cs.size()) cs.erase(cs.begin() + static_cast<ptrdiff_t>(at)); break;
                default: if (at < cs.size()) cs[at] = letters[below(letters.size())]; break;
            }
        }
        return text::fromScalars(cs);
    }

private:
    static std::vector<char32_t> range(char32_t from, int count) {
        std::vector<char32_t> out;
        for (int i = 0; i < count; ++i) out.push_back(from + static_cast<char32_t>(i));
        return out;
    }
    std::mt19937 rng_;
};

// Bit patterns travel through text without rounding, so the ratios can be compared down to the
// last bit.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

TEST(Difflib, RatiosAreBitIdentical) {
    Generator gen(20240611);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < 3000; ++i) {
        auto letters = gen.alphabet();
        // One pair in eight is long: the second text crosses 200 values, where
        // popular values stop seeding matches.
        bool longPair = gen.below(8) == 0;
        size_t lb = longPair ? 150 + gen.below(300) : gen.below(40);
        // Lengths 198 to 203 for the first six pairs, on both sides of the 200 from which difflib
        // sets popular values aside.
        if (i < 6) lb = 198 + static_cast<size_t>(i);  // around the threshold itself
        auto b = gen.word(letters, lb);
        // About a third of the pairs are edits of b, since two random words over a wide alphabet
        // share little.
        auto a = gen.below(3) == 0 ? gen.mutate(b, letters) : gen.word(letters, longPair ? gen.below(450) : gen.below(40));
        pairs.emplace_back(a, b);
    }
    std::string input;
    for (const auto& [a, b] : pairs) input += codePoints(a) + "|" + codePoints(b) + "\n";
    auto out = testing::python(decodeInPython + R"(
import struct, sys
from difflib import SequenceMatcher
bits = lambda d: struct.unpack('<Q', struct.pack('<d', d))[0]
for line in sys.stdin:
    a, b = line.rstrip('\n').split('|')
    m = SequenceMatcher(None, text(a), text(b))
    print(bits(m.ratio()), bits(m.quick_ratio()), bits(m.real_quick_ratio()))
)",
                               input);
    std::istringstream lines(out);
    size_t checked = 0;
    for (const auto& [a, b] : pairs) {
        uint64_t ratio = 0, quick = 0, realQuick = 0;
        // Three numbers per pair, in the order the script prints them. Stopping at the first gap
        // keeps later pairs from being compared with nothing.
        ASSERT_TRUE(lines >> ratio >> quick >> realQuick) << "python gave too few results";
        text::SequenceMatcher m(a, b);
        SCOPED_TRACE("a=[" + codePoints(a) + "] b=[" + codePoints(b) + "]");
        EXPECT_EQ(bits(m.ratio()), ratio);
        EXPECT_EQ(bits(m.quickRatio()), quick);
        EXPECT_EQ(bits(m.realQuickRatio()), realQuick);
        ++checked;
    }
    EXPECT_EQ(checked, pairs.size());
}

TEST(Difflib, CloseMatchesAgree) {
    Generator gen(77);
    const double cutoffs[] = {0.0, 0.25, 0.5, 0.6, 0.75, 0.9, 1.0};
    struct Case {
        std::string word;
        std::vector<std::string> possibilities;
        int64_t n;
        double cutoff;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 600; ++i) {
        auto letters = gen.alphabet();
        bool longWord = gen.below(20) == 0;
        // get_close_matches raises an error for n below 1 or a cutoff outside 0 to 1, so n is
        // drawn from 1 to 6 and the cutoffs stay within those bounds.
        Case c{gen.word(letters, longWord ? 190 + gen.below(60) : gen.below(12)), {},
               static_cast<int64_t>(1 + gen.below(6)), cutoffs[gen.below(std::size(cutoffs))]};
        for (size_t k = gen.below(40); k > 0; --k) {
            switch (gen.below(4)) {
                case 0: c.possibilities.push_back(gen.word(letters, longWord ? 180 + gen.below(80) : gen.below(12))); break;
                // A repeated possibility has the same score as its twin, which tests how ties and
                // duplicates are returned.
                case 1: if (!c.possibilities.empty()) c.possibilities.push_back(c.possibilities[gen.below(c.possibilities.size())]); break;
                // Two draws in four land here, so about half the candidates resemble the word and
                // can reach the higher cutoffs.
                default: c.possibilities.push_back(gen.mutate(c.word, letters)); break;
            }
        }
        cases.push_back(std::move(c));
    }
    std::string input;
    for (const auto& c : cases) {
        char cutoff[32];
        // to_chars writes the shortest form that reads back as the same double, so python tests
        // the same cutoff. It adds no terminator, hence the end pointer.
        auto end = std::to_chars(cutoff, cutoff + sizeof cutoff, c.cutoff).ptr;
        input.append(std::to_string(c.n)).append("|").append(cutoff, end).append("|");
        input.append(codePoints(c.word)).append("|").append(codePoints(c.possibilities)).append("\n");
    }
    auto out = testing::python(decodeInPython + R"(
import sys
from difflib import get_close_matches
for line in sys.stdin:
    n, cutoff, word, possibilities = line.rstrip('\n').split('|')
    possibilities = [text(p) for p in possibilities.split(',')] if possibilities else []
    found = get_close_matches(text(word), possibilities, int(n), float(cutoff))
    print(','.join(' '.join(str(ord(ch)) for ch in x) for x in found))
)",
                               input);
    std::istringstream lines(out);
    for (const auto& c : cases) {
        std::string expected;
        // getline, not >>, because a case without matches prints an empty line; skipping it would
        // pair the later cases with the wrong answers.
        ASSERT_TRUE(std::getline(lines, expected)) << "python gave too few results";
        EXPECT_EQ(codePoints(text::closeMatches(c.word, c.possibilities, c.n, c.cutoff)), expected) << "word [" << codePoints(c.word) << "] n " << c.n << " cutoff " << c.cutoff;
    }
}

}  // namespace
}  // namespace ovrane
