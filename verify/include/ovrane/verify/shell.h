// The shell reader: turns a shell snippet from an answer into the argument
// vectors its simple commands would receive, with the snippet's own variables
// put in, so that the checkers can run those command lines offline. It runs
// nothing: globs, arithmetic and command substitutions are never evaluated.
//
// Threads: every function is pure and keeps no state, so any number of threads
// may call them at once. Nothing blocks; only `lex` throws (`LexError`), and
// `commands` skips a statement it cannot lex.
#pragma once

#include "ovrane/kit/text/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace ovrane::verify::Shell {

// Stands for every value the reader cannot know (unset variables, positional
// parameters, command output), so that errors it causes can be recognised.
inline constexpr std::string_view placeholder = "1700000000000";

// Thrown by lex when the text ends inside a quote or right after a backslash.
class LexError : public text::Error {
public:
    LexError() : text::Error("") {}
};

// POSIX-mode word splitting as Python's shlex does it with whitespace_split:
// quotes, backslash escapes and, when `comments` is on, "#" comments. With
// `punctuation` on, runs of ( ) ; < > | & become tokens of their own.
std::vector<std::string> lex(std::string_view text, bool punctuation, bool comments);

// The argument vectors of the snippet's simple commands, in order: the
// snippet's statements first, then the command substitutions they hold.
std::vector<std::vector<std::string>> commands(std::string_view script);

// One AWS CLI invocation: its service and operation words and the whole vector.
struct AwsCommand {
    std::string service;
    std::string op;
    std::vector<std::string> argv;

    explicit AwsCommand(std::vector<std::string> argv);
    // Field by field, texts by canonical equivalence.
    bool operator==(const AwsCommand& other) const;
};

// True when this line of the AWS CLI's error output was caused by the
// placeholder in `argv` rather than by the command itself.
bool isPlaceholderError(std::string_view line, const std::vector<std::string>& argv);

}  // namespace ovrane::verify::Shell
