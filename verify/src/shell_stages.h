// The stages of the shell reader, exposed to its own sources and tests.
#pragma once

#include "ovrane/verify/shell.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::verify::Shell {

using Variables = std::map<std::string, std::string>;
using Functions = std::map<std::string, std::vector<std::string>>;

// Line preparation: continuations joined, quotes spanning lines joined, heredoc
// bodies, comment lines and "$ " prompts removed.
std::vector<std::string> preparedLines(std::string_view script);
bool hasOpenQuote(std::string_view line);
// The delimiter of a heredoc that starts on this line, if any.
std::optional<std::string> heredocDelimiter(std::string_view line);

// Function definitions taken out and their bodies put in place of their calls.
std::vector<std::string> inlineFunctions(const std::vector<std::string>& lines);
// Lines of expanded output beyond which no further call is expanded: nested
// calls could otherwise multiply a short snippet into millions of lines.
inline constexpr size_t maxInlinedLines = 10000;
inline constexpr size_t maxInlinedBytes = size_t{1} << 20;
std::string substituteArguments(std::string_view line, const Variables& args);

// Variables.
Variables variables(const std::vector<std::string>& statements);
std::optional<std::string> value(std::string_view raw, const Variables& vars);
std::string substitute(std::string_view statement, const Variables& vars, std::vector<std::string>& subcommands);
std::string quotedValue(std::string_view value, bool inDoubleQuotes);
// A value as it stands between double quotes: backslashes and double quotes escaped.
std::string escapedForDoubleQuotes(std::string_view value);
// A value in single quotes, each single quote in it written as '"'"'.
std::string singleQuoted(std::string_view value);

// Statements into commands.
std::string withoutDescriptors(std::string_view statement);
bool isOperator(std::string_view token);
std::optional<std::vector<std::string>> trimmedCommand(const std::vector<std::string>& words);

// A reference "$NAME", "${NAME...}" found by a scanner anchored at a dollar sign.
struct Reference {
    size_t end;        // byte offset just after the reference
    std::string name;
};
// "$NAME", "$7", "${NAME}", "${7}", "${NAME:-x}" (":", "#", "%" or "/" after the name).
std::optional<Reference> valueReference(std::string_view s, size_t dollar);

}  // namespace ovrane::verify::Shell
