// A JSON value that keeps the order of object members, with its own strict parser
// (lenient about number spellings) and a rendering as Python prints its objects.
//
// Threads: a value is immutable and shares its subtrees through atomically counted
// pointers, so values may be copied and read by any number of threads at once.
// Nothing here blocks or throws: text that is not a document (or nests too deep)
// gives no value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ovrane::text {

class OrderedJSON {
public:
    enum class Kind { object, array, string, number, boolean, null };
    using Member = std::pair<std::string, OrderedJSON>;
    using Object = std::vector<Member>;
    using Array = std::vector<OrderedJSON>;

    // Nesting deeper than this gives no value. Real documents (model replies,
    // stored records) nest a few levels; the bound keeps the recursive parser
    // within about half a megabyte of stack on any input.
    static constexpr size_t maxDepth = 512;

    OrderedJSON() : value_(nullptr) {}
    static OrderedJSON makeObject(Object members);
    static OrderedJSON makeArray(Array elements);
    static OrderedJSON makeString(std::string text);
    static OrderedJSON makeNumber(double number);
    static OrderedJSON makeBool(bool value);
    static OrderedJSON makeNull() { return OrderedJSON(); }

    static std::optional<OrderedJSON> parse(std::string_view text);

    Kind kind() const;
    // The elements of an array; none for other cases.
    const Array* array() const;
    // The text of a string; none for other cases.
    std::optional<std::string> string() const;
    std::optional<double> number() const;
    // A number written as a whole number (sign and digits, no point or exponent)
    // that fits in 64 bits: its exact value, which the double may have rounded.
    // None for every other value.
    std::optional<int64_t> integer() const;
    std::optional<bool> boolean() const;
    bool isNull() const { return kind() == Kind::null; }
    // The members of an object in order; empty for other cases.
    const Object& pairs() const;
    // The value of the first member whose key is canonically equivalent to `key`.
    const OrderedJSON* operator[](std::string_view key) const;

    std::string pythonString() const;
    friend bool operator==(const OrderedJSON& a, const OrderedJSON& b);

private:
    struct Number {
        double value;
        std::optional<int64_t> exact;  // see integer()
    };
    using Value = std::variant<std::shared_ptr<const Object>, std::shared_ptr<const Array>, std::string,
                               Number, bool, std::nullptr_t>;
    explicit OrderedJSON(Value v) : value_(std::move(v)) {}
    std::string render(bool nested) const;
    Value value_;
    friend class OrderedJSONParser;
};

}  // namespace ovrane::text
