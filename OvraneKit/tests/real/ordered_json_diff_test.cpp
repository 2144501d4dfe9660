// OrderedJSON parsing and pythonString against CPython's json on generated
// documents, all in one python3 process. Expected differences, each applied on
// the Python side and counted:
// - lenient numbers ("+1", "007", ".5", "5.") parse here and fail in Python;
//   Python reads the same document with strict spellings instead;
// - NaN, Infinity and -Infinity parse in Python and fail here;
// - a lone surrogate escape is U+FFFD here and a lone surrogate in Python;
// - keys are one key when canonically equivalent (Python: when equal);
// - pythonString writes integral numbers below 10^15 without ".0" and strings
//   without escapes; Python's str() is compared only where that cannot differ.
#include "ovrane/kit/text/ordered_json.h"

#include "python_diff.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>

using namespace ovrane;
using namespace ovrane::difftest;

namespace {

// Answers each hex-coded document with one line: CONST, ERR, or OK or LENIENT followed by three
// tab-separated fields: the canonical form, the expected pythonString, and Python's own str() or
// "-" where that may differ. A repeated key keeps its first place and spelling but takes the last
// value, so {"a":1,"b":2,"a":3} becomes a=3, b=2. All numbers are read as floats, to be compared
// as doubles. The hx, unhex and sys it uses have to come from the prelude put in front of it.
const char* const jsonScript = R"PY(
import json, re, struct, unicodedata
class Obj(list): pass
class Const(Exception): pass
def fix(s): return re.sub('[\ud800-\udfff]', '\ufffd', s)
def hook(pairs):
    out, index = Obj(), {}
    for k, v in pairs:
        k = fix(k)
        n = unicodedata.normalize('NFC', k)
        if n in index: out[index[n]] = (out[index[n]][0], v)
        else: index[n] = len(out); out.append((k, v))
    return out
def const(name): raise Const()
def load(doc):
    return json.loads(doc, object_pairs_hook=hook, parse_float=float, parse_int=float, parse_constant=const)
def canon(v):
    if v is None: return 'n'
    if v is True: return 't'
    if v is False: return 'f'
    if isinstance(v, float): return 'd' + struct.pack('>d', v).hex()
    if isinstance(v, str): return 's' + hx(fix(v))
    if isinstance(v, Obj): return ' '.join(['{'] + ['k' + hx(k) + ' ' + canon(x) for k, x in v] + ['}'])
    return ' '.join(['['] + [canon(x) for x in v] + [']'])
def num(v): return str(int(v)) if v.is_integer() and abs(v) < 1e15 else repr(v)
def render(v, nested=False):
    if v is None: return 'None'
    if isinstance(v, bool): return str(v)
    if isinstance(v, float): return num(v)
    if isinstance(v, str): return "'" + fix(v) + "'" if nested else fix(v)
    if isinstance(v, Obj): return '{' + ', '.join("'" + k + "': " + render(x, True) for k, x in v) + '}'
    return '[' + ', '.join(render(x, True) for x in v) + ']'
def strings(v):
    if isinstance(v, str): yield v
    elif isinstance(v, Obj):
        for k, x in v: yield k; yield from strings(x)
    elif isinstance(v, list):
        for x in v: yield from strings(x)
def plain(v):
    return all(s.isprintable() and "'" not in s and '\\' not in s for s in strings(v))
def native(v):
    if isinstance(v, float): return int(v) if v.is_integer() and abs(v) < 1e15 else v
    if isinstance(v, Obj): return {k: native(x) for k, x in v}
    if isinstance(v, list): return [native(x) for x in v]
    return v
NUM = re.compile(r'"(?:[^"\\]|\\.)*"|[-+.eE0-9]+')
def strict_number(m):
    t = m.group(0)
    if t.startswith('"'): return t
    n = re.fullmatch(r'([+-]?)(\d*)(?:\.(\d*))?([eE][+-]?\d+)?', t)
    if not n or not (n.group(2) or n.group(3)): return t
    return ('-' if n.group(1) == '-' else '') + (n.group(2).lstrip('0') or '0') + \
           ('.' + n.group(3) if n.group(3) else '') + (n.group(4) or '')
def report(kind, v):
    return '\t'.join([kind, canon(v), hx(render(v)), hx(str(native(v))) if plain(v) else '-'])
for line in sys.stdin:
    doc = unhex(line.strip())
    try:
        print(report('OK', load(doc)))
    except Const:
        print('CONST')
    except ValueError:
        try:
            print(report('LENIENT', load(NUM.sub(strict_number, doc))))
        except (ValueError, Const):
            print('ERR')
)PY";

