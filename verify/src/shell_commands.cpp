/*
 * Turns shell script text into lists of words, one list per command found. The path starts in
 * commands(): preparedLines joins continued lines and open quotes into statements and drops
 * comments and here-document bodies, then functions are inlined and variables collected. A queue
 * feeds the statements through substitution, descriptor removal, lexing and splitting, in that
 * order, and takes in the subcommands that substitution reports. Leading keywords and assignments
 * are cut off last. A substitution budget is shared by the whole run, so statements cannot be
 * processed independently of each other.
 */
#include "shell_stages.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <deque>

namespace ovrane::verify::Shell {

namespace {

// --- line preparation --------------------------------------------------------------

// Byte ranges of arithmetic "((...))" in a line, where "<<" is a shift.
std::vector<std::pair<size_t, size_t>> arithmeticSpans(std::string_view line) {
    std::vector<std::pair<size_t, size_t>> spans;
    // The step adds 2 to `open`, and the body sets it to end - 2, so the next search starts
    // exactly at the end of this span. Inner parentheses therefore do not start spans of their
    // own.
    for (size_t open = line.find("(("); open != std::string_view::npos; open = line.find("((", open + 2)) {
        // A span that never closes reaches to the end of the line.
        size_t depth = 0, end = line.size();
        for (size_t j = open; j < line.size(); ++j) {
            if (line[j] == '(') ++depth;
            else if (line[j] == ')' && depth > 0 && --depth == 0) {
                end = j + 1;
                break;
            }
        }
        spans.emplace_back(open, end);
        open = end - 2;  // resume the search after this span
    }
    return spans;
}

// --- descriptor clean-up -------------------------------------------------------------

// Decimal digit as a regular expression's "\d" sees it (any Unicode Nd).
bool digitAt(std::string_view s, size_t i, size_t& next) {
    if (i >= s.size()) return false;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
        next = i + 1;
        return s[i] >= '0' && s[i] <= '9';
    }
    size_t j = i;
    char32_t c = text::decodeNext(s, j);
    next = j;
    return u_isdigit(static_cast<UChar32>(c));
}

// Returns i itself when no digit stands there, which the callers use to tell "no digits" from a
// number.
size_t digitsEnd(std::string_view s, size_t i) {
    size_t next = i;
    while (digitAt(s, i, next)) i = next;
    return i;
}

bool isWordStartChar(char c) { return c == ' ' || c == '\t' || c == ';' || c == '|' || c == '&' || c == '('; }

// --- splitting and trimming ----------------------------------------------------------

bool isRedirection(std::string_view t) { return t == ">" || t == ">>" || t == "<" || t == "2>" || t == ">|"; }

bool isLeadingWord(std::string_view w) {
    static constexpr std::array<std::string_view, 12> words = {"if", "then", "elif", "else", "do", "while",
                                                               "until", "!", "{", "sudo", "time", "exec"};
    return std::ranges::find(words, w) != words.end();
}

bool isAssignmentWord(std::string_view w) {
    static const text::Rx& assignment = *new text::Rx("^[A-Za-z_][A-Za-z0-9_]*=", 0);
    return assignment.at(w).has_value();
}

// An operator token ends the current command, and the word after a redirection is its target, not
// an argument. The tokens aws, s3, ls, >, out.txt give the one command "aws s3 ls".
void splitIntoCommands(const std::vector<std::string>& tokens, std::vector<std::vector<std::string>>& commands) {
    std::vector<std::string> words;
    bool targetPending = false;
    for (const auto& t : tokens) {
        if (isOperator(t)) {
            if (!words.empty()) commands.push_back(std::move(words));
            // A moved-from vector has unspecified contents, so it must be cleared before it is
            // filled again.
            words.clear();
            targetPending = isRedirection(t);
        } else if (targetPending) {
            targetPending = false;
        } else {
            words.push_back(t);
        }
    }
    if (!words.empty()) commands.push_back(std::move(words));
}

}  // namespace

// "\d*[<>]&(\d+|-)" anchored at i: "2>&1", ">&2", "<&-". The end, if any.
std::optional<size_t> descriptorDuplication(std::string_view s, size_t i) {
    // The leading digits are optional. For "2>&1" at 0, j becomes 1, the two operator characters
    // move it to 3, and the closing digit gives the end 4. For ">&2" the first scan does not move.
    size_t j = digitsEnd(s, i);
    if (j + 1 >= s.size() || (s[j] != '<' && s[j] != '>') || s[j + 1] != '&') return std::nullopt;
    j += 2;
    size_t k = digitsEnd(s, j);
    if (k > j) return k;
    if (j < s.size() && s[j] == '-') return j + 1;
    return std::nullopt;
}

