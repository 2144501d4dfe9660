/*
 * Works out which shell variables have a value that can be read from the text, and writes those
 * values into statements, with a placeholder for what cannot be known. variables goes through the
 * statements in order and has value evaluate each assignment against the table built so far;
 * substitute then rewrites one statement with that table and hands the text of command
 * substitutions to the caller. References are found by scanners that start at a dollar sign and
 * count only when they end on a character boundary. A budget passed to these functions is lowered
 * in place, so calls given the same one share it.
 */
#include "shell_stages.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include <set>

namespace ovrane::verify::Shell {

namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// End of the name [A-Za-z_][A-Za-z0-9_]* starting at i, or i when none starts there.
size_t nameEnd(std::string_view s, size_t i) {
    // Returning the start itself means that no name was found; callers compare the result with the
    // position they passed.
    if (i >= s.size() || !isNameStart(s[i])) return i;
    while (++i < s.size() && isNameChar(s[i])) {}
    return i;
}

// Whether a known value of `bytes` may still be put in; uses up the budget.
bool spend(size_t* budget, size_t bytes) {
    // A null budget means no limit.
    if (!budget) return true;
    // A value that does not fit empties the budget, so smaller ones after it fail as well: with 10
    // bytes left, values of 6, 6 and 2 bytes give yes, no, no. A value of zero bytes costs nothing
    // and still passes.
    if (bytes > *budget) {
        *budget = 0;
        return false;
    }
    *budget -= bytes;
    return true;
}

// The characters of a value that would change how a statement lexes.
bool needsQuoting(std::string_view value) {
    // Blanks are not in the list, so an unquoted value with spaces splits into several words, as
    // in the shell: with X set to "-a -b", "cmd $X" gets two arguments.
    return value.find_first_of("|&;<>()`'\"\\") != std::string_view::npos;
}

}  // namespace

bool isCharacterBoundary(std::string_view s, size_t from, size_t at) {
    // The scalar after the position is included because it decides whether the character goes on.
    // For "$A" followed by the two-byte mark U+0301, the text examined is four bytes long and the
    // question is whether offset 2 is a boundary.
    size_t next = at;
    if (next < s.size()) text::decodeNext(s, next);
    return text::isGraphemeBoundary(s.substr(from, next - from), at - from);
}

// Any text may follow the name inside the braces ("${X:-a}", "${X[0]}"), and
// only the name matters; a name that ends inside a character ("${A" and a
// combining mark) cannot be placed and is left empty.
std::optional<Reference> statementReference(std::string_view s, size_t dollar) {
    size_t i = dollar + 1;
    if (i < s.size() && s[i] == '{') {
        size_t end = nameEnd(s, i + 1);
        if (end == i + 1) return std::nullopt;
        // The first closing brace ends the reference, so in "${X:-${Y}}" the last brace remains as
        // ordinary text.
        size_t close = s.find('}', end);
        if (close == std::string_view::npos) return std::nullopt;
        // variables stores no empty name, so a reference left without one finds nothing in its
        // table and becomes a placeholder.
        std::string name = isCharacterBoundary(s, dollar, end) ? std::string(s.substr(i + 1, end - i - 1)) : "";
        return Reference{close + 1, std::move(name)};
    }
    size_t end = nameEnd(s, i);
    if (end == i) return std::nullopt;
    return Reference{end, std::string(s.substr(i, end - i))};
}

std::optional<size_t> specialParameter(std::string_view s, size_t dollar) {
    // Just one digit is taken: "$12" is the parameter 1 followed by the character 2, as in the
    // shell.
    auto special = [](char c) { return isDigit(c) || c == '@' || c == '*' || c == '#' || c == '?' || c == '!'; };
    size_t i = dollar + 1;
    if (i < s.size() && special(s[i])) return i + 1;
    if (i + 2 < s.size() && s[i] == '{' && special(s[i + 1]) && s[i + 2] == '}') return i + 3;
    return std::nullopt;
}

