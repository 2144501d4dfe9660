/*
 * Turns JSON values into typed tool arguments and reads them back as text, integers or booleans.
 * decode() fixes the kind once; the accessors then convert between kinds and return nullopt where
 * they define no conversion. Equality does not convert: the integer 1 and the string "1" differ,
 * although asInteger() gives 1 for both.
 */
#include "ovrane/kit/answer/tool_argument.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"

#include <charconv>
#include <cmath>

namespace ovrane {

namespace {

// Integral doubles in [-2^63, 2^63) convert exactly; anything else has no
// 64-bit integer value.
std::optional<int64_t> integralValue(double d) {
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    // The upper bound is exclusive because 2^63 is a valid double but one more than the largest
    // int64_t, and casting a value out of range is undefined.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
}

}  // namespace

// Null, arrays and objects all become other, which keeps nothing of the original value.
ToolArgument ToolArgument::decode(const text::OrderedJSON& value) {
    switch (value.kind()) {
        case text::OrderedJSON::Kind::boolean: return boolean(*value.boolean());
        case text::OrderedJSON::Kind::number: {
            // A whole number in the text is exact to 64 bits; others are read
            // from the double.
            if (auto exact = value.integer()) return integer(*exact);
            double d = *value.number();
            // Up to 2^53 a double holds each whole number exactly, so the integer is certain;
            // beyond it neighbouring integers share a double. 1e3 becomes the integer 1000, while
            // 2.5 and 1e300 stay double_.
            if (std::fabs(d) <= 9007199254740992.0)
                if (auto n = integralValue(d)) return integer(*n);
            return double_(d);
        }
        case text::OrderedJSON::Kind::string: return string(*value.string());
        default: return other();
    }
}

std::optional<std::string> ToolArgument::asString() const {
    switch (kind()) {
        case Kind::string: return std::get<std::string>(value_);
        case Kind::integer: return std::to_string(std::get<int64_t>(value_));
        case Kind::double_: {
            double d = std::get<double>(value_);
            // A whole value is printed as an integer, without a fraction or exponent: a double_
            // holding 1e17 gives "100000000000000000", while 2.5 gives "2.5".
            if (auto n = integralValue(d)) return std::to_string(*n);
            // Shortest digits that read back; an exponent below 0.0001.
            return text::pyFloatRepr(d);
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
            // A sign and digits only, read as the JSON reader reads a whole number.
            std::string_view t = text::trimWhiteSpace(std::get<std::string>(value_));
            // The condition converts to 0 or 1, so at most one sign is dropped: "-12" leaves "12",
            // while "+-3" leaves "-3" and is refused. "1.5" and "1e3" are refused too.
            std::string_view digits = t.substr(!t.empty() && (t[0] == '+' || t[0] == '-'));
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            // Parses t with its sign; text the parser rejects, or a number without an exact
            // integer value, gives nullopt.
            auto number = text::OrderedJSON::parse(t);
            return number ? number->integer() : std::nullopt;
        }
        default: return std::nullopt;
    }
}

std::optional<bool> ToolArgument::asBoolean() const {
    switch (kind()) {
        case Kind::boolean: return std::get<bool>(value_);
        // Any non-zero integer is true, including -1. A JSON 1.0 also gets here, since decode()
        // makes it an integer; 0.5 stays double_ and has no boolean reading.
        case Kind::integer: return std::get<int64_t>(value_) != 0;
        case Kind::string: {
            // Case is folded but blanks are not trimmed, unlike in asInteger(): "Yes" is true,
            // "yes " gives nullopt.
            std::string t = text::lower(std::get<std::string>(value_));
            if (t == "true" || t == "yes" || t == "1") return true;
            if (t == "false" || t == "no" || t == "0") return false;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

bool operator==(const ToolArgument& a, const ToolArgument& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case ToolArgument::Kind::string:
            return text::canonEq(std::get<std::string>(a.value_), std::get<std::string>(b.value_));
        case ToolArgument::Kind::integer: return std::get<int64_t>(a.value_) == std::get<int64_t>(b.value_);
        case ToolArgument::Kind::double_: return std::get<double>(a.value_) == std::get<double>(b.value_);
        case ToolArgument::Kind::boolean: return std::get<bool>(a.value_) == std::get<bool>(b.value_);
        // No value is stored for this kind, so a null and an array compare equal once decoded.
        case ToolArgument::Kind::other: return true;
    }
    return false;
}

}  // namespace ovrane
