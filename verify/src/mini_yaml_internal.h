// The steps of the YAML subset reader, shared by its source files and tests.
#pragma once

#include "ovrane/kit/text/error.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/kit/text/unique_key_pairs.h"
#include "ovrane/verify/mini_yaml.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovrane::verify::MiniYAML {

// Raised by every step that cannot go on; load turns it into no value.
class Failure : public text::Error {
public:
    Failure() : text::Error("not a readable YAML document") {}
};

using Indent = int64_t;

struct Line {
    Indent indent = 0;  // leading U+0020 spaces
    std::string text;   // the rest of the line, unchanged
};

// A map's pairs, keys unique.
using PairBuilder = text::UniqueKeyPairs<YAMLValue>;

// A trailing comment cut off and the rest trimmed; quotes are tracked so that a
// "#" inside them stays.
std::string stripComment(std::string_view text);
// Key text and value text of a key line; none when the line is not one.
std::optional<std::pair<std::string, std::string>> splitKey(std::string_view text);

// Bracket depth at the end of a text (quotes tracked, no escapes); may be negative.
int flowDepth(std::string_view text);
// The same count fed piece by piece.
struct FlowDepth {
    int depth = 0;
    char quote = 0;
    void feed(std::string_view text);
};
// Byte offset of the quote that closes the one at `open`. `resume`, when given,
// is where an earlier scan of a prefix of the same text ran off its end; it is
// updated, so that a text that grows line by line is scanned once.
std::optional<size_t> closingQuote(std::string_view text, size_t open, size_t* resume = nullptr);
// The text of a quoted scalar given with both quotes; throws Failure.
std::string decodeQuoted(std::string_view quoted);

// The state of one load.
class Parser {
public:
    explicit Parser(std::string_view text);
    YAMLValue parseDocument();

    // The flow collection or scalar at `pos` of `text`; moves `pos` past it.
    YAMLValue parseFlow(std::string_view text, size_t& pos);

private:
    // One more level of nested nodes for as long as it lives.
    struct Nesting {
        explicit Nesting(Parser& p) : parser(p) {
            if (++parser.depth_ > maxDepth) throw Failure();
        }
        ~Nesting() { --parser.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        Parser& parser;
    };
    bool atEnd() const { return position_ >= lines_.size(); }
    bool skippable(const Line& line) const;
    void skipBlank();
    YAMLValue parseNode(Indent indent);
    YAMLValue parseSequence(Indent indent);
    YAMLValue parseMapping(Indent indent);
    YAMLValue parseInline(std::string_view text, Indent parent, Indent own);
    YAMLValue parseBlockScalar(std::string_view header, Indent parent);

    // Every value is built here, so that the depth and size bounds hold.
    YAMLValue counted(YAMLValue value);
    YAMLValue alias(const YAMLValue& value);
    YAMLValue plain(std::string_view text);

    std::vector<Line> lines_;
    size_t position_ = 0;
    std::unordered_map<std::string, YAMLValue, text::CanonHash, text::CanonEqual> anchors_;
    uint32_t depth_ = 0;
    uint64_t built_ = 0;
};

}  // namespace ovrane::verify::MiniYAML
