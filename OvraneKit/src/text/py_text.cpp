/*
 * Gives UTF-8 text the behaviour of Python's string operations: slicing, splitting, stripping and
 * repr. Slices, counts and strips work on Unicode scalars through the helpers of text.h, while
 * pyWords walks whole grapheme clusters. The functions share no state, and the ones that return
 * text return copies. pyFloatRepr builds its output from the shortest round-trip digits and places
 * the decimal point itself.
 */
#include "ovrane/kit/text/py_text.h"

#include "ovrane/kit/text/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ovrane::text {

bool pyLess(std::string_view a, std::string_view b) {
    // UTF-8 byte order is scalar order.
    return a < b;
}

std::string py(std::string_view t, size_t n) { return std::string(text::scalarPrefix(t, n)); }
std::string pySuffix(std::string_view t, size_t n) { return std::string(text::scalarSuffix(t, n)); }
size_t pyCount(std::string_view t) { return text::scalarCount(t); }

namespace {

// The Unicode White_Space property.
bool isWhiteSpaceProperty(char32_t c) {
    // ASCII is answered here without a call into ICU.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

}  // namespace

// Python's isspace also counts the separators U+001C to U+001F, which lack the White_Space
// property.
bool pyIsSpace(char32_t c) { return (c >= 0x1C && c <= 0x1F) || isWhiteSpaceProperty(c); }

std::vector<std::string> pyWords(std::string_view t) {
    std::vector<std::string> out;
    auto bounds = text::graphemeBoundaries(t);
    std::string current;
    bool inWord = false;
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        size_t a = bounds[k], b = bounds[k + 1];
        size_t i = a;
        char32_t firstScalar = decodeNext(t, i);
        // The first scalar decides for the whole cluster, so a space carrying a combining mark
        // separates words and is dropped together with the mark.
        if (isWhiteSpaceProperty(firstScalar)) {
            if (inWord) out.push_back(std::move(current));
            // A moved-from string has unspecified content, so it must be cleared before the next
            // word. The flag keeps runs of white space from producing empty words.
            current.clear();
            inWord = false;
        } else {
            current.append(t.substr(a, b - a));
            inWord = true;
        }
    }
    if (inWord) out.push_back(std::move(current));
    return out;
}

// An LF right after a CR does not end the line: "a\r\nb\nc" gives "a\r\nb". Without a lone LF the
// whole text comes back.
std::string firstLine(std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == '\n' && !(i > 0 && t[i - 1] == '\r')) return std::string(t.substr(0, i));
    return std::string(t);
}

std::vector<std::string> pyLines(std::string_view t) {
    auto lines = text::linesBy(t, [](char32_t c) {
        // The same line ends as Python's str.splitlines.
        return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 || c == 0x2029;
    });
    return {lines.begin(), lines.end()};
}

std::string pyStrip(std::string_view t) { return std::string(text::trimIf(t, pyIsSpace)); }

namespace {

std::string stripScalarsOf(std::string_view t, std::string_view chars, text::TrimEnds ends) {
    // The characters form a set, not a prefix: stripping "xy" from the left of "yxxa" leaves "a".
    // Sorting is needed for the binary search.
    auto set = text::scalars(chars);
    std::sort(set.begin(), set.end());
    auto inSet = [&](char32_t c) { return std::binary_search(set.begin(), set.end(), c); };
    return std::string(text::trimIf(t, inSet, ends));
}

}  // namespace

std::string pyLStrip(std::string_view t, std::string_view chars) {
    return stripScalarsOf(t, chars, text::TrimEnds::leading);
}

std::string pyRStrip(std::string_view t, std::string_view chars) {
    return stripScalarsOf(t, chars, text::TrimEnds::trailing);
}

std::string pyRepr(const std::vector<std::string>& items) {
    std::string out = "[";
    bool firstItem = true;
    for (const auto& item : items) {
        if (!firstItem) out += ", ";
        firstItem = false;
        bool hasApostrophe = item.find('\'') != std::string::npos;
        bool hasQuote = item.find('"') != std::string::npos;
        // Quotes as Python does: it's becomes "it's", but once both kinds of quote occur,
        // apostrophes delimit the item and those inside are escaped.
        char quote = hasApostrophe && !hasQuote ? '"' : '\'';
        out.push_back(quote);
        for (char ch : item) {
            switch (ch) {
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '\'':
                    if (quote == '\'') out += "\\'";
                    else out.push_back(ch);
                    break;
                default: out.push_back(ch);
            }
        }
        out.push_back(quote);
    }
    out += "]";
    return out;
}

std::string pyFloatRepr(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same double,
    // which is also what repr shows.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view expText = sci.substr(e + 1);
    // from_chars does not accept a leading plus.
    if (expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    // Position of the decimal point counted from the start of the digits: 1.25e+02 has digits 125
    // and decpt 3, which reads 125.0.
    int decpt = exponent + 1;
    int n = static_cast<int>(digits.size());
    // The limits of Python's repr: 0.0001 has decpt -3 and stays plain, 0.00001 has -4 and becomes
    // 1e-05, and 1e16 has 17 and becomes 1e+16.
    if (decpt <= -4 || decpt > 16) {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        int x = decpt - 1;
        out.push_back(x < 0 ? '-' : '+');
        x = std::abs(x);
        if (x < 10) out.push_back('0');
        out += std::to_string(x);
    } else if (decpt <= 0) {
        out += "0.";
        // For 0.05 the digits are 5 and decpt is -1, so one zero goes in between.
        out.append(static_cast<size_t>(-decpt), '0');
        out += digits;
    } else if (decpt >= n) {
        out += digits;
        // For 1500 the digits are 15 and decpt is 4, so two zeros are added before ".0".
        out.append(static_cast<size_t>(decpt - n), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<size_t>(decpt));
        out.push_back('.');
        out.append(digits, static_cast<size_t>(decpt));
    }
    return out;
}

}  // namespace ovrane::text
