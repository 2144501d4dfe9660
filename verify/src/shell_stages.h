// The stages of the shell reader, exposed to its own sources and tests.
#pragma once

#include "ovrane/kit/text/text.h"
#include "ovrane/verify/shell.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ovrane::verify::Shell {

using Variables = std::map<std::string, std::string>;
// Function names, like every text the reader compares, match by canonical equivalence.
using Functions = std::unordered_map<std::string, std::vector<std::string>, text::CanonHash, text::CanonEqual>;
using FunctionNames = std::unordered_set<std::string, text::CanonHash, text::CanonEqual>;

// Line preparation: continuations joined, quotes spanning lines joined, heredoc
// bodies, comment lines and "$ " prompts removed.
std::vector<std::string> preparedLines(std::string_view script);
bool hasOpenQuote(std::string_view line);
// hasOpenQuote read left to right and resumable: a text that only grows at its
// end is read once however often it is asked, so that the lines of a long
// open quote are joined in linear time.
class QuoteScan {
public:
    // True when `text` ends inside a quote; `text` extends the one of the last call.
    bool open(std::string_view text);

private:
    enum { outside, single, dbl } state_ = outside;
    size_t position_ = 0;
    bool commented_ = false;
};
// The delimiter of a heredoc that starts on this line, if any.
std::optional<std::string> heredocDelimiter(std::string_view line);

// Function definitions taken out and their bodies put in place of their calls.
std::vector<std::string> inlineFunctions(const std::vector<std::string>& lines);
// Lines of expanded output beyond which no further call is expanded: nested
// calls could otherwise multiply a short snippet into millions of lines.
inline constexpr size_t maxInlinedLines = 10000;
inline constexpr size_t maxInlinedBytes = size_t{1} << 20;
std::string substituteArguments(std::string_view line, const Variables& args);

// Variables. A `budget`, when given, is how many bytes known values may still
// put into the text; each value put in uses it up, and once one does not fit,
// every known variable is put in as an unknown one from then on.
Variables variables(const std::vector<std::string>& statements, size_t* budget = nullptr);
std::optional<std::string> value(std::string_view raw, const Variables& vars, size_t* budget = nullptr);
std::string substitute(std::string_view statement, const Variables& vars, std::vector<std::string>& subcommands,
                       size_t* budget = nullptr);
// The budget of one snippet, its variable table and statements together: values
// that refer to each other ("B=$A$A", "C=$B$B", ...) could otherwise double with
// every line.
inline constexpr size_t maxSubstitutedBytes = size_t{1} << 20;
std::string quotedValue(std::string_view value, bool inDoubleQuotes);
// A value as it stands between double quotes: backslashes and double quotes escaped.
std::string escapedForDoubleQuotes(std::string_view value);
// A value in single quotes, each single quote in it written as '"'"'.
std::string singleQuoted(std::string_view value);

// Statements into commands.
std::string withoutDescriptors(std::string_view statement);
bool isOperator(std::string_view token);
std::optional<std::vector<std::string>> trimmedCommand(const std::vector<std::string>& words);

// Hand-written scanners for the reader's anchored patterns, linear where the
// regular expressions would be run on the rest of the text at every position.
// Each returns the match the expression engine finds at that position; as with
// any regular-expression match, a caller may use it only when it ends on a
// character boundary (isCharacterBoundary), so that "$A" followed by a
// combining mark is no reference.

// A reference "$NAME", "${NAME...}" found by a scanner anchored at a dollar sign.
struct Reference {
    size_t end;        // byte offset just after the reference
    std::string name;
};
// "$NAME", "$7", "${NAME}", "${7}", "${NAME:-x}" (":", "#", "%" or "/" after the name).
std::optional<Reference> valueReference(std::string_view s, size_t dollar);
// "$NAME" or "${NAME" followed by anything up to the first "}"; the name is
// empty when it ends inside a character.
std::optional<Reference> statementReference(std::string_view s, size_t dollar);
// "$1", "$@", "$*", "$#", "$?", "$!" and the same in braces: the end.
std::optional<size_t> specialParameter(std::string_view s, size_t dollar);
// "2>&1", ">&2", "<&-" (digits are any decimal digits): the end.
std::optional<size_t> descriptorDuplication(std::string_view s, size_t i);
// The digits of "2>file" or "0<in": the end.
std::optional<size_t> descriptorNumber(std::string_view s, size_t i);

// Whether byte offset `at` of s is a character boundary of the text that starts
// at `from`: the boundary rules look back along the text but never further
// ahead than the next scalar.
bool isCharacterBoundary(std::string_view s, size_t from, size_t at);

}  // namespace ovrane::verify::Shell
