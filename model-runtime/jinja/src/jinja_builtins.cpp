// The filters, tests, methods and globals templates may use. Filters follow
// Jinja's built-ins; methods are Python's str and dict methods; tojson is the
// json.dumps-based filter chat templates are rendered with.
#include "ovrane/jinja/jinja_render.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <unordered_set>

namespace ovrane::runtime::jinja {

namespace {

// Binds a call's arguments to named parameters, Python style.
class Params {
public:
    // Fills parallel arrays indexed by a name's place in `names`, and callers ask for arguments by
    // that index. With the names old, new and count, the call replace("a", count=1) fills slots 0
    // and 2 and leaves slot 1 not given. A missing argument is no error here: its slot holds an
    // undefined value, and the caller decides what that means.
    Params(const CallArgs& args, std::initializer_list<const char*> names, std::string_view fn, int line)
        : names_(names), values_(names_.size()), given_(names_.size(), false) {
        // Must come before the loop below, which writes one slot per positional argument and would
        // run past the end of the arrays.
        if (args.positional.size() > names_.size())
            throw TemplateError(std::string(fn) + "() takes at most " + std::to_string(names_.size()) +
                                    " argument(s)",
                                line);
        for (size_t k = 0; k < args.positional.size(); ++k) {
            values_[k] = args.positional[k];
            given_[k] = true;
        }
        for (const auto& [key, v] : args.keyword) {
            size_t k = 0;
            while (k < names_.size() && key != names_[k]) ++k;
            // An unmatched name leaves `k` one past the last slot, so this check also keeps the
            // index used below in range.
            if (k == names_.size())
                throw TemplateError(std::string(fn) + "() got an unexpected keyword argument '" + key + "'", line);
            // Catches a keyword that repeats a positional argument, as in replace("a", "b",
            // old="c"), and a keyword given twice.
            if (given_[k]) throw TemplateError(std::string(fn) + "() got multiple values for argument '" + key + "'", line);
            values_[k] = v;
            given_[k] = true;
        }
    }
    // True for an argument that was passed, even when its value is none or undefined. Callers that
    // treat none as absent test for it themselves.
    bool has(size_t k) const { return given_[k]; }
    // Undefined when the argument was not given. Callers such as split and sort pass that straight
    // on, and the functions they call read undefined as "no separator" or "no attribute".
    const Value& operator[](size_t k) const { return values_[k]; }
    // The fallback replaces only an argument that was left out. An explicit none is kept, so
    // x|default(none) gives none for an undefined x and not the empty text.
    Value get(size_t k, Value fallback) const { return given_[k] ? values_[k] : std::move(fallback); }
    bool flag(size_t k, bool fallback = false) const { return given_[k] ? values_[k].truthy() : fallback; }

private:
    // Declared before the two vectors below because members are initialised in declaration order
    // and both of those take their size from this one.
    std::vector<const char*> names_;
    std::vector<Value> values_;
    std::vector<bool> given_;
};

// Builds a binding with no names just for its checks: a first positional or keyword argument of
// any kind is refused.
void noArgs(const CallArgs& args, std::string_view fn, int line) { Params(args, {}, fn, line); }

// The result refers to the text held by `v`, so `v` has to outlive its use. A parameter that was
// not given arrives here as undefined and is refused, which is how required text arguments are
// enforced.
const std::string& textArg(const Value& v, std::string_view what, int line) {
    if (!v.isString()) throw TemplateError(std::string(what) + " must be str, not " + typeName(v), line);
    return v.string();
}

// Booleans count as integers, as in Python, so true reads as 1. A float is refused even when it is
// whole, such as 2.0.
int64_t intArg(const Value& v, std::string_view what, int line) {
    if (v.kind() != Value::Kind::integer && v.kind() != Value::Kind::boolean)
        throw TemplateError(std::string(what) + " must be an integer, not " + typeName(v), line);
    return v.integer();
}

bool isWordSpace(char32_t c) { return text::pyIsSpace(c); }

bool isIntLikeValue(const Value& v) { return v.kind() == Value::Kind::integer || v.kind() == Value::Kind::boolean; }

// --- Python str methods ----------------------------------------------------------------

std::string replaceText(const std::string& s, const std::string& old, const std::string& with, int64_t count,
                        int line) {
    std::string out;
    // Handled apart because the search loop below moves on by the length of `old`, and an empty
    // one would never advance. "ab" with "-" gives "-a-b-", and with a count of 2 it gives "-a-b":
    // the insertion at the end is the third.
    if (old.empty()) {
        // Python inserts `with` between every character and at both ends.
        size_t i = 0;
        int64_t done = 0;
        while (true) {
            if (count < 0 || done < count) {
                out += with;
                ++done;
            }
            // Tested after the insertion and not in the loop's condition, so that the end of the
            // text, or an empty text, still receives its `with`.
            if (i >= s.size()) break;
            size_t start = i;
            // Copies a whole character at a time, so an insertion never lands between the bytes of
            // one character.
            text::decodeNext(s, i);
            out.append(s, start, i - start);
            checkTextSize(out, line);
        }
        return out;
    }
    size_t pos = 0;
    int64_t done = 0;
    // A negative count means no limit, which is what callers pass when the argument is missing. A
    // count of 0 skips the loop and the text comes back unchanged.
    while (count < 0 || done < count) {
        size_t hit = findText(s, old, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out += with;
        // Checked after each replacement, because a short `old` and a long `with` can multiply the
        // text many times over. The loop stops soon after the limit and not once the whole result
        // has been built.
        checkTextSize(out, line);
        // The search resumes after the match in the source text, so matches do not overlap and
        // inserted text is not searched again: "aaa" with "aa" replaced by "b" gives "ba".
        pos = hit + old.size();
        ++done;
    }
    out.append(s, pos);
    checkTextSize(out, line);
    return out;
}

// Two ways of splitting, as in Python. Without a separator, runs of white space divide words and
// no empty pieces appear, so " a  b " gives "a" and "b". With one, each occurrence cuts, so "a,,b"
// split at "," gives "a", "" and "b". A negative `maxsplit` means no limit.
List splitText(const std::string& s, const Value& sepV, int64_t maxsplit, bool fromRight, int line) {
    List out;
    if (sepV.isNone() || sepV.isUndefined()) {
        std::vector<std::pair<size_t, size_t>> words;  // byte ranges
        // `start` is where the current word began, or npos between words. That makes a run of
        // spaces close a word only once.
        size_t i = 0, start = std::string::npos;
        while (i < s.size()) {
            size_t at = i;
            char32_t c = text::decodeNext(s, i);
            if (isWordSpace(c)) {
                if (start != std::string::npos) words.emplace_back(start, at);
                start = std::string::npos;
            } else if (start == std::string::npos) {
                start = at;
            }
        }
        // A word that reaches the end of the text has no space after it to close it.
        if (start != std::string::npos) words.emplace_back(start, s.size());
        // With at least as many splits as words there is no remainder to build. This also returns
        // early for a text without words, so the code below can rely on `m` being less than the
        // number of words and index `words[m]`.
        if (maxsplit < 0 || static_cast<size_t>(maxsplit) >= words.size()) {
            for (auto [a, b] : words) out.emplace_back(s.substr(a, b - a));
            return out;
        }
        auto m = static_cast<size_t>(maxsplit);
        if (!fromRight) {
            for (size_t k = 0; k < m; ++k) out.emplace_back(s.substr(words[k].first, words[k].second - words[k].first));
            std::string rest = s.substr(words[m].first);
            out.emplace_back(std::string(text::trimIf(rest, isWordSpace, text::TrimEnds::trailing)));
        } else {
            // Counts the `m` words kept from the right, and the remainder ends where the word
            // before them ends. For "a b c" with one split, `firstKept` is 2, the remainder is "a
            // b" and the last piece is "c".
            size_t firstKept = words.size() - m;
            std::string rest = s.substr(0, words[firstKept - 1].second);
            out.emplace_back(std::string(text::trimIf(rest, isWordSpace, text::TrimEnds::leading)));
            for (size_t k = firstKept; k < words.size(); ++k)
                out.emplace_back(s.substr(words[k].first, words[k].second - words[k].first));
        }
        return out;
    }
    const std::string& sep = textArg(sepV, "separator", line);
    // An empty separator would leave `pos` at the start of its own match, so the loop below could
    // not move forward.
    if (sep.empty()) throw TemplateError("empty separator", line);
    std::vector<std::string> parts;
    size_t pos = 0;
    while (true) {
        size_t hit = findText(s, sep, pos);
        if (hit == std::string::npos) break;
        parts.push_back(s.substr(pos, hit - pos));
        pos = hit + sep.size();
    }
    // The piece after the last separator, added even when empty: "a," gives "a" and "", and a text
    // without the separator comes back as one piece.
    parts.push_back(s.substr(pos));
    // The text has been cut everywhere by now, so a limit is applied by joining the surplus pieces
    // again with the separator. "a,b,c" with a limit of 1 has 3 parts, more than 2: from the left
    // it becomes "a" and "b,c", from the right `cut` is 2 and it becomes "a,b" and "c".
    if (maxsplit >= 0 && parts.size() > static_cast<size_t>(maxsplit) + 1) {
        auto keep = static_cast<size_t>(maxsplit);
        std::vector<std::string> joined;
        if (!fromRight) {
            joined.assign(parts.begin(), parts.begin() + static_cast<ptrdiff_t>(keep));
            std::string rest;
            for (size_t k = keep; k < parts.size(); ++k) rest += (k > keep ? sep : "") + parts[k];
            joined.push_back(std::move(rest));
        } else {
            size_t cut = parts.size() - keep;
            std::string rest;
            for (size_t k = 0; k < cut; ++k) rest += (k ? sep : "") + parts[k];
            joined.push_back(std::move(rest));
            joined.insert(joined.end(), parts.begin() + static_cast<ptrdiff_t>(cut), parts.end());
        }
        parts = std::move(joined);
    }
    for (auto& p : parts) out.emplace_back(std::move(p));
    return out;
}

std::string stripText(const std::string& s, const Value& chars, text::TrimEnds ends) {
    if (chars.isNone() || chars.isUndefined()) return std::string(text::trimIf(s, text::pyIsSpace, ends));
    // Reads the string without a check, so a value that is neither none, undefined nor a string
    // must have been refused before this point.
    const std::string& set = chars.string();
    if (ends == text::TrimEnds::leading) return text::pyLStrip(s, set);
    if (ends == text::TrimEnds::trailing) return text::pyRStrip(s, set);
    return text::pyRStrip(text::pyLStrip(s, set), set);
}

// Lower case, upper case, or one of the title-case letters that are neither, such as U+01C5.
// Digits, punctuation and scripts without case answer false, which is what lets them separate
// words in pyTitle.
bool isCased(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)) || u_isUUppercase(static_cast<UChar32>(c)) || u_istitle(static_cast<UChar32>(c)); }

std::string titleOf(char32_t c) {
    // Title case differs from upper case for a few digraph letters: U+01C6 becomes U+01C5 here,
    // while its upper case is U+01C4.
    return text::utf8(static_cast<char32_t>(u_totitle(static_cast<UChar32>(c))));
}

// The first character of each word upper-cased (title-cased for Python's
// str.title) and the rest lower-cased; a word starts after each `breaks` character.
template <typename Breaks>
std::string capitalizeWords(const std::string& s, bool titleCase, Breaks breaks) {
    std::string out;
    // Starts true so that the first character of the text begins a word without any break before
    // it.
    bool wordStart = true;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        char32_t c = text::decodeNext(s, i);
        std::string_view one(s.data() + start, i - start);
        if (!wordStart) out += text::lower(one);
        else out += titleCase ? titleOf(c) : text::upper(one);
        // Decided from the character as it stood in the source, before its case was changed, and
        // applied to the next one.
        wordStart = breaks(c);
    }
    return out;
}

