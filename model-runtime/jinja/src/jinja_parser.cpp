// Lexing and parsing of templates, with the whitespace rules chat templates are
// written for: trim_blocks, lstrip_blocks, `-` and `+` on tags, and one final
// newline dropped.
#include "ovrane/jinja/jinja_syntax.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

namespace ovrane::runtime::jinja {

namespace {

// Turns template source into a Program tree in two passes: a lexer produces the complete token
// list, then a recursive descent parser walks it with one token of lookahead. White space control
// is settled in the lexer, so data tokens arrive already trimmed and the parser sees no signs or
// newlines to interpret. Both passes report problems by throwing TemplateError with a line, so no
// partial tree is returned. The parser keeps shared state for nesting depth, enclosing loops and
// macros, and unknown filter or test names, which statements save and restore around the bodies
// they parse. Tokens end with an eof token, on which the parser's cursor relies as its stop.
struct Token {
    enum class Type { data, varBegin, varEnd, blockBegin, blockEnd, name, string, integer, floating, op, eof };
    Type type;
    std::string text;  // data, name, operator, decoded string
    Value value;       // numbers
    int line;
};

using Type = Token::Type;

// Names are ASCII, so a byte of a multi-byte UTF-8 character that appears in a tag outside a
// string ends in the unexpected character error of tagTokens.
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Python's str.rstrip() / lstrip() without arguments.
std::string_view rstripSpace(std::string_view s) { return text::trimIf(s, text::pyIsSpace, text::TrimEnds::trailing); }
std::string_view lstripSpace(std::string_view s) { return text::trimIf(s, text::pyIsSpace, text::TrimEnds::leading); }

// Works on bytes, which is enough because the delimiters are ASCII and cannot occur inside a
// multi-byte UTF-8 character. An instance is good for one run, since run moves its token list out.
class Lexer {
public:
    explicit Lexer(std::string source) : s_(std::move(source)) {}

    // Each round handles one stretch of data and the tag after it. The data is trimmed from the
    // left by the previous tag's sign and from the right by the coming tag's sign, so both must be
    // known before the data token is emitted.
    std::vector<Token> run() {
        // The start of the template counts as a line start, so indentation before a block tag at
        // the very beginning is removed as on later lines.
        bool lineStarting = true;
        bool stripNext = false;  // the previous tag ended with `-`
        while (pos_ < s_.size()) {
            // An opener needs two characters, so a single `{` at the end of the source stays data
            // and s_[tag + 1] below is in range.
            size_t tag = findTag(pos_);
            std::string_view data(s_.data() + pos_, (tag == std::string::npos ? s_.size() : tag) - pos_);
            if (stripNext) data = lstripSpace(data);
            if (tag == std::string::npos) {
                emitData(data);
                advanceTo(s_.size());
                break;
            }
            char kind = s_[tag + 1];
            char sign = tag + 2 < s_.size() ? s_[tag + 2] : '\0';
            // A character other than a sign belongs to the tag's content. A sign directly after
            // the opener is white space control and not an operator: `{{-1}}` strips to the left
            // and then yields the integer 1.
            if (sign != '-' && sign != '+') sign = '\0';
            if (sign == '-') {
                // An explicit `-` removes all white space before the tag, newlines included, while
                // the default rule below stops at the line start. Print tags get no default
                // stripping, and `+` turns it off for block and comment tags.
                data = rstripSpace(data);
            } else if (sign != '+' && kind != '{') {
                data = lstripBeforeTag(data, lineStarting);
            }
            // The data is emitted before the position moves so that its token carries the line
            // where the stretch begins, counted before any stripping.
            emitData(data);
            advanceTo(tag);
            // Skips the two opener characters and the sign, if there is one. For `{%- if` with the
            // tag at 10, inner is 13.
            size_t inner = tag + 2 + (sign ? 1 : 0);
            size_t end;
            bool stripAfter;
            if (kind == '#') {
                // Comments add no tokens, but their closing sign and the newline after them follow
                // the same rules as for block tags.
                end = commentEnd(inner, stripAfter);
            } else if (kind == '%' && isRaw(inner)) {
                // Raw content must bypass tagTokens, because text such as `{{ x }}` in it is data.
                // The returned position lies after the endraw tag, so the trimming below applies
                // to that tag's end.
                end = rawBlock(inner, stripAfter);
            } else {
                tokens_.push_back({kind == '{' ? Type::varBegin : Type::blockBegin, {}, {}, line_});
                advanceTo(inner);
                end = tagTokens(kind, stripAfter);
            }
            // end: position just past the closing delimiter.
            bool trimmed = false;
            // The character at end - 3 is the one just before the two closing characters, so `+%}`
            // keeps its newline. One newline at most is removed: "%}\n\nx" leaves "\nx". Print
            // tags keep theirs, as a value at the end of a line should not join the next line.
            if (!stripAfter && kind != '{' && s_[end - 3] != '+' && end < s_.size() && s_[end] == '\n') {
                ++end;  // trim_blocks
                trimmed = true;
            }
            advanceTo(end);
            // Having swallowed the newline, the next data begins at a line start although no
            // newline in it says so. Without this flag, indentation before a following block tag
            // would survive.
            lineStarting = trimmed;
            stripNext = stripAfter;
            if (stripAfter) {
                // The stripping itself happens at the top of the next round. Here the same white
                // space is measured to learn whether its last character is a newline: after `-%}`,
                // "\nx" gives true and "\n  x" gives false.
                size_t p = end;
                std::string_view rest(s_.data() + p, s_.size() - p);
                size_t stripped = rest.size() - lstripSpace(rest).size();
                lineStarting = stripped > 0 && s_[p + stripped - 1] == '\n';
            }
        }
        // The parser needs this token even for an empty template: cur reads it, and next refuses
        // to move beyond it.
        tokens_.push_back({Type::eof, {}, {}, line_});
        return std::move(tokens_);
    }

private:
    [[noreturn]] void fail(const std::string& message) { throw TemplateError(message, line_); }

    // lstrip_blocks: white space between a line start and a block or comment tag goes.
    static std::string_view lstripBeforeTag(std::string_view data, bool lineStarting) {
        // Looks at the last line of the data only. "a\n  " becomes "a\n", with the newline kept,
        // while "a\n  b " stays whole because its last line holds more than white space.
        size_t nl = data.rfind('\n');
        size_t lineStart = nl == std::string_view::npos ? 0 : nl + 1;
        // With no newline in the data, the text continues whatever came before it. Unless that was
        // a line start, the spaces separate things on one line, as in `{{ a }} {% if b %}`, and
        // must stay.
        if (nl == std::string_view::npos && !lineStarting) return data;
        std::string_view rest = data.substr(lineStart);
        if (!rest.empty() && text::trimIf(rest, text::pyIsSpace).empty()) return data.substr(0, lineStart);
        return data;
    }

