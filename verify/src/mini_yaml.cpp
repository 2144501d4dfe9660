// The block structure of one document: lines with their indentation, read by
// recursive descent. Every character the rules test for is ASCII, so scans walk
// bytes; scalars are decoded only where white space beyond ASCII matters.
#include "mini_yaml_internal.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"

namespace ovrane::verify::MiniYAML {
namespace {

// An empty string counts as blank. White space is judged on decoded scalars, so Unicode spaces
// count as well as ASCII ones.
bool isBlank(std::string_view s) {
    size_t i = 0;
    while (i < s.size())
        if (!text::pyIsSpace(text::decodeNext(s, i))) return false;
    return true;
}

// The dash must stand alone or be followed by a space, so "-x" and the marker "---" are not
// sequence items.
bool isDashLine(std::string_view s) { return s == "-" || s.starts_with("- "); }

}  // namespace

// --- pieces of a line --------------------------------------------------------------

std::string stripComment(std::string_view s) {
    // Walks the text once while tracking the open quote, since a "#" inside quotes is content.
    // Outside quotes it starts a comment only at the start of the text or after a space or tab:
    // "a#b" stays whole, while "a # b" becomes "a".
    char quote = 0;
    size_t cut = s.size();
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            // Skips the character after a backslash, so that an escaped double quote does not end
            // the string and expose a later "#".
            if (quote == '"' && c == '\\') ++i;
            else if (c == quote) quote = 0;
            continue;
        }
        // The start of the text acts as if a space stood before it, so a leading "#" or quote is
        // recognised there too.
        char prev = i ? s[i - 1] : ' ';
        // A quote opens a string only where a value can begin. The apostrophe in "it's ok # note"
        // follows a letter, so it opens nothing and the comment is still cut.
        if ((c == '"' || c == '\'') &&
            (prev == ' ' || prev == '[' || prev == '{' || prev == ',' || prev == ':')) {
            quote = c;
        } else if (c == '#' && (prev == ' ' || prev == '\t')) {
            cut = i;
            break;
        }
    }
    return text::pyStrip(s.substr(0, cut));
}

// Splits "key: value" into the decoded key and the stripped value text, which may still carry a
// comment. An empty result means that the line is no mapping entry; parseNode and the plain-scalar
// loop of parseInline rely on that to tell keys from text.
std::optional<std::pair<std::string, std::string>> splitKey(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const char first = s[0];
    if (first == '"' || first == '\'') {
        auto close = closingQuote(s, 0);
        if (!close) return std::nullopt;
        size_t j = *close + 1;
        while (j < s.size() && s[j] == ' ') ++j;
        if (j >= s.size() || s[j] != ':') return std::nullopt;
        // After a quoted key the colon must end the line or be followed by a space, so "\"a\":1"
        // is not taken as an entry.
        if (j + 1 < s.size() && s[j + 1] != ' ') return std::nullopt;
        try {
            return std::pair(decodeQuoted(s.substr(0, *close + 1)), text::pyStrip(s.substr(j + 1)));
        } catch (const Failure&) {
            // A quoted key that cannot be decoded makes the line "not a key" here; it is left to
            // the caller whether that fails the document.
            return std::nullopt;
        }
    }
    if (first == '#' || first == '[' || first == '{' || first == ':') return std::nullopt;
    // A dash followed by anything but a space may begin a key, as in "-x: 1".
    if (first == '-' && (s.size() == 1 || s[1] == ' ')) return std::nullopt;
    // The search for the colon starts after the first scalar, which may be several bytes long, so
    // the key has at least one character and s[i - 1] below stays in range.
    size_t firstEnd = 0;
    text::decodeNext(s, firstEnd);
    if (firstEnd == s.size()) return std::nullopt;
    for (size_t i = firstEnd; i < s.size(); ++i) {
        char c = s[i];
        // A comment that begins before any separating colon rules out a key: "text # note: x" is
        // plain text.
        if (c == '#' && s[i - 1] == ' ') return std::nullopt;
        if (c != ':') continue;
        std::string_view valueText;
        if (i + 1 == s.size()) valueText = {};
        else if (s[i + 1] == ' ' || s[i + 1] == '\t') valueText = s.substr(i + 2);
        else continue;
        std::string key = text::pyStrip(s.substr(0, i));
        if (key.empty()) return std::nullopt;
        return std::pair(std::move(key), text::pyStrip(valueText));
    }
    return std::nullopt;
}

