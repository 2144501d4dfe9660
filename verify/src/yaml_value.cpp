/*
 * Builds trees of YAML values out of shared nodes and answers questions about them. The make
 * functions work bottom-up: each container adds up the sizes and heights its children already
 * carry, so both figures can later be read without a walk. Null has no node at all, which is why
 * the accessors test the pointer first. The substring search and the equality test walk with their
 * own stack instead of recursing, and use the stored size to decide which nodes are worth
 * remembering.
 */
#include "ovrane/verify/yaml_value.h"

#include "ovrane/kit/text/text.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <variant>

namespace ovrane::verify {

// The payload alternative has to agree with the kind: Pairs for a map, Items for a list, a string
// for the rest. The accessors and operator== call std::get on the strength of the kind, and a
// mismatch would throw.
struct YAMLValue::Node {
    Kind kind;
    std::variant<Pairs, Items, std::string> payload;
    // Counts a shared subtree again at each place it appears, so it can far exceed the number of
    // nodes in memory.
    uint64_t size = 1;
    // A scalar has height 0, an empty map or list 1, and a list holding an empty list 2.
    uint32_t height = 0;
};

namespace {

using Node = YAMLValue::Node;

// The test subtracts instead of adding, so it cannot wrap itself. With b = 2 and a = max - 1, a
// exceeds max - 2 and the result is max. A wrapped sum could look smaller than memoSize and switch
// off the memo for just the trees that need it.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Subtrees at least this large are visited once per walk (or once per pair of
// nodes when comparing), so trees that share subtrees many times over, as
// aliases of aliases do, cost time in proportion to their distinct nodes.
constexpr uint64_t memoSize = 32;

// The standard library has no hash for std::pair. The factor 31 makes the order of the two
// pointers count.
struct PairHash {
    size_t operator()(const std::pair<const Node*, const Node*>& p) const {
        return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
    }
};

// Substring test under canonical equivalence: both sides in NFC, ASCII fast path.
class Needle {
public:
    explicit Needle(std::string_view needle) : nfc_(text::nfc(needle)) {}
    bool foundIn(std::string_view hay) const {
        // ASCII text is already in NFC, so it can be searched in place without a normalized copy.
        if (text::isAscii(hay)) return hay.find(nfc_) != std::string_view::npos;
        return text::nfc(hay).find(nfc_) != std::string::npos;
    }

private:
    std::string nfc_;
};

}  // namespace

// A map of two scalars gets size 3 and height 1. Duplicate keys stay in the payload, and
// operator[] settles which one counts.
YAMLValue YAMLValue::makeMap(Pairs pairs) {
    auto node = std::make_shared<Node>(Node{Kind::map, {}, 1, 1});
    for (const auto& [key, value] : pairs) {
        node->size = saturatingAdd(node->size, value.expandedSize());
        node->height = std::max(node->height, value.height() + 1);
    }
    // Moved only after the loop, which still reads the pairs.
    node->payload = std::move(pairs);
    return YAMLValue(std::move(node));
}

YAMLValue YAMLValue::makeList(Items items) {
    // The empty braces select Pairs, the first alternative, so the payload matches the list kind
    // only once the items are assigned below.
    auto node = std::make_shared<Node>(Node{Kind::list, {}, 1, 1});
    for (const auto& value : items) {
        node->size = saturatingAdd(node->size, value.expandedSize());
        node->height = std::max(node->height, value.height() + 1);
    }
    node->payload = std::move(items);
    return YAMLValue(std::move(node));
}

YAMLValue YAMLValue::makeString(std::string text) {
    return YAMLValue(std::make_shared<Node>(Node{Kind::string, std::move(text)}));
}

YAMLValue YAMLValue::makeOther(std::string text) {
    return YAMLValue(std::make_shared<Node>(Node{Kind::other, std::move(text)}));
}

YAMLValue YAMLValue::makeDate(std::string text) {
    return YAMLValue(std::make_shared<Node>(Node{Kind::date, std::move(text)}));
}

YAMLValue::Kind YAMLValue::kind() const { return node_ ? node_->kind : Kind::null; }

const YAMLValue::Pairs* YAMLValue::pairs() const {
    return node_ && node_->kind == Kind::map ? &std::get<Pairs>(node_->payload) : nullptr;
}

const YAMLValue::Items* YAMLValue::items() const {
    return node_ && node_->kind == Kind::list ? &std::get<Items>(node_->payload) : nullptr;
}

// Only the string kind answers here; scalarText also gives the text of dates and other scalars.
std::optional<std::string> YAMLValue::string() const {
    if (!node_ || node_->kind != Kind::string) return std::nullopt;
    return std::get<std::string>(node_->payload);
}

const std::string* YAMLValue::scalarText() const {
    return node_ ? std::get_if<std::string>(&node_->payload) : nullptr;
}

// Null counts as one node, like a scalar, so a map with a single null value has size 2.
uint64_t YAMLValue::expandedSize() const { return node_ ? node_->size : 1; }
uint32_t YAMLValue::height() const { return node_ ? node_->height : 0; }

std::optional<YAMLValue> YAMLValue::operator[](std::string_view key) const {
    const Pairs* ps = pairs();
    if (!ps) return std::nullopt;
    // Searching from the back lets the last duplicate win: with a: 1 and then a: 2, the key a
    // gives 2.
    for (auto it = ps->rbegin(); it != ps->rend(); ++it)
        if (text::canonEq(it->first, key)) return it->second;
    return std::nullopt;
}

bool YAMLValue::mentions(std::string_view needle) const {
    // An empty needle would be found in any text, so it is ruled out first.
    if (needle.empty()) return false;
    const Needle n(needle);
    std::vector<const Node*> stack{node_.get()};
    std::unordered_set<const Node*> seen;
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (!node) continue;
        // Smaller nodes skip the set: walking at most 31 nodes again is bounded work.
        if (node->size >= memoSize && !seen.insert(node).second) continue;
        if (const auto* text = std::get_if<std::string>(&node->payload)) {
            if (n.foundIn(*text)) return true;
        } else if (const auto* ps = std::get_if<Pairs>(&node->payload)) {
            // Keys first, then values, last pushed first so the walk keeps document order.
            for (const auto& p : *ps)
                if (n.foundIn(p.first)) return true;
            for (auto it = ps->rbegin(); it != ps->rend(); ++it) stack.push_back(it->second.node_.get());
        } else {
            const auto& is = std::get<Items>(node->payload);
            for (auto it = is.rbegin(); it != is.rend(); ++it) stack.push_back(it->node_.get());
        }
    }
    return false;
}

