// Typing of plain scalars by the YAML 1.1 rules, with checked integer arithmetic.
#include "mini_yaml_internal.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ovrane::verify::MiniYAML {
namespace {

// The empty last alternative makes an empty scalar null.
const text::Rx& nullPattern() {
    static const text::Rx& rx = *new text::Rx("\\A(?:~|null|Null|NULL|)\\z", 0);
    return rx;
}
// Only the listed spellings count; a mixed form such as "yEs" remains a string.
const text::Rx& boolPattern() {
    static const text::Rx& rx = *new text::Rx(
        "\\A(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)\\z", 0);
    return rx;
}
// Covers binary, octal with a leading zero, decimal, hexadecimal and base 60. Text such as "089"
// fits none of these and ends up as a string.
const text::Rx& intPattern() {
    static const text::Rx& rx = *new text::Rx(
        "\\A(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
        "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)\\z",
        0);
    return rx;
}
// A float needs a point, and its exponent needs a sign: "1.5e+3" matches, but "1e5" and "1.5e3" do
// not and stay strings.
const text::Rx& floatPattern() {
    static const text::Rx& rx = *new text::Rx(
        "\\A(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
        "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))\\z",
        0);
    return rx;
}
// A bare date needs two digits for month and day; one digit is enough only when a time follows.
const text::Rx& timestampPattern() {
    static const text::Rx& rx = *new text::Rx(
        "\\A(?:[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
        "(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)\\z",
        0);
    return rx;
}

// The characters that occur in any of the five patterns. A text with another
// character can only be a string, which spares most words the patterns.
constexpr std::array<bool, 128> typedCharacters = [] {
    std::array<bool, 128> t{};
    // A character added to one of the patterns must be added here too, or resolvePlain returns a
    // string before that pattern is tried.
    for (char c : std::string_view("0123456789+-_.:~ \tabcdefABCDEFilnorstuxyINLORSTUYZ"))
        t[static_cast<unsigned char>(c)] = true;
    return t;
}();

bool mayBeTyped(std::string_view s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        // The range test comes first and keeps the index inside the table; bytes of non-ASCII
        // characters fail it.
        if (u >= 128 || !typedCharacters[u]) return false;
    }
    return true;
}

bool isDecimal(std::string_view s) {
    // A leading zero is refused because it marks an octal number, which has to go through the
    // patterns; "0" alone passes.
    if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

constexpr uint64_t int64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Digits in `base` as a value up to 2^63 - 1; none for empty or invalid digits
// and for larger values.
std::optional<uint64_t> readDigits(std::string_view digits, int base) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character that is no digit in the base, so the end must be
    // compared to reject a text such as "12x". Values from 2^63 up to 2^64 - 1 parse without an
    // error and are refused by the last test.
    if (ec != std::errc() || end != digits.data() + digits.size() || value > int64Max) return std::nullopt;
    return value;
}

// A decimal float text (sign, digits, point, exponent) read without locale.
// Out-of-range magnitudes become an infinity or a signed zero, as in Python.
double readFloat(std::string_view s) {
    bool negative = false;
    // from_chars takes no leading plus sign, so the sign is removed here and put back at the end,
    // which also gives a negative zero its sign.
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Keeps out words such as "inf" and "nan", which from_chars would otherwise read as numbers.
    if (s.empty() || !((s[0] >= '0' && s[0] <= '9') || s[0] == '.')) return 0.0;
    double x = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
    if (end != s.data() + s.size()) return 0.0;
    // from_chars leaves x unchanged in this case and does not say whether the number was too large
    // or too small.
    if (ec == std::errc::result_out_of_range) {
        // Decimal exponent of the first non-zero digit decides overflow or underflow.
        // An exponent too long for 64 bits saturates far beyond any text's length,
        // so that its sign still decides and the sum below cannot overflow.
        constexpr int64_t expLimit = int64_t{1} << 62;
        int64_t exp10 = 0;
        size_t e = s.find_first_of("eE");
        if (e != std::string_view::npos) {
            std::string_view expText = s.substr(e + 1);
            const bool negativeExp = expText.starts_with('-');
            if (expText.starts_with('+') || negativeExp) expText.remove_prefix(1);
            uint64_t magnitude = 0;
            auto read = std::from_chars(expText.data(), expText.data() + expText.size(), magnitude);
            if (read.ec == std::errc::result_out_of_range || magnitude > static_cast<uint64_t>(expLimit))
                magnitude = static_cast<uint64_t>(expLimit);
            exp10 = negativeExp ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        }
        std::string_view mantissa = s.substr(0, e);
        size_t point = mantissa.find('.');
        if (point == std::string_view::npos) point = mantissa.size();
        size_t first = mantissa.find_first_of("123456789");
        // The power of ten of the first non-zero digit, exponent aside: "12.5" has the point at 2
        // and the digit at 0, giving 1; "0.001" has them at 1 and 4, giving -3. So "12.5e+400"
        // adds up to 401 and becomes infinity, and "0.001e-400" adds up to -403 and becomes zero.
        // A mantissa of zeros is not out of range, so a non-zero digit exists.
        int64_t lead = first < point ? static_cast<int64_t>(point - first) - 1 : -static_cast<int64_t>(first - point);
        x = exp10 + lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return 0.0;
    }
    return negative ? -x : x;
}

