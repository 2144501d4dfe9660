/*
 * Works on UTF-8 held in string views: decoding and encoding scalars, checking and repairing
 * bytes, canonical comparison, character boundaries, trimming, line splitting and case mapping.
 * decodeNext and decodePrev are the base for walking scalars; they go by the lead byte and do not
 * check continuation bytes, so arbitrary input has to pass through toValidUtf8 first to decode
 * meaningfully. ICU supplies normalisation, character types and case mapping for non-ASCII text,
 * while ASCII text mostly takes a short path that must give the same answer. Functions that return
 * views point into the caller's text, which has to outlive them.
 */
#include "ovrane/kit/text/text.h"

#include "break_iterators.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>

namespace ovrane::text {

// --- UTF-8 -------------------------------------------------------------------

char32_t decodeNext(std::string_view s, size_t& i) {
    // The caller must pass i < s.size(), as the byte is read without a check. At least one byte is
    // consumed on each path, which is what lets loops over the text end.
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // A sequence cut off by the end of the text (a stream cut inside a
    // character) is one replacement character per byte, never a read past
    // the end.
    const size_t length = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    // With ED 95 at the end of the text, 2 bytes are left where 3 are needed, so ED gives U+FFFD;
    // then 95 is taken for a two-byte lead with 1 byte left and gives a second one.
    if (s.size() - i < length) {
        ++i;
        return 0xFFFD;
    }
    // Offsets count from the lead byte, so i may move only after the last cont call of a branch.
    auto cont = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    char32_t c;
    if (b0 < 0xE0) {
        c = (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
        i += 2;
    } else if (b0 < 0xF0) {
        // For ED 95 9C the parts are 0xD000, 0x540 and 0x1C, which make U+D55C.
        c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
        i += 3;
    } else {
        c = (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
        i += 4;
    }
    return c;
}

char32_t decodePrev(std::string_view s, size_t& i) {
    // Needs i > 0, since i - 1 would wrap around at zero. The loop then backs over continuation
    // bytes until it reaches a lead byte or the start of the text.
    size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t j = start;
    char32_t c = decodeNext(s, j);
    // decodeNext has moved j forward again, so the caller gets the start of the scalar instead;
    // repeated calls then walk towards the front.
    i = start;
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3 for the lead byte, and the low six bits, 0x29, go
        // into the second.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8(char32_t c) {
    std::string s;
    appendUtf8(s, c);
    return s;
}

namespace {

// Length of the well-formed sequence at i, or 0 when it is ill-formed.
size_t validSequenceLength(std::string_view s, size_t i) {
    // Bytes are compared as unsigned, because a plain char may be negative from 0x80 up.
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = at(i);
    size_t n = s.size() - i;
    if (b0 < 0x80) return 1;
    // C0 and C1 are left out as lead bytes: they could only spell values below 0x80, which must
    // take one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) return n >= 2 && (at(i + 1) & 0xC0) == 0x80 ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3) return 0;
        unsigned char b1 = at(i + 1);
        // After E0 a second byte below A0 would spell a value that fits in two bytes; after ED one
        // above 9F would spell a surrogate, U+D800 to U+DFFF.
        unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
        return b1 >= lo && b1 <= hi && (at(i + 2) & 0xC0) == 0x80 ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (n < 4) return 0;
        unsigned char b1 = at(i + 1);
        // After F0 a second byte below 90 would spell a value that fits in three bytes; after F4
        // one above 8F would pass U+10FFFF, the last code point.
        unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return b1 >= lo && b1 <= hi && (at(i + 2) & 0xC0) == 0x80 && (at(i + 3) & 0xC0) == 0x80 ? 4 : 0;
    }
    // Stray continuation bytes, C0, C1 and F5 to FF end up here.
    return 0;
}

}  // namespace

bool isValidUtf8(std::string_view s) {
    // File contents and model output are mostly ASCII: runs of it are skipped
    // eight bytes at a time, and only the bytes between are decoded.
    auto asciiWord = [&](size_t at) {
        uint64_t word;
        // Copying avoids an unaligned read, as the position need not be a multiple of eight. The
        // mask tests the top bit of each byte, so byte order does not matter.
        std::memcpy(&word, s.data() + at, sizeof word);
        return (word & 0x8080808080808080ULL) == 0;
    };
    for (size_t i = 0; i < s.size();) {
        while (i + 8 <= s.size() && asciiWord(i)) i += 8;
        // The skipping loop may have used up the text exactly, and s[i] would then lie past its
        // end.
        if (i >= s.size()) break;
        // Reached for ASCII bytes that share a word with a non-ASCII one, or for a tail shorter
        // than eight bytes.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t n = validSequenceLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string toValidUtf8(std::string_view s) {
    if (isValidUtf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size();) {
        size_t n = validSequenceLength(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is dropped per replacement, and the next one is judged afresh. ED A0
            // 80 therefore becomes three U+FFFD, since neither A0 nor 80 can start a sequence.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool isAscii(std::string_view s) {
    for (char ch : s)
        if (static_cast<unsigned char>(ch) >= 0x80) return false;
    return true;
}

std::vector<char32_t> scalars(std::string_view s) {
    std::vector<char32_t> out;
    // The byte count is an upper bound, because each decoded scalar uses at least one byte.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) out.push_back(decodeNext(s, i));
    return out;
}

std::string fromScalars(const std::vector<char32_t>& cs) {
    std::string out;
    out.reserve(cs.size());
    for (char32_t c : cs) appendUtf8(out, c);
    return out;
}

// --- canonical equivalence -------------------------------------------------------

namespace {

const icu::Normalizer2& normalizer(bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns these shared instances, so the reference stays usable and must not be deleted.
    const icu::Normalizer2* norm =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !norm) {
        std::fprintf(stderr, "ICU normaliser unavailable: %s\n", u_errorName(status));
        std::abort();
    }
    return *norm;
}

// ICU takes lengths as int32_t, so the text has to be shorter than 2 GiB.
icu::StringPiece piece(std::string_view s) { return icu::StringPiece(s.data(), static_cast<int32_t>(s.size())); }

// Whether s is already in the normal form; ICU works on the UTF-8 directly.
bool isNormalized(std::string_view s, bool compose) {
    // Neither normal form changes ASCII.
    if (isAscii(s)) return true;
    UErrorCode status = U_ZERO_ERROR;
    bool yes = normalizer(compose).isNormalizedUTF8(piece(s), status);
    // A failed check counts as not normalised, which sends normalize on to the full conversion,
    // where a failure aborts.
    return U_SUCCESS(status) && yes;
}

std::string normalize(std::string_view s, bool compose) {
    if (isNormalized(s, compose)) return std::string(s);
    std::string out;
    // A guess at the growth from decomposing; the sink appends, so a longer result still fits.
    out.reserve(s.size() + s.size() / 4);
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    normalizer(compose).normalizeUTF8(0, piece(s), sink, nullptr, status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "ICU normalisation failed: %s\n", u_errorName(status));
        std::abort();
    }
    return out;
}

}  // namespace

bool isNfc(std::string_view s) { return isNormalized(s, true); }
std::string nfc(std::string_view s) { return normalize(s, true); }
std::string nfd(std::string_view s) { return normalize(s, false); }

bool canonEq(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Two different texts that are both already composed are not equivalent.
    if (isNfc(a) && isNfc(b)) return false;
    // With "e" plus U+0301 against U+00E9 the bytes differ and the first text is not composed, so
    // both are composed here and turn out equal.
    return nfc(a) == nfc(b);
}

// Texts that canonEq calls equal must hash alike. The two branches agree because the standard
// gives a string and a view of it the same hash: the Kelvin sign U+212A composes to "K" and so
// hashes like a plain "K".
size_t canonHash(std::string_view s) {
    if (isAscii(s)) return std::hash<std::string_view>{}(s);
    return std::hash<std::string>{}(nfc(s));
}

int canonCompare(std::string_view a, std::string_view b) {
    // UTF-8 byte order is scalar order.
    auto cmp = [](std::string_view x, std::string_view y) { return x < y ? -1 : (y < x ? 1 : 0); };
    if (isNfc(a) && isNfc(b)) return cmp(a, b);
    // The composed temporaries live until the end of this statement, long enough for the views
    // that cmp takes.
    return cmp(nfc(a), nfc(b));
}

// --- scalars --------------------------------------------------------------------

size_t scalarCount(std::string_view s) {
    // Counts the bytes that are not continuation bytes, without decoding. In well-formed text each
    // scalar has exactly one.
    size_t n = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view scalarPrefix(std::string_view s, size_t n) {
    // A text with fewer than n scalars comes back whole.
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) decodeNext(s, i);
    return s.substr(0, i);
}

std::string_view scalarSuffix(std::string_view s, size_t n) {
    size_t i = s.size();
    for (size_t k = 0; k < n && i > 0; ++k) decodePrev(s, i);
    return s.substr(i);
}

// --- characters -------------------------------------------------------------------

namespace {

// CR LF is the one ASCII pair that forms a single character.
bool asciiBoundary(unsigned char before, unsigned char after) { return !(before == '\r' && after == '\n'); }

}  // namespace

// Lists the byte offsets of the boundaries, with both ends. "a\r\nb" gives 0, 1, 3, 4, and empty
// text gives just 0, so graphemeCount can subtract one without wrapping.
std::vector<size_t> graphemeBoundaries(std::string_view s) {
    std::vector<size_t> out;
    out.push_back(0);
    if (s.empty()) return out;
    if (isAscii(s)) {
        for (size_t i = 1; i < s.size(); ++i)
            if (asciiBoundary(static_cast<unsigned char>(s[i - 1]), static_cast<unsigned char>(s[i])))
                out.push_back(i);
        out.push_back(s.size());
        return out;
    }
    detail::CharacterBreaks breaks(s);
    for (int64_t p = breaks.next(); p != -1; p = breaks.next()) out.push_back(static_cast<size_t>(p));
    return out;
}

size_t graphemeCount(std::string_view s) { return graphemeBoundaries(s).size() - 1; }

std::string_view graphemePrefix(std::string_view s, size_t n) {
    // The loops below compare the count only after raising it, so zero would never match and the
    // whole text would come back.
    if (n == 0) return s.substr(0, 0);
    if (isAscii(s)) {
        size_t count = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (i > 0 && asciiBoundary(static_cast<unsigned char>(s[i - 1]), static_cast<unsigned char>(s[i]))) {
                if (++count == n) return s.substr(0, i);
            }
        }
        // No boundary is counted at the end of the text, so one with exactly n characters also
        // arrives here.
        return s;
    }
    detail::CharacterBreaks breaks(s);
    size_t count = 0;
    for (int64_t p = breaks.next(); p != -1; p = breaks.next())
        if (++count == n) return s.substr(0, static_cast<size_t>(p));
    return s;
}

bool isGraphemeBoundary(std::string_view s, size_t off) {
    // Both ends are boundaries, even in empty text; an offset past the end is not.
    if (off == 0 || off >= s.size()) return off <= s.size();
    auto before = static_cast<unsigned char>(s[off - 1]);
    auto after = static_cast<unsigned char>(s[off]);
    if ((after & 0xC0) == 0x80) return false;
    if (before < 0x80 && after < 0x80) return asciiBoundary(before, after);
    // Other neighbours need the wider context: whether two regional indicators belong together
    // depends on how many stand before them.
    detail::CharacterBreaks breaks(s);
    return breaks.isBoundary(static_cast<int64_t>(off));
}

// --- trimming sets ----------------------------------------------------------------

bool isWhiteSpace(char32_t c) {
    // Tab is a control character to Unicode, not a space separator, so it is named here.
    if (c < 0x80) return c == ' ' || c == '\t';
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhiteSpaceOrLineEnd(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    // U+0085 has the control type too, and the test by type below would miss it.
    if (c == 0x85) return true;
    auto t = u_charType(static_cast<UChar32>(c));
    return t == U_SPACE_SEPARATOR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR;
}

bool isLineEnd(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::string_view trimWhiteSpace(std::string_view s) { return trimIf(s, isWhiteSpace); }
std::string_view trimWhiteSpaceAndLineEnds(std::string_view s) { return trimIf(s, isWhiteSpaceOrLineEnd); }
std::string_view trimLineEnds(std::string_view s) { return trimIf(s, isLineEnd); }

// --- line splitting ---------------------------------------------------------------

namespace {

// Cuts at LF bytes; with `crLfCuts` false, an LF right after a CR does not cut.
std::vector<std::string_view> splitAtLF(std::string_view s, bool crLfCuts) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (crLfCuts || !(i > 0 && s[i - 1] == '\r'))) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // The rest is added even when empty, so there is one piece more than there are cuts: empty
    // text gives one empty piece. "a\r\nb\nc" gives "a\r", "b", "c" when CR LF cuts, and "a\r\nb",
    // "c" when it does not.
    out.push_back(s.substr(start));
    return out;
}

}  // namespace

std::vector<std::string_view> splitAtEveryLF(std::string_view s) { return splitAtLF(s, true); }
std::vector<std::string_view> splitAtLFCharacters(std::string_view s) { return splitAtLF(s, false); }

// U+000B and U+000C do not count as line ends here, although isLineEnd accepts them.
std::vector<std::string_view> enumerateLines(std::string_view s) {
    return linesBy(s, [](char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; });
}

// --- case -------------------------------------------------------------------------

namespace {

std::string mapCase(std::string_view s, bool toLower) {
    if (isAscii(s)) {
        std::string out(s);
        for (char& ch : out) {
            if (toLower && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            if (!toLower && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        }
        return out;
    }
    // The result is built anew because mapping can change the length: "ß" becomes "SS" in upper
    // case.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result the same on each machine; Turkish rules would lower "I" to
    // a dotless "ı".
    if (toLower) u.toLower(icu::Locale::getRoot());
    else u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

std::string lower(std::string_view s) { return mapCase(s, true); }
std::string upper(std::string_view s) { return mapCase(s, false); }

}  // namespace ovrane::text