    // Moves the position forward and counts the newlines it crosses. Changing pos_ in another way
    // would put line_ out of step with it, and later tokens and errors would name wrong lines.
    void advanceTo(size_t p) {
        for (size_t i = pos_; i < p; ++i)
            if (s_[i] == '\n') ++line_;
        pos_ = p;
    }

    void emitData(std::string_view data) {
        // Data stripped down to nothing produces no token, so the tree has no empty text
        // statements from it.
        if (data.empty()) return;
        tokens_.push_back({Type::data, std::string(data), {}, line_});
    }

    size_t findTag(size_t from) const {
        for (size_t i = from; i + 1 < s_.size(); ++i)
            if (s_[i] == '{' && (s_[i + 1] == '{' || s_[i + 1] == '%' || s_[i + 1] == '#')) return i;
        return std::string::npos;
    }

    size_t commentEnd(size_t from, bool& stripAfter) {
        // The first `#}` closes the comment, so comments do not nest.
        size_t e = s_.find("#}", from);
        if (e == std::string::npos) fail("missing end of comment tag");
        // The test against from keeps one `-` from serving twice: in `{#-#}` it was already taken
        // as the opening sign, so the comment strips to the left but not to the right.
        stripAfter = e > from && s_[e - 1] == '-';
        return e + 2;
    }

    size_t skipSpaces(size_t p) const {
        while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\n' || s_[p] == '\r')) ++p;
        return p;
    }

    // `{% raw %}` (inner is just past "{%" and its sign).
    bool isRaw(size_t inner) const {
        size_t p = skipSpaces(inner);
        // The character after the word is checked so that a statement name such as `rawest` is not
        // taken for a raw tag.
        return s_.compare(p, 3, "raw") == 0 && (p + 3 >= s_.size() || !isNameChar(s_[p + 3]));
    }

    // Matches `[-+]? %}` at p after optional spaces; returns the position past it.
    size_t blockClose(size_t p, bool& strip) const {
        p = skipSpaces(p);
        strip = false;
        if (p < s_.size() && (s_[p] == '-' || s_[p] == '+')) {
            strip = s_[p] == '-';
            ++p;
        }
        // compare looks at no more than what is left of the string, so a position near or at the
        // end simply fails to match. In that case strip may already be set, and callers must test
        // the result before they use it.
        if (s_.compare(p, 2, "%}") != 0) return std::string::npos;
        return p + 2;
    }

    // Emits the content between the raw tags as a single data token and returns the position past
    // the endraw tag. It applies the white space rules itself, since run sees the whole construct
    // as one tag.
    size_t rawBlock(size_t inner, bool& stripAfter) {
        size_t p = skipSpaces(inner) + 3;
        bool stripContent;
        size_t contentStart = blockClose(p, stripContent);
        // contentStart - 3 is the character before `%}`. A `+` there is refused for the opening
        // raw tag, although blockClose accepts it and the endraw tag may have it.
        if (contentStart == std::string::npos || s_[contentStart - 3] == '+') fail("expected the end of the raw tag");
        if (contentStart < s_.size() && s_[contentStart] == '\n' && s_[contentStart - 3] != '+' && !stripContent)
            ++contentStart;  // trim_blocks
        // Tries each `{%` in turn. One that does not lead to a well-formed endraw tag is part of
        // the content, and the search resumes just after it.
        for (size_t q = s_.find("{%", contentStart); q != std::string::npos; q = s_.find("{%", q + 2)) {
            size_t r = q + 2;
            bool stripBefore = r < s_.size() && s_[r] == '-';
            if (r < s_.size() && (s_[r] == '-' || s_[r] == '+')) ++r;
            r = skipSpaces(r);
            // A name such as `endrawx` passes this comparison but is turned down by blockClose,
            // which finds a letter where the closing delimiter should be.
            if (s_.compare(r, 6, "endraw") != 0) continue;
            size_t end = blockClose(r + 6, stripAfter);
            if (end == std::string::npos) continue;
            std::string_view content(s_.data() + contentStart, q - contentStart);
            // A strip sign on the opening tag moves the start of content, and the pointer
            // comparison below then no longer holds. Without such a strip, a content that starts
            // right after a newline counts as starting a line.
            if (stripContent) content = lstripSpace(content);
            if (stripBefore) content = rstripSpace(content);
            else if (s_[q + 2] != '+') content = lstripBeforeTag(content, content.data() == s_.data() + contentStart &&
                                                                              s_[contentStart - 1] == '\n');
            // Moves to the content first, so that its token has the line where the content begins
            // and not the line of the raw tag.
            advanceTo(contentStart);
            emitData(content);
            return end;
        }
        fail("missing endraw");
    }