// Stricter than statementReference after the name, where only a closing brace or one of four
// operator characters may follow, so "${X[0]}" is no reference here. It also accepts a single
// digit as a name, which substituteArguments relies on for "$1".
std::optional<Reference> valueReference(std::string_view s, size_t dollar) {
    size_t i = dollar + 1;
    auto nameOrDigit = [&](size_t from) {
        if (from < s.size() && isDigit(s[from])) return from + 1;
        return nameEnd(s, from);
    };
    if (i < s.size() && s[i] == '{') {
        size_t end = nameOrDigit(i + 1);
        if (end == i + 1 || end >= s.size()) return std::nullopt;
        std::string name(s.substr(i + 1, end - i - 1));
        if (s[end] == '}') return Reference{end + 1, std::move(name)};
        if (s[end] != ':' && s[end] != '#' && s[end] != '%' && s[end] != '/') return std::nullopt;
        size_t close = s.find('}', end);
        if (close == std::string_view::npos) return std::nullopt;
        // What follows the operator is skipped and not returned: "${NAME:-x}" is a reference to
        // NAME, and the default x is lost.
        return Reference{close + 1, std::move(name)};
    }
    size_t end = nameOrDigit(i);
    if (end == i) return std::nullopt;
    return Reference{end, std::string(s.substr(i, end - i))};
}

// Evaluates the right-hand side of an assignment. The text must be a single quoted or bare word,
// with a comment allowed after it; otherwise there is no value. So "a b" in quotes gives a b, a b
// without quotes gives none, and empty text gives an empty value.
std::optional<std::string> value(std::string_view raw, const Variables& vars, size_t* budget) {
    static const text::Rx& singleQuotedValue = *new text::Rx("\\A(?:'([^']*)'(?:\\s+#.*)?)\\z", 0);
    static const text::Rx& doubleQuotedValue = *new text::Rx("\\A(?:\"((?:[^\"\\\\]|\\\\.)*)\"(?:\\s+#.*)?)\\z", 0);
    static const text::Rx& bareValue = *new text::Rx("\\A(?:([^\\s\"'`;|&<>()]*)(?:\\s+#.*)?)\\z", 0);
    static const text::Rx& escaped = *new text::Rx("\\\\([\"\\\\$`])", 0);

    std::string r = text::pyStrip(raw);
    // Nothing expands between single quotes, so the content is returned as it is and the budget is
    // not touched.
    if (r.starts_with('\'')) {
        auto m = singleQuotedValue.at(r);
        if (!m) return std::nullopt;
        return m->group(1).value_or("");
    }
    auto m = (r.starts_with('"') ? doubleQuotedValue : bareValue).at(r);
    if (!m) return std::nullopt;
    std::string v = m->group(1).value_or("");
    // The output of a command cannot be read from the text, so the value as a whole counts as
    // unknown.
    if (v.find('`') != std::string::npos || v.find("$(") != std::string::npos) return std::nullopt;

    std::string out;
    // Start of the text not yet written to out. A dollar sign that is passed over only moves i,
    // and its text follows with the next append.
    size_t copied = 0;
    for (size_t i = v.find('$'); i != std::string::npos; i = v.find('$', i)) {
        // A dollar sign escaped by a backslash is literal, as in the shell.
        size_t backslashes = 0;
        while (backslashes < i && v[i - 1 - backslashes] == '\\') ++backslashes;
        // An odd number of backslashes escapes the dollar sign, an even number only escapes
        // themselves: \$A stays literal, while \\$A holds a reference.
        auto ref = backslashes % 2 == 0 ? valueReference(v, i) : std::nullopt;
        if (!ref) {
            ++i;
            continue;
        }
        // A match that starts or ends inside a character stays as written, and
        // the search goes on after it.
        size_t before = i;
        // Steps back over the scalar before the dollar sign, so that the boundary in front of it
        // is judged together with what precedes it.
        if (i > 0) text::decodePrev(v, before);
        if (!isCharacterBoundary(v, before, i) || !isCharacterBoundary(v, i, ref->end)) {
            i = ref->end;
            continue;
        }
        out.append(v, copied, i - copied);
        auto known = vars.find(ref->name);
        // Only a known value is charged; the lookup comes first so that an unknown name uses up
        // nothing.
        bool put = known != vars.end() && spend(budget, known->second.size());
        out.append(put ? std::string_view(known->second) : placeholder);
        copied = i = ref->end;
    }
    out.append(v, copied);
    // Escapes are undone last because the loop above needs the backslashes to tell an escaped
    // dollar sign from a live one.
    return escaped.sub(out, [](const text::RxMatch& e) { return *e.group(1); });
}