std::string hexBits(double d) {
    // Sixteen hex digits and the closing NUL.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
    return buf;
}

// Must produce the same tokens as canon in the script: [true,null] is "[ t n ]" and an empty array
// "[ ]" on both sides. Numbers go by their bits, which keeps -0 apart from 0 and leaves no room
// for rounding. Members are written in stored order, so a wrong key order fails too.
std::string canon(const text::OrderedJSON& v) {
    switch (v.kind()) {
        case text::OrderedJSON::Kind::null: return "n";
        case text::OrderedJSON::Kind::boolean: return *v.boolean() ? "t" : "f";
        case text::OrderedJSON::Kind::number: return std::string("d").append(hexBits(*v.number()));
        case text::OrderedJSON::Kind::string: return std::string("s").append(hex(*v.string()));
        case text::OrderedJSON::Kind::array: {
            std::string out = "[";
            for (const auto& e : *v.array()) out.append(" ").append(canon(e));
            return out + " ]";
        }
        case text::OrderedJSON::Kind::object: {
            std::string out = "{";
            for (const auto& [k, e] : v.pairs()) out.append(" k").append(hex(k)).append(" ").append(canon(e));
            return out + " }";
        }
    }
    // Each case above returns, so control gets here only for a kind without a case.
    return {};
}

// Generates one document twice: with lenient number spellings where the dice
// say so, and with strict ones.
class Generator {
public:
    // A fixed seed repeats the same documents with the same standard library; the distributions
    // may draw differently under another one.
    explicit Generator(uint32_t seed) : rng_(seed) {}

    // The two texts differ only in the spelling of numbers, so equal texts mean that no lenient
    // spelling was drawn. The buffers are reused, hence the clearing first.
    std::pair<std::string, std::string> document() {
        lenient_.clear();
        strict_.clear();
        value(0);
        return {lenient_, strict_};
    }

