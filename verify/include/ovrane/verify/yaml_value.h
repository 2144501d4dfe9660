// The tree of one YAML document read from an answer: maps with ordered pairs,
// lists, and scalars that are strings, typed texts (booleans and numbers in a
// normal form), dates or null. Values are immutable and share their subtrees,
// so an alias in the document costs one pointer, never a copy.
//
// Threads: subtrees are shared through atomically counted pointers and never
// changed, so values may be copied and read by any number of threads at once.
// Nothing here blocks or throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrane::verify {

class YAMLValue {
public:
    enum class Kind { map, list, string, other, date, null };
    using Pair = std::pair<std::string, YAMLValue>;
    using Pairs = std::vector<Pair>;
    using Items = std::vector<YAMLValue>;

    YAMLValue() = default;  // null
    static YAMLValue makeMap(Pairs pairs);
    static YAMLValue makeList(Items items);
    static YAMLValue makeString(std::string text);
    // A boolean, integer or float in its normal form.
    static YAMLValue makeOther(std::string text);
    static YAMLValue makeDate(std::string text);
    static YAMLValue makeNull() { return YAMLValue(); }

    Kind kind() const;
    bool isNull() const { return node_ == nullptr; }
    // The pairs of a map / the items of a list, in order; none for other cases.
    const Pairs* pairs() const;
    const Items* items() const;
    // The text of a string; none for every other case, other and date included.
    std::optional<std::string> string() const;
    // The text of a string, other or date; none for collections and null.
    const std::string* scalarText() const;

    // The value of the last pair whose key is canonically equivalent to `key`;
    // none when there is no such pair or this is not a map.
    std::optional<YAMLValue> operator[](std::string_view key) const;
    // True when `needle` occurs in a key or scalar text anywhere in the tree
    // (substring test under canonical equivalence); false for the empty needle.
    bool mentions(std::string_view needle) const;
    // Structural equality; keys and texts compare by canonical equivalence.
    friend bool operator==(const YAMLValue& a, const YAMLValue& b);

    // Number of values in the tree with every shared subtree counted at each
    // place it stands (saturating), and the number of nested collections on the
    // longest path. Both are known at construction, so limits cost nothing.
    uint64_t expandedSize() const;
    uint32_t height() const;

    struct Node;

private:
    explicit YAMLValue(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node_;
};

}  // namespace ovrane::verify