// "\d+(?=>|<)" anchored at i: the digits of "2>file". The end, if any.
std::optional<size_t> descriptorNumber(std::string_view s, size_t i) {
    size_t j = digitsEnd(s, i);
    if (j == i || j >= s.size() || (s[j] != '<' && s[j] != '>')) return std::nullopt;
    // The angle bracket is left out of the range, so dropping the digits of "2>file" still leaves
    // ">file" as a redirection.
    return j;
}

// Tells whether a quote is open at the end of the text, continuing from where the last call
// stopped. The caller must pass the same text, extended only at its end, since the kept position
// and state refer to it. Once a comment has begun, later calls return false whatever is appended.
bool QuoteScan::open(std::string_view text) {
    if (commented_) return false;
    for (; position_ < text.size(); ++position_) {
        char c = text[position_];
        // A backslash skips the next scalar; at the end of the text it waits for it.
        bool escapes = c == '\\' && state_ != single;
        // This break leaves the loop, unlike those inside the switch, so the position stays on the
        // backslash and the next call reads it together with what follows.
        if (escapes && position_ + 1 >= text.size()) break;
        switch (state_) {
            case outside:
                if (c == '\'') state_ = single;
                else if (c == '"') state_ = dbl;
                else if (escapes) ++position_;
                else if (c == '#') {
                    // decodePrev moves the index it is given, so it gets a copy. A "#" starts a
                    // comment only at the beginning or after white space: "a#b" is one word.
                    size_t before = position_;
                    if (position_ == 0 || text::pyIsSpace(text::decodePrev(text, before))) {
                        commented_ = true;
                        return false;
                    }
                }
                break;
            case single:
                if (c == '\'') state_ = outside;
                break;
            case dbl:
                // Skipping one byte is enough even before a longer UTF-8 character, since its
                // remaining bytes never equal a quote, a backslash or "#".
                if (escapes) ++position_;
                else if (c == '"') state_ = outside;
                break;
        }
    }
    return state_ != outside;
}

bool hasOpenQuote(std::string_view line) { return QuoteScan().open(line); }

// Returns the first delimiter that really opens a body, without its quotes: both <<EOF and
// <<-'EOF' give EOF.
std::optional<std::string> heredocDelimiter(std::string_view line) {
    static const text::Rx& heredocStart = *new text::Rx("<<-?\\s*['\"]?(\\w+)['\"]?", 0);
    std::vector<std::pair<size_t, size_t>> arithmetic;
    bool arithmeticKnown = false;
    for (const auto& m : heredocStart.matches(line)) {
        size_t at = m.range().first;
        // "<<<" is a here-string, and "<<" inside "((...))" a shift: neither opens a body.
        if (at > 0 && line[at - 1] == '<') continue;
        // The spans are computed at most once per line, and not at all for a line without a
        // candidate.
        if (!arithmeticKnown) {
            arithmetic = arithmeticSpans(line);
            arithmeticKnown = true;
        }
        if (std::ranges::any_of(arithmetic, [&](auto span) { return at > span.first && at < span.second; })) continue;
        return m.group(1);
    }
    return std::nullopt;
}

// Each physical line is in one of three states: inside an open quote, inside a here-document, or
// ordinary. The quote is tested first, so a line that continues a quoted string is never taken for
// a here-document's end.
std::vector<std::string> preparedLines(std::string_view script) {
    // Continuations are replaced before the text is cut into lines, so a command spread over
    // several lines arrives as one.
    static const text::Rx& continuation = *new text::Rx("\\\\\\r?\\n", 0);
    std::vector<std::string> lines;
    // A line whose quote is still open, waiting for the lines that close it.
    std::optional<std::string> unclosedQuote;
    QuoteScan unclosedScan;  // reads each joined line once
    // The word that ends the here-document being skipped, while inside one.
    std::optional<std::string> heredocEnd;
    for (const auto& rawLine : text::pyLines(continuation.sub(script, " "))) {
        std::string stripped = text::pyStrip(rawLine);
        std::string logical;
        if (unclosedQuote) {
            *unclosedQuote += ' ';
            *unclosedQuote += stripped;
            // The joined string only grows at its end, as QuoteScan requires. The line break
            // inside the quote has become one space, so "a and b" on two lines reads as "a b".
            if (unclosedScan.open(*unclosedQuote)) continue;
            logical = std::move(*unclosedQuote);
            unclosedQuote.reset();
        } else if (heredocEnd) {
            // The comparison uses the stripped line, so an indented delimiter also ends the body.
            if (text::canonEq(stripped, *heredocEnd)) heredocEnd.reset();
            continue;
        } else if (QuoteScan scan; !stripped.starts_with('#') && scan.open(stripped)) {
            unclosedQuote = std::move(stripped);
            // The copy holds the position reached in this very string, so the two must be stored
            // together.
            unclosedScan = scan;
            continue;
        } else {
            logical = std::move(stripped);
        }
        // Has to be read before logical is moved into the result.
        heredocEnd = heredocDelimiter(logical);
        if (logical.empty() || logical.starts_with('#')) continue;
        if (logical.starts_with("$ ")) logical.erase(0, 2);
        lines.push_back(std::move(logical));
    }
    return lines;
}

