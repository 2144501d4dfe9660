#include "ovrane/kit/answer_text.h"

#include <gtest/gtest.h>

namespace ovrane {
namespace {

using P = AnswerPart;

TEST(AnswerText, Parts) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<AnswerPart> parts;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"blank only", " \t\n\n\u3000\n", {}},
        {"prose, block, prose",
         "Intro:\n\n```bash\nls -l  \n  cd x\n```\nDone.\n",
         {P::prose("Intro:"), P::code("bash", "ls -l  \n  cd x"), P::prose("Done.")}},
        {"inner blank lines of prose kept", "\n  p1\n\n\np2  \n", {P::prose("p1\n\n\np2")}},
        {"fence indented, language trimmed, case kept", "   ```Go  \n\tx\t\n   ```", {P::code("Go", "\tx\t")}},
        {"CR LF lines never cut", "Intro\r\n```yaml\r\nkey: v\r\n```\r\n",
         {P::prose("Intro\r\n```yaml\r\nkey: v\r\n```")}},
        {"CR LF line, then LF lines", "a\r\n```\nb\n```", {P::prose("a\r\n```\nb"), P::code("", "")}},
        {"unclosed block kept", "text\n```python\nprint(1)\n", {P::prose("text"), P::code("python", "print(1)\n")}},
        {"four backticks", "````md\nx\n````", {P::code("`md", "x")}},
        {"closing line's tail dropped", "```\na\n``` tail\nafter", {P::code("", "a"), P::prose("after")}},
        {"neighbouring blocks", "```a\n1\n```\n```b\n2\n```", {P::code("a", "1"), P::code("b", "2")}},
        {"empty block", "```\n```", {P::code("", "")}},
        {"backticks inside a line open nothing", "say ```x``` here", {P::prose("say ```x``` here")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerText::parts(c.text), c.parts);
    }
}

TEST(AnswerText, PartsCompareByCanonicalEquivalence) {
    EXPECT_EQ(P::code("yaml", "caf\u00e9"), P::code("yaml", "cafe\u0301"));
    EXPECT_NE(P::code("yaml", "x"), P::code("yml", "x"));
    EXPECT_NE(P::prose("x"), P::code("", "x"));
}

TEST(AnswerText, CodeKey) {
    struct Case {
        const char* name;
        std::string code;
        std::string key;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"only line ends", "\n\r\n\n\u2028", ""},
        {"trailing blanks and CRs go, leading ones stay", "  a  \r\n\tb\t\n\n", "  a\n\tb"},
        {"line between blank lines", "\n\n  x  \n\n", "  x"},
        {"inner blank lines and case kept", "A\n\n\nB", "A\n\n\nB"},
        {"only space, tab and CR are blanks", "a \u00a0", "a \u00a0"},
        {"first line's indentation kept", " \n x", " x"},
        {"lone CR inside a line kept", "a\rb", "a\rb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnswerText::codeKey(c.code), c.key);
    }
}

}  // namespace
}  // namespace ovrane