std::string floatNormalForm(std::string_view text) {
    std::string s;
    // Underscores are dropped because from_chars would stop at them, and lower case lets one
    // comparison cover every spelling of .inf and .nan.
    for (char c : text)
        if (c != '_') s.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (s.ends_with(".inf")) return s.starts_with("-") ? "-inf" : "inf";
    if (s.ends_with(".nan")) return "nan";
    double x = readFloat(s);
    // Whole numbers below 1e16 are written with one decimal, so "1.5e+3" gives "1500.0". They have
    // at most 16 digits, so with a sign, the point and one decimal they fit the buffer. Fractions,
    // larger values and infinities go to pyFloatRepr.
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e16) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
        return std::string(buf, end);
    }
    return text::pyFloatRepr(x);
}

}  // namespace

// Brings an integer in any of the accepted notations to plain decimal text: "1_000" gives "1000",
// "-0b101" gives "-5", "0x1F" gives "31" and "010" gives "8". The limit applies to the magnitude
// before the sign is added, so -2^63 gives no value either.
std::optional<std::string> normalizeInteger(std::string_view text) {
    std::string s;
    for (char c : text)
        if (c != '_') s.push_back(c);
    std::string_view v = s;
    bool negative = false;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    std::optional<uint64_t> value;
    // The prefixed forms are tested before the octal branch, since they also begin with a zero.
    if (v.starts_with("0b")) {
        value = readDigits(v.substr(2), 2);
    } else if (v.starts_with("0x")) {
        value = readDigits(v.substr(2), 16);
    } else if (v.find(':') != std::string_view::npos) {
        // Base 60; a piece or a running value past 2^63 - 1 gives no value.
        uint64_t h = 0;
        bool any = false;
        while (!v.empty()) {
            size_t colon = v.find(':');
            std::string_view piece = v.substr(0, colon);
            v = colon == std::string_view::npos ? std::string_view() : v.substr(colon + 1);
            if (piece.empty()) continue;
            auto p = readDigits(piece, 10);
            // The limit h * 60 + p <= 2^63 - 1, rearranged so that the test itself cannot
            // overflow.
            if (!p || h > (int64Max - *p) / 60) return std::nullopt;
            // Each piece shifts the earlier ones by a factor of 60: "1:30:00" runs through 1, 90
            // and 5400.
            h = h * 60 + *p;
            any = true;
        }
        if (!any) return std::nullopt;
        value = h;
    } else if (v.starts_with("0") && v.size() >= 2) {
        // The size test leaves a lone "0" to the decimal branch; here it would have no digits left
        // after the prefix.
        value = readDigits(v.substr(1), 8);
    } else {
        value = readDigits(v, 10);
    }
    if (!value) return std::nullopt;
    // Returned before the sign is added, so "-0" becomes "0".
    if (*value == 0) return "0";
    std::string out = negative ? "-" : "";
    out.append(std::to_string(*value));
    return out;
}

// Gives a plain scalar its type by the first rule that fits. The character filter and the decimal
// test come first because they settle most plain words and numbers without running a pattern; what
// fits no rule is a string.
YAMLValue resolvePlain(std::string_view text) {
    if (!mayBeTyped(text)) return YAMLValue::makeString(std::string(text));
    if (isDecimal(text)) {
        // A decimal above 2^63 - 1 has no normal form and is kept as a string with its digits
        // unchanged.
        if (auto n = normalizeInteger(text)) return YAMLValue::makeOther(*n);
        return YAMLValue::makeString(std::string(text));
    }
    if (nullPattern().match(text)) return YAMLValue::makeNull();
    if (boolPattern().match(text)) {
        std::string lowered = text::lower(text);
        // The pattern has already limited the text to the known words, so whatever is not one of
        // these three is false.
        bool truth = lowered == "yes" || lowered == "true" || lowered == "on";
        return YAMLValue::makeOther(truth ? "True" : "False");
    }
    // Matching the pattern is not enough: a hexadecimal number above the limit gives no value,
    // fits none of the later patterns and ends up as a string.
    if (intPattern().match(text))
        if (auto n = normalizeInteger(text)) return YAMLValue::makeOther(*n);
    if (floatPattern().match(text)) return YAMLValue::makeOther(floatNormalForm(text));
    if (timestampPattern().match(text)) return YAMLValue::makeDate(std::string(text));
    return YAMLValue::makeString(std::string(text));
}

}  // namespace ovrane::verify::MiniYAML
