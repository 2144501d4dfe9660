// The pieces of a tokenizer pipeline read from tokenizer.json. Internal to the
// runtime; tokenizer.cpp assembles them.
#pragma once

#include "ovrane/kit/text/rx.h"
#include "ovrane/runtime/tokenizer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovrane::runtime::tok {

using json = nlohmann::json;

[[noreturn]] void fail(const std::string& what);

// Byte ranges of every match of a pattern in a text, in order.
using Spans = std::vector<std::pair<size_t, size_t>>;

// A split pattern: a literal text or a regular expression (Oniguruma syntax as
// the format writes it, compiled with ICU).
class Pattern {
public:
    static Pattern fromJSON(const json& pattern);
    static Pattern literal(std::string text);
    Spans find(std::string_view s) const;
    bool isLiteral() const { return !rx_; }
    const std::string& text() const { return literal_; }

private:
    std::string literal_;
    std::shared_ptr<const text::Rx> rx_;
};

// Every match of `rx` by scalar positions (tokenizer patterns may split inside
// a grapheme cluster, so no character-boundary rule applies here).
Spans regexSpans(const text::Rx& rx, std::string_view s);

// A byte trie of pieces, stored as arrays: each node's edges are contiguous
// and sorted by label.
class PieceTrie {
public:
    // Pieces sorted by text; of equal texts the last one's id is kept.
    void build(const std::vector<std::pair<std::string, int32_t>>& sortedPieces);

    // Calls f(length, id) for every piece that is a prefix of s, shortest
    // first; returns the number of edges walked (the length of the longest
    // prefix of s that some piece begins with).
    template <class F>
    size_t prefixes(std::string_view s, F&& f) const {
        if (nodes_.empty()) return 0;
        uint32_t node = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            const Node& n = nodes_[node];
            auto begin = labels_.begin() + n.firstEdge, end = begin + n.edgeCount;
            auto it = std::lower_bound(begin, end, uint8_t(s[i]));
            if (it == end || *it != uint8_t(s[i])) return i;
            node = targets_[size_t(it - labels_.begin())];
            if (nodes_[node].value >= 0) f(i + 1, nodes_[node].value);
        }
        return s.size();
    }

private:
    struct Node {
        uint32_t firstEdge, edgeCount;
        int32_t value;
    };
    std::vector<Node> nodes_;
    std::vector<uint8_t> labels_;
    std::vector<uint32_t> targets_;
};

// The added tokens of a tokenizer found in a text: the leftmost match, and of
// those at one position the longest. The trie is walked from each character
// start, so a position costs the length of the longest token prefix the text
// spells there: a long token costs nothing where the text does not spell it.
class AddedTokenMatcher {
public:
    AddedTokenMatcher() = default;
    // Token i is contents[i]; empty contents are never found, and of equal
    // contents the last is.
    explicit AddedTokenMatcher(const std::vector<std::string_view>& contents);

    struct Match {
        size_t start, length;
        size_t token;
    };
    // The first match at or after `from`. `steps`, when given, grows by the
    // trie edges walked.
    std::optional<Match> next(std::string_view s, size_t from, uint64_t* steps = nullptr) const;

private:
    PieceTrie trie_;
    bool empty_ = true;
};

struct Normalizer {
    virtual ~Normalizer() = default;
    virtual void normalize(std::string& s) const = 0;
};
std::unique_ptr<Normalizer> makeNormalizer(const json& j);

// One piece of text on its way through the pre-tokenizer.
struct Piece {
    std::string text;
    bool atStart;  // begins at the very start of the input
};

struct PreTokenizer {
    virtual ~PreTokenizer() = default;
    virtual void split(std::vector<Piece>& pieces) const = 0;
};
std::unique_ptr<PreTokenizer> makePreTokenizer(const json& j);

struct Model {
    virtual ~Model() = default;
    virtual void tokenize(std::string_view piece, std::vector<int32_t>& out) const = 0;
    virtual std::optional<int32_t> tokenToId(std::string_view token) const = 0;
    virtual const std::string* idToToken(int32_t id) const = 0;
    virtual size_t size() const = 0;
};
std::unique_ptr<Model> makeModel(const json& j);

struct PostProcessor {
    virtual ~PostProcessor() = default;
    virtual void process(std::vector<int32_t>& ids) const = 0;
};
std::unique_ptr<PostProcessor> makePostProcessor(const json& j);

struct Decoder {
    virtual ~Decoder() = default;
    virtual void decode(std::vector<std::string>& tokens) const = 0;
};
std::unique_ptr<Decoder> makeDecoder(const json& j);

// The reversible byte-to-character map of byte-level tokenizers.
const std::string& byteChar(uint8_t b);
// The byte a character of that map stands for; none for other characters.
std::optional<uint8_t> charByte(char32_t c);

}  // namespace ovrane::runtime::tok
