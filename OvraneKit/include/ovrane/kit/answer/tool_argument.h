// One argument value of a model's tool call, as decoded from JSON, with getters
// that accept the several forms in which models write texts, numbers and flags.
//
// Threads: plain values; a const one may be read by any number of threads at once.
// Nothing here blocks or throws.
#pragma once

#include "ovrane/kit/text/ordered_json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ovrane {

class ToolArgument {
public:
    enum class Kind { string, integer, double_, boolean, other };
    struct Other {};

    static ToolArgument string(std::string text) { return ToolArgument(Value(std::move(text))); }
    static ToolArgument integer(int64_t n) { return ToolArgument(Value(n)); }
    static ToolArgument double_(double d) { return ToolArgument(Value(d)); }
    static ToolArgument boolean(bool b) { return ToolArgument(Value(b)); }
    static ToolArgument other() { return ToolArgument(Value(Other{})); }
    // A JSON number written as a whole number that fits in 64 bits decodes as
    // that integer, exactly; another number that is integral and exactly
    // representable (|n| <= 2^53, such as 1e3) also as an integer; any other
    // number as a double.
    static ToolArgument decode(const text::OrderedJSON& value);

    Kind kind() const { return static_cast<Kind>(value_.index()); }

    // The argument as text; none for `other`.
    std::optional<std::string> asString() const;
    // The argument as a whole number; none when it is not one.
    std::optional<int64_t> asInteger() const;
    // The argument as a truth value; none when it is not one.
    std::optional<bool> asBoolean() const;

    // The payload of `other`.
    static constexpr const char* otherText = "(object)";

    friend bool operator==(const ToolArgument& a, const ToolArgument& b);

private:
    using Value = std::variant<std::string, int64_t, double, bool, Other>;
    explicit ToolArgument(Value v) : value_(std::move(v)) {}
    Value value_;
};

}  // namespace ovrane