// str.title(): a cased character after an uncased one starts a word.
std::string pyTitle(const std::string& s) {
    // Because an apostrophe is uncased, "it's" becomes "It'S", as Python's str.title() has it. The
    // template filter of the same name goes through jinjaTitle, where an apostrophe is no break,
    // and gives "It's".
    return capitalizeWords(s, true, [](char32_t c) { return !isCased(c); });
}

// str.capitalize(): the first character title-cased, the rest lower-cased.
std::string pyCapitalize(const std::string& s) {
    // decodeNext below needs at least one byte to read.
    if (s.empty()) return s;
    size_t i = 0;
    char32_t c = text::decodeNext(s, i);
    return titleOf(c) + text::lower(std::string_view(s).substr(i));
}

// A tuple asks whether one of several prefixes or suffixes matches, and an empty tuple answers
// false. A list is not accepted in its place: it reaches textArg and is refused, as in Python.
bool startsOrEnds(const std::string& s, const Value& what, bool starts, int line) {
    auto one = [&](const Value& v) {
        const std::string& p = textArg(v, "prefix", line);
        // Besides being the right answer, this keeps the subtraction of sizes below from wrapping
        // round for a suffix longer than the text.
        if (p.size() > s.size()) return false;
        return starts ? s.compare(0, p.size(), p) == 0 : s.compare(s.size() - p.size(), p.size(), p) == 0;
    };
    if (what.kind() == Value::Kind::tuple) {
        for (const auto& v : what.items())
            if (one(v)) return true;
        return false;
    }
    return one(what);
}