// Map entries are compared by position, so the same entries in another order make unequal maps.
bool operator==(const YAMLValue& a, const YAMLValue& b) {
    using NodePair = std::pair<const Node*, const Node*>;
    std::vector<NodePair> stack{{a.node_.get(), b.node_.get()}};
    // Pairs already queued: a pair that turns out unequal ends the whole test,
    // so each pair needs checking only once.
    std::unordered_set<NodePair, PairHash> seen;
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        // Covers two nulls as well as a subtree shared by both sides, which needs no descent.
        if (x == y) continue;
        if (!x || !y) return false;
        // Equal trees must agree in all three, so most differences end here. Agreement proves
        // nothing yet, as two huge trees can both have the saturated size.
        if (x->kind != y->kind || x->size != y->size || x->height != y->height) return false;
        if (x->size >= memoSize && !seen.insert({x, y}).second) continue;
        switch (x->kind) {
            case YAMLValue::Kind::map: {
                const auto& px = std::get<YAMLValue::Pairs>(x->payload);
                const auto& py = std::get<YAMLValue::Pairs>(y->payload);
                if (px.size() != py.size()) return false;
                for (size_t i = 0; i < px.size(); ++i) {
                    if (!text::canonEq(px[i].first, py[i].first)) return false;
                    stack.emplace_back(px[i].second.node_.get(), py[i].second.node_.get());
                }
                break;
            }
            case YAMLValue::Kind::list: {
                const auto& ix = std::get<YAMLValue::Items>(x->payload);
                const auto& iy = std::get<YAMLValue::Items>(y->payload);
                if (ix.size() != iy.size()) return false;
                for (size_t i = 0; i < ix.size(); ++i) stack.emplace_back(ix[i].node_.get(), iy[i].node_.get());
                break;
            }
            // The kinds already match here, so a string never equals a date or other scalar with
            // the same text.
            default:
                if (!text::canonEq(std::get<std::string>(x->payload), std::get<std::string>(y->payload))) return false;
        }
    }
    return true;
}

}  // namespace ovrane::verify