    // Gives 0 to n - 1. n must be at least 1, since for 0 the upper bound would wrap to the
    // largest size_t.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

private:
    // Keeps the twins in step. Anything but a lenient number has to go through here, or the two
    // texts stop meaning the same document.
    void both(std::string_view s) {
        lenient_ += s;
        strict_ += s;
    }
    void space() {
        static const char* const spaces[] = {"", "", " ", "\n", "\t", "\r\n  "};
        both(spaces[pick(std::size(spaces))]);
    }
    void number() {
        // Holds the edges of range and notation. 1e400 overflows to infinity and still counts as
        // parsed, as in Python. -1e-400 and -0 are negative zero, which canon tells from 0 though
        // both are written "0". 999999999999999 is written as an integer, 1000000000000000 no
        // longer.
        static const char* const strictNumbers[] = {
            "0", "-0", "7", "-12", "1500", "3.25", "-0.001", "1e15", "1.5e3", "2E-7", "1e400", "-1e-400",
            "123456789012345678901234567890", "999999999999999", "1000000000000000", "0.1", "1e16", "5e-324",
            "1.7976931348623157e308", "12345.678e-3", "0.0001", "0.00001",
        };
        // Each pair is a lenient spelling and a strict one of the same value; both must parse to
        // the same double.
        static const std::pair<const char*, const char*> lenientNumbers[] = {
            {"+1", "1"}, {"007", "7"}, {".5", "0.5"}, {"5.", "5"}, {"-.25e2", "-0.25e2"}, {"+0.5E+1", "0.5E+1"},
            {"00.10", "0.10"},
        };
        // One number in four is lenient, one in four random, and the remaining half comes from the
        // strict list.
        if (pick(4) == 0) {
            auto [l, s] = lenientNumbers[pick(std::size(lenientNumbers))];
            lenient_ += l;
            strict_ += s;
        } else if (pick(3) == 0) {
            both(randomNumber());
        } else {
            both(strictNumbers[pick(std::size(strictNumbers))]);
        }
    }
    // Any finite double by its bits, or an integer near the point where
    // pythonString switches from integer to float notation.
    std::string randomNumber() {
        char buf[40];
        if (pick(2) == 0) {
            double d;
            do {
                // Random bits can form an infinity or a NaN, which have no JSON number spelling,
                // so those are drawn again.
                d = std::bit_cast<double>(std::uniform_int_distribution<uint64_t>()(rng_));
            } while (!std::isfinite(d));
            // Seventeen significant digits are enough to read back the same double. The longest
            // result is 24 characters, well within the buffer.
            std::snprintf(buf, sizeof buf, "%.17g", d);
        } else {
            // Gives the seven integers from base - 3 to base + 3, for example 999999999999997 to
            // 1000000000000003. The second base, 10^16, is where Python's repr goes over to
            // exponent notation.
            long long base = pick(2) ? 1000000000000000LL : 10000000000000000LL;
            std::snprintf(buf, sizeof buf, "%lld", base - 3 + static_cast<long long>(pick(7)));
        }
        return buf;
    }
    void string() {
        static const char* const pieces[] = {
            "a", "Key", " ", "'", "한글", "\U0001F600", "e\u0301", "\u00e9", "\\\"", "\\\\", "\\/", "\\b", "\\f",
            "\\n", "\\r", "\\t", "\\u00e9", "\\uAC00", "\\ud83d\\ude00", "\\uD83D", "\\udc00", "\\u0000",
            "\\u0041", "\\u001c", "\\u2028", "\x7f", "\u00a0",
        };
        both("\"");
        for (size_t n = pick(5); n > 0; --n) both(pieces[pick(std::size(pieces))]);
        both("\"");
    }
    void key() {
        // "a" is listed twice to make repeated keys common. The three spellings of é, decomposed,
        // composed and escaped, count as one key, so they test merging by canonical equivalence.
        static const char* const keys[] = {"\"a\"", "\"b\"", "\"a\"", "\"\"", "\"e\u0301\"", "\"\u00e9\"",
                                           "\"\\u00e9\"", "\"it's\"", "\"\\n\"", "\"\\ud83d\""};
        if (pick(3) == 0) string();
        else both(keys[pick(std::size(keys))]);
    }
    void value(int depth) {
        // From depth 5 on only the scalar kinds 0 to 3 can be drawn, which ends the recursion.
        size_t kind = depth >= 5 ? pick(4) : pick(7);
        switch (kind) {
            case 0: both(pick(3) == 0 ? "null" : pick(2) ? "true" : "false"); break;
            case 1: number(); break;
            case 2:
            case 3: string(); break;
            case 4:
            case 5: {
                bool obj = kind == 5;
                both(obj ? "{" : "[");
                size_t n = pick(5);
                for (size_t i = 0; i < n; ++i) {
                    if (i > 0) both(",");
                    space();
                    if (obj) {
                        key();
                        space();
                        both(":");
                        space();
                    }
                    value(depth + 1);
                    space();
                }
                // Gives empty containers their inner space, as in "[ ]"; otherwise the loop has
                // already placed it around each element.
                if (n == 0) space();
                both(obj ? "}" : "]");
                break;
            }
            default: number(); break;
        }
    }

    std::mt19937 rng_;
    std::string lenient_, strict_;
};