// str.format with automatic or numbered or named fields and the !s / !r conversions.
std::string pyFormat(const std::string& fmt, const CallArgs& args, int line) {
    // Scans byte by byte and copies everything outside braces. That is sound for UTF-8, since no
    // byte of a multi-byte character equals a brace. Doubled braces stand for one.
    std::string out;
    size_t autoIndex = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c == '}') {
            if (i + 1 < fmt.size() && fmt[i + 1] == '}') ++i;
            else throw TemplateError("single '}' encountered in format string", line);
            out.push_back('}');
            continue;
        }
        if (c != '{') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
            out.push_back('{');
            ++i;
            continue;
        }
        // Takes the first closing brace, so a field cannot contain another field.
        size_t close = fmt.find('}', i);
        if (close == std::string::npos) throw TemplateError("single '{' encountered in format string", line);
        std::string field = fmt.substr(i + 1, close - i - 1);
        i = close;
        char conversion = 's';
        if (size_t bang = field.find('!'); bang != std::string::npos) {
            // Accepts exactly one character after the mark, at the end of the field. "name!r" has
            // its mark at 4 and a size of 6, which fits; "name!" and "name!rs" are refused.
            if (bang + 2 != field.size()) throw TemplateError("unsupported conversion in format string", line);
            conversion = field[bang + 1];
            field.resize(bang);
        }
        if (field.find(':') != std::string::npos) throw TemplateError("a format field with \":\" (width, precision, alignment) is not supported", line);
        const Value* v = nullptr;
        // An empty field or one of digits alone selects a positional argument; anything else is a
        // keyword name.
        if (field.empty() || std::all_of(field.begin(), field.end(), [](char d) { return d >= '0' && d <= '9'; })) {
            size_t index = autoIndex++;
            if (!field.empty()) std::from_chars(field.data(), field.data() + field.size(), index);
            if (index >= args.positional.size())
                throw TemplateError("Replacement index " + std::to_string(index) + " out of range", line);
            v = &args.positional[index];
        } else {
            // The whole field is compared with the keyword names. There is no attribute or index
            // access inside a field, so "{a.b}" looks for a keyword spelt "a.b" and normally ends
            // in the KeyError below.
            for (const auto& [k, kv] : args.keyword)
                if (k == field) v = &kv;
            if (!v) throw TemplateError("KeyError: '" + field + "'", line);
        }
        if (conversion == 'r') appendRepr(out, *v);
        else if (conversion == 's') appendStr(out, *v);
        else throw TemplateError("unsupported conversion in format string", line);
        checkTextSize(out, line);
    }
    return out;
}

// Branches on the name; each one binds its arguments through Params, so wrong counts and unknown
// keywords give Python-like errors. A name added here must also go into `stringMethods`, the list
// isMethod answers from.
Value stringMethod(const std::string& s, const std::string& name, CallArgs& args, int line) {
    if (name == "strip" || name == "lstrip" || name == "rstrip") {
        Params p(args, {"chars"}, name, line);
        // Called for its check alone: stripText reads the string of this value directly.
        if (p.has(0) && !p[0].isNone()) textArg(p[0], "chars", line);
        auto ends = name == "strip" ? text::TrimEnds::both : name == "lstrip" ? text::TrimEnds::leading
                                                                              : text::TrimEnds::trailing;
        return Value(stripText(s, p[0], ends));
    }
    if (name == "split" || name == "rsplit") {
        Params p(args, {"sep", "maxsplit"}, name, line);
        int64_t maxsplit = p.has(1) ? intArg(p[1], "maxsplit", line) : -1;
        return Value::list(splitText(s, p[0], maxsplit, name == "rsplit", line));
    }
    if (name == "splitlines") {
        noArgs(args, name, line);
        List out;
        for (auto& l : text::pyLines(s)) out.emplace_back(std::move(l));
        return Value::list(std::move(out));
    }
    if (name == "startswith" || name == "endswith") {
        Params p(args, {"prefix"}, name, line);
        return Value(startsOrEnds(s, p[0], name == "startswith", line));
    }
    if (name == "upper" || name == "lower" || name == "title" || name == "capitalize") {
        noArgs(args, name, line);
        if (name == "upper") return Value(text::upper(s));
        if (name == "lower") return Value(text::lower(s));
        if (name == "title") return Value(pyTitle(s));
        return Value(pyCapitalize(s));
    }
    if (name == "replace") {
        Params p(args, {"old", "new", "count"}, name, line);
        int64_t count = p.has(2) ? intArg(p[2], "count", line) : -1;
        return Value(replaceText(s, textArg(p[0], "old", line), textArg(p[1], "new", line), count, line));
    }
    if (name == "find" || name == "count") {
        // Only the text to look for is accepted. Python's optional start and end would be refused
        // as too many arguments.
        Params p(args, {"sub"}, name, line);
        const std::string& sub = textArg(p[0], "sub", line);
        if (name == "find") {
            size_t hit = findText(s, sub);
            if (hit == std::string::npos) return Value(-1);
            // findText gives a byte offset, while templates count characters. In "éa", "a" is
            // found at byte 2, and the one character before it makes the result 1.
            return Value(static_cast<int64_t>(text::scalarCount(std::string_view(s).substr(0, hit))));
        }
        // An empty text matches before each character and at the end, so "abc" gives 4. The loop
        // below could not count this, since it advances by the length of `sub`.
        if (sub.empty()) return Value(static_cast<int64_t>(text::scalarCount(s) + 1));
        int64_t n = 0;
        for (size_t pos = findText(s, sub); pos != std::string::npos; pos = findText(s, sub, pos + sub.size())) ++n;
        return Value(n);
    }
    if (name == "join") {
        Params p(args, {"iterable"}, name, line);
        std::string out;
        bool first = true;
        for (const auto& v : iterate(p[0], line)) {
            if (!first) out += s;
            first = false;
            // Items must already be strings, as for Python's str.join(). The join filter differs:
            // it prints each item, so numbers pass there and raise an error here.
            out += textArg(v, "sequence item", line);
            checkTextSize(out, line);
        }
        return Value(std::move(out));
    }
    if (name == "format") {
        return Value(pyFormat(s, args, line));
    }
    throw TemplateError("'str' object has no attribute '" + name + "'", line);
}

// The names isMethod recognises on a string. Each needs a branch in stringMethod, which otherwise
// throws for it.
const char* const stringMethods[] = {"strip", "lstrip", "rstrip", "split", "rsplit", "splitlines", "startswith",
                                     "endswith", "upper", "lower", "title", "capitalize", "replace", "find",
                                     "count", "join", "format"};
const char* const dictMethods[] = {"items", "keys", "values", "get"};

// The name must be one of `dictMethods`: after get, items and keys have been told apart, whatever
// is left yields the values. The lists are built afresh, in the order of the dict's entries.
Value dictMethod(const Value& self, const std::string& name, CallArgs& args, int line) {
    const Dict& d = self.dict();
    if (name == "get") {
        Params p(args, {"key", "default"}, name, line);
        // Only a missing key leads to the default. A key whose stored value is none returns that
        // none.
        if (const Value* v = d.find(p[0])) return *v;
        return p.get(1, Value::none());
    }
    noArgs(args, name, line);
    List out;
    out.reserve(d.items.size());
    for (const auto& [k, v] : d.items) {
        if (name == "items") out.push_back(Value::tuple({k, v}));
        else out.push_back(name == "keys" ? k : v);
    }
    return Value::list(std::move(out));
}

