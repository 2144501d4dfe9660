/*
 * Turns a JSON value into a tagged argument and reads it back leniently as text, integer or
 * boolean. decode picks the kind once, and the as... methods switch on it, giving an empty
 * optional where no conversion is defined. integralValue is shared by decoding and reading, so
 * both agree on which doubles are whole numbers.
 */
#include "ovrane/kit/tool_argument.h"

#include "ovrane/kit/py_text.h"
#include "ovrane/kit/text.h"

#include <charconv>
#include <cmath>

namespace ovrane {

namespace {

// Integral doubles in [-2^63, 2^63) convert exactly; anything else has no
// 64-bit integer value.
std::optional<int64_t> integralValue(double d) {
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    // The upper bound is excluded because the largest int64_t is 2^63 - 1, and casting a double
    // outside the range is undefined.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
}

}  // namespace

ToolArgument ToolArgument::decode(const OrderedJSON& value) {
    switch (value.kind()) {
        case OrderedJSON::Kind::boolean: return boolean(*value.boolean());
        case OrderedJSON::Kind::number: {
            double d = *value.number();
            // The bound is 2^53, past which doubles cannot tell all neighbouring integers apart.
            // 3.0 becomes the integer 3, while 1e17 stays a double, though asInteger still reads
            // it as 100000000000000000.
            if (std::fabs(d) <= 9007199254740992.0)
                if (auto n = integralValue(d)) return integer(*n);
            return double_(d);
        }
        case OrderedJSON::Kind::string: return string(*value.string());
        // Null, arrays and objects keep none of their content.
        default: return other();
    }
}

std::optional<std::string> ToolArgument::asString() const {
    switch (kind()) {
        case Kind::string: return std::get<std::string>(value_);
        case Kind::integer: return std::to_string(std::get<int64_t>(value_));
        case Kind::double_: {
            double d = std::get<double>(value_);
            // Whole values print without a fraction or exponent, so 1e17 reads
            // "100000000000000000".
            if (auto n = integralValue(d)) return std::to_string(*n);
            // Shortest digits that read back; an exponent below 0.0001.
            return pyFloatRepr(d);
        }
        case Kind::boolean: return std::get<bool>(value_) ? "true" : "false";
        case Kind::other: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int64_t> ToolArgument::asInteger() const {
    switch (kind()) {
        case Kind::integer: return std::get<int64_t>(value_);
        case Kind::double_: return integralValue(std::get<double>(value_));
        case Kind::string: {
            // Line ends are not trimmed, so "5\n" gives no integer.
            std::string_view t = text::trimWhiteSpace(std::get<std::string>(value_));
            bool negative = false;
            if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
                negative = t[0] == '-';
                t.remove_prefix(1);
            }
            if (t.empty()) return std::nullopt;
            // Also stops a second sign: in "+-5" the remaining "-5" would otherwise parse.
            for (char ch : t)
                if (ch < '0' || ch > '9') return std::nullopt;
            // Read the digits with their sign so that the most negative value fits.
            std::string digits;
            // from_chars takes a minus but no plus, so only the minus is put back.
            if (negative) digits.push_back('-');
            digits.append(t);
            int64_t n = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            // Digits beyond the 64-bit range set ec and give nothing instead of a clamped value.
            if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
            return n;
        }
        default: return std::nullopt;
    }
}

std::optional<bool> ToolArgument::asBoolean() const {
    switch (kind()) {
        case Kind::boolean: return std::get<bool>(value_);
        case Kind::integer: return std::get<int64_t>(value_) != 0;
        case Kind::string: {
            // Case is ignored but spaces are not: "YES" is true and " yes" gives nothing.
            std::string t = text::lower(std::get<std::string>(value_));
            if (t == "true" || t == "yes" || t == "1") return true;
            if (t == "false" || t == "no" || t == "0") return false;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

bool operator==(const ToolArgument& a, const ToolArgument& b) {
    // Must come first, as std::get throws on the wrong alternative. The integer 1 and the string
    // "1" therefore differ.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ToolArgument::Kind::string:
            return text::canonEq(std::get<std::string>(a.value_), std::get<std::string>(b.value_));
        case ToolArgument::Kind::integer: return std::get<int64_t>(a.value_) == std::get<int64_t>(b.value_);
        case ToolArgument::Kind::double_: return std::get<double>(a.value_) == std::get<double>(b.value_);
        case ToolArgument::Kind::boolean: return std::get<bool>(a.value_) == std::get<bool>(b.value_);
        // Two such values are equal whatever JSON they came from.
        case ToolArgument::Kind::other: return true;
    }
    return false;
}

}  // namespace ovrane