Variables variables(const std::vector<std::string>& statements, size_t* budget) {
    static const text::Rx& assignment = *new text::Rx("^(?:(?:export|readonly)\\s+)?([A-Za-z_][A-Za-z0-9_]*)=(.*)$", 0);
    static const text::Rx& readCommand = *new text::Rx("\\bread\\s+([^;|&<>]*)", 0);
    static const text::Rx& identifier = *new text::Rx("\\A(?:[A-Za-z_]\\w*)\\z", 0);
    static const text::Rx& forLoop = *new text::Rx("\\bfor\\s+([A-Za-z_]\\w*)\\s+in\\b", 0);

    Variables table;
    std::set<std::string> unknown;
    for (const auto& statement : statements) {
        std::string t = text::pyStrip(statement);
        if (auto m = assignment.at(t)) {
            std::string name = *m->group(1);
            // Later assignments overwrite earlier ones, and each sees the table as it stands at
            // that point. "A=1 make" also matches the pattern, but "1 make" is not a single word,
            // so A becomes unknown.
            if (auto v = value(m->group(2).value_or(""), table, budget)) table[name] = std::move(*v);
            else unknown.insert(name);
        }
        // Every word after read that has the form of a name is a target whose value comes from
        // input; in "read -r A B" the option fails the identifier test and A and B become unknown.
        for (const auto& m : readCommand.matches(t))
            for (auto& word : text::pyWords(m.group(1).value_or("")))
                if (identifier.at(word)) unknown.insert(std::move(word));
        // A loop variable takes a new value on each round, so no single value can stand for it.
        for (const auto& m : forLoop.matches(t))
            if (auto name = m.group(1)) unknown.insert(std::move(*name));
    }
    // One unknowable assignment is enough to drop a name: after "A=1" and "A=$(date)" the table
    // has no A. Erasing at the end makes this independent of their order.
    for (const auto& name : unknown) table.erase(name);
    return table;
}

std::string escapedForDoubleQuotes(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // These are the two characters that the lexer lets a backslash escape between double
        // quotes; a backslash before anything else would show up in the word.
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string singleQuoted(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        // Nothing can be escaped between single quotes, so the quote is closed, a double-quoted '
        // is added and a new quote is opened: it's becomes 'it'"'"'s'.
        if (c == '\'') out += "'\"'\"'";
        else out.push_back(c);
    }
    return out + "'";
}

std::string quotedValue(std::string_view value, bool inDoubleQuotes) {
    if (inDoubleQuotes) return escapedForDoubleQuotes(value);
    return needsQuoting(value) ? singleQuoted(value) : std::string(value);
}

