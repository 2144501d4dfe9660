// Flow collections ("[a, b]", "{k: v}") and quoted scalars. Every character the
// rules look at is ASCII, so the scans walk bytes: a continuation byte of a
// longer UTF-8 sequence never equals one of them.
#include "mini_yaml_internal.h"

#include "ovrane/kit/text/py_text.h"

#include <charconv>

namespace ovrane::verify::MiniYAML {

// Runs a fresh FlowDepth over the whole text. For "[a, {b: ']'" the two openers count and the
// quoted bracket does not, so the result is 2.
int flowDepth(std::string_view text) {
    FlowDepth d;
    d.feed(text);
    return d.depth;
}

// Both the depth and an open quote carry over to the next call, so pieces must arrive in text
// order. Feeding "[a, '" leaves depth 1 inside a quote. Feeding "]', b]" next ignores its first
// bracket, closes the quote, and returns the depth to 0.
void FlowDepth::feed(std::string_view text) {
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// Requires `open` to be the index of a quote character, because that byte decides which escape
// rule applies. A doubled quote inside single quotes is content: for 'it''s' with open at 0, the
// pair at 3 and 4 is stepped over and 6 is returned.
std::optional<size_t> closingQuote(std::string_view text, size_t open, size_t* resume) {
    const char q = text[open];
    // A resume value of zero, or one not past the opening quote, means a fresh scan.
    size_t i = resume && *resume > open ? *resume : open + 1;
    while (i < text.size()) {
        if (q == '"' && text[i] == '\\') {
            i += 2;
        } else if (text[i] == q) {
            if (q == '\'' && i + 1 < text.size() && text[i + 1] == '\'') i += 2;
            else return i;
        } else {
            ++i;
        }
    }
    // This can be one past the end of the text when its last byte is a backslash in double quotes.
    // The next scan then starts after the character that backslash escapes, once the text has
    // grown.
    if (resume) *resume = i;
    return std::nullopt;
}

namespace {

// The digits of an "x", "u" or "U" escape as an unsigned 32-bit hexadecimal
// number (an optional "+", or "-" before zeros only), then as a Unicode scalar.
char32_t escapedScalar(std::string_view digits) {
    std::string_view d = digits;
    bool minus = false;
    if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
        minus = d[0] == '-';
        d.remove_prefix(1);
    }
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), value, 16);
    // from_chars stops at the first character that is no hex digit, so the end check rejects
    // partly read input: "004g" fails although 4 was parsed.
    if (ec != std::errc() || end != d.data() + d.size()) throw Failure();
    if (minus && value != 0) throw Failure();
    // Surrogates are refused one by one, so an emoji written as two "u" escapes fails. It has to
    // be a single "U" escape with eight digits.
    if ((value >= 0xD800 && value <= 0xDFFF) || value >= 0x110000) throw Failure();
    return value;
}

}  // namespace

std::string decodeQuoted(std::string_view quoted) {
    // A lone quote character has no inner text, and size() - 2 below would wrap around.
    if (quoted.size() < 2) throw Failure();
    std::string out;
    std::string_view inner = quoted.substr(1, quoted.size() - 2);
    if (quoted[0] == '\'') {
        out.reserve(inner.size());
        for (size_t i = 0; i < inner.size(); ++i) {
            out.push_back(inner[i]);
            // The first quote of a doubled pair has just been copied, so its twin is skipped.
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
        return out;
    }
    out.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        // A backslash with nothing after it is copied as it stands, which also keeps the read of
        // the next byte inside the text.
        if (c != '\\' || i + 1 == inner.size()) {
            out.push_back(c);
            continue;
        }
        char e = inner[++i];
        size_t hexCount = 0;
        switch (e) {
            case 't': case '\t': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case '0': out.push_back('\0'); break;
            case ' ': case '"': case '/': case '\\': out.push_back(e); break;
            case 'x': hexCount = 2; break;
            case 'u': hexCount = 4; break;
            case 'U': hexCount = 8; break;
            default: throw Failure();
        }
        if (hexCount) {
            // Here i is still a valid index, so i + 1 is at most the size and the subtraction
            // cannot wrap.
            if (inner.size() - (i + 1) < hexCount) throw Failure();
            text::appendUtf8(out, escapedScalar(inner.substr(i + 1, hexCount)));
            // Stops on the last digit, since the loop's own increment moves past it.
            i += hexCount;
        }
    }
    return out;
}