    // Tokens of a `{{ ... }}` or `{% ... %}` tag up to its end; returns the
    // position past the closing delimiter.
    size_t tagTokens(char kind, bool& stripAfter) {
        // A print tag closes with two braces and a block tag with `%}`, so the first character of
        // the closer tells them apart and the second is a brace for both.
        const char closer = kind == '{' ? '}' : '%';
        // Counts open brackets of all three kinds together. The closer is recognised only at zero,
        // which lets `{{ {'a': {'b': 1}} }}` read its inner `}}` as two dict ends.
        int balance = 0;
        while (true) {
            size_t p = pos_;
            while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\n' || s_[p] == '\r')) ++p;
            advanceTo(p);
            if (p >= s_.size()) fail(kind == '{' ? "missing end of print tag" : "missing end of block tag");
            if (balance == 0) {
                size_t q = p;
                bool strip = false;
                // A sign belongs to the closer only when the closer's first character follows at
                // once. In `{{ a - b }}` the minus is followed by a space and goes on to become an
                // operator token.
                if ((s_[q] == '-' || s_[q] == '+') && q + 1 < s_.size() && s_[q + 1] == closer) {
                    strip = s_[q] == '-';
                    ++q;
                }
                // Both characters are required, so a `%` in a block tag is still the modulo
                // operator when no brace follows, as in `{% if a % 2 %}`.
                if (s_[q] == closer && q + 1 < s_.size() && s_[q + 1] == '}') {
                    if (kind == '{' && s_[p] == '+') fail("unexpected '+'");
                    tokens_.push_back({kind == '{' ? Type::varEnd : Type::blockEnd, {}, {}, line_});
                    stripAfter = strip;
                    return q + 2;
                }
            }
            char c = s_[p];
            if (isNameStart(c)) {
                size_t e = p;
                while (e < s_.size() && isNameChar(s_[e])) ++e;
                tokens_.push_back({Type::name, s_.substr(p, e - p), {}, line_});
                advanceTo(e);
            } else if (isDigit(c)) {
                number(p);
            } else if (c == '\'' || c == '"') {
                stringLiteral(p);
            } else {
                // Two-character operators are tried before single ones. Otherwise `a // b` would
                // give two divisions and `<=` would split into `<` and `=`.
                static const char* twoChar[] = {"//", "**", "==", "!=", "<=", ">="};
                std::string op;
                for (const char* t : twoChar)
                    if (s_.compare(p, 2, t) == 0) op = t;
                if (op.empty()) {
                    // A lone `!` is not in this set, so it is an error unless it began `!=` above.
                    if (std::string_view("+-*/%~<>=.,:|()[]{};").find(c) == std::string_view::npos)
                        fail(std::string("unexpected character '") + c + "'");
                    op = std::string(1, c);
                }
                if (op == "(" || op == "[" || op == "{") ++balance;
                if (op == ")" || op == "]" || op == "}") {
                    // Only the count is checked here, not the kind of bracket. A mismatch such as
                    // `(]` passes the lexer and fails in the parser, which expects a particular
                    // closer.
                    if (balance == 0) fail("unexpected '" + op + "'");
                    --balance;
                }
                tokens_.push_back({Type::op, op, {}, line_});
                advanceTo(p + op.size());
            }
        }
    }

    // Digits with optional underscores between them.
    size_t digits(size_t p, std::string& out) const {
        while (p < s_.size()) {
            if (isDigit(s_[p])) {
                // An underscore is dropped when a digit came before it and another follows:
                // `1_000` gives "1000". In `1_` or `1__0` the underscore is left, and lexing
                // resumes there as a name.
                out.push_back(s_[p++]);
            } else if (s_[p] == '_' && p + 1 < s_.size() && isDigit(s_[p + 1]) && !out.empty()) {
                ++p;
            } else {
                break;
            }
        }
        return p;
    }

    void number(size_t p) {
        std::string spelled;
        size_t e = digits(p, spelled);
        bool isFloat = false;
        // After a dot the digits are an index, so fraction and exponent are not read. `x.0.1`
        // therefore gives x, `.`, 0, `.`, 1 and not the float 0.1.
        bool afterDot = !tokens_.empty() && tokens_.back().type == Type::op && tokens_.back().text == ".";
        // A digit must follow the dot. In `1.x` the number ends at 1, and the dot becomes an
        // operator of its own.
        if (!afterDot && e + 1 < s_.size() && s_[e] == '.' && isDigit(s_[e + 1])) {
            spelled.push_back('.');
            e = digits(e + 1, spelled);
            isFloat = true;
        }
        if (!afterDot && e < s_.size() && (s_[e] == 'e' || s_[e] == 'E')) {
            size_t f = e + 1;
            // The exponent is collected apart and joined only once a digit is found. For `2e` the
            // number stays the integer 2 and `e` is lexed as a name.
            std::string exp = "e";
            if (f < s_.size() && (s_[f] == '+' || s_[f] == '-')) exp.push_back(s_[f++]);
            if (f < s_.size() && isDigit(s_[f])) {
                e = digits(f, exp);
                spelled += exp;
                isFloat = true;
            }
        }
        if (isFloat) {
            double d = 0;
            std::from_chars(spelled.data(), spelled.data() + spelled.size(), d);
            tokens_.push_back({Type::floating, spelled, Value(d), line_});
        } else {
            int64_t i = 0;
            auto r = std::from_chars(spelled.data(), spelled.data() + spelled.size(), i);
            // Literals have no sign here, as a minus is a separate operator. The largest is
            // 9223372036854775807, and 9223372036854775808 fails even with a minus in front.
            if (r.ec != std::errc()) fail("integer literal too large");
            tokens_.push_back({Type::integer, spelled, Value(i), line_});
        }
        advanceTo(e);
    }

    void stringLiteral(size_t p) {
        char quote = s_[p];
        size_t e = p + 1;
        while (e < s_.size() && s_[e] != quote) e += s_[e] == '\\' ? 2 : 1;
        if (e >= s_.size()) fail("unterminated string");
        // The token is pushed before the position moves, so a string running over several lines
        // has the line of its opening quote, and so do errors from its escapes.
        tokens_.push_back({Type::string, unescape(std::string_view(s_).substr(p + 1, e - p - 1)), {}, line_});
        advanceTo(e + 1);
    }

    // Python's backslash escapes; an unknown escape keeps its backslash.
    std::string unescape(std::string_view s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '\\' || i + 1 >= s.size()) {
                out.push_back(s[i]);
                continue;
            }
            char c = s[++i];
            switch (c) {
                // A backslash before a newline joins the lines: both characters disappear from the
                // value.
                case '\n': break;
                case '\\': out.push_back('\\'); break;
                case '\'': out.push_back('\''); break;
                case '"': out.push_back('"'); break;
                case 'a': out.push_back('\a'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'v': out.push_back('\v'); break;
                case 'x':
                case 'u':
                case 'U': {
                    // The digit count is fixed by the letter, and i stands on that letter. `\x41`
                    // reads two digits and gives `A`; `\xe9` gives the code point U+00E9, which
                    // takes two bytes in the result.
                    size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
                    uint32_t v = 0;
                    if (i + n >= s.size()) fail("truncated escape in string");
                    auto r = std::from_chars(s.data() + i + 1, s.data() + i + 1 + n, v, 16);
                    // from_chars stops at the first character that is not a hex digit, so a
                    // pointer short of the full width means too few digits, as in `\x4g`.
                    if (r.ptr != s.data() + i + 1 + n) fail("truncated escape in string");
                    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) fail("escape outside Unicode scalars");
                    text::appendUtf8(out, static_cast<char32_t>(v));
                    i += n;
                    break;
                }
                default:
                    if (c >= '0' && c <= '7') {
                        uint32_t v = 0;
                        size_t k = 0;
                        // Takes one to three octal digits, starting with the one already in c.
                        // `\101` gives 1*64 + 0*8 + 1 = 65, the letter `A`.
                        for (; k < 3 && i + k < s.size() && s[i + k] >= '0' && s[i + k] <= '7'; ++k)
                            v = v * 8 + static_cast<uint32_t>(s[i + k] - '0');
                        text::appendUtf8(out, static_cast<char32_t>(v));
                        // The loop header adds the last step, so i must stop on the final digit.
                        i += k - 1;
                    } else {
                        out.push_back('\\');
                        out.push_back(c);
                    }
            }
        }
        return out;
    }

