/*
 * Reads each sample text in two ways and checks both results: parts splits an answer into prose
 * and code, and codeKey reduces the same text to a key. Prose is trimmed and the body of a code
 * block is kept as written, while a key loses trailing blanks on its lines and blank lines at both
 * ends but keeps indentation. The equality of parts, which the table relies on, has a test of its
 * own.
 */
#include "ovrane/kit/answer/answer_text.h"

#include <gtest/gtest.h>

namespace ovrane {
namespace {

using P = AnswerPart;

// Each text read both as an answer (its parts) and as a block's code (its key).
TEST(AnswerText, PartsAndCodeKey) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<AnswerPart> parts;
        std::string key;
    };
    // For parts, a CR LF pair does not end a line. In "a", CR LF, three backticks, the backticks
    // are therefore still mid-line and open nothing; the last line then opens an unclosed, empty
    // block. The key turns CR LF into LF, so its lines are split differently. An unclosed block
    // keeps its final line end, while a closed one loses the line end before its fence.
    const Case cases[] = {
        {"empty", "", {}, ""},
        {"blank only", " \t\n\n\u3000\n", {}, "\u3000"},
        {"only line ends", "\n\r\n\n\u2028", {}, ""},
        {"prose, block, prose", "Intro:\n\n```bash\nls -l  \n  cd x\n```\nDone.\n",
         {P::prose("Intro:"), P::code("bash", "ls -l  \n  cd x"), P::prose("Done.")},
         "Intro:\n\n```bash\nls -l\n  cd x\n```\nDone."},
        {"inner blank lines kept", "\n  p1\n\n\np2  \n", {P::prose("p1\n\n\np2")}, "  p1\n\n\np2"},
        {"fence indented, language trimmed, case kept", "   ```Go  \n\tx\t\n   ```", {P::code("Go", "\tx\t")},
         "   ```Go\n\tx\n   ```"},
        {"CR LF lines", "Intro\r\n```yaml\r\nkey: v\r\n```\r\n", {P::prose("Intro\r\n```yaml\r\nkey: v\r\n```")},
         "Intro\n```yaml\nkey: v\n```"},
        {"CR LF line, then LF lines", "a\r\n```\nb\n```", {P::prose("a\r\n```\nb"), P::code("", "")},
         "a\n```\nb\n```"},
        {"CR LF ends a code line", "  a  \r\n\tb\t\n\n", {P::prose("a  \r\n\tb")}, "  a\n\tb"},
        {"unclosed block kept", "text\n```python\nprint(1)\n", {P::prose("text"), P::code("python", "print(1)\n")},
         "text\n```python\nprint(1)"},
        {"four backticks", "````md\nx\n````", {P::code("`md", "x")}, "````md\nx\n````"},
        {"closing line's tail dropped", "```\na\n``` tail\nafter", {P::code("", "a"), P::prose("after")},
         "```\na\n``` tail\nafter"},
        {"neighbouring blocks", "```a\n1\n```\n```b\n2\n```", {P::code("a", "1"), P::code("b", "2")},
         "```a\n1\n```\n```b\n2\n```"},
        {"empty block", "```\n```", {P::code("", "")}, "```\n```"},
        {"backticks inside a line open nothing", "say ```x``` here", {P::prose("say ```x``` here")}, "say ```x``` here"},
        {"line between blank lines", "\n\n  x  \n\n", {P::prose("x")}, "  x"},
        {"only space, tab and CR are a key's blanks", "a \u00a0", {P::prose("a")}, "a \u00a0"},
        {"first line's indentation kept in the key", " \n x", {P::prose("x")}, " x"},
        {"lone CR inside a line", "a\rb", {P::prose("a\rb")}, "a\rb"},
        {"fence line trimmed of every Zs blank", "\u00a0```go\u3000\nx\n\u2003```", {P::code("go", "x")},
         "\u00a0```go\u3000\nx\n\u2003```"},
        {"a CR is no blank of the language", "x\n```sh\r", {P::prose("x"), P::code("sh\r", "")}, "x\n```sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerText::parts(c.text), c.parts);
        EXPECT_EQ(AnswerText::codeKey(c.text), c.key);
    }
}

TEST(AnswerText, PartsCompareByCanonicalEquivalence) {
    // The two spellings differ in bytes, U+00E9 against e followed by U+0301, yet count as the
    // same text.
    EXPECT_EQ(P::code("yaml", "caf\u00e9"), P::code("yaml", "cafe\u0301"));
    // Language and kind take part in equality, so equal text alone is not enough.
    EXPECT_NE(P::code("yaml", "x"), P::code("yml", "x"));
    EXPECT_NE(P::prose("x"), P::code("", "x"));
}

}  // namespace
}  // namespace ovrane