// --- the parser -------------------------------------------------------------------

Parser::Parser(std::string_view text) {
    // Only leading spaces are counted and removed as indentation. A leading tab stays in the
    // line's text, where parseDocument can find and reject it.
    auto pieces = text::pyLines(text);
    lines_.reserve(pieces.size());
    for (auto& piece : pieces) {
        size_t n = 0;
        while (n < piece.size() && piece[n] == ' ') ++n;
        piece.erase(0, n);
        lines_.push_back(Line{static_cast<Indent>(n), std::move(piece)});
    }
}

// The new node is added to the running total and its height checked, so a document that grows past
// either limit fails while it is being read.
YAMLValue Parser::counted(YAMLValue value) {
    if (++built_ > maxNodes || value.height() > maxDepth) throw Failure();
    return value;
}

// The size is capped at maxNodes + 1 before it is added: that is enough to break the limit, and it
// keeps a huge expanded size from overflowing the total. The height is added to the current depth
// because the subtree hangs below the place of use.
YAMLValue Parser::alias(const YAMLValue& value) {
    // An alias stands for its whole subtree wherever it is used.
    built_ += std::min(value.expandedSize(), maxNodes + 1);
    if (built_ > maxNodes || depth_ + value.height() > maxDepth) throw Failure();
    return value;
}

YAMLValue Parser::plain(std::string_view text) { return counted(resolvePlain(text)); }

// The first scalar that is not white space decides: "#" makes a comment line, anything else is
// content. Block scalars test with isBlank instead, because there a "#" line is text.
bool Parser::skippable(const Line& line) const {
    std::string_view s = line.text;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        if (!text::pyIsSpace(text::decodeNext(s, i))) return s[start] == '#';
    }
    return true;
}

void Parser::skipBlank() {
    while (!atEnd() && skippable(lines_[position_])) ++position_;
}

// Reads one document. Input with nothing but blank lines and comments gives a default YAMLValue,
// not a failure.
YAMLValue Parser::parseDocument() {
    skipBlank();
    if (!atEnd()) {
        Line& line = lines_[position_];
        if (line.indent == 0 && (line.text == "---" || line.text.starts_with("--- "))) {
            // Content after "---" replaces the line's text and is parsed as the first line of the
            // root, at indent 0. With nothing or just a comment after the marker, the line is
            // passed over.
            std::string rest = text::pyStrip(std::string_view(line.text).substr(3));
            if (!rest.empty() && rest[0] != '#') line.text = std::move(rest);
            else ++position_;
        }
    }
    skipBlank();
    if (atEnd()) return YAMLValue();
    if (lines_[position_].text.starts_with('\t')) throw Failure();
    YAMLValue root = parseNode(lines_[position_].indent);
    skipBlank();
    if (atEnd()) return root;
    const Line& line = lines_[position_];
    if (line.indent == 0 && (line.text == "..." || line.text.starts_with("... "))) return root;
    // Leftover content fails the whole document rather than returning the part already read. A
    // line whose indentation fits no open collection ends up here.
    throw Failure();
}

// Chooses the kind of node from its first line. The dash test comes first, because "- a: 1" is an
// item holding a mapping. Collections take the indentation of that line as their own; a scalar
// gets indent - 1 as its parent, so that lines at the same indentation may continue it.
YAMLValue Parser::parseNode(Indent indent) {
    const Nesting nest(*this);
    skipBlank();
    if (atEnd()) return counted(YAMLValue());
    const Line& line = lines_[position_];
    if (isDashLine(line.text)) return parseSequence(line.indent);
    if (splitKey(line.text)) return parseMapping(line.indent);
    ++position_;
    return parseInline(line.text, indent - 1, line.indent);
}