// A single pass from left to right. Inserted values go straight to the output and are not scanned
// again, so a dollar sign inside a value expands no further. Subcommands are added to the caller's
// list, which is not cleared first.
std::string substitute(std::string_view s, const Variables& vars, std::vector<std::string>& subcommands,
                       size_t* budget) {
    std::string out;
    out.reserve(s.size());
    bool inSingle = false, inDouble = false;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (inSingle) {
            out.push_back(c);
            if (c == '\'') inSingle = false;
            ++i;
            continue;
        }
        switch (c) {
            case '"':
                out.push_back(c);
                inDouble = !inDouble;
                ++i;
                break;
            case '\'':
                // Between double quotes an apostrophe is an ordinary character and opens nothing.
                if (!inDouble) inSingle = true;
                out.push_back(c);
                ++i;
                break;
            case '\\':
                if (i + 1 >= s.size()) {
                    out.push_back(c);
                    ++i;
                } else if (s[i + 1] == '`') {
                    // The backslash is dropped and the backtick copied, so it does not open a
                    // command substitution.
                    out.push_back('`');
                    i += 2;
                } else {
                    // The escaped character may be a multi-byte scalar: copy all of it.
                    size_t next = i + 1;
                    // Bytes of the form 10xxxxxx continue a UTF-8 scalar. For a backslash before
                    // é, which is C3 A9, next ends at i + 3 and all three bytes are copied.
                    do ++next; while (next < s.size() && (static_cast<unsigned char>(s[next]) & 0xC0) == 0x80);
                    out.append(s.substr(i, next - i));
                    i = next;
                }
                break;
            case '`': {
                size_t close = s.find('`', i + 1);
                if (close == std::string_view::npos) {
                    out.push_back(c);
                    ++i;
                } else {
                    // The command text is passed on as written, with no variables put in. A
                    // backtick without a partner is copied as an ordinary character.
                    subcommands.emplace_back(s.substr(i + 1, close - i - 1));
                    out.append(placeholder);
                    i = close + 1;
                }
                break;
            }
            case '$':
                if (i + 1 < s.size() && s[i + 1] == '(') {
                    // Parentheses are counted with no regard to quotes; an unclosed
                    // substitution runs to the end of the statement.
                    size_t depth = 0, j = i + 1, close = s.size();
                    // Starts at the opening parenthesis, so depth is at least 1 before any closing
                    // one and the unsigned counter cannot wrap. "$(a $(b) c)" counts 1, 2, 1, 0
                    // and gives the one subcommand "a $(b) c", with the inner one still inside it.
                    for (; j < s.size(); ++j) {
                        if (s[j] == '(') ++depth;
                        else if (s[j] == ')' && --depth == 0) {
                            close = j;
                            break;
                        }
                    }
                    std::string_view inner = s.substr(i + 2, close - (i + 2));
                    // A second parenthesis marks arithmetic such as "$((1+2))", which has no
                    // command to report but still becomes a placeholder.
                    if (!inner.starts_with('(')) subcommands.emplace_back(inner);
                    out.append(placeholder);
                    i = close < s.size() ? close + 1 : s.size();
                } else if (auto ref = statementReference(s, i); ref && isCharacterBoundary(s, i, ref->end)) {
                    auto known = vars.find(ref->name);
                    // Starts as the placeholder and is replaced only when both charges succeed,
                    // first for the value and then for the characters added by quoting.
                    std::string text(placeholder);
                    if (known != vars.end() && spend(budget, known->second.size())) {
                        // The quote state decides the form: a value of a;b is written 'a;b' in the
                        // open, but stays a;b between double quotes, where the semicolon is
                        // harmless to the lexer.
                        std::string quoted = quotedValue(known->second, inDouble);
                        // Quoting only lengthens a value; what it adds counts too.
                        if (spend(budget, quoted.size() - known->second.size())) text = std::move(quoted);
                    }
                    out.append(text);
                    i = ref->end;
                } else if (auto end = specialParameter(s, i); end && isCharacterBoundary(s, i, *end)) {
                    out.append(placeholder);
                    i = *end;
                } else {
                    out.push_back(c);
                    ++i;
                }
                break;
            default:
                out.push_back(c);
                ++i;
                break;
        }
    }
    return out;
}

}  // namespace ovrane::verify::Shell