namespace {

void skipFlowSpace(std::string_view text, size_t& pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

bool endsPlain(std::string_view text, size_t i) {
    char c = text[i];
    if (c == ',' || c == ']' || c == '}') return true;
    if (c != ':') return false;
    if (i + 1 == text.size()) return true;
    char n = text[i + 1];
    return n == ' ' || n == ',' || n == ']' || n == '}';
}

}  // namespace

// Recursive descent: nested elements, keys and values come back through this method and share
// `pos`. On return `pos` is just past a quoted scalar or closing bracket, or on the delimiter that
// ended a plain scalar. Text that runs out before a collection closes throws Failure.
YAMLValue Parser::parseFlow(std::string_view text, size_t& pos) {
    skipFlowSpace(text, pos);
    if (pos >= text.size()) throw Failure();
    char c = text[pos];
    if (c == '"' || c == '\'') {
        auto close = closingQuote(text, pos);
        if (!close) throw Failure();
        std::string decoded = decodeQuoted(text.substr(pos, *close + 1 - pos));
        pos = *close + 1;
        return counted(YAMLValue::makeString(std::move(decoded)));
    }
    if (c == '[') {
        // Held until the block is left, by return or by throw, so the depth count covers the
        // recursive calls below.
        const Nesting nest(*this);
        ++pos;
        YAMLValue::Items items;
        while (true) {
            skipFlowSpace(text, pos);
            if (pos >= text.size()) throw Failure();
            // Tested at the top of the loop, so a trailing comma is accepted: "[a,]" gives one
            // item.
            if (text[pos] == ']') {
                ++pos;
                return counted(YAMLValue::makeList(std::move(items)));
            }
            YAMLValue element = parseFlow(text, pos);
            skipFlowSpace(text, pos);
            // A pair written directly in a list becomes a map of its own: "[a: 1, b]" yields a
            // one-pair map followed by b. An element that is not of string kind gives an empty
            // key.
            if (pos < text.size() && text[pos] == ':') {
                ++pos;
                YAMLValue value = parseFlow(text, pos);
                std::string key = element.kind() == YAMLValue::Kind::string ? *element.scalarText() : std::string();
                items.push_back(counted(YAMLValue::makeMap({{std::move(key), std::move(value)}})));
            } else {
                items.push_back(std::move(element));
            }
            skipFlowSpace(text, pos);
            if (pos >= text.size()) throw Failure();
            // A plain element may be empty and leave `pos` where it was, as in "[,a]". Demanding a
            // comma or the closing bracket here makes the loop either advance or end.
            if (text[pos] == ',') ++pos;
            else if (text[pos] != ']') throw Failure();
        }
    }
    if (c == '{') {
        const Nesting nest(*this);
        ++pos;
        PairBuilder pairs;
        while (true) {
            skipFlowSpace(text, pos);
            if (pos >= text.size()) throw Failure();
            if (text[pos] == '}') {
                ++pos;
                return counted(YAMLValue::makeMap(pairs.take()));
            }
            YAMLValue keyNode = parseFlow(text, pos);
            skipFlowSpace(text, pos);
            YAMLValue value;
            // Without a colon, or with nothing after it, the value stays default-constructed, as
            // for both keys in "{a, b:}". After a quoted key no space is needed, because the key's
            // end is already fixed by its quote: {"a":1} has key a.
            if (pos < text.size() && text[pos] == ':') {
                ++pos;
                skipFlowSpace(text, pos);
                if (pos < text.size() && text[pos] != ',' && text[pos] != '}') value = parseFlow(text, pos);
            }
            auto kind = keyNode.kind();
            std::string key = kind == YAMLValue::Kind::string || kind == YAMLValue::Kind::other
                                  ? *keyNode.scalarText()
                                  : std::string();
            pairs.put(std::move(key), std::move(value));
            skipFlowSpace(text, pos);
            if (pos >= text.size()) throw Failure();
            if (text[pos] == ',') ++pos;
            else if (text[pos] != '}') throw Failure();
        }
    }
    size_t start = pos;
    while (pos < text.size() && !endsPlain(text, pos)) ++pos;
    // The scan keeps blanks that stand before the delimiter, as in "[a , b]", so they are stripped
    // here.
    return plain(text::pyStrip(text.substr(start, pos - start)));
}

}  // namespace ovrane::verify::MiniYAML
