/*
 * Runs Shell::lex over a table of short command texts and checks either the exact tokens or that
 * it throws LexError. The rows cover quoting, escapes, operator runs, comments and unfinished
 * input, and the two flags are passed through from each row. Rows share no state, so their order
 * is free and a new case needs only a new row.
 */
#include "ovrane/verify/shell.h"

#include <gtest/gtest.h>

#include <optional>

namespace ovrane::verify {
namespace {

using Tokens = std::vector<std::string>;

struct LexCase {
    std::string text;
    // When true, a run of operator characters is one token even without spaces: "b)|c" gives b, )|
    // and c. When false, "a|b;c" stays one word.
    bool punctuation;
    // When true, # cuts a word short and skips to the line end, so "echo a#b\nnext" gives echo, a,
    // next.
    bool comments;
    // An empty list still means success: blank text gives no tokens, while '' gives one empty
    // token.
    std::optional<Tokens> tokens;  // none: LexError
};

TEST(ShellLexer, Table) {
    const std::vector<LexCase> cases = {
        {"", true, true, Tokens{}},
        {"   ", true, true, Tokens{}},
        {"aws s3 ls", true, true, Tokens{"aws", "s3", "ls"}},
        {"echo \"a b\"c", true, true, Tokens{"echo", "a bc"}},
        {"echo ''", true, true, Tokens{"echo", ""}},
        {"''", true, true, Tokens{""}},
        {"a|b", true, true, Tokens{"a", "|", "b"}},
        {"a || b", true, true, Tokens{"a", "||", "b"}},
        {"a&&b", true, true, Tokens{"a", "&&", "b"}},
        {"x>>log", true, true, Tokens{"x", ">>", "log"}},
        {"a;;b)|c", true, true, Tokens{"a", ";;", "b", ")|", "c"}},
        {"echo hi # note", true, true, Tokens{"echo", "hi"}},
        {"echo a#b", true, true, Tokens{"echo", "a"}},
        {"echo a#b\nnext", true, true, Tokens{"echo", "a", "next"}},
        {"echo a#b", true, false, Tokens{"echo", "a#b"}},
        {"echo \\\"x", true, true, Tokens{"echo", "\"x"}},
        {"echo 'it''s'", true, true, Tokens{"echo", "its"}},
        {"'a\\b'", true, true, Tokens{"a\\b"}},
        {"\"a\\nb\"", true, true, Tokens{"a\\nb"}},
        {"\"a\\\"b\\\\c\"", true, true, Tokens{"a\"b\\c"}},
        {"a'b c'd", true, true, Tokens{"ab cd"}},
        {"a\\;b", true, true, Tokens{"a;b"}},
        {"'|'", true, true, Tokens{"|"}},
        {"echo 'open", true, true, std::nullopt},
        {"echo \"open", true, true, std::nullopt},
        {"echo x\\", true, true, std::nullopt},
        {"\"x\\", true, true, std::nullopt},
        {"a|b;c", false, true, Tokens{"a|b;c"}},
        {"f() {", true, true, Tokens{"f", "()", "{"}},
        {"f() {", false, true, Tokens{"f()", "{"}},
        {"&\"x\"", true, true, Tokens{"&", "x"}},
        {"버킷='값 하나'|다음", true, true, Tokens{"버킷=값 하나", "|", "다음"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.tokens) {
            EXPECT_EQ(Shell::lex(c.text, c.punctuation, c.comments), *c.tokens);
        } else {
            EXPECT_THROW(Shell::lex(c.text, c.punctuation, c.comments), Shell::LexError);
        }
    }
}

}  // namespace
}  // namespace ovrane::verify
