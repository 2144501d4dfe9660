// Counting units, canonical equivalence, trimming sets and line splitting: the one
// place that decides how texts are measured and cut. Every text is valid UTF-8;
// positions are byte offsets.
//
// Threads: the functions keep no state of their own (each thread keeps its own
// break iterator), so any number of threads may call them at once. Nothing here
// blocks or throws; ICU missing its data aborts with ICU's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::text {

// --- UTF-8 -------------------------------------------------------------------

// Decodes the scalar at byte offset `i` of valid UTF-8 and moves `i` past it.
char32_t decodeNext(std::string_view s, size_t& i);
// Decodes the scalar that ends at byte offset `i` and moves `i` to its start.
char32_t decodePrev(std::string_view s, size_t& i);
void appendUtf8(std::string& out, char32_t c);
std::string utf8(char32_t c);
bool isValidUtf8(std::string_view s);
// Input from outside: every ill-formed byte sequence becomes U+FFFD.
std::string toValidUtf8(std::string_view s);
bool isAscii(std::string_view s);
std::vector<char32_t> scalars(std::string_view s);
std::string fromScalars(const std::vector<char32_t>& cs);

// --- canonical equivalence -------------------------------------------------------

// NFC form (canonical composition).
std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
// Whether s is already in NFC (true for ASCII); two different texts that are
// both in NFC are never canonically equivalent.
bool isNfc(std::string_view s);
// Equal after canonical composition, case-sensitive.
bool canonEq(std::string_view a, std::string_view b);
// Hash consistent with canonEq.
size_t canonHash(std::string_view s);
// The ordinary ordering of texts: scalar values of the NFC forms (-1, 0, 1).
int canonCompare(std::string_view a, std::string_view b);

struct CanonHash {
    size_t operator()(std::string_view s) const { return canonHash(s); }
};
struct CanonEqual {
    bool operator()(std::string_view a, std::string_view b) const { return canonEq(a, b); }
};

// --- scalars --------------------------------------------------------------------

size_t scalarCount(std::string_view s);
// First / last n scalars (all of s when it has fewer).
std::string_view scalarPrefix(std::string_view s, size_t n);
std::string_view scalarSuffix(std::string_view s, size_t n);

// --- characters (extended grapheme clusters, root locale) --------------------------

size_t graphemeCount(std::string_view s);
// The first n characters (all of s when it has fewer).
std::string_view graphemePrefix(std::string_view s, size_t n);
// True at 0, at s.size() and between two characters; false inside a character
// and inside a multi-byte scalar.
bool isGraphemeBoundary(std::string_view s, size_t byteOffset);
// Every boundary in order, 0 and s.size() included.
std::vector<size_t> graphemeBoundaries(std::string_view s);

// --- the three trimming sets ------------------------------------------------------

// White space: general category Zs and TAB.
bool isWhiteSpace(char32_t c);
// White space and line ends: Zs, Zl, Zp, U+0009..U+000D and U+0085.
bool isWhiteSpaceOrLineEnd(char32_t c);
// Line ends: U+000A..U+000D, U+0085, U+2028, U+2029.
bool isLineEnd(char32_t c);

// Removes the scalars for which `pred` holds from the chosen ends of `s`; every
// trimming rule (the three sets, Python's strip family) goes through this.
enum class TrimEnds { both, leading, trailing };
template <typename Pred>
std::string_view trimIf(std::string_view s, Pred pred, TrimEnds ends = TrimEnds::both) {
    size_t start = 0, end = s.size();
    if (ends != TrimEnds::trailing) {
        while (start < end) {
            size_t j = start;
            if (!pred(decodeNext(s, j))) break;
            start = j;
        }
    }
    if (ends != TrimEnds::leading) {
        while (end > start) {
            size_t j = end;
            if (!pred(decodePrev(s, j))) break;
            end = j;
        }
    }
    return s.substr(start, end - start);
}

std::string_view trimWhiteSpace(std::string_view s);
std::string_view trimWhiteSpaceAndLineEnds(std::string_view s);
std::string_view trimLineEnds(std::string_view s);

// --- line splitting ---------------------------------------------------------------

// Cuts at every LF; a CR before an LF stays at the end of its line. "a\n" gives
// "a" and "" (like splitting on the byte), the empty text gives one empty line.
std::vector<std::string_view> splitAtEveryLF(std::string_view s);
// Cuts at LF characters: a CR LF pair is one character that does not cut.
// Empty pieces are kept, as with splitAtEveryLF.
std::vector<std::string_view> splitAtLFCharacters(std::string_view s);
// Splits at every scalar for which `isBreak` holds, a CR directly followed by LF
// being one break; breaks are dropped, a final break opens no further line, and
// the empty text has no lines. Both line enumerations below go through this.
template <typename Pred>
std::vector<std::string_view> linesBy(std::string_view s, Pred isBreak) {
    std::vector<std::string_view> out;
    size_t start = 0, i = 0;
    while (i < s.size()) {
        size_t here = i;
        char32_t c = decodeNext(s, i);
        if (!isBreak(c)) continue;
        out.push_back(s.substr(start, here - start));
        if (c == '\r' && i < s.size() && s[i] == '\n') ++i;
        start = i;
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// The platform's line enumeration: lines end at LF, CR, CR LF, U+0085, U+2028
// and U+2029; the terminators are dropped; a final terminator opens no further
// line, and the empty text has no lines.
std::vector<std::string_view> enumerateLines(std::string_view s);

// --- case -------------------------------------------------------------------------

// Full Unicode lower-casing with the root locale (ASCII fast path).
std::string lower(std::string_view s);
std::string upper(std::string_view s);

}  // namespace ovrane::text