// Removes descriptor numbers and duplications outside quotes, so that they do not turn up as words
// or operators after lexing. Quoted and escaped text is copied unchanged. "cmd 2>&1" becomes "cmd
// ", and "cmd 2>err" becomes "cmd >err".
std::string withoutDescriptors(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    enum { outside, single, dbl } state = outside;
    size_t i = 0;
    auto copyScalarAt = [&](size_t at) {
        size_t next = at;
        text::decodeNext(s, next);
        out.append(s.substr(at, next - at));
        return next;
    };
    while (i < s.size()) {
        char c = s[i];
        if (state == single) {
            if (c == '\'') state = outside;
            i = copyScalarAt(i);
            continue;
        }
        if (state == dbl) {
            if (c == '\\') {
                i = copyScalarAt(i);
                // The character after a backslash is copied at once, so an escaped quote does not
                // change the state.
                if (i < s.size()) i = copyScalarAt(i);
                continue;
            }
            if (c == '"') state = outside;
            i = copyScalarAt(i);
            continue;
        }
        if (c == '\\') {
            i = copyScalarAt(i);
            if (i < s.size()) i = copyScalarAt(i);
            continue;
        }
        if (c == '\'' || c == '"') {
            state = c == '\'' ? single : dbl;
            i = copyScalarAt(i);
            continue;
        }
        // Looks at the input, not at the output, so text already dropped still counts as the
        // preceding character.
        bool wordStart = i == 0 || isWordStartChar(s[i - 1]);
        // A duplication may also follow a word directly. In "log2>&1" the 2 belongs to the word
        // and is kept, and the match starts at ">", leaving "log2".
        if (wordStart || c == '<' || c == '>') {
            if (auto end = descriptorDuplication(s, i); end && isCharacterBoundary(s, i, *end)) {
                i = *end;
                continue;
            }
        }
        // Digits count as a descriptor only at the start of a word, so "log2>f" keeps its 2.
        if (wordStart) {
            if (auto end = descriptorNumber(s, i); end && isCharacterBoundary(s, i, *end)) {
                i = *end;
                continue;
            }
        }
        if (c == '&' && i + 1 < s.size() && s[i + 1] == '>') {
            // The added space separates the operator from the word before it. In "&>>f" the second
            // ">" is copied later, which gives " >>f".
            out += " >";
            i += 2;
            continue;
        }
        i = copyScalarAt(i);
    }
    return out;
}

bool isOperator(std::string_view token) {
    return !token.empty() && token.find_first_not_of("();<>|&") == std::string_view::npos;
}

std::optional<std::vector<std::string>> trimmedCommand(const std::vector<std::string>& words) {
    // Stops at the first word that is neither an assignment nor a leading word, so later ones
    // survive: "sudo A=1 aws s3 ls B=2" becomes "aws s3 ls B=2". A list made up of nothing else
    // gives no command.
    auto first = std::ranges::find_if(words, [](const std::string& w) { return !isAssignmentWord(w) && !isLeadingWord(w); });
    if (first == words.end()) return std::nullopt;
    return std::vector<std::string>(first, words.end());
}

std::vector<std::vector<std::string>> commands(std::string_view script) {
    auto statements = inlineFunctions(preparedLines(script));
    // Passed by pointer to variables and to every substitute call, so they draw on one allowance
    // for the whole script.
    size_t budget = maxSubstitutedBytes;
    Variables vars = variables(statements, &budget);
    std::deque<std::string> queue(statements.begin(), statements.end());
    std::vector<std::vector<std::string>> found;
    while (!queue.empty()) {
        std::string statement = std::move(queue.front());
        queue.pop_front();
        std::vector<std::string> subcommands;
        std::string t = withoutDescriptors(substitute(statement, vars, subcommands, &budget));
        // Subcommands join the back of the queue and go through the same steps, so nested ones are
        // reached in turn. Their commands come after those of statements already waiting.
        for (auto& sub : subcommands) queue.push_back(std::move(sub));
        try {
            // lex finishes or throws before splitIntoCommands is entered, so a failed statement
            // leaves nothing half-added in found.
            splitIntoCommands(lex(t, true, true), found);
        } catch (const LexError&) {
            // A statement that cannot be read yields no command.
        }
    }
    std::vector<std::vector<std::string>> result;
    for (const auto& words : found)
        if (auto command = trimmedCommand(words)) result.push_back(std::move(*command));
    return result;
}

}  // namespace ovrane::verify::Shell
