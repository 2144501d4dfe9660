// The Python-named text operations against CPython's str on generated texts,
// all cases of one test in one python3 process. The generator puts combining
// marks only after letters; white space carrying a mark (one separating
// character for pyWords, a mark and a word for Python) is in the edge table.
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"

#include "python_diff.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <set>

using namespace ovrane;
using namespace ovrane::difftest;

namespace {

// Each input line: text, other text, n, chars.
const char* const strScript = R"PY(
import re
# Python escapes what it cannot print; the system's repr copies it. Undo those
# escapes (\r, \xNN, \uNNNN, \UNNNNNNNN) and keep the rest.
def system_repr(items):
    r = repr(items)
    undone = re.sub(r"\\(x[0-9a-f]{2}|u[0-9a-f]{4}|U[0-9a-f]{8}|r|.)",
                    lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] in 'xuU'
                              else '\r' if m.group(1) == 'r' else m.group(0), r)
    return undone, undone != r
# str.split() with the one intended difference: U+001C..U+001F separate no words.
WS = '\t\n\x0b\x0c\r \x85\xa0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000'
def system_words(t):
    return [w for w in re.split('[' + WS + ']+', t) if w]
for line in sys.stdin:
    f = line.rstrip('\n').split('\t')
    t, u, n, chars = unhex(f[0]), unhex(f[1]), int(f[2]), unhex(f[3])
    rep, escaped = system_repr([t, u])
    words = t.split()
    print('\t'.join([
        hxlist(t.splitlines()), hx(t.strip()), hx(t.lstrip(chars)), hx(t.rstrip(chars)),
        hx(t[:n]), hx(t[len(t) - n:] if n <= len(t) else t), str(len(t)), str(int(t < u)),
        hxlist(system_words(t)), str(int(system_words(t) != words)), hx(rep), str(int(escaped))]))
)PY";

TEST(PyTextDiff, AgainstCPythonStr) {
    std::mt19937 rng(20261216);
    struct Case {
        std::string t, u, chars;
        size_t n;
    };
    std::vector<Case> cases;
    std::uniform_int_distribution<size_t> smallN(0, 14);
    for (int k = 0; k < 3000; ++k) {
        Case c{mixedText(rng), mixedText(rng), mixedText(rng, 3), smallN(rng)};
        // Some pairs share a prefix so that the order is decided late.
        if (k % 4 == 0) c.u = c.t + mixedText(rng, 2);
        if (k % 8 == 1) c.u = text::scalarPrefix(c.t, text::scalarCount(c.t) / 2);
        cases.push_back(std::move(c));
    }
    std::string input;
    for (const auto& c : cases) input += hex(c.t) + "\t" + hex(c.u) + "\t" + std::to_string(c.n) + "\t" + hex(c.chars) + "\n";
    std::istringstream out(ovrane::testing::python(std::string(pythonPrelude) + strScript, input));
    std::string line;
    size_t k = 0, wordsDiffer = 0, reprDiffers = 0;
    while (std::getline(out, line)) {
        ASSERT_LT(k, cases.size());
        const auto& c = cases[k++];
        auto f = splitFields(line);
        ASSERT_EQ(f.size(), 12u) << line;
        SCOPED_TRACE("text " + hex(c.t) + " other " + hex(c.u) + " chars " + hex(c.chars) + " n " + std::to_string(c.n));
        EXPECT_EQ(text::pyLines(c.t), unhexList(f[0]));
        EXPECT_EQ(text::pyStrip(c.t), unhex(f[1]));
        EXPECT_EQ(text::pyLStrip(c.t, c.chars), unhex(f[2]));
        EXPECT_EQ(text::pyRStrip(c.t, c.chars), unhex(f[3]));
        EXPECT_EQ(text::py(c.t, c.n), unhex(f[4]));
        EXPECT_EQ(text::pySuffix(c.t, c.n), unhex(f[5]));
        EXPECT_EQ(text::pyCount(c.t), std::stoul(f[6]));
        EXPECT_EQ(text::pyLess(c.t, c.u), f[7] == "1");
        // Intended difference: U+001C..U+001F do not separate words.
        EXPECT_EQ(text::pyWords(c.t), unhexList(f[8]));
        wordsDiffer += f[9] == "1";
        // Intended difference: only backslash, quote, LF and tab are escaped.
        EXPECT_EQ(text::pyRepr({c.t, c.u}), unhex(f[10]));
        reprDiffers += f[11] == "1";
    }
    EXPECT_EQ(k, cases.size());
    // Both intended differences actually occurred among the cases.
    EXPECT_GT(wordsDiffer, 50u);
    EXPECT_GT(reprDiffers, 500u);
}

TEST(PyTextDiff, IsSpaceAndTrimmingSetsOverEveryCodePoint) {
    const char* script = R"PY(
import unicodedata
def listed(pred): print(' '.join(str(c) for c in range(0x110000) if pred(c)))
listed(lambda c: chr(c).isspace())
listed(lambda c: unicodedata.category(chr(c)) == 'Zs' or c == 9)
listed(lambda c: unicodedata.category(chr(c)) in ('Zs', 'Zl', 'Zp') or 9 <= c <= 13 or c == 0x85)
)PY";
    std::istringstream out(ovrane::testing::python(script));
    auto readSet = [&] {
        std::string line;
        std::getline(out, line);
        std::set<uint32_t> s;
        std::istringstream in(line);
        for (uint32_t c; in >> c;) s.insert(c);
        return s;
    };
    auto space = readSet(), white = readSet(), whiteOrEnd = readSet();
    ASSERT_GT(space.size(), 20u);
    for (uint32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // not scalars
        ASSERT_EQ(text::pyIsSpace(c), space.count(c) == 1) << std::hex << c;
        ASSERT_EQ(text::isWhiteSpace(c), white.count(c) == 1) << std::hex << c;
        ASSERT_EQ(text::isWhiteSpaceOrLineEnd(c), whiteOrEnd.count(c) == 1) << std::hex << c;
    }
}

}  // namespace