// --- filters ---------------------------------------------------------------------------

// A dotted attribute path ("a.b", "0") looked up as Jinja's attribute filters do.
Value attributePath(Renderer& r, Value v, const Value& path, int line) {
    // An integer path is a single index and skips the text parsing. dictsort uses this to pick
    // element 0 or 1 of its pairs.
    if (isIntLikeValue(path)) return r.item(v, path, line);
    std::string spec = str(path);
    size_t start = 0;
    while (true) {
        size_t dot = spec.find('.', start);
        std::string part = spec.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        int64_t index = 0;
        auto res = std::from_chars(part.data(), part.data() + part.size(), index);
        // A part becomes an index only when all of it parses as a number. "messages.0.role"
        // therefore looks up "messages", then the integer 0, then "role", while "1a" stays a text
        // key.
        if (!part.empty() && res.ec == std::errc() && res.ptr == part.data() + part.size())
            v = r.item(v, Value(index), line);
        else
            v = r.item(v, Value(part), line);
        if (dot == std::string::npos) return v;
        start = dot + 1;
    }
}

// A text equal for values Python's set() takes as equal (1, 1.0 and True are
// one key); lists, dicts and the rest are unhashable, as in Python.
std::string hashKey(const Value& v, int line) {
    // The first letter keeps kinds apart, so the string "1" becomes "s1" and the number 1 becomes
    // "n1". Those two must not fall together in the set that the unique filter keeps.
    switch (v.kind()) {
        case Value::Kind::string: return "s" + v.string();
        case Value::Kind::none: return "0";
        case Value::Kind::boolean:
        case Value::Kind::integer: return "n" + std::to_string(v.integer());
        case Value::Kind::floating: {
            double d = v.number();
            // Whole floats take the integer form so that 1.0 and 1 share "n1". The bound lies just
            // under the largest 64-bit integer, because converting a larger double is undefined
            // behaviour. Infinity and NaN fail the first test and are keyed by their printed form.
            if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
                return "n" + std::to_string(static_cast<int64_t>(d));
            std::string k = "f";
            appendRepr(k, v);
            return k;
        }
        case Value::Kind::tuple: {
            std::string k = "t";
            for (const auto& e : v.items()) {
                std::string part = hashKey(e, line);
                // The length before each part keeps the joined parts unambiguous. ("a", 1) becomes
                // "t2:sa2:n1", and no text inside one element can imitate the boundary to the
                // next.
                k += std::to_string(part.size()) + ":" + part;
            }
            return k;
        }
        default: throw TemplateError("unhashable type: '" + typeName(v) + "'", line);
    }
}

// The sort key of Jinja's case-insensitive comparisons.
Value ignoreCase(const Value& v, bool caseSensitive) {
    // Lowers a string only when it is itself the key. Strings inside a list or tuple used as a key
    // keep their case.
    if (!caseSensitive && v.isString()) return Value(text::lower(v.string()));
    return v;
}

// Shared by sort and dictsort. Each key is computed once and paired with the index of its item;
// the pairs are sorted and the items then picked by index, so the result holds the original items
// and not the lowered or extracted keys.
List sortedItems(Renderer& r, const Value& input, bool reverse, bool caseSensitive, const Value& attribute, int line) {
    List items = iterate(input, line);
    r.step(items.size(), line);
    std::vector<std::pair<Value, size_t>> keyed;
    keyed.reserve(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        Value key = attribute.isUndefined() || attribute.isNone() ? items[k] : attributePath(r, items[k], attribute, line);
        keyed.emplace_back(ignoreCase(key, caseSensitive), k);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        // Descending order swaps the operands instead of reversing the sorted list. Items with
        // equal keys therefore keep their input order in both directions, as with Python's
        // reverse=True.
        return reverse ? less(b.first, a.first, line) : less(a.first, b.first, line);
    });
    List out;
    out.reserve(items.size());
    for (const auto& [key, k] : keyed) out.push_back(items[k]);
    return out;
}

// Jinja's round: "common" rounds half to even like Python's round(), "ceil" and "floor" as named.
Value roundNumber(const Value& v, int64_t precision, const std::string& method, int line) {
    if (!v.isNumber()) throw TemplateError("round() needs a number, not " + typeName(v), line);
    double x = v.number();
    if (method != "common" && method != "ceil" && method != "floor")
        throw TemplateError("method must be common, ceil or floor", line);
    if (method == "common") {
        // The result is a float even for an integer input, as Jinja's filter gives. Under the
        // default rounding mode 2.5 becomes 2.0 and 3.5 becomes 4.0.
        if (precision == 0) return Value(std::nearbyint(x));
        if (precision < 0 || precision > 300 || !std::isfinite(x)) {
            // Scales, rounds and scales back. A negative precision rounds to the left of the
            // point: 1234 with -2 is scaled to 12.34, rounded to 12 and returned as 1200.
            double f = std::pow(10.0, static_cast<double>(precision));
            return Value(std::nearbyint(x * f) / f);
        }
        char buf[512];
        // Rounds through decimal text because multiplying first can create a tie that was not
        // there. 2.675 is stored slightly below that value, so two digits give "2.67", as in
        // Python, while 2.675 * 100 comes out as 267.5 and would round to 2.68.
        auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, static_cast<int>(precision));
        double back = x;
        std::from_chars(buf, res.ptr, back);
        return Value(back);
    }
    double f = std::pow(10.0, static_cast<double>(precision));
    // Both scale by the power of ten first. 2.13 with precision 1 becomes about 21.3, so ceil
    // gives 2.2 and floor 2.1.
    return Value((method == "ceil" ? std::ceil(x * f) : std::floor(x * f)) / f);
}

// Python's int() of a text: optional sign, digits with single underscores, spaces around.
std::optional<int64_t> parseInt(std::string_view s, int base) {
    std::string t(text::pyStrip(s));
    std::string digits;
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // Hexadecimal text may carry its prefix: "0x1F" with base 16 gives 31.
    if (base == 16 && t.compare(i, 2, "0x") == 0) i += 2;
    for (; i < t.size(); ++i) {
        // Drops an underscore only between digits. A leading, doubled or trailing one is kept in
        // `digits`, where the number parser stops at it, so "1_000" gives 1000 and "1__0" gives
        // nothing.
        if (t[i] == '_' && !digits.empty() && i + 1 < t.size() && t[i + 1] != '_') continue;
        digits.push_back(t[i]);
    }
    if (digits.empty()) return std::nullopt;
    int64_t v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    // Rejects an overflow and also trailing characters, since from_chars by itself accepts "12abc"
    // as 12.
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return negative ? -v : v;
}

