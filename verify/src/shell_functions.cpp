/*
 * Replaces calls of shell functions by the bodies of those functions, with the call's arguments
 * written into them. inlineFunctions first separates the definitions from the other lines, then
 * hands each of those lines to expandCall, which calls itself on the body lines it produces. One
 * Expansion is shared by all these calls, so the line and byte allowances hold for the snippet as
 * a whole. It also records which functions were called, and the bodies of the others are appended
 * at the end so that their commands are not lost.
 */
#include "shell_stages.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include <algorithm>
#include <array>

namespace ovrane::verify::Shell {

namespace {

// Words that can stand before a command name: in "if deploy prod" the search for a call passes
// over "if" and finds "deploy".
bool isSkippedWord(std::string_view w) {
    static constexpr std::array<std::string_view, 8> words = {"if", "then", "elif", "else", "do", "while", "until", "!"};
    return std::ranges::find(words, w) != words.end();
}

bool isSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// One argument as it stands in a body line: bare when every character is in the
// safe set, else single-quoted; inside double quotes only \ and " are escaped.
std::string quotedArgument(const std::string& v, bool inDoubleQuotes) {
    if (inDoubleQuotes) return escapedForDoubleQuotes(v);
    // all_of holds for an empty string, so the separate test is what turns an empty argument into
    // '' and keeps it as a word.
    if (!v.empty() && std::ranges::all_of(v, isSafe)) return v;
    return singleQuoted(v);
}

// The argument substitution, stopping once the line grows past `limit` bytes.
std::optional<std::string> substituteArguments(std::string_view s, const Variables& args, size_t limit) {
    std::string out;
    bool inSingle = false, inDouble = false;
    size_t i = 0;
    while (i < s.size()) {
        // Tested before each step, so the text can exceed the limit by one piece at most before
        // the loop gives up; the test after the loop covers the last piece.
        if (out.size() > limit) return std::nullopt;
        char c = s[i];
        if (inSingle) {
            if (c == '\'') inSingle = false;
            out.push_back(c);
            ++i;
            continue;
        }
        // A backslash and the whole scalar after it are copied together, so an escaped dollar sign
        // starts no reference and an escaped quote does not change the quote state.
        if (c == '\\') {
            size_t next = i + 1;
            if (next < s.size()) text::decodeNext(s, next);
            out.append(s.substr(i, next - i));
            i = next;
            continue;
        }
        if (c == '\'' && !inDouble) inSingle = true;
        if (c == '"') inDouble = !inDouble;
        if (c == '$') {
            // A name that is not in args stays as written for the later variable stage. With $1
            // set to "a b", echo $1 becomes echo 'a b', while echo "$1" becomes echo "a b".
            if (auto ref = valueReference(s, i); ref && isCharacterBoundary(s, i, ref->end)) {
                if (auto arg = args.find(ref->name); arg != args.end()) {
                    out += quotedArgument(arg->second, inDouble);
                    i = ref->end;
                    continue;
                }
            }
        }
        out.push_back(c);
        ++i;
    }
    if (out.size() > limit) return std::nullopt;
    return out;
}

// Expansion state shared by every call of one snippet.
struct Expansion {
    const Functions& functions;
    FunctionNames called;
    size_t linesLeft = maxInlinedLines;
    size_t bytesLeft = maxInlinedBytes;
    bool exhausted = false;
};

std::vector<std::string> expandCall(const std::string& line, int depth, Expansion& x) {
    static const text::Rx& listOrPipe = *new text::Rx("[|&;]", 0);
    static const text::Rx& localLine = *new text::Rx("^local\\s+(.*)$", 0);
    static const text::Rx& localAssignment = *new text::Rx("([A-Za-z_]\\w*)=(\"[^\"]*\"|'[^']*'|[^\\s\"']+)", 0);

    // Lines outside functions start at depth 0, so calls are expanded four levels deep; a function
    // that calls itself leaves its call standing in the fourth body.
    if (x.exhausted || depth > 3) return {line};
    std::vector<std::string> tokens;
    try {
        tokens = lex(line, false, true);
    } catch (const LexError&) {
        return {line};
    }
    auto first = std::ranges::find_if_not(tokens, [](const std::string& t) { return isSkippedWord(t); });
    if (first == tokens.end()) return {line};
    auto function = x.functions.find(*first);
    // The body would take the place of the entire line, so a line that also holds a pipe, a list
    // or a background sign is kept as it is. The search reads the raw text, so such a character
    // inside quotes counts too.
    if (function == x.functions.end() || listOrPipe.search(line)) return {line};

    x.called.insert(*first);
    Variables args;
    // The words after the name become "1" to "9" and later ones are ignored. lex has already
    // removed their quotes, which is why quotedArgument has to add quotes again.
    for (auto t = first + 1; t != tokens.end() && args.size() < 9; ++t) args[std::to_string(args.size() + 1)] = *t;

    std::vector<std::string> out;
    for (const auto& body : function->second) {
        // A nested call made for the previous body line may have used up the allowance, hence the
        // test on each round.
        auto d = x.exhausted ? std::nullopt : substituteArguments(body, args, x.bytesLeft);
        if (!d || x.linesLeft == 0) {
            // Past the cap nothing more is put in; what was expanded so far stays.
            x.exhausted = true;
            break;
        }
        --x.linesLeft;
        x.bytesLeft -= d->size();
        // A local line gives no output; its assignments join args for the body lines that follow.
        // Its arguments are already filled in: called with prod, "local env=$1" reads "local
        // env=prod", and a later $env becomes prod.
        if (auto local = localLine.at(*d)) {
            for (const auto& m : localAssignment.matches(local->group(1).value_or(""))) {
                // A group that cannot be placed on character boundaries took no part.
                auto name = m.group(1), raw = m.group(2);
                if (!name || !raw) continue;
                // Evaluated with an empty table, so a reference still left in the value yields the
                // placeholder. Such a value is not stored, and uses of the name stay as written.
                auto v = value(*raw, {});
                if (v && v->find(placeholder) == std::string::npos) args[*name] = std::move(*v);
            }
            continue;
        }
        auto expanded = expandCall(*d, depth + 1, x);
        std::ranges::move(expanded, std::back_inserter(out));
    }
    return out;
}

}  // namespace

std::string substituteArguments(std::string_view line, const Variables& args) {
    // No size exceeds npos, so the limited form cannot return an empty optional here and the
    // dereference holds.
    return *substituteArguments(line, args, std::string::npos);
}

std::vector<std::string> inlineFunctions(const std::vector<std::string>& lines) {
    static const text::Rx& header = *new text::Rx(
        "^(?:function\\s+([A-Za-z_][\\w-]*)(?:\\s*\\(\\s*\\))?|([A-Za-z_][\\w-]*)\\s*\\(\\s*\\))\\s*(\\{.*)?$", 0);
    static const text::Rx& blockOpener = *new text::Rx("(^|[\\s)])\\{$", 0);

    Functions functions;
    std::vector<std::string> order;
    std::vector<std::string> main;
    for (size_t i = 0; i < lines.size();) {
        auto m = header.at(lines[i]);
        if (!m) {
            main.push_back(lines[i++]);
            continue;
        }
        std::string name = m->group(1) ? *m->group(1) : m->group(2).value_or("");
        std::string rest = text::pyStrip(m->group(3).value_or(""));
        std::vector<std::string> body;
        // A body on the header line becomes one body line without its braces and last semicolon:
        // "f() { a; b; }" gives "a; b".
        if (rest.starts_with('{') && rest.ends_with('}') && text::scalarCount(rest) >= 2) {
            body.push_back(text::pyRStrip(text::pyStrip(std::string_view(rest).substr(1, rest.size() - 2)), ";"));
            ++i;
        } else {
            ++i;
            if (rest.empty() && i < lines.size() && lines[i] == "{") ++i;
            int depth = 1;
            for (; i < lines.size(); ++i) {
                const std::string& l = lines[i];
                // Depth starts at 1 for the function's own brace. A closing line that leaves it
                // above zero belongs to an inner block and is kept; a line such as "} else {"
                // lowers and raises it again. Without a closing brace the body runs to the last
                // line.
                if (l.starts_with('}') && --depth == 0) {
                    ++i;
                    break;
                }
                if (blockOpener.search(l)) ++depth;
                body.push_back(l);
            }
        }
        // A second definition replaces the body but keeps the first one's place in order. The
        // separate list is needed because an unordered map has no stable order to append by.
        if (!functions.contains(name)) order.push_back(name);
        functions[name] = std::move(body);
    }
    if (functions.empty()) return lines;

    Expansion x{functions, {}};
    std::vector<std::string> result;
    for (const auto& line : main) std::ranges::move(expandCall(line, 0, x), std::back_inserter(result));
    // Runs after all calls are expanded, when the set of called names is complete. These bodies
    // are copied without substitution, since there are no arguments to put in.
    for (const auto& name : order)
        if (!x.called.contains(name)) std::ranges::copy(functions.at(name), std::back_inserter(result));
    return result;
}

}  // namespace ovrane::verify::Shell