// Reads items while lines start with a dash at exactly this indentation; any other line is left
// for the caller.
YAMLValue Parser::parseSequence(Indent indent) {
    YAMLValue::Items items;
    while (true) {
        skipBlank();
        if (atEnd()) break;
        Line& line = lines_[position_];
        if (line.indent != indent || !isDashLine(line.text)) break;
        size_t n = 0;
        while (1 + n < line.text.size() && line.text[1 + n] == ' ') ++n;
        std::string content = line.text.substr(1 + n);
        // A bare dash takes the following node if that is indented deeper than the dash, otherwise
        // the item is an empty value.
        if (stripComment(content).empty()) {
            ++position_;
            skipBlank();
            if (!atEnd() && lines_[position_].indent > indent) items.push_back(parseNode(lines_[position_].indent));
            else items.push_back(counted(YAMLValue()));
            continue;
        }
        // The item's content is read as if it stood on a line of its own.
        const Indent column = indent + 1 + static_cast<Indent>(n);
        // The line is rewritten in place and not passed over, so parseNode meets it again without
        // its dash. For "  - name: x" the indent is 2 and n is 1, so "name: x" gets column 4, and
        // a next line "    run: y" joins the same mapping.
        line.indent = column;
        line.text = std::move(content);
        const std::string_view text = line.text;
        if (splitKey(text) || isDashLine(text)) {
            items.push_back(parseNode(column));
        } else if (text[0] == '|' || text[0] == '>') {
            ++position_;
            // The dash's indentation is the parent, so the text may start at any deeper column.
            items.push_back(parseBlockScalar(text, indent));
        } else {
            ++position_;
            items.push_back(parseInline(text, indent, column));
        }
    }
    return counted(YAMLValue::makeList(std::move(items)));
}

// Pairs from "<<" are collected apart from the mapping's own, because the order in which they
// reach the builder decides which value wins, wherever "<<" stands in the source.
YAMLValue Parser::parseMapping(Indent indent) {
    YAMLValue::Pairs merged, own;
    while (true) {
        skipBlank();
        if (atEnd()) break;
        const Line& line = lines_[position_];
        if (line.indent != indent || isDashLine(line.text)) break;
        auto keyValue = splitKey(line.text);
        // A line at the mapping's indentation that is neither an item nor a key fails the
        // document.
        if (!keyValue) throw Failure();
        ++position_;
        auto& [key, valueText] = *keyValue;
        YAMLValue value;
        if (!stripComment(valueText).empty()) {
            value = parseInline(valueText, indent, indent);
        } else {
            skipBlank();
            if (atEnd()) {
                value = counted(YAMLValue());
            } else if (const Line& next = lines_[position_]; next.indent > indent) {
                // The first deeper line sets the indentation of the nested node; no fixed step is
                // required.
                value = parseNode(next.indent);
            } else if (next.indent == indent && isDashLine(next.text)) {
                // A sequence may stand at the same indentation as its key, as in "steps:" followed
                // by "- run: x". This branch does not go through parseNode, which opens a Nesting
                // itself, so it opens one here.
                const Nesting nest(*this);
                value = parseSequence(indent);
            } else {
                value = counted(YAMLValue());
            }
        }
        // With "<<: [*a, *b]" and x set to 1 in a and 2 in b, b's pairs are appended first and a's
        // last, so x is 1. Sources that are not mappings add nothing.
        if (key == "<<") {
            // Later sources first, so that the earlier ones win when the map is built.
            const YAMLValue::Items* sources = value.items();
            const YAMLValue::Items single{value};
            if (!sources) sources = &single;
            for (auto it = sources->rbegin(); it != sources->rend(); ++it)
                if (const auto* ps = it->pairs()) merged.insert(merged.end(), ps->begin(), ps->end());
        } else {
            own.emplace_back(std::move(key), std::move(value));
        }
    }
    PairBuilder map;
    // Merged pairs go in before the mapping's own, so that a key written in the mapping overrides
    // the same key from a merge.
    for (auto& [key, value] : merged) map.put(std::move(key), std::move(value));
    for (auto& [key, value] : own) map.put(std::move(key), std::move(value));
    return counted(YAMLValue::makeMap(map.take()));
}

