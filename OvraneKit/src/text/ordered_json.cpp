/*
 * Keeps JSON as a tree of values whose object members stay in order, reads it from text and prints
 * it the way Python's str() would. Parsing is a recursive descent over one shared cursor: each
 * step moves past what it has read or returns nullopt, and one failure ends the whole parse with
 * no partial result. Arrays and objects sit behind shared pointers to const, so copies of a value
 * share them. Accessors answer a wrong kind with null, nullopt or an empty object, so callers can
 * probe without asking for the kind first. Keys and strings are compared with canonEq, not byte by
 * byte.
 */
#include "ovrane/kit/text/ordered_json.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/kit/text/unique_key_pairs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace ovrane::text {

// Takes the members as they come, without looking for repeated keys. With a repeated key,
// operator[] finds the first one.
OrderedJSON OrderedJSON::makeObject(Object members) {
    return OrderedJSON(Value(std::make_shared<const Object>(std::move(members))));
}
OrderedJSON OrderedJSON::makeArray(Array elements) {
    return OrderedJSON(Value(std::make_shared<const Array>(std::move(elements))));
}
OrderedJSON OrderedJSON::makeString(std::string text) { return OrderedJSON(Value(std::move(text))); }
// The exact integer stays unset, so integer() is nullopt even for 3.0. The parser fills it in
// afterwards for numbers written as whole.
OrderedJSON OrderedJSON::makeNumber(double number) { return OrderedJSON(Value(Number{number, std::nullopt})); }
OrderedJSON OrderedJSON::makeBool(bool value) { return OrderedJSON(Value(value)); }

// The case numbers are the positions of the alternatives in Value. Reordering them there without
// changing this switch would make values report the wrong kind.
OrderedJSON::Kind OrderedJSON::kind() const {
    switch (value_.index()) {
        case 0: return Kind::object;
        case 1: return Kind::array;
        case 2: return Kind::string;
        case 3: return Kind::number;
        case 4: return Kind::boolean;
        default: return Kind::null;
    }
}

// The pointer is borrowed: it is good as long as some value still shares this array.
const OrderedJSON::Array* OrderedJSON::array() const {
    if (auto p = std::get_if<std::shared_ptr<const Array>>(&value_)) return p->get();
    return nullptr;
}

std::optional<std::string> OrderedJSON::string() const {
    if (auto p = std::get_if<std::string>(&value_)) return *p;
    return std::nullopt;
}

std::optional<double> OrderedJSON::number() const {
    if (auto p = std::get_if<Number>(&value_)) return p->value;
    return std::nullopt;
}

// Set only for numbers parsed from plain digits that fit 64 bits: "12" gives 12, while "12.0" and
// "1e2" give nullopt and are read through number().
std::optional<int64_t> OrderedJSON::integer() const {
    if (auto p = std::get_if<Number>(&value_)) return p->exact;
    return std::nullopt;
}

std::optional<bool> OrderedJSON::boolean() const {
    if (auto p = std::get_if<bool>(&value_)) return *p;
    return std::nullopt;
}

const OrderedJSON::Object& OrderedJSON::pairs() const {
    // Allocated once and never freed, so the reference stays usable even while other statics are
    // being destroyed at exit.
    static const Object& empty = *new Object;
    if (auto p = std::get_if<std::shared_ptr<const Object>>(&value_)) return **p;
    return empty;
}

// Scans linearly and returns a pointer into the shared object. A missing key and a value that is
// no object both give nullptr, while a member holding JSON null gives a pointer to that null
// value.
const OrderedJSON* OrderedJSON::operator[](std::string_view key) const {
    for (const auto& [k, v] : pairs())
        if (text::canonEq(k, key)) return &v;
    return nullptr;
}

// Member order counts: {"a":1,"b":2} differs from {"b":2,"a":1}. Numbers compare by their double,
// so 1 equals 1.0 although only the first has an exact integer. The accessors may be dereferenced
// below because both kinds are known to be equal.
bool operator==(const OrderedJSON& a, const OrderedJSON& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case OrderedJSON::Kind::null: return true;
        case OrderedJSON::Kind::boolean: return *a.boolean() == *b.boolean();
        case OrderedJSON::Kind::number: return *a.number() == *b.number();
        case OrderedJSON::Kind::string:
            return text::canonEq(std::get<std::string>(a.value_), std::get<std::string>(b.value_));
        case OrderedJSON::Kind::array: {
            const auto& x = *a.array();
            const auto& y = *b.array();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!(x[i] == y[i])) return false;
            return true;
        }
        case OrderedJSON::Kind::object: {
            const auto& x = a.pairs();
            const auto& y = b.pairs();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!text::canonEq(x[i].first, y[i].first) || !(x[i].second == y[i].second)) return false;
            return true;
        }
    }
    return false;
}