std::optional<double> parseFloat(std::string_view s) {
    std::string t(text::pyStrip(s));
    if (t.empty()) return std::nullopt;
    std::string lowered = text::lower(t);
    std::string_view body = lowered;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == "inf" || body == "infinity") return negative ? -INFINITY : INFINITY;
    if (body == "nan") return NAN;
    std::string cleaned;
    for (char c : t)
        if (c != '_') cleaned.push_back(c);
    std::string_view view = cleaned;
    // from_chars accepts a minus sign but not a plus sign.
    if (!view.empty() && view[0] == '+') view.remove_prefix(1);
    double d = 0;
    auto r = std::from_chars(view.data(), view.data() + view.size(), d);
    if (r.ec != std::errc() || r.ptr != view.data() + view.size()) return std::nullopt;
    return d;
}

// Jinja's indent: lines split as str.splitlines() does, empty lines left alone
// unless `blank`, the first line only with `first`.
std::string indentText(const std::string& s, const std::string& pad, bool first, bool blank) {
    // The added newline keeps a final line break: splitting "a\n" into lines would give only "a",
    // while "a\n\n" gives "a" and an empty line, which the loop turns back into "a\n".
    auto lines = text::pyLines(s + "\n");
    std::string out;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k) out.push_back('\n');
        // The first line is left to the return statement. With a two-space pad, "a\n\nb" becomes
        // "a\n\n  b", and with `blank` the empty line receives the pad as well.
        if (k > 0 && (blank || !lines[k].empty())) out += pad;
        out += lines[k];
    }
    return first ? pad + out : out;
}

// Jinja's title filter: each run after -, white space, ( { [ or < starts a word.
std::string jinjaTitle(const std::string& s) {
    return capitalizeWords(s, false, [](char32_t c) {
        return c == '-' || c == '(' || c == '{' || c == '[' || c == '<' || text::pyIsSpace(c);
    });
}

// Serves map and the four selecting filters. Filter and test names arrive as strings at render
// time, so they go back through the renderer, and an unknown one is reported then and not at the
// parse.
Value mapSelect(Renderer& r, std::string_view name, const Value& input, CallArgs& args, int line) {
    List items = iterate(input, line);
    r.step(items.size(), line);
    List out;
    if (name == "map") {
        for (const auto& [k, v] : args.keyword)
            if (k == "attribute") {
                Value fallback;
                for (const auto& [k2, v2] : args.keyword)
                    if (k2 == "default") fallback = v2;
                for (const auto& e : items) {
                    Value got = attributePath(r, e, v, line);
                    // A missing attribute stays undefined in the list unless a default was given,
                    // so the result has one entry for each input item.
                    out.push_back(got.isUndefined() && !fallback.isUndefined() ? fallback : got);
                }
                return Value::list(std::move(out));
            }
        if (args.positional.empty()) throw TemplateError("map requires a filter argument", line);
        std::string filterName = textArg(args.positional[0], "filter name", line);
        CallArgs rest;
        rest.positional.assign(args.positional.begin() + 1, args.positional.end());
        rest.keyword = args.keyword;
        for (const auto& e : items) {
            // A fresh copy for each item, because the called filter receives its arguments by
            // non-const reference and could change them for the items that follow.
            CallArgs a = rest;
            out.push_back(r.filter(filterName, e, a, line));
        }
        return Value::list(std::move(out));
    }
    // Two choices make the four filters: whether an attribute or the item itself is tested, and
    // whether a pass keeps or drops the item.
    bool byAttr = name == "selectattr" || name == "rejectattr";
    bool keep = name == "select" || name == "selectattr";
    size_t first = 0;
    Value attribute;
    if (byAttr) {
        if (args.positional.empty()) throw TemplateError(std::string(name) + " requires an attribute", line);
        attribute = args.positional[0];
        first = 1;
    }
    std::string testName;
    CallArgs testArgs;
    // `first` is the position of the test name, after the attribute when there is one. In
    // selectattr("role", "equalto", "user") the attribute is "role", the test "equalto" and the
    // one test argument "user".
    if (args.positional.size() > first) {
        testName = textArg(args.positional[first], "test name", line);
        testArgs.positional.assign(args.positional.begin() + static_cast<ptrdiff_t>(first) + 1, args.positional.end());
        testArgs.keyword = args.keyword;
    }
    for (const auto& e : items) {
        Value subject = byAttr ? attributePath(r, e, attribute, line) : e;
        bool ok;
        if (testName.empty()) {
            // Without a test name the truth value decides, so selectattr("tool_calls") keeps the
            // items where that member is neither empty nor missing.
            ok = subject.truthy();
        } else {
            CallArgs a = testArgs;
            ok = r.test(testName, subject, a, line);
        }
        // Adds the whole item, not the attribute that was tested.
        if (ok == keep) out.push_back(e);
    }
    return Value::list(std::move(out));
}

}  // namespace