// Reads a value that starts on a line already passed, taking further lines as needed. `parent` is
// the indentation that continuation lines must exceed, and `own` is the column of the value's
// line, which matters for lines starting with a dash.
YAMLValue Parser::parseInline(std::string_view text, Indent parent, Indent own) {
    std::string t = text::pyStrip(text);
    std::optional<std::string> anchor;
    if (t.starts_with('&')) {
        size_t end = 1;
        while (end < t.size()) {
            size_t next = end;
            if (text::pyIsSpace(text::decodeNext(t, next))) break;
            end = next;
        }
        anchor = t.substr(1, end - 1);
        t = text::pyStrip(std::string_view(t).substr(end));
        if (stripComment(t).empty()) {
            skipBlank();
            // An anchor with nothing after it belongs to the node on the following deeper lines.
            // It returns from here because that node has been read completely.
            YAMLValue value = !atEnd() && lines_[position_].indent > parent ? parseNode(lines_[position_].indent)
                                                                             : counted(YAMLValue());
            anchors_.insert_or_assign(std::move(*anchor), value);
            return value;
        }
    }
    if (t.starts_with('!')) {
        size_t i = 0;
        while (i < t.size()) {
            size_t start = i;
            if (text::pyIsSpace(text::decodeNext(t, i))) {
                i = start;
                break;
            }
        }
        // The tag is dropped, and the value after it is resolved from its text alone.
        t = text::pyStrip(std::string_view(t).substr(i));
    }
    YAMLValue value;
    if (t.starts_with('*')) {
        auto found = anchors_.find(stripComment(std::string_view(t).substr(1)));
        // Anchors are stored once their value is complete, so an alias can refer only to a value
        // finished earlier; a name not yet stored fails the document.
        if (found == anchors_.end()) throw Failure();
        value = alias(found->second);
    } else if (t.starts_with('|') || t.starts_with('>')) {
        value = parseBlockScalar(t, parent);
    } else if (t.starts_with('[') || t.starts_with('{')) {
        FlowDepth depth;
        depth.feed(t);
        // A flow collection runs over line ends until its brackets balance, whatever the
        // indentation. Only the added text is fed to the depth counter, so earlier lines are not
        // scanned again.
        while (depth.depth >= 1 && !atEnd()) {
            std::string next = text::pyStrip(lines_[position_++].text);
            t += ' ';
            t += next;
            depth.feed(" ");
            depth.feed(next);
        }
        const std::string flow = stripComment(t);
        size_t pos = 0;
        value = parseFlow(flow, pos);
        // After the closing bracket nothing but spaces may remain; a trailing comment was already
        // removed.
        if (flow.find_first_not_of(' ', pos) != std::string::npos) throw Failure();
    } else if (t.starts_with('"') || t.starts_with('\'')) {
        size_t resume = 0;
        std::optional<size_t> close;
        while (!(close = closingQuote(t, 0, &resume)) && !atEnd()) {
            std::string next = text::pyStrip(lines_[position_++].text);
            // Line ends inside quotes are folded: a single one becomes a space, and each blank
            // line gives a newline with no space after it. So "a", a blank line and "b" read as
            // "a\nb".
            if (next.empty()) t += '\n';
            else if (t.ends_with('\n')) t += next;
            else t += ' ' + next;
        }
        // Fails when the input ends before the closing quote, or when anything but a comment
        // follows it.
        if (!close || !stripComment(std::string_view(t).substr(*close + 1)).empty()) throw Failure();
        value = counted(YAMLValue::makeString(decodeQuoted(std::string_view(t).substr(0, *close + 1))));
    } else {
        // A plain scalar continues on deeper lines that are not keys, items,
        // comments or blank.
        std::string joined = stripComment(t);
        while (!atEnd()) {
            const Line& line = lines_[position_];
            // A "- " line continues the text only when it is deeper than the scalar's own line; at
            // that column or before it, it is an item.
            if (line.indent <= parent || skippable(line) || splitKey(line.text) ||
                (line.text.starts_with("- ") && line.indent <= own))
                break;
            if (!joined.empty()) joined += ' ';
            joined += stripComment(line.text);
            ++position_;
        }
        value = plain(joined);
    }
    if (anchor) anchors_.insert_or_assign(std::move(*anchor), value);
    return value;
}