// --- rendering -------------------------------------------------------------------

namespace {

// Integral values below 10^15 print as whole numbers; everything else as
// Python prints a float.
std::string pythonNumber(double v) {
    // The size limit also keeps the cast within long long and turns infinity away, which equals
    // its own trunc. NaN fails the first test. So 5.0 prints as "5", 2.5 as "2.5" and 1e15 as
    // "1000000000000000.0".
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
        return std::string(buf, r.ptr);
    }
    return pyFloatRepr(v);
}

}  // namespace

// The flag says whether the value sits inside a container. A string on its own prints bare, as
// str() does, but gets apostrophes inside a list or dict: ["a", true, null] becomes ['a', True,
// None]. For parsed values the recursion is bounded by the parser's maxDepth.
std::string OrderedJSON::render(bool nested) const {
    switch (kind()) {
        case Kind::null: return "None";
        case Kind::boolean: return *boolean() ? "True" : "False";
        case Kind::number: return pythonNumber(*number());
        case Kind::string: {
            const auto& s = std::get<std::string>(value_);
            return nested ? "'" + s + "'" : s;
        }
        case Kind::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& e : *array()) {
                if (!first) out += ", ";
                first = false;
                out += e.render(true);
            }
            return out + "]";
        }
        case Kind::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, v] : pairs()) {
                if (!first) out += ", ";
                first = false;
                out += "'" + k + "': " + v.render(true);
            }
            return out + "}";
        }
    }
    return {};
}

std::string OrderedJSON::pythonString() const { return render(false); }

// --- parsing -------------------------------------------------------------------------

class OrderedJSONParser {
public:
    explicit OrderedJSONParser(std::string_view s) : s_(s) {}