// The parser refuses a filter missing from this list, so a branch in applyFilter is out of reach
// until its name is here. A name listed without a branch parses, then fails when it is rendered.
bool isFilterName(std::string_view name) {
    static const char* const names[] = {
        "tojson", "trim",  "upper", "lower", "capitalize", "title",   "length",   "count", "first",  "last",
        "join",   "replace", "default", "d", "items",      "list",    "map",      "select", "reject", "selectattr",
        "rejectattr", "dictsort", "sort", "reverse", "unique", "min", "max", "sum", "string", "safe",
        "int", "float", "abs", "round", "indent", "format", "attr"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// Must agree with the branches of applyTest in the same way. The operator spellings are names as
// well, so select("==", 1) finds its test.
bool isTestName(std::string_view name) {
    static const char* const names[] = {
        "defined", "undefined", "none",  "boolean", "true",   "false", "integer", "float",    "number",
        "string",  "mapping",   "iterable", "sequence", "callable", "odd", "even", "divisibleby", "lower",
        "upper",   "in",        "eq",    "equalto", "==",     "ne",    "!=",      "lt",       "lessthan",
        "<",       "le",        "<=",    "gt",      "greaterthan", ">", "ge",     ">=",       "sameas"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

bool isMethod(const Value& self, std::string_view name) {
    if (self.isString()) {
        for (const char* m : stringMethods)
            if (name == m) return true;
    } else if (self.kind() == Value::Kind::dict) {
        for (const char* m : dictMethods)
            if (name == m) return true;
    }
    return false;
}

// isMethod tells which names are valid on a value; this runs them and refuses a value that is
// neither a string nor a dict.
Value callMethod(Renderer&, const Value& self, const std::string& name, CallArgs& args, int line) {
    if (self.isString()) return stringMethod(self.string(), name, args, line);
    if (self.kind() == Value::Kind::dict) return dictMethod(self, name, args, line);
    throw TemplateError("'" + typeName(self) + "' object has no attribute '" + name + "'", line);
}

Value applyFilter(Renderer& r, std::string_view name, Value input, CallArgs& args, int line) {
    const std::string fn(name);
    if (name == "tojson") {
        // The first positional argument is `ensure_ascii`: tojson(2) turns on ASCII escapes, and
        // only tojson(indent=2) indents.
        Params p(args, {"ensure_ascii", "indent", "separators", "sort_keys"}, fn, line);
        JsonStyle style;
        style.ensureAscii = p.flag(0);
        if (p.has(1) && !p[1].isNone()) {
            // The clamp limits how much white space each nesting level can add, and turns a
            // negative indent into 0.
            style.indent = static_cast<int>(std::clamp<int64_t>(intArg(p[1], "indent", line), 0, 64));
            // With an indent a line break follows each comma, so the space after it is dropped, as
            // json.dumps does. Explicit separators are read afterwards and take precedence.
            style.itemSeparator = ",";
        }
        if (p.has(2) && !p[2].isNone()) {
            List seps = iterate(p[2], line);
            if (seps.size() != 2) throw TemplateError("separators must be a pair of strings", line);
            style.itemSeparator = textArg(seps[0], "separator", line);
            style.keySeparator = textArg(seps[1], "separator", line);
        }
        style.sortKeys = p.flag(3);
        std::string out;
        appendJson(out, input, style, line);
        return Value(std::move(out));
    }
    if (name == "trim") {
        Params p(args, {"chars"}, fn, line);
        return Value(stripText(str(input), p[0], text::TrimEnds::both));
    }
    if (name == "upper" || name == "lower" || name == "capitalize" || name == "title") {
        noArgs(args, fn, line);
        std::string s = str(input);
        if (name == "upper") return Value(text::upper(s));
        if (name == "lower") return Value(text::lower(s));
        if (name == "capitalize") return Value(pyCapitalize(s));
        return Value(jinjaTitle(s));
    }
    if (name == "length" || name == "count") {
        noArgs(args, fn, line);
        return Value(static_cast<int64_t>(length(input, line)));
    }
    if (name == "first" || name == "last") {
        noArgs(args, fn, line);
        // Passed through so that the hint naming what was looked up survives into a later error.
        if (input.isUndefined()) return input;
        // A dict is refused for last but accepted for first, which gives its first key.
        if (name == "last" && !(input.isSequence() || input.isString()))
            throw TemplateError("'" + typeName(input) + "' object is not reversible", line);
        List items = iterate(input, line);
        if (items.empty()) return Value::undefined("No " + fn + " item, sequence was empty.");
        return name == "first" ? items.front() : items.back();
    }
    if (name == "join") {
        Params p(args, {"d", "attribute"}, fn, line);
        std::string sep = p.has(0) ? str(p[0]) : std::string();
        std::string out;
        bool first = true;
        for (auto& e : iterate(input, line)) {
            if (!first) out += sep;
            first = false;
            appendStr(out, p.has(1) ? attributePath(r, e, p[1], line) : e);
            checkTextSize(out, line);
        }
        return Value(std::move(out));
    }
    if (name == "replace") {
        Params p(args, {"old", "new", "count"}, fn, line);
        int64_t count = p.has(2) && !p[2].isNone() ? intArg(p[2], "count", line) : -1;
        // The filter prints its input and both texts, so numbers are accepted, while the string
        // method of the same name demands strings.
        return Value(replaceText(str(input), str(p[0]), str(p[1]), count, line));
    }
    if (name == "default" || name == "d") {
        Params p(args, {"default_value", "boolean"}, fn, line);
        // By default only undefined counts as missing, so none, 0 and "" are kept. With the second
        // argument true, any false value is replaced.
        bool missing = input.isUndefined() || (p.flag(1) && !input.truthy());
        return missing ? p.get(0, Value(std::string())) : input;
    }
    if (name == "items") {
        noArgs(args, fn, line);
        if (input.isUndefined()) return Value::list({});
        if (input.kind() != Value::Kind::dict) throw TemplateError("Can only get item pairs from a mapping.", line);
        CallArgs none;
        return dictMethod(input, "items", none, line);
    }
    if (name == "list") {
        noArgs(args, fn, line);
        return Value::list(iterate(input, line));
    }
    if (name == "map" || name == "select" || name == "reject" || name == "selectattr" || name == "rejectattr")
        return mapSelect(r, name, input, args, line);
    if (name == "dictsort") {
        Params p(args, {"case_sensitive", "by", "reverse"}, fn, line);
        if (input.kind() != Value::Kind::dict) throw TemplateError("dictsort needs a mapping", line);
        std::string by = p.has(1) ? str(p[1]) : "key";
        if (by != "key" && by != "value") throw TemplateError("You can only sort by either \"key\" or \"value\"", line);
        List pairs;
        for (const auto& [k, v] : input.dict().items) pairs.push_back(Value::tuple({k, v}));
        // Each entry becomes a (key, value) tuple, and the sort attribute is the integer 0 or 1,
        // which attributePath takes as an index. String keys compare without case unless
        // `case_sensitive` is set.
        return Value::list(sortedItems(r, Value::list(std::move(pairs)), p.flag(2), p.flag(0), Value(by == "key" ? 0 : 1), line));
    }
    if (name == "sort") {
        Params p(args, {"reverse", "case_sensitive", "attribute"}, fn, line);
        return Value::list(sortedItems(r, input, p.flag(0), p.flag(1), p[2], line));
    }
    if (name == "reverse") {
        noArgs(args, fn, line);
        if (input.isString()) {
            // Reverses characters and not bytes, which would break UTF-8 text.
            auto cs = text::scalars(input.string());
            std::reverse(cs.begin(), cs.end());
            return Value(text::fromScalars(cs));
        }
        List items = iterate(input, line);
        std::reverse(items.begin(), items.end());
        return Value::list(std::move(items));
    }
    if (name == "unique") {
        Params p(args, {"case_sensitive", "attribute"}, fn, line);
        List items = iterate(input, line);
        r.step(items.size(), line);
        List out;
        std::unordered_set<std::string> seen;
        for (auto& e : items) {
            Value key = ignoreCase(p.has(1) ? attributePath(r, e, p[1], line) : e, p.flag(0));
            // insert reports whether the key was new, so the first of several equal items is kept,
            // in input order. Without `case_sensitive`, "A" and "a" are one key.
            if (seen.insert(hashKey(key, line)).second) out.push_back(e);
        }
        return Value::list(std::move(out));
    }
    if (name == "min" || name == "max") {
        Params p(args, {"case_sensitive", "attribute"}, fn, line);
        List items = iterate(input, line);
        if (items.empty()) return Value::undefined("No aggregated item, sequence was empty.");
        size_t best = 0;
        Value bestKey;
        for (size_t k = 0; k < items.size(); ++k) {
            Value key = ignoreCase(p.has(1) ? attributePath(r, items[k], p[1], line) : items[k], p.flag(0));
            // The first item is taken without a comparison, because `bestKey` is still undefined
            // and less throws for that. Strict comparison keeps the earliest of equal items.
            if (k == 0 || (name == "min" ? less(key, bestKey, line) : less(bestKey, key, line))) {
                best = k;
                bestKey = key;
            }
        }
        return items[best];
    }
    if (name == "sum") {
        Params p(args, {"attribute", "start"}, fn, line);
        Value total = p.get(1, Value(0));
        // Adds with the template's own plus operator, so what may be summed is decided by
        // `arithmetic`. An empty input returns the start value.
        for (auto& e : iterate(input, line))
            total = arithmetic(Expr::Op::add, total, p.has(0) && !p[0].isNone() ? attributePath(r, e, p[0], line) : e, line);
        return total;
    }
    if (name == "string" || name == "safe") {
        noArgs(args, fn, line);
        // No kind of value marks a text as already escaped, so both names do no more than print
        // the input.
        return Value(str(input));
    }
    if (name == "int") {
        Params p(args, {"default", "base"}, fn, line);
        Value fallback = p.get(0, Value(0));
        int base = p.has(1) ? static_cast<int>(intArg(p[1], "base", line)) : 10;
        if (isIntLikeValue(input)) return Value(input.integer());
        if (input.kind() == Value::Kind::floating) {
            double d = std::trunc(input.number());
            // Infinity, NaN and numbers too large for a 64-bit integer take the fallback, since
            // converting them would be undefined behaviour.
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return fallback;
            return Value(static_cast<int64_t>(d));
        }
        if (input.isString()) {
            // from_chars requires a base from 2 to 36.
            if (base < 2 || base > 36) return fallback;
            if (auto v = parseInt(input.string(), base)) return Value(*v);
            // Lets texts such as "3.7" through as 3 once they have failed as integers. A text that
            // is no number at all, such as "12abc", gives the fallback.
            if (auto d = parseFloat(input.string()); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18)
                return Value(static_cast<int64_t>(std::trunc(*d)));
        }
        return fallback;
    }
    if (name == "float") {
        Params p(args, {"default"}, fn, line);
        if (input.isNumber()) return Value(input.number());
        if (input.isString())
            if (auto d = parseFloat(input.string())) return Value(*d);
        return p.get(0, Value(0.0));
    }
    if (name == "abs") {
        noArgs(args, fn, line);
        if (!input.isNumber()) throw TemplateError("bad operand type for abs(): '" + typeName(input) + "'", line);
        if (input.kind() == Value::Kind::floating) return Value(std::fabs(input.number()));
        // The smallest 64-bit integer has no positive counterpart, so negating it would overflow.
        if (input.integer() == INT64_MIN) throw TemplateError("integer result out of range", line);
        return Value(input.integer() < 0 ? -input.integer() : input.integer());
    }
    if (name == "round") {
        Params p(args, {"precision", "method"}, fn, line);
        int64_t precision = p.has(0) ? intArg(p[0], "precision", line) : 0;
        return roundNumber(input, precision, p.has(1) ? str(p[1]) : "common", line);
    }
    if (name == "indent") {
        Params p(args, {"width", "first", "blank"}, fn, line);
        std::string pad;
        if (p.has(0) && p[0].isString()) {
            pad = p[0].string();
        } else {
            int64_t width = p.has(0) ? intArg(p[0], "width", line) : 4;
            // The width is limited because the pad is repeated on each line of the text; a
            // negative width gives no pad.
            pad.assign(static_cast<size_t>(std::clamp<int64_t>(width, 0, 1024)), ' ');
        }
        std::string out = indentText(str(input), pad, p.flag(1), p.flag(2));
        checkTextSize(out, line);
        return Value(std::move(out));
    }
    if (name == "format") {
        List values = args.positional;
        if (!args.keyword.empty()) throw TemplateError("format with keyword arguments is not supported", line);
        Value rhs = values.size() == 1 ? values[0] : Value::tuple(std::move(values));
        // A tuple on the right of % means the list of arguments in Python. A single argument that
        // is itself a tuple is wrapped in another, so that it is printed as one value and not
        // spread over several placeholders.
        if (values.size() == 1 && rhs.kind() == Value::Kind::tuple) rhs = Value::tuple({rhs});
        return arithmetic(Expr::Op::mod, Value(str(input)), rhs, line);
    }
    if (name == "attr") {
        Params p(args, {"name"}, fn, line);
        return r.attribute(input, str(p[0]), line);
    }
    throw TemplateError("no filter named '" + fn + "'", line);
}

bool applyTest(Renderer& r, std::string_view name, const Value& v, CallArgs& args, int line) {
    (void)r;
    const std::string fn(name);
    auto k = v.kind();
    // Binds the operand when a test asks for it. Left out, it is undefined; a second operand is
    // refused.
    auto one = [&]() -> Value {
        Params p(args, {"other"}, fn, line);
        return p[0];
    };
    if (name == "defined") return !v.isUndefined();
    if (name == "undefined") return v.isUndefined();
    if (name == "none") return k == Value::Kind::none;
    if (name == "boolean") return k == Value::Kind::boolean;
    if (name == "true") return k == Value::Kind::boolean && v.boolean();
    if (name == "false") return k == Value::Kind::boolean && !v.boolean();
    if (name == "integer") return k == Value::Kind::integer;
    if (name == "float") return k == Value::Kind::floating;
    if (name == "number") return v.isNumber();
    if (name == "string") return k == Value::Kind::string;
    if (name == "mapping") return k == Value::Kind::dict;
    if (name == "iterable") return k == Value::Kind::string || v.isSequence() || k == Value::Kind::dict || k == Value::Kind::undefined;
    if (name == "sequence") return k == Value::Kind::string || v.isSequence() || k == Value::Kind::dict || k == Value::Kind::undefined;
    if (name == "callable") return k == Value::Kind::callable;
    if (name == "odd" || name == "even") {
        if (!isIntLikeValue(v)) throw TemplateError(fn + " test needs an integer", line);
        // Compares the remainder with 0 and not with 1, because in C++ -3 % 2 is -1.
        return (v.integer() % 2 != 0) == (name == "odd");
    }
    if (name == "divisibleby") {
        Value n = one();
        if (!v.isNumber() || !n.isNumber()) throw TemplateError("divisibleby needs numbers", line);
        return arithmetic(Expr::Op::mod, v, n, line).number() == 0;
    }
    if (name == "lower" || name == "upper") {
        std::string s = str(v);
        std::string cased = name == "lower" ? text::lower(s) : text::upper(s);
        std::string other = name == "lower" ? text::upper(s) : text::lower(s);
        // The second condition demands at least one letter with case: "123" equals its own lower
        // and upper form, so it is neither, as in Python's islower() and isupper().
        return s == cased && s != other;
    }
    // The value under test is the element and the operand is the container, hence the swapped
    // order.
    if (name == "in") return contains(one(), v, line);
    if (name == "eq" || name == "equalto" || name == "==") return equal(v, one());
    if (name == "ne" || name == "!=") return !equal(v, one());
    if (name == "lt" || name == "lessthan" || name == "<") return less(v, one(), line);
    if (name == "le" || name == "<=") return !less(one(), v, line);
    if (name == "gt" || name == "greaterthan" || name == ">") return less(one(), v, line);
    if (name == "ge" || name == ">=") return !less(v, one(), line);
    if (name == "sameas") {
        Value o = one();
        // Equality would take 1 and true as the same number, so the kinds are compared first.
        if (k != o.kind()) return false;
        if (k == Value::Kind::none || k == Value::Kind::boolean) return equal(v, o);
        if (k == Value::Kind::ns || k == Value::Kind::callable) return equal(v, o);
        return false;
    }
    throw TemplateError("no test named '" + fn + "'", line);
}

namespace {

// Wraps a plain function as a callable value. It holds no state of its own, so one instance can
// serve renders on several threads. The label is kept as a bare pointer and must outlive the
// object, as a string literal does.
struct Builtin : Callable {
    using Fn = Value (*)(Renderer&, CallArgs&, int);
    Builtin(const char* name, Fn fn) : label(name), fn(fn) {}
    Value call(Renderer& r, CallArgs& args, int line) const override { return fn(r, args, line); }
    std::string name() const override { return label; }
    const char* label;
    Fn fn;
};

Value rangeFn(Renderer& r, CallArgs& args, int line) {
    if (!args.keyword.empty()) throw TemplateError("range() takes no keyword arguments", line);
    auto& a = args.positional;
    if (a.empty() || a.size() > 3) throw TemplateError("range expected 1 to 3 arguments", line);
    int64_t start = 0, stop, step = 1;
    if (a.size() == 1) {
        stop = intArg(a[0], "range() argument", line);
    } else {
        start = intArg(a[0], "range() argument", line);
        stop = intArg(a[1], "range() argument", line);
        if (a.size() == 3) step = intArg(a[2], "range() argument", line);
    }
    if (step == 0) throw TemplateError("range() arg 3 must not be zero", line);
    // Computed in floating point because the difference of two 64-bit integers can overflow, as
    // can negating the smallest possible step.
    long double span = step > 0 ? static_cast<long double>(stop) - start : static_cast<long double>(start) - stop;
    // range(0, 10, 3) has a span of 10, and 10 / 3 rounded up is 4 items: 0, 3, 6, 9. range(5, 0,
    // -2) has a span of 5 and 3 items: 5, 3, 1. A span that is zero or runs against the step gives
    // an empty list.
    long double count = span <= 0 ? 0 : std::ceil(span / std::fabs(static_cast<long double>(step)));
    // Must come before the conversion to size_t and the reserve below, so that a huge range fails
    // without taking memory.
    if (count > static_cast<long double>(maxListItems)) throw TemplateError("range() too large for a template", line);
    auto n = static_cast<size_t>(count);
    r.step(n, line);
    List out;
    out.reserve(n);
    for (size_t k = 0; k < n; ++k) out.emplace_back(start + static_cast<int64_t>(k) * step);
    return Value::list(std::move(out));
}

Dict keywordDict(Renderer& r, CallArgs& args, int line, const char* fn) {
    Dict d;
    if (args.positional.size() > 1) throw TemplateError(std::string(fn) + "() takes at most one positional argument", line);
    if (!args.positional.empty()) {
        const Value& init = args.positional[0];
        if (init.kind() == Value::Kind::dict) {
            // Copies the entries. The source dict may be shared by other values, and a namespace
            // made from it can be changed later without touching it.
            d = init.dict();
        } else {
            for (const auto& pair : iterate(init, line)) {
                List kv = iterate(pair, line);
                if (kv.size() != 2) throw TemplateError(std::string(fn) + "() needs key/value pairs", line);
                d.set(kv[0], kv[1]);
            }
        }
    }
    // Set after the positional argument's entries, the order Python's dict() uses. Keyword names
    // become string keys.
    for (auto& [k, v] : args.keyword) d.set(Value(k), v);
    r.step(d.items.size(), line);
    return d;
}

Value namespaceFn(Renderer& r, CallArgs& args, int line) {
    // Asks the renderer for the object instead of making one here, then fills it. The returned
    // value shares that object, so an assignment to a member inside a loop is seen after the loop.
    auto ns = r.newNamespace();
    ns->members = keywordDict(r, args, line, "namespace");
    return Value(ns);
}

Value dictFn(Renderer& r, CallArgs& args, int line) { return Value::dict(keywordDict(r, args, line, "dict")); }

Value raiseFn(Renderer&, CallArgs& args, int line) {
    Params p(args, {"message"}, "raise_exception", line);
    // Throws RaisedError and not TemplateError, so that a host can tell a refusal written into the
    // template from a failure of the template. It carries no line number, and a missing message
    // becomes empty text.
    throw RaisedError(str(p[0]));
}

Value strftimeFn(Renderer&, CallArgs& args, int line) {
    Params p(args, {"format"}, "strftime_now", line);
    const std::string& fmt = textArg(p[0], "format", line);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form, since plain localtime shares one static result between threads.
    localtime_r(&now, &local);
    char buf[1024];
    // strftime returns 0 when the result does not fit the buffer, which leaves the contents
    // undefined. Together with the length limit that case is reported as an error below, while an
    // empty format returns empty text.
    size_t n = fmt.size() < 256 ? std::strftime(buf, sizeof buf, fmt.c_str(), &local) : 0;
    if (n == 0 && !fmt.empty()) throw TemplateError("strftime_now format too long", line);
    return Value(std::string(buf, n));
}

}  // namespace

Value builtinGlobal(std::string_view name) {
    // Never destroyed, so a template still rendering on another thread while the
    // process exits keeps valid functions.
    static const Value& range = *new Value(std::make_shared<const Builtin>("range", rangeFn));
    // The initialisation of a function-local static runs once even when several threads arrive
    // together, so no lock is needed here.
    static const Value& ns = *new Value(std::make_shared<const Builtin>("namespace", namespaceFn));
    static const Value& dict = *new Value(std::make_shared<const Builtin>("dict", dictFn));
    static const Value& raise = *new Value(std::make_shared<const Builtin>("raise_exception", raiseFn));
    static const Value& strftime = *new Value(std::make_shared<const Builtin>("strftime_now", strftimeFn));
    if (name == "range") return range;
    if (name == "namespace") return ns;
    if (name == "dict") return dict;
    if (name == "raise_exception") return raise;
    if (name == "strftime_now") return strftime;
    // Undefined and not an error, so the caller decides what an unknown name means.
    return Value();
}

}  // namespace ovrane::runtime::jinja