TEST(OrderedJSONDiff, AgainstCPythonJson) {
    Generator gen(121);
    struct Case {
        std::string doc;
        std::string lenientTwin;  // empty when the case has none
    };
    std::vector<Case> cases;
    for (int k = 0; k < 1500; ++k) {
        auto [lenient, strict] = gen.document();
        // The strict text is what Python gets; the lenient twin is kept only where it differs and
        // is parsed on our side alone.
        cases.push_back({strict, lenient == strict ? "" : lenient});
    }
    // Mutations of valid documents at ASCII bytes, so that they stay UTF-8.
    static const char inserts[] = ",:[]{}\" \\x0-+.eE";
    for (int k = 0; k < 1500; ++k) {
        auto doc = gen.document().second;
        // The position may equal the size: erasing then changes nothing, inserting appends, and
        // cutting keeps the whole document.
        size_t at = gen.pick(doc.size() + 1);
        while (at < doc.size() && static_cast<unsigned char>(doc[at]) >= 0x80) ++at;
        switch (gen.pick(3)) {
            case 0: if (at < doc.size()) doc.erase(at, 1); break;
            // The - 1 leaves out the closing NUL of the array.
            case 1: doc.insert(at, 1, inserts[gen.pick(sizeof inserts - 1)]); break;
            default: doc.resize(at); break;
        }
        cases.push_back({doc, ""});
    }
    for (const char* constant : {"NaN", "Infinity", "-Infinity", "[1, NaN]", "{\"a\": Infinity}"})
        cases.push_back({constant, ""});

    std::string input;
    // Hex keeps line breaks inside a document from splitting it over several input lines.
    for (const auto& c : cases) input += hex(c.doc) + "\n";
    std::istringstream out(ovrane::testing::python(std::string(pythonPrelude) + jsonScript, input));
    std::string line;
    size_t k = 0, lenient = 0, constants = 0, failed = 0, comparedWithStr = 0;
    while (std::getline(out, line)) {
        ASSERT_LT(k, cases.size());
        // Answers carry no number and are matched to cases by order alone. The assertion above
        // catches a surplus line, the count after the loop a missing one.
        const auto& c = cases[k++];
        SCOPED_TRACE(std::string("document ").append(c.doc));
        auto ours = text::OrderedJSON::parse(c.doc);
        auto f = splitFields(line);
        if (f[0] == "ERR" || f[0] == "CONST") {
            // The message is evaluated only when the check fails, that is when ours holds a value,
            // so the dereference is valid there.
            EXPECT_FALSE(ours) << ours->pythonString();
            failed += f[0] == "ERR";
            constants += f[0] == "CONST";
            continue;
        }
        ASSERT_EQ(f.size(), 4u) << line;
        lenient += f[0] == "LENIENT";
        ASSERT_TRUE(ours);
        EXPECT_EQ(canon(*ours), f[1]);
        EXPECT_EQ(ours->pythonString(), unhex(f[2]));
        if (f[3] != "-") {
            EXPECT_EQ(ours->pythonString(), unhex(f[3]));
            ++comparedWithStr;
        }
        if (!c.lenientTwin.empty()) {
            auto twin = text::OrderedJSON::parse(c.lenientTwin);
            ASSERT_TRUE(twin) << c.lenientTwin;
            // The lenient twin has to match Python's reading of the strict text, bit for bit, and
            // also be equal by the type's own comparison.
            EXPECT_EQ(canon(*twin), f[1]);
            EXPECT_TRUE(*twin == *ours);
        }
    }
    EXPECT_EQ(k, cases.size());
    // Exactly the five constants listed above.
    EXPECT_EQ(constants, 5u);
    // These minimums make sure each kind of comparison really took place. The documents sent are
    // generated with strict numbers, so LENIENT answers come only from mutations, such as a digit
    // or sign inserted before a number.
    EXPECT_GT(lenient, 20u);
    EXPECT_GT(failed, 500u);
    EXPECT_GT(comparedWithStr, 300u);
}

}  // namespace