// The header is the marker with optional chomping sign and indentation digit, in either order; any
// other character fails. A digit counts from the parent: with parent 2, "|2" puts the content at
// column 4. Without one, the first line that is not blank sets it.
YAMLValue Parser::parseBlockScalar(std::string_view header, Indent parent) {
    const std::string h = stripComment(header);
    const bool folded = h[0] == '>';
    char chomp = 0;
    std::optional<Indent> contentIndent;
    for (size_t i = 1; i < h.size(); ++i) {
        char c = h[i];
        if (c == '-' || c == '+') chomp = c;
        else if (c >= '0' && c <= '9') contentIndent = parent + (c - '0');
        else throw Failure();
    }
    std::vector<std::string> pieces;
    while (!atEnd()) {
        const Line& line = lines_[position_];
        if (!isBlank(line.text)) {
            if (!contentIndent) {
                if (line.indent <= parent) break;
                contentIndent = line.indent;
            } else if (line.indent < *contentIndent) {
                break;
            }
            // Indentation beyond the content column belongs to the text. With content at 4, a line
            // at 6 keeps two leading spaces.
            pieces.push_back(std::string(static_cast<size_t>(line.indent - *contentIndent), ' ') + line.text);
        } else if (contentIndent && line.indent > *contentIndent) {
            pieces.emplace_back(static_cast<size_t>(line.indent - *contentIndent), ' ');
        } else {
            pieces.emplace_back();
        }
        ++position_;
    }
    // Blank lines at the end are taken off and counted, since the chomping sign decides whether
    // they come back as newlines.
    size_t trailing = 0;
    while (!pieces.empty() && isBlank(pieces.back())) {
        pieces.pop_back();
        ++trailing;
    }
    std::string out;
    if (!folded) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i) out += '\n';
            out += pieces[i];
        }
    } else {
        enum class State { start, normal, more, empty };
        // `state` is the kind of the last piece and `prev` that of the last piece with text, so it
        // is still known after blank lines.
        State state = State::start, prev = State::start;
        for (const auto& piece : pieces) {
            if (piece.empty()) {
                if (state != State::start) out += '\n';
                state = State::empty;
            } else if (piece[0] == ' ' || piece[0] == '\t') {
                // A line starting with a space or tab is not folded: the line ends on both sides
                // of it stay newlines.
                if (state != State::start) out += '\n';
                out += piece;
                state = prev = State::more;
            } else {
                // Two normal lines join with a space. After a blank line its newline is already
                // written, so "a", "", "b" gives "a\nb"; if the text before the blank was an
                // indented line, that line's own newline is added too.
                if (state == State::normal) out += ' ';
                else if (state == State::more) out += '\n';
                else if (state == State::empty && prev == State::more) out += '\n';
                out += piece;
                state = prev = State::normal;
            }
        }
    }
    // By default the text ends in one newline, "-" leaves none, and "+" also keeps the trailing
    // blank lines: with two of them, three newlines. A scalar without text is empty unless "+"
    // keeps its blank lines.
    if (!pieces.empty()) {
        if (chomp == '+') out.append(1 + trailing, '\n');
        else if (chomp != '-') out += '\n';
    } else if (chomp == '+') {
        out.append(trailing, '\n');
    }
    return counted(YAMLValue::makeString(std::move(out)));
}

// Failure, thrown at any depth, is turned into an empty result here, so callers get a whole
// document or nothing.
std::optional<YAMLValue> load(std::string_view text) {
    try {
        return Parser(text).parseDocument();
    } catch (const Failure&) {
        return std::nullopt;
    }
}

}  // namespace ovrane::verify::MiniYAML