    std::string s_;
    size_t pos_ = 0;
    int line_ = 1;
    std::vector<Token> tokens_;
};

// --- parser ------------------------------------------------------------------------

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    std::shared_ptr<const Program> run() {
        auto program = std::make_shared<Program>();
        // With no end words, subparse returns only at eof, so a stray `endif` at this level
        // reaches statement and is reported there as unknown.
        program->body = subparse({});
        if (cur().type != Type::eof) fail("unexpected '" + cur().text + "'");
        // Unknown names are reported after the whole template has parsed, so a syntax error
        // anywhere takes precedence. Of several unknown names, the one recorded first is reported
        // with its own line.
        if (!unknown_.empty()) throw TemplateError(unknown_.front().first, unknown_.front().second);
        return program;
    }

private:
    // Guards the call stack: a function that can recurse through nested input holds one of these
    // while it runs. Depth and Chain add to the same counter, so nesting and long chains share one
    // limit.
    struct Depth {
        explicit Depth(Parser& p) : p(p) {
            // When this throws, the destructor does not run and the counter stays raised. That has
            // no effect, because the exception abandons the parse.
            if (++p.depth_ > maxSyntaxDepth) p.fail("template nested too deeply");
        }
        ~Depth() { --p.depth_; }
        Parser& p;
    };

    // Left-leaning chains (a + b + c, x|f|g, a.b.c) nest the tree without
    // recursing: each link counts as one level for as long as the chain is built.
    struct Chain {
        explicit Chain(Parser& p) : p(p) {}
        void link() {
            if (++p.depth_ > maxSyntaxDepth) p.fail("template nested too deeply");
            ++n;
        }
        // Gives back what link counted, so operators in separate expressions do not add up against
        // the limit.
        ~Chain() { p.depth_ -= n; }
        Parser& p;
        int n = 0;
    };

    const Token& cur() const { return t_[i_]; }
    // Clamped to the last token, so looking ahead at the end yields eof rather than reading past
    // the list.
    const Token& peek(size_t k = 1) const { return t_[std::min(i_ + k, t_.size() - 1)]; }
    void next() {
        // The cursor stays on the final token. References obtained from cur remain valid after a
        // move, since the token list is not changed during parsing; several functions use t after
        // calling next.
        if (i_ + 1 < t_.size()) ++i_;
    }
    [[noreturn]] void fail(const std::string& message) const { throw TemplateError(message, cur().line); }

    bool isOp(std::string_view op) const { return cur().type == Type::op && cur().text == op; }
    bool isName(std::string_view n) const { return cur().type == Type::name && cur().text == n; }
    bool skipOp(std::string_view op) {
        if (!isOp(op)) return false;
        next();
        return true;
    }
    bool skipName(std::string_view n) {
        if (!isName(n)) return false;
        next();
        return true;
    }
    void expectOp(std::string_view op) {
        if (!skipOp(op)) fail("expected '" + std::string(op) + "'");
    }
    std::string expectName() {
        if (cur().type != Type::name) fail("expected a name");
        std::string n = cur().text;
        next();
        return n;
    }
    void expectBlockEnd() {
        if (cur().type != Type::blockEnd) fail("expected the end of the block tag");
        next();
    }

    static std::unique_ptr<Expr> make(Expr::Kind k, int line) {
        auto e = std::make_unique<Expr>();
        e->kind = k;
        e->line = line;
        return e;
    }

    // --- statements ---

    // Parses until a block tag whose name is one of `ends`; stops on that name.
    // The body of an if branch (soft) or of a loop, macro or block (not soft).
    Body branchBody(const std::vector<std::string_view>& ends, bool soft) {
        // Saves and restores the flag so that bodies nest in either order: a loop inside an if
        // turns deferral off for its own body, and the rest of the if branch has it on again.
        bool saved = soft_;
        soft_ = soft;
        Body b = subparse(ends);
        soft_ = saved;
        return b;
    }

    Body subparse(const std::vector<std::string_view>& ends) {
        Depth guard(*this);
        Body body;
        while (true) {
            const Token& t = cur();
            if (t.type == Type::eof) {
                // Eof is a proper end for the top level only. Inside a body it means the block was
                // not closed, and the message names the first of the accepted end words.
                if (!ends.empty()) fail("unexpected end of template, expected '" + std::string(ends.front()) + "'");
                return body;
            }
            if (t.type == Type::data) {
                auto s = std::make_unique<Stmt>();
                s->kind = Stmt::Kind::text;
                s->line = t.line;
                s->text = t.text;
                body.push_back(std::move(s));
                next();
            } else if (t.type == Type::varBegin) {
                next();
                auto s = std::make_unique<Stmt>();
                s->kind = Stmt::Kind::output;
                s->line = t.line;
                // A print tag accepts a bare tuple, so `{{ 1, 2 }}` outputs one tuple value.
                s->expr = parseTuple(true);
                if (cur().type != Type::varEnd) fail("expected the end of the print tag");
                next();
                body.push_back(std::move(s));
            } else if (t.type == Type::blockBegin) {
                next();
                if (cur().type != Type::name) fail("expected a statement name");
                // The block opener is consumed but the end word is left as the current token.
                // Callers then use skipName or endBlock to find out which word stopped the body.
                for (auto e : ends)
                    if (cur().text == e) return body;
                body.push_back(statement());
            } else {
                fail("unexpected token");
            }
        }
    }

    // Ends a block: expects `{% name %}` at the current position (after blockBegin).
    void endBlock(std::string_view name) {
        if (!skipName(name)) fail("expected '" + std::string(name) + "'");
        expectBlockEnd();
    }

    std::unique_ptr<Stmt> statement() {
        Depth guard(*this);
        auto s = std::make_unique<Stmt>();
        s->line = cur().line;
        std::string word = expectName();
        if (word == "if") {
            s->kind = Stmt::Kind::ifs;
            bool savedSoft = soft_;
            // The conditions of if and elif are lenient about unknown names just like the
            // branches. The flag goes back to the caller's value before each body, and branchBody
            // then sets its own.
            soft_ = true;
            auto cond = parseTuple(false);
            soft_ = savedSoft;
            expectBlockEnd();
            while (true) {
                Body b = branchBody({"elif", "else", "endif"}, true);
                // One pair per if or elif in source order. The moved-from cond is filled again
                // before the loop repeats for an elif.
                s->branches.emplace_back(std::move(cond), std::move(b));
                if (skipName("elif")) {
                    soft_ = true;
                    cond = parseTuple(false);
                    soft_ = savedSoft;
                    expectBlockEnd();
                    continue;
                }
                if (skipName("else")) {
                    expectBlockEnd();
                    s->elseBody = branchBody({"endif"}, true);
                }
                endBlock("endif");
                break;
            }
        } else if (word == "for") {
            s->kind = Stmt::Kind::fors;
            s->target = assignTarget(false);
            if (!skipName("in")) fail("expected 'in'");
            // Conditional expressions are switched off in the iterable so that `if` is left for
            // the loop filter. `for x in xs if x` would otherwise read `xs if x` as the iterable.
            s->expr = parseTuple(true, false);
            if (skipName("if")) s->cond = parseExpression(true);
            if (isName("recursive")) fail("recursive loops are not supported");
            expectBlockEnd();
            ++loopDepth_;
            // Registered after the header is parsed, so a `loop` in the iterable or filter is
            // credited to the enclosing loop. The raw pointer stays valid because s owns the
            // statement until it is returned.
            loops_.push_back(s.get());
            s->body = branchBody({"endfor", "else"}, false);
            loops_.pop_back();
            --loopDepth_;
            if (skipName("else")) {
                // The else body is parsed with this loop already popped, so `break` or `loop` in
                // it refers to an enclosing loop, and `break` is an error when there is none.
                expectBlockEnd();
                s->elseBody = branchBody({"endfor"}, false);
            }
            endBlock("endfor");
        } else if (word == "set") {
            s->target = assignTarget(true);
            if (skipOp("=")) {
                s->kind = Stmt::Kind::set;
                s->expr = parseTuple(true);
                expectBlockEnd();
            } else {
                s->kind = Stmt::Kind::setBlock;
                // The body yields one value, so tuple targets and `ns.member` are refused for this
                // form.
                if (s->target.names.size() != 1 || !s->target.member.empty() || s->target.unpack)
                    fail("a block set assigns one name");
                // The blockInput node stands for the rendered body at the inner end of the filter
                // chain. For `{% set x | trim | upper %}` the tree is upper(trim(blockInput)).
                // Without filters expr stays null.
                if (isOp("|")) s->expr = filterChain(make(Expr::Kind::blockInput, s->line));
                expectBlockEnd();
                s->body = branchBody({"endset"}, false);
                endBlock("endset");
            }
        } else if (word == "macro") {
            s->kind = Stmt::Kind::macro;
            auto m = std::make_shared<MacroDef>();
            m->name = expectName();
            // The signature is parsed before the macro is pushed, so `caller`, `varargs` or
            // `kwargs` in a default value marks the enclosing macro, if any, and not this one.
            macroSignature(*m);
            expectBlockEnd();
            macros_.push_back(m.get());
            int savedLoops = loopDepth_;
            // A macro body cannot break out of a loop that surrounds its definition, so the count
            // starts at zero and is put back afterwards.
            loopDepth_ = 0;
            m->body = branchBody({"endmacro"}, false);
            loopDepth_ = savedLoops;
            macros_.pop_back();
            endBlock("endmacro");
            s->macro = std::move(m);
        } else if (word == "call") {
            s->kind = Stmt::Kind::call;
            auto m = std::make_shared<MacroDef>();
            // The body of a call block is stored as a macro named caller. Its parameter list is
            // optional: `{% call(item) f() %}` has one and `{% call f() %}` has none.
            m->name = "caller";
            if (isOp("(")) macroSignature(*m);
            s->expr = parseExpression(true);
            // The outermost node must be the call itself. `{% call f()|upper %}` is refused, since
            // its outermost node is the filter.
            if (s->expr->kind != Expr::Kind::call) fail("expected a call");
            expectBlockEnd();
            // Pushed after the call expression has been parsed, so a `caller` among the call's
            // arguments belongs to the enclosing macro.
            macros_.push_back(m.get());
            int savedLoops = loopDepth_;
            loopDepth_ = 0;
            m->body = branchBody({"endcall"}, false);
            loopDepth_ = savedLoops;
            macros_.pop_back();
            endBlock("endcall");
            s->macro = std::move(m);
        } else if (word == "filter") {
            s->kind = Stmt::Kind::filterBlock;
            // Filters are written without a leading `|` here, and at least one name is required.
            s->expr = filterChain(make(Expr::Kind::blockInput, s->line), true);
            expectBlockEnd();
            s->body = branchBody({"endfilter"}, false);
            endBlock("endfilter");
        } else if (word == "with") {
            s->kind = Stmt::Kind::with;
            while (cur().type != Type::blockEnd) {
                // The comma is expected before every assignment but the first, so a trailing comma
                // is an error because a name must follow it. `{% with %}` without assignments is
                // accepted.
                if (!s->assignments.empty()) expectOp(",");
                Target t = assignTarget(false);
                expectOp("=");
                s->assignments.emplace_back(std::move(t), parseExpression(true));
            }
            expectBlockEnd();
            s->body = branchBody({"endwith"}, false);
            endBlock("endwith");
        } else if (word == "break" || word == "continue") {
            if (loopDepth_ == 0) fail("'" + word + "' outside a loop");
            s->kind = word == "break" ? Stmt::Kind::breakLoop : Stmt::Kind::continueLoop;
            expectBlockEnd();
        } else {
            fail("unknown statement '" + word + "'");
        }
        return s;
    }

    void macroSignature(MacroDef& m) {
        expectOp("(");
        while (!isOp(")")) {
            if (!m.params.empty()) expectOp(",");
            // Allows a trailing comma, as in `(a, b=1,)`. A parameter without a default has a null
            // expression in its pair.
            if (isOp(")")) break;
            std::string name = expectName();
            ExprPtr def;
            if (skipOp("=")) def = parseExpression(true);
            m.params.emplace_back(std::move(name), std::move(def));
        }
        next();
    }

    // Names for `for`, `set` and `with`; `ns.member` only for set.
    Target assignTarget(bool allowMember) {
        Target t;
        while (true) {
            t.names.push_back(expectName());
            // A member is looked for after the first name only, so `ns.a, b` is not parsed as an
            // unpacking target.
            if (allowMember && t.names.size() == 1 && isOp(".")) {
                next();
                t.member = expectName();
                return t;
            }
            if (!isOp(",")) break;
            next();
            // The comma alone decides on unpacking: `for a, in xs` has a single name and still
            // unpacks. The check below ends the list at `in` or `=`.
            t.unpack = true;
            if (cur().type != Type::name || isName("in")) break;
        }
        return t;
    }

    // --- expressions ---

    // Expressions separated by commas make a tuple.
    ExprPtr parseTuple(bool withCondExpr, bool allowCondExpr = true) {
        // Returns a lone expression as it is and wraps it when a comma was seen, so `1` is an
        // integer and `1,` is a tuple of one. An empty list is an error here; the empty tuple
        // needs parentheses.
        int line = cur().line;
        std::vector<ExprPtr> items;
        bool isTuple = false;
        while (true) {
            if (!items.empty()) expectOp(",");
            if (tupleEnd()) break;
            items.push_back(allowCondExpr ? parseExpression(withCondExpr) : parseOr());
            if (isOp(",")) isTuple = true;
            else break;
        }
        if (!isTuple) {
            if (items.empty()) fail("expected an expression");
            return std::move(items.front());
        }
        auto e = make(Expr::Kind::tuple, line);
        e->items = std::move(items);
        return e;
    }

    bool tupleEnd() const {
        auto t = cur().type;
        return t == Type::varEnd || t == Type::blockEnd || t == Type::eof || isOp(")");
    }

    ExprPtr parseExpression(bool withCondExpr) {
        Depth guard(*this);
        // Unknown names recorded after this point belong to the current expression. If it turns
        // out to be conditional, they are dropped back to the mark, covering value, condition and
        // alternative, because the part that uses them may not be evaluated.
        size_t unknownMark = unknown_.size();
        auto e = parseOr();
        if (!withCondExpr) return e;
        Chain chain(*this);
        while (isName("if")) {
            chain.link();
            unknown_.resize(unknownMark);
            int line = cur().line;
            next();
            auto c = make(Expr::Kind::cond, line);
            // The value is written first but stored in b; a holds the condition and c the
            // alternative. c stays null when there is no else. In `x if p else y if q else z` the
            // recursion takes everything after the first else, so the node nests to the right.
            c->b = std::move(e);
            c->a = parseOr();
            if (skipName("else")) c->c = parseExpression(true);
            unknown_.resize(unknownMark);
            e = std::move(c);
        }
        return e;
    }

    ExprPtr parseOr() {
        auto e = parseAnd();
        Chain chain(*this);
        while (isName("or")) {
            chain.link();
            auto o = make(Expr::Kind::orOp, cur().line);
            next();
            o->a = std::move(e);
            o->b = parseAnd();
            e = std::move(o);
        }
        return e;
    }

    ExprPtr parseAnd() {
        auto e = parseNot();
        Chain chain(*this);
        while (isName("and")) {
            chain.link();
            auto o = make(Expr::Kind::andOp, cur().line);
            next();
            o->a = std::move(e);
            o->b = parseNot();
            e = std::move(o);
        }
        return e;
    }

    ExprPtr parseNot() {
        if (isName("not")) {
            Depth guard(*this);
            auto o = make(Expr::Kind::notOp, cur().line);
            next();
            // Recurses to accept `not not x`, and reaches comparisons from there, so `not a == b`
            // negates the whole comparison.
            o->a = parseNot();
            return o;
        }
        return parseCompare();
    }

    // A chain becomes one flat node instead of nested ones: `a < b <= c` has a = a, ops = lt, le
    // and items = b, c. ops[k] compares the operand before it with items[k], and both lists have
    // the same length.
    ExprPtr parseCompare() {
        int line = cur().line;
        auto first = parseMath1();
        std::vector<Expr::Op> ops;
        std::vector<ExprPtr> rest;
        while (true) {
            static const std::pair<const char*, Expr::Op> table[] = {
                {"==", Expr::Op::eq}, {"!=", Expr::Op::ne}, {"<", Expr::Op::lt},
                {"<=", Expr::Op::le}, {">", Expr::Op::gt},  {">=", Expr::Op::ge}};
            bool found = false;
            for (auto [text, op] : table)
                if (isOp(text)) {
                    next();
                    ops.push_back(op);
                    found = true;
                    break;
                }
            if (!found) {
                if (isName("in")) {
                    next();
                    ops.push_back(Expr::Op::in);
                } else if (isName("not") && peek().type == Type::name && peek().text == "in") {
                    next();
                    next();
                    ops.push_back(Expr::Op::notIn);
                } else {
                    break;
                }
            }
            rest.push_back(parseMath1());
        }
        if (ops.empty()) return first;
        auto e = make(Expr::Kind::compare, line);
        e->a = std::move(first);
        e->ops = std::move(ops);
        e->items = std::move(rest);
        return e;
    }

    ExprPtr binary(ExprPtr a, Expr::Op op, ExprPtr b, int line) {
        auto e = make(Expr::Kind::binary, line);
        e->a = std::move(a);
        e->b = std::move(b);
        e->op = op;
        return e;
    }

    ExprPtr parseMath1() {
        auto e = parseConcat();
        Chain chain(*this);
        // Loops instead of recursing on the right, so operators of equal rank group from the left:
        // `5 - 2 - 1` is (5 - 2) - 1 = 2.
        while (isOp("+") || isOp("-")) {
            chain.link();
            auto op = cur().text == "+" ? Expr::Op::add : Expr::Op::sub;
            int line = cur().line;
            next();
            e = binary(std::move(e), op, parseConcat(), line);
        }
        return e;
    }

    ExprPtr parseConcat() {
        auto e = parseMath2();
        Chain chain(*this);
        // `~` binds tighter than `+` and looser than `*`, so `a ~ 2 * 3` joins a with 6, and `1 +
        // 2 ~ 3` adds 1 to the joined value.
        while (isOp("~")) {
            chain.link();
            int line = cur().line;
            next();
            e = binary(std::move(e), Expr::Op::concat, parseMath2(), line);
        }
        return e;
    }

    ExprPtr parseMath2() {
        auto e = parsePow();
        Chain chain(*this);
        while (true) {
            Expr::Op op;
            if (isOp("*")) op = Expr::Op::mul;
            else if (isOp("/")) op = Expr::Op::div;
            else if (isOp("//")) op = Expr::Op::floordiv;
            else if (isOp("%")) op = Expr::Op::mod;
            else break;
            chain.link();
            int line = cur().line;
            next();
            e = binary(std::move(e), op, parsePow(), line);
        }
        return e;
    }

    ExprPtr parsePow() {
        auto e = parseUnary(true);
        Chain chain(*this);
        // Powers group from the left as well, unlike in Python: `2 ** 3 ** 2` is (2 ** 3) ** 2 =
        // 64, not 512. The sign belongs to the operand, so `-2 ** 2` squares -2.
        while (isOp("**")) {
            chain.link();
            int line = cur().line;
            next();
            e = binary(std::move(e), Expr::Op::pow, parseUnary(true), line);
        }
        return e;
    }

    ExprPtr parseUnary(bool withFilter) {
        Depth guard(*this);
        int line = cur().line;
        ExprPtr e;
        if (isOp("-") || isOp("+")) {
            auto u = make(isOp("-") ? Expr::Kind::neg : Expr::Kind::pos, line);
            next();
            // The operand is parsed without filters so that they apply to the signed value:
            // `-x|abs` is abs(-x). Attributes, subscripts and calls still bind tighter, and `-x.y`
            // negates x.y.
            u->a = parseUnary(false);
            e = std::move(u);
        } else {
            e = parsePrimary();
        }
        e = parsePostfix(std::move(e));
        if (withFilter) e = parseFilterExpr(std::move(e));
        return e;
    }

    ExprPtr parsePrimary() {
        Depth guard(*this);
        const Token& t = cur();
        int line = t.line;
        switch (t.type) {
            case Type::name: {
                static const std::pair<const char*, int> constants[] = {{"true", 1},  {"True", 1}, {"false", 0},
                                                                        {"False", 0}, {"none", 2}, {"None", 2}};
                // Constants are recognised before names in both spellings, so a variable called
                // `none` or `True` cannot be read.
                for (auto [word, v] : constants)
                    if (t.text == word) {
                        auto e = make(Expr::Kind::literal, line);
                        e->value = v == 2 ? Value::none() : Value(v == 1);
                        next();
                        return e;
                    }
                auto e = make(Expr::Kind::name, line);
                e->name = t.text;
                // Marks the innermost loop whose body is being parsed. A reference inside a macro
                // defined in a loop marks that loop too, since the loop stack is not cleared for
                // macros.
                if (t.text == "loop" && !loops_.empty()) loops_.back()->usesLoop = true;
                if (!macros_.empty()) {
                    if (t.text == "varargs") macros_.back()->usesVarargs = true;
                    if (t.text == "kwargs") macros_.back()->usesKwargs = true;
                    if (t.text == "caller") macros_.back()->usesCaller = true;
                }
                next();
                return e;
            }
            case Type::string: {
                std::string s;
                // Adjacent string literals join into one, as in Python: `'a' 'b'` is the single
                // literal `ab`.
                while (cur().type == Type::string) {
                    s += cur().text;
                    next();
                }
                auto e = make(Expr::Kind::literal, line);
                e->value = Value(std::move(s));
                return e;
            }
            case Type::integer:
            case Type::floating: {
                auto e = make(Expr::Kind::literal, line);
                e->value = t.value;
                next();
                return e;
            }
            case Type::op:
                if (t.text == "(") {
                    next();
                    if (skipOp(")")) {
                        auto e = make(Expr::Kind::tuple, line);
                        return e;
                    }
                    std::vector<ExprPtr> items;
                    bool isTuple = false;
                    while (true) {
                        items.push_back(parseExpression(true));
                        if (!skipOp(",")) break;
                        isTuple = true;
                        if (isOp(")")) break;
                    }
                    expectOp(")");
                    // Parentheses alone do not make a tuple, a comma does: `(1)` is the integer
                    // and `(1,)` a tuple of one. A trailing comma is accepted.
                    if (!isTuple) return std::move(items.front());
                    auto e = make(Expr::Kind::tuple, line);
                    e->items = std::move(items);
                    return e;
                }
                if (t.text == "[") {
                    next();
                    auto e = make(Expr::Kind::list, line);
                    while (!isOp("]")) {
                        if (!e->items.empty()) expectOp(",");
                        if (isOp("]")) break;
                        e->items.push_back(parseExpression(true));
                    }
                    next();
                    return e;
                }
                if (t.text == "{") {
                    next();
                    auto e = make(Expr::Kind::dict, line);
                    while (!isOp("}")) {
                        if (!e->items.empty()) expectOp(",");
                        if (isOp("}")) break;
                        // Keys and values alternate in items, so `{'a': 1, 'b': 2}` gives four
                        // entries and the count is even.
                        e->items.push_back(parseExpression(true));
                        expectOp(":");
                        e->items.push_back(parseExpression(true));
                    }
                    next();
                    return e;
                }
                break;
            default: break;
        }
        fail(t.type == Type::eof ? "unexpected end of template" : "unexpected '" + t.text + "'");
    }

    ExprPtr parsePostfix(ExprPtr e) {
        // A link is counted on every pass, including the last one that finds nothing to attach, so
        // a plain operand also takes up one level while this runs.
        Chain chain(*this);
        while (true) {
            chain.link();
            int line = cur().line;
            if (isOp(".")) {
                next();
                if (cur().type == Type::name) {
                    auto a = make(Expr::Kind::attr, line);
                    a->a = std::move(e);
                    a->name = cur().text;
                    next();
                    e = std::move(a);
                } else if (cur().type == Type::integer) {
                    auto a = make(Expr::Kind::item, line);
                    a->a = std::move(e);
                    auto idx = make(Expr::Kind::literal, line);
                    idx->value = cur().value;
                    a->b = std::move(idx);
                    next();
                    e = std::move(a);
                } else {
                    fail("expected a name after '.'");
                }
            } else if (isOp("[")) {
                next();
                e = subscript(std::move(e), line);
            } else if (isOp("(")) {
                e = callArgs(make(Expr::Kind::call, line), std::move(e));
            } else {
                return e;
            }
        }
    }

    ExprPtr subscript(ExprPtr target, int line) {
        ExprPtr parts[3];
        int part = 0;
        bool isSlice = false;
        while (true) {
            // Each colon moves on to the next of the three parts, and parts left out stay null.
            // `a[::2]` fills only the third; `a[1:]` fills only the first. A third colon is an
            // error.
            if (isOp(":")) {
                next();
                isSlice = true;
                if (++part > 2) fail("too many ':' in slice");
                continue;
            }
            if (isOp("]")) break;
            // The part is already filled, so a second expression stands where a colon or the
            // closing bracket is due.
            if (parts[part]) fail("expected ']'");
            parts[part] = parseExpression(true);
            if (!isSlice && isOp(",")) fail("tuple subscripts are not supported");
        }
        next();
        if (!isSlice) {
            if (!parts[0]) fail("expected a subscript");
            auto e = make(Expr::Kind::item, line);
            e->a = std::move(target);
            e->b = std::move(parts[0]);
            return e;
        }
        auto e = make(Expr::Kind::slice, line);
        e->a = std::move(target);
        e->b = std::move(parts[0]);
        e->c = std::move(parts[1]);
        e->d = std::move(parts[2]);
        return e;
    }

    // `(` positional and keyword arguments `)`, into `call`, whose `a` becomes `callee`.
    ExprPtr callArgs(std::unique_ptr<Expr> call, ExprPtr callee) {
        expectOp("(");
        bool first = true;
        while (!isOp(")")) {
            if (!first) expectOp(",");
            first = false;
            if (isOp(")")) break;
            if (isOp("*") || isOp("**")) fail("argument unpacking is not supported");
            // One token of lookahead tells `f(x=1)` from `f(x)`. Comparison does not interfere,
            // because the lexer makes `==` a token of its own.
            if (cur().type == Type::name && peek().type == Type::op && peek().text == "=") {
                std::string key = cur().text;
                next();
                next();
                call->keywords.emplace_back(std::move(key), parseExpression(true));
            } else {
                // Positional arguments go to items and must come before the keywords, so their
                // index in items is their position in the call.
                if (!call->keywords.empty()) fail("positional argument after keyword argument");
                call->items.push_back(parseExpression(true));
            }
        }
        next();
        // Calls, filters and tests share this function. For a filter or test, a is the value it is
        // applied to and the arguments exclude that value: `x|default(1)` has a = x and items = 1.
        call->a = std::move(callee);
        return call;
    }

    // Runs after parsePostfix, so filters and tests apply to the complete operand with its
    // attributes and calls. They bind tighter than the binary operators: `a + b|f` filters b
    // alone.
    ExprPtr parseFilterExpr(ExprPtr e) {
        Chain chain(*this);
        while (true) {
            chain.link();
            if (isOp("|")) {
                e = filterChain(std::move(e));
            } else if (isName("is")) {
                e = parseTest(std::move(e));
            } else if (isOp("(")) {
                e = callArgs(make(Expr::Kind::call, cur().line), std::move(e));
            } else {
                return e;
            }
        }
    }

    // `|name(args)|name ...`; in a filter block the first `|` is implied.
    ExprPtr filterChain(ExprPtr e, bool startInline = false) {
        bool first = true;
        Chain chain(*this);
        while (isOp("|") || (startInline && first)) {
            chain.link();
            // In the inline form the first filter has no `|` in front, so there is nothing to skip
            // for it. Later filters need one as usual.
            if (!(startInline && first)) next();
            first = false;
            int line = cur().line;
            auto f = make(Expr::Kind::filter, line);
            f->name = expectName();
            while (isOp(".")) {
                next();
                f->name.push_back('.');
                f->name += expectName();
            }
            // Records the name rather than throwing, because an `if` further on may show the
            // expression to be conditional, and parseExpression then withdraws the entry.
            if (!soft_ && !isFilterName(f->name)) unknown_.emplace_back("no filter named '" + f->name + "'", line);
            if (isOp("(")) {
                // The filter built so far becomes the input of the next one, so `x|f|g` is g with
                // f as its input and the last filter is the outermost node.
                e = callArgs(std::move(f), std::move(e));
            } else {
                f->a = std::move(e);
                e = std::move(f);
            }
        }
        return e;
    }

    ExprPtr parseTest(ExprPtr e) {
        int line = cur().line;
        next();  // is
        auto t = make(Expr::Kind::test, line);
        // `is not` is kept as a flag on the test node, not as a separate negation around it.
        t->negated = skipName("not");
        t->name = expectName();
        while (isOp(".")) {
            next();
            t->name.push_back('.');
            t->name += expectName();
        }
        if (!soft_ && !isTestName(t->name)) unknown_.emplace_back("no test named '" + t->name + "'", line);
        if (isOp("(")) {
            return callArgs(std::move(t), std::move(e));
        }
        auto type = cur().type;
        // A test may take one argument without parentheses, as in `n is divisibleby 3`. The words
        // else, or and and are names to the lexer and must be excluded, or `x is defined and y`
        // would take `and` as the argument.
        bool argument = (type == Type::name || type == Type::string || type == Type::integer ||
                         type == Type::floating || isOp("(") || isOp("[") || isOp("{")) &&
                        !isName("else") && !isName("or") && !isName("and");
        if (argument) {
            if (isName("is")) fail("tests cannot be chained with 'is'");
            // The argument takes attributes, subscripts and calls but no operators or filters. In
            // `n is divisibleby 3|f` the filter applies to the result of the test.
            t->items.push_back(parsePostfix(parsePrimary()));
        }
        t->a = std::move(e);
        return t;
    }

    std::vector<Token> t_;
    size_t i_ = 0;
    int depth_ = 0;
    int loopDepth_ = 0;
    std::vector<MacroDef*> macros_;
    std::vector<Stmt*> loops_;
    // Inside the branches of an if and in conditional expressions, an unknown
    // filter or test fails only when it is used; elsewhere it fails the parse.
    // Loops, macros and blocks start afresh.
    bool soft_ = false;
    // Message and line of each unknown filter or test that is still due to fail the parse, in the
    // order they were met. run reports the first.
    std::vector<std::pair<std::string, int>> unknown_;
};

}  // namespace

std::shared_ptr<const Program> parseTemplate(std::string_view source) {
    // The size is checked first, so an oversized source is turned away before the passes that read
    // all of it. These two errors concern the source as a whole and carry no line.
    if (source.size() > maxSourceBytes) throw TemplateError("template larger than " + std::to_string(maxSourceBytes) + " bytes");
    if (!text::isValidUtf8(source)) throw TemplateError("template is not valid UTF-8");
    // Newlines become LF and one final line break is dropped, as Jinja reads templates.
    std::string normalized;
    normalized.reserve(source.size());
    bool first = true;
    for (const auto& l : text::pyLines(source)) {
        // The separator goes in front of each line but the first, so nothing follows the last one.
        // The lexer can then look for LF alone when it counts lines and trims.
        if (!first) normalized.push_back('\n');
        first = false;
        normalized += l;
    }
    Lexer lexer(std::move(normalized));
    Parser parser(lexer.run());
    return parser.run();
}

}  // namespace ovrane::runtime::jinja