    std::optional<OrderedJSON> parseDocument() {
        skipSpace();
        auto v = value(0);
        if (!v) return std::nullopt;
        skipSpace();
        // Anything but white space after the first value rejects the document, so "1 2" is not
        // read as 1.
        if (pos_ != s_.size()) return std::nullopt;
        return v;
    }

private:
    bool atEnd() const { return pos_ >= s_.size(); }
    char peek() const { return s_[pos_]; }
    void skipSpace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }
    // substr clips at the end of the text, so a cut-off "tru" simply compares unequal. The
    // character after the word is not looked at: in "truex" the x is left for the caller, which
    // finds neither the end, a comma nor a closing bracket.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Reads one value at the cursor; callers skip white space first. The depth counts the
    // containers around the value, 0 at the root, so maxDepth nested containers pass and one more
    // fails. This limit is what bounds the recursion through array() and object().
    std::optional<OrderedJSON> value(size_t depth) {
        if (atEnd()) return std::nullopt;
        switch (peek()) {
            case '"': {
                auto s = string();
                if (!s) return std::nullopt;
                return OrderedJSON::makeString(std::move(*s));
            }
            case '[': return depth >= OrderedJSON::maxDepth ? std::nullopt : array(depth + 1);
            case '{': return depth >= OrderedJSON::maxDepth ? std::nullopt : object(depth + 1);
            case 't': return literal("true") ? std::optional(OrderedJSON::makeBool(true)) : std::nullopt;
            case 'f': return literal("false") ? std::optional(OrderedJSON::makeBool(false)) : std::nullopt;
            case 'n': return literal("null") ? std::optional(OrderedJSON::makeNull()) : std::nullopt;
            // A character that starts no value also ends up here and fails as an empty number run.
            default: return number();
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // The longest run of characters that can belong to a number, consumed.
    std::string_view takeNumberRun() {
        size_t start = pos_;
        while (!atEnd()) {
            char c = peek();
            if (isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') ++pos_;
            else break;
        }
        return s_.substr(start, pos_ - start);
    }

    // The value of checked exponent digits (sign allowed). Saturates: beyond
    // 10^15 the exponent outweighs any mantissa a text can hold and only
    // decides overflow or underflow.
    static long long saturatedExponent(std::string_view e) {
        long long exponent = 0;
        bool expNegative = e.front() == '-';
        if (e.front() == '+' || e.front() == '-') e.remove_prefix(1);
        while (e.size() > 1 && e.front() == '0') e.remove_prefix(1);
        // With leading zeros gone, the length tells the size: "0005" is one digit long. Up to 15
        // digits fit a long long, so the result of from_chars needs no check.
        if (e.size() > 15) exponent = 1000000000000000;
        else std::from_chars(e.data(), e.data() + e.size(), exponent);
        return expNegative ? -exponent : exponent;
    }

    // What a number too large or too small for a double reads as: infinity on
    // overflow, zero on underflow (as Python's json does), decided by the
    // decimal magnitude of the unsigned mantissa and the exponent.
    static double outOfRangeValue(std::string_view mantissa, long long exponent) {
        // The mantissa must hold a non-zero digit, which is certain here because a zero is never
        // out of range. For "1e400" the magnitude is 1 - 0 + 400 = 401, giving infinity; for
        // "0.001e-400" it is 1 - 4 - 400 = -403, giving zero. Only the sign matters, since such
        // values lie hundreds of powers of ten away from 1.
        size_t firstNonZero = mantissa.find_first_not_of("0.");
        size_t point = mantissa.find('.');
        if (point == std::string_view::npos) point = mantissa.size();
        long long magnitude = static_cast<long long>(point) - static_cast<long long>(firstNonZero) + exponent;
        return magnitude > 0 ? HUGE_VAL : 0.0;
    }

    std::optional<OrderedJSON> number() {
        // The run is judged as a whole, so "1-2" fails instead of being read as 1 with something
        // behind it. The accepted form is wider than the JSON standard: "+5", ".5" and "007" pass
        // too.
        std::string_view run = takeNumberRun();
        if (run.empty()) return std::nullopt;
        // sign? digits with at most one point, at least one digit; exponent?
        size_t i = 0;
        bool negative = false;
        if (run[i] == '+' || run[i] == '-') negative = run[i++] == '-';
        size_t mantissaStart = i;
        size_t digits = 0, points = 0;
        while (i < run.size() && (isDigit(run[i]) || run[i] == '.')) {
            if (run[i] == '.') ++points;
            else ++digits;
            ++i;
        }
        // Turns away runs such as "-", "." and "1.2.3".
        if (digits == 0 || points > 1) return std::nullopt;
        std::string_view mantissa = run.substr(mantissaStart, i - mantissaStart);
        long long exponent = 0;
        // Decided by spelling, not by value: "100" is whole, "100.0" and "1e2" are not.
        const bool whole = points == 0 && i == run.size();
        if (i < run.size()) {
            if (run[i] != 'e' && run[i] != 'E') return std::nullopt;
            ++i;
            size_t expStart = i;
            if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
            size_t expDigits = i;
            while (i < run.size() && isDigit(run[i])) ++i;
            // An exponent needs at least one digit and must end the run, so "1e", "1e+" and
            // "1e5.0" fail.
            if (i == expDigits || i != run.size()) return std::nullopt;
            exponent = saturatedExponent(run.substr(expStart));
        }
        // from_chars takes no leading '+'; hand it the run without the sign.
        std::string_view body = run.substr(mantissaStart);
        double v = 0;
        auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars leaves v untouched when the result is out of range, so the value has to
            // be worked out separately.
            v = outOfRangeValue(mantissa, exponent);
        } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
            return std::nullopt;
        }
        // The sign was cut off before the conversion and comes back here, also for the
        // out-of-range values: "-1e400" becomes negative infinity.
        OrderedJSON number = OrderedJSON::makeNumber(negative ? -v : v);
        // A whole number keeps its exact value, which the double rounds above 2^53.
        if (whole) std::get<OrderedJSON::Number>(number.value_).exact = exactInteger(negative, mantissa);
        return number;
    }

    // Sign and digits as a 64-bit integer; none when it does not fit.
    static std::optional<int64_t> exactInteger(bool negative, std::string_view digits) {
        // Read with the sign so that the most negative value fits.
        std::string text = negative ? "-" : "";
        text.append(digits);
        int64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // 9223372036854775808 is one too large and gives nullopt, while the same digits with a
        // minus fit. The number then still has its double.
        if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
        return n;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits at pos_ (after "\u"); -1 when malformed.
    int32_t hex4(size_t at) const {
        // Reads without moving the cursor, so string() can look ahead at a second escape and leave
        // it alone if it does not fit.
        if (at + 4 > s_.size()) return -1;
        int32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            int h = hexValue(s_[at + k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    }

    // Expects the cursor on the opening quote and leaves it just past the closing one. Returns the
    // decoded text; an unfinished string, an unknown escape or a raw control character gives
    // nullopt.
    std::optional<std::string> string() {
        ++pos_;  // opening quote
        std::string out;
        while (true) {
            if (atEnd()) return std::nullopt;
            // Copy the plain run in one go.
            size_t runStart = pos_;
            while (!atEnd()) {
                // Without the cast, bytes from 0x80 up would be negative where char is signed and
                // would pass for control characters. The bytes that stop the run do not occur
                // inside a multi-byte UTF-8 character, so no character is split.
                auto c = static_cast<unsigned char>(peek());
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            out.append(s_.substr(runStart, pos_ - runStart));
            if (atEnd()) return std::nullopt;
            char c = peek();
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c == '"') {
                ++pos_;
                return out;
            }
            // backslash
            ++pos_;
            if (atEnd()) return std::nullopt;
            char e = peek();
            ++pos_;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    int32_t unit = hex4(pos_);
                    if (unit < 0) return std::nullopt;
                    pos_ += 4;
                    char32_t scalar;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        int32_t low = -1;
                        if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') low = hex4(pos_ + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            scalar = 0x10000 + (static_cast<char32_t>(unit - 0xD800) << 10) +
                                     static_cast<char32_t>(low - 0xDC00);
                            pos_ += 6;
                        } else {
                            // A lone surrogate has no UTF-8 form, so the replacement character
                            // stands in for it and the string still parses.
                            scalar = 0xFFFD;
                        }
                    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                        scalar = 0xFFFD;
                    } else {
                        scalar = static_cast<char32_t>(unit);
                    }
                    text::appendUtf8(out, scalar);
                    break;
                }
                default: return std::nullopt;
            }
        }
    }

    // The depth passed in already counts this array, so it goes to the elements unchanged.
    std::optional<OrderedJSON> array(size_t depth) {
        ++pos_;
        skipSpace();
        OrderedJSON::Array elements;
        // The empty array is settled before the loop, because the loop demands a value after every
        // comma. That is also why "[1,]" fails.
        if (!atEnd() && peek() == ']') {
            ++pos_;
            return OrderedJSON::makeArray(std::move(elements));
        }
        while (true) {
            skipSpace();
            auto v = value(depth);
            if (!v) return std::nullopt;
            elements.push_back(std::move(*v));
            skipSpace();
            if (atEnd()) return std::nullopt;
            char c = peek();
            ++pos_;
            if (c == ']') return OrderedJSON::makeArray(std::move(elements));
            if (c != ',') return std::nullopt;
        }
    }

    std::optional<OrderedJSON> object(size_t depth) {
        ++pos_;
        skipSpace();
        // Pairs are put in the order they are read, and makeObject gets only what take() returns.
        UniqueKeyPairs<OrderedJSON> members;
        if (!atEnd() && peek() == '}') {
            ++pos_;
            return OrderedJSON::makeObject(members.take());
        }
        while (true) {
            skipSpace();
            // string() skips the opening quote unchecked, so the quote has to be confirmed here.
            // The test also rejects a comma before the closing brace, as in {"a":1,}.
            if (atEnd() || peek() != '"') return std::nullopt;
            auto key = string();
            if (!key) return std::nullopt;
            skipSpace();
            if (atEnd() || peek() != ':') return std::nullopt;
            ++pos_;
            skipSpace();
            auto v = value(depth);
            if (!v) return std::nullopt;
            members.put(std::move(*key), std::move(*v));
            skipSpace();
            if (atEnd()) return std::nullopt;
            char c = peek();
            ++pos_;
            if (c == '}') return OrderedJSON::makeObject(members.take());
            if (c != ',') return std::nullopt;
        }
    }

    std::string_view s_;
    // Must not pass the end of s_: peek() indexes without a check, and substr throws beyond the
    // end. Steps therefore test for the end before they advance.
    size_t pos_ = 0;
};

// The strings in the result are copies, so the text only has to live until the call returns.
std::optional<OrderedJSON> OrderedJSON::parse(std::string_view text) { return OrderedJSONParser(text).parseDocument(); }

}  // namespace ovrane::text
