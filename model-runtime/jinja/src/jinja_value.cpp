/*
 * Implements the data model behind Jinja templates: a tagged Value holding a scalar, text,
 * container, callable or namespace, with Python-style rules for truth, printing, equality and
 * ordering. fromJson turns parsed JSON into Values through the list and dict factories, and
 * appendStr, appendRepr and appendJson turn Values back into text. Containers sit behind shared
 * pointers and record their nesting depth when built, while the recursive walks count a depth of
 * their own against the same limit. equal, less and findText add their cost to a per-thread
 * counter that takeComparisonWork reads and clears.
 */
#include "ovrane/jinja/jinja_value.h"

#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovrane::runtime::jinja {

// --- Dict ----------------------------------------------------------------------------

const Value* Dict::find(const Value& key) const {
    // Linear scan using equal(), so keys match across number kinds: 1, 1.0 and True find the same
    // entry. The comparisons count towards comparisonWork.
    for (const auto& [k, v] : items)
        if (equal(k, key)) return &v;
    return nullptr;
}

const Value* Dict::get(std::string_view key) const {
    // Text keys are compared directly, without building a Value or going through equal(), so this
    // lookup adds nothing to comparisonWork.
    for (const auto& [k, v] : items)
        if (k.isString() && k.string() == key) return &v;
    return nullptr;
}

void Dict::set(Value key, Value value) {
    for (auto& [k, v] : items)
        if (equal(k, key)) {
            // Only the value is replaced; the entry keeps its position and its first key, so
            // setting True over an existing key 1 leaves the key as 1.
            v = std::move(value);
            return;
        }
    items.emplace_back(std::move(key), std::move(value));
}

// --- Value ---------------------------------------------------------------------------

Value Value::undefined(std::string hint) {
    Value v;
    v.v_ = Undefined{std::make_shared<const std::string>(std::move(hint))};
    return v;
}

// Turns the depth of the deepest child into the depth of its container. The test is on the child,
// so a child already at maxDataDepth is refused and no container gets a depth above the limit.
int Value::checkedDepth(int childDepth) {
    if (childDepth >= maxDataDepth) throw TemplateError("data nested too deeply");
    return childDepth + 1;
}

Value Value::list(List items) {
    // Starting from 0 gives an empty list depth 1; a list holding that list gets depth 2.
    int deepest = 0;
    for (const auto& e : items) deepest = std::max(deepest, e.depth_);
    Value v;
    v.depth_ = checkedDepth(deepest);
    v.v_ = Seq{std::make_shared<const List>(std::move(items)), false};
    return v;
}

Value Value::tuple(List items) {
    Value v = list(std::move(items));
    // The tuple flag lives in this Value's own Seq, beside the pointer to the shared const List,
    // so it can still be set after list() has built the value.
    std::get<Seq>(v.v_).tuple = true;
    return v;
}

Value Value::dict(Dict d) {
    int deepest = 0;
    // Keys count as well as values, because a key can be a tuple with nesting of its own.
    for (const auto& [k, e] : d.items) deepest = std::max({deepest, k.depth_, e.depth_});
    Value v;
    v.depth_ = checkedDepth(deepest);
    v.v_ = std::make_shared<const Dict>(std::move(d));
    return v;
}

// A callable that reports a depth counts as one more level around the data it holds. A null
// pointer or a reported depth of 0 gives 0. The depth is read here in the initializer, before the
// body moves the pointer away.
Value::Value(std::shared_ptr<const Callable> c) : depth_(c && c->depth() > 0 ? checkedDepth(c->depth()) : 0) {
    v_ = std::move(c);
}

namespace {
// Containers whose last holder went, waiting to be freed on this thread.
struct Releases {
    bool draining = false;
    std::vector<std::shared_ptr<const void>> pending;
};
thread_local Releases releases;
}  // namespace

// Freeing a container frees its elements, and so on down: recursion as deep as
// the data. Instead the first release on a thread's stack frees containers one
// at a time from a queue, and the releases their elements make meanwhile only
// join the queue.
void Value::release() noexcept {
    std::shared_ptr<const void> held;
    // The case numbers are positions in the variant, the same ones kind() uses, so reordering its
    // alternatives means changing both switches. Moving the pointer out leaves the variant holding
    // a null one; releasing that again finds a use count of 0 and returns below.
    switch (v_.index()) {
        case 6: held = std::move(std::get<Seq>(v_).items); break;
        case 7: held = std::move(std::get<std::shared_ptr<const Dict>>(v_)); break;
        case 8: held = std::move(std::get<std::shared_ptr<const Callable>>(v_)); break;
        case 9: held = std::move(std::get<std::shared_ptr<Namespace>>(v_)); break;
        default: return;
    }
    if (held.use_count() != 1) return;  // not the last holder: dropping it frees nothing
    Releases& r = releases;
    // Growing the queue can throw, and this function is noexcept, so an exception that escaped
    // would end the process.
    try {
        r.pending.push_back(std::move(held));
    } catch (const std::bad_alloc&) {
        return;  // no room in the queue: `held` is freed here, recursively
    }
    // A loop further up this thread's stack is already draining and will reach the new entry, so
    // returning here is what keeps the recursion flat.
    if (r.draining) return;
    r.draining = true;
    while (!r.pending.empty()) {
        // The entry is moved out and popped before it is freed, because freeing it can push its
        // elements onto the same vector and reallocate it. A reference to back() would then
        // dangle.
        std::shared_ptr<const void> next = std::move(r.pending.back());
        r.pending.pop_back();
        next.reset();
    }
    r.draining = false;
}

Value::Kind Value::kind() const {
    switch (v_.index()) {
        case 0: return Kind::undefined;
        case 1: return Kind::none;
        case 2: return Kind::boolean;
        case 3: return Kind::integer;
        case 4: return Kind::floating;
        case 5: return Kind::string;
        // Lists and tuples share one variant alternative and differ only in this flag.
        case 6: return std::get<Seq>(v_).tuple ? Kind::tuple : Kind::list;
        case 7: return Kind::dict;
        case 8: return Kind::callable;
        default: return Kind::ns;
    }
}

// Booleans count as numbers, as in Python, and integer() and number() accept them to match.
bool Value::isNumber() const {
    auto k = kind();
    return k == Kind::integer || k == Kind::floating || k == Kind::boolean;
}

int64_t Value::integer() const {
    if (kind() == Kind::boolean) return boolean() ? 1 : 0;
    // Any other kind makes std::get throw, floating included, so callers check the kind first.
    return std::get<int64_t>(v_);
}

double Value::number() const {
    switch (kind()) {
        case Kind::boolean: return boolean() ? 1.0 : 0.0;
        case Kind::integer: return static_cast<double>(std::get<int64_t>(v_));
        default: return std::get<double>(v_);
    }
}

const List& Value::items() const { return *std::get<Seq>(v_).items; }

const std::string& Value::undefinedHint() const {
    // Allocated once and not destroyed, so the returned reference stays valid even while other
    // statics are torn down at exit.
    static const std::string& none = *new std::string;
    const auto& h = std::get<Undefined>(v_).hint;
    return h ? *h : none;
}

bool Value::truthy() const {
    switch (kind()) {
        case Kind::undefined:
        case Kind::none: return false;
        case Kind::boolean: return boolean();
        case Kind::integer: return integer() != 0;
        // NaN differs from 0.0 and so is true, while -0.0 equals it and is false.
        case Kind::floating: return number() != 0.0;
        case Kind::string: return !string().empty();
        case Kind::list:
        case Kind::tuple: return !items().empty();
        case Kind::dict: return !dict().items.empty();
        case Kind::callable:
        case Kind::ns: return true;
    }
    return false;
}

void undefinedError(const Value& v, int line) {
    // Requires an undefined value, since undefinedHint() throws for the other kinds.
    const std::string& hint = v.undefinedHint();
    throw TemplateError(hint.empty() ? "undefined value used" : hint, line);
}

namespace {
// Rough cost of comparisons and searches since the last takeComparisonWork(). Being thread-local,
// it needs no locking and does not mix the work of templates rendered on different threads.
thread_local uint64_t comparisonWork = 0;
}  // namespace

uint64_t takeComparisonWork() {
    uint64_t w = comparisonWork;
    comparisonWork = 0;
    return w;
}

size_t findText(std::string_view haystack, std::string_view needle, size_t from) {
    // One unit per 16 bytes of the whole haystack, whatever the start: 160 bytes add 10, and fewer
    // than 16 add nothing.
    comparisonWork += haystack.size() / 16;
    // This test must come first, because haystack.size() - from would wrap around below. A start
    // equal to the size is allowed, so an empty needle is found at the very end.
    if (from > haystack.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    const void* hit = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    // The result counts from the start of the haystack, not from the starting offset: searching
    // "abcabc" for "bc" from 2 gives 4.
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - haystack.data()) : std::string_view::npos;
}

void checkTextSize(const std::string& text, int line) {
    if (text.size() > maxTextBytes) throw TemplateError("text larger than the template output limit", line);
}

namespace {

// Guards recursive walks on their way down, which matters for fromJson: there the containers are
// built only after their children, too late for checkedDepth to limit the recursion.
void checkDepth(int depth) {
    if (depth > maxDataDepth) throw TemplateError("data nested too deeply");
}

void appendInt(std::string& out, int64_t i) { out += std::to_string(i); }

bool isPrintable(char32_t c) {
    // The plain space passes as printable here, while other space separators such as U+00A0 are
    // rejected by category below and end up escaped.
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x7F) return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR: return false;
        default: return true;
    }
}

void appendHex(std::string& out, uint32_t v, int digits) {
    static const char* hex = "0123456789abcdef";
    // Writes the highest digit first and pads with zeros: 0xA with two digits gives "0a". Bits
    // above the requested digits are dropped, so callers choose a width that fits.
    for (int k = digits - 1; k >= 0; --k) out.push_back(hex[(v >> (4 * k)) & 0xF]);
}

// repr() of a str: single quotes unless the text holds ' and no ".
void appendStringRepr(std::string& out, std::string_view s) {
    bool apostrophe = s.find('\'') != std::string_view::npos;
    // The text it's comes out in double quotes. Text holding both quote marks gets single quotes,
    // with its apostrophes escaped by the branch below.
    char quote = apostrophe && s.find('"') == std::string_view::npos ? '"' : '\'';
    out.push_back(quote);
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        char32_t c = text::decodeNext(s, i);
        if (c == static_cast<char32_t>(quote) || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (isPrintable(c)) {
            // decodeNext has moved i past the character, so start to i spans its original bytes,
            // which are copied without encoding again.
            out.append(s.substr(start, i - start));
        } else if (c < 0x100) {
            out += "\\x";
            appendHex(out, c, 2);
        } else if (c < 0x10000) {
            out += "\\u";
            appendHex(out, c, 4);
        } else {
            out += "\\U";
            appendHex(out, c, 8);
        }
    }
    out.push_back(quote);
}

void appendJsonString(std::string& out, std::string_view s, bool ensureAscii) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        char32_t c = text::decodeNext(s, i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // With ensureAscii the bound is 0x7E, so DEL is escaped too. Without it, only
                // control characters below 0x20 are escaped and other text keeps its own bytes.
                if (c < 0x20 || (ensureAscii && c > 0x7E)) {
                    if (c >= 0x10000) {
                        char32_t v = c - 0x10000;
                        out += "\\u";
                        appendHex(out, 0xD800 + (v >> 10), 4);
                        out += "\\u";
                        appendHex(out, 0xDC00 + (v & 0x3FF), 4);
                    } else {
                        out += "\\u";
                        appendHex(out, c, 4);
                    }
                } else {
                    out.append(s.substr(start, i - start));
                }
        }
    }
    out.push_back('"');
}

// NaN and the infinities are written as the bare words Python's json module uses, although
// standard JSON has no such numbers.
void appendJsonFloat(std::string& out, double d) {
    if (std::isnan(d)) out += "NaN";
    else if (std::isinf(d)) out += d < 0 ? "-Infinity" : "Infinity";
    else out += text::pyFloatRepr(d);
}

void appendItems(std::string& out, const List& items, int depth) {
    bool first = true;
    for (const auto& e : items) {
        if (!first) out += ", ";
        first = false;
        appendRepr(out, e, depth + 1);
        // Checked after each element because sharing can make a small value print huge: a list
        // holding the same list twice, repeated over n levels, prints 2^n copies of the innermost
        // one.
        checkTextSize(out);
    }
}

}  // namespace

// Differs from appendStr for text, which is quoted, and for undefined, which is named instead of
// left blank. Other kinds are passed on with the same depth, as no level has been entered.
void appendRepr(std::string& out, const Value& v, int depth) {
    checkDepth(depth);
    switch (v.kind()) {
        case Value::Kind::string: appendStringRepr(out, v.string()); return;
        case Value::Kind::undefined: out += "Undefined"; return;
        default: break;
    }
    appendStr(out, v, depth);
}

void appendStr(std::string& out, const Value& v, int depth) {
    checkDepth(depth);
    switch (v.kind()) {
        case Value::Kind::undefined: return;
        case Value::Kind::none: out += "None"; return;
        case Value::Kind::boolean: out += v.boolean() ? "True" : "False"; return;
        case Value::Kind::integer: appendInt(out, v.integer()); return;
        case Value::Kind::floating: out += text::pyFloatRepr(v.number()); return;
        case Value::Kind::string: out += v.string(); return;
        case Value::Kind::list:
            out.push_back('[');
            appendItems(out, v.items(), depth);
            out.push_back(']');
            return;
        case Value::Kind::tuple:
            out.push_back('(');
            appendItems(out, v.items(), depth);
            // A tuple of one item needs the trailing comma, as in (1,), to tell it from a value in
            // parentheses.
            if (v.items().size() == 1) out.push_back(',');
            out.push_back(')');
            return;
        case Value::Kind::dict: {
            out.push_back('{');
            bool first = true;
            for (const auto& [k, e] : v.dict().items) {
                if (!first) out += ", ";
                first = false;
                appendRepr(out, k, depth + 1);
                out += ": ";
                appendRepr(out, e, depth + 1);
                checkTextSize(out);
            }
            out.push_back('}');
            return;
        }
        case Value::Kind::callable: out += "<function " + v.callable().name() + ">"; return;
        // Prints a fixed word and does not walk the contents.
        case Value::Kind::ns: out += "<Namespace>"; return;
    }
}

std::string str(const Value& v) {
    if (v.isString()) return v.string();
    std::string out;
    appendStr(out, v);
    return out;
}

std::string typeName(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::undefined: return "Undefined";
        case Value::Kind::none: return "NoneType";
        case Value::Kind::boolean: return "bool";
        case Value::Kind::integer: return "int";
        case Value::Kind::floating: return "float";
        case Value::Kind::string: return "str";
        case Value::Kind::list: return "list";
        case Value::Kind::tuple: return "tuple";
        case Value::Kind::dict: return "dict";
        case Value::Kind::callable: return "function";
        case Value::Kind::ns: return "Namespace";
    }
    return "object";
}

// Numbers compare across kinds, so 1, 1.0 and True are equal, but a list does not equal a tuple
// with the same items. Two undefined values are equal whatever their hints.
bool equal(const Value& a, const Value& b, int depth) {
    checkDepth(depth);
    ++comparisonWork;
    if (a.isNumber() && b.isNumber()) {
        // Whole numbers are compared as integers because doubles would merge large ones:
        // 9007199254740993 and 9007199254740992 become the same double.
        if (a.kind() != Value::Kind::floating && b.kind() != Value::Kind::floating) return a.integer() == b.integer();
        return a.number() == b.number();
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Value::Kind::undefined:
        case Value::Kind::none: return true;
        case Value::Kind::string:
            comparisonWork += a.string().size() / 16;
            return a.string() == b.string();
        case Value::Kind::list:
        case Value::Kind::tuple: {
            const auto &x = a.items(), &y = b.items();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!equal(x[i], y[i], depth + 1)) return false;
            return true;
        }
        case Value::Kind::dict: {
            const auto &x = a.dict().items, &y = b.dict().items;
            if (x.size() != y.size()) return false;
            // Order does not matter. Equal sizes plus a match for each key of x are enough as long
            // as keys are distinct, which set() ensures. Each find() is a linear scan, so two
            // dicts with the same 1000 keys cost about 500,000 key comparisons.
            for (const auto& [k, v] : x) {
                const Value* w = b.dict().find(k);
                if (!w || !equal(v, *w, depth + 1)) return false;
            }
            return true;
        }
        // Callables and namespaces are equal only when they are the same object.
        case Value::Kind::callable: return &a.callable() == &b.callable();
        case Value::Kind::ns: return &a.ns() == &b.ns();
        default: return false;
    }
}

bool less(const Value& a, const Value& b, int line, int depth) {
    checkDepth(depth);
    ++comparisonWork;
    // Undefined operands raise their own hint before the type checks, so the message names the
    // missing value instead of a type mismatch.
    if (a.isUndefined()) undefinedError(a, line);
    if (b.isUndefined()) undefinedError(b, line);
    if (a.isNumber() && b.isNumber()) {
        if (a.kind() != Value::Kind::floating && b.kind() != Value::Kind::floating) return a.integer() < b.integer();
        return a.number() < b.number();
    }
    if (a.isString() && b.isString()) return text::pyLess(a.string(), b.string());
    if (a.kind() == b.kind() && a.isSequence()) {
        const auto &x = a.items(), &y = b.items();
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            // Equal elements are skipped, and the first differing pair decides: [1, 2] is less
            // than [1, 3]. Elements with no order, such as dicts, raise an error only if they are
            // that pair.
            if (equal(x[i], y[i], depth + 1)) continue;
            return less(x[i], y[i], line, depth + 1);
        }
        // With no difference in the shared part, the shorter sequence is less: [1] comes before
        // [1, 0].
        return x.size() < y.size();
    }
    throw TemplateError("'<' not supported between instances of '" + typeName(a) + "' and '" + typeName(b) + "'",
                        line);
}

// GCC 12 with the thread sanitizer sees the tuple flag of a list value as
// unset when a pair of values is moved into a dict (a false report on the
// variant's move); it is always set where a list value is made.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Value fromJson(const nlohmann::ordered_json& j, int depth) {
    checkDepth(depth);
    using T = nlohmann::ordered_json::value_t;
    switch (j.type()) {
        case T::null: return Value::none();
        case T::boolean: return Value(j.get<bool>());
        case T::number_integer: return Value(j.get<int64_t>());
        case T::number_unsigned: {
            auto u = j.get<uint64_t>();
            // The parser stores non-negative integers as unsigned, so ordinary numbers pass
            // through here. Values up to INT64_MAX stay integers; 9223372036854775808 and above
            // become doubles, which may round.
            if (u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(u));
            return Value(static_cast<double>(u));
        }
        case T::number_float: return Value(j.get<double>());
        case T::string: return Value(j.get<std::string>());
        case T::array: {
            List items;
            items.reserve(j.size());
            for (const auto& e : j) items.push_back(fromJson(e, depth + 1));
            return Value::list(std::move(items));
        }
        case T::object: {
            Dict d;
            d.items.reserve(j.size());
            // Entries are appended directly, keeping the document's order. ordered_json already
            // holds distinct keys, so the scan in set() would only add quadratic cost.
            for (const auto& [k, e] : j.items()) d.items.emplace_back(Value(k), fromJson(e, depth + 1));
            return Value::dict(std::move(d));
        }
        // Binary and discarded nodes have no matching kind and become a default Value.
        default: return Value();
    }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

void newline(std::string& out, const JsonStyle& style, int level) {
    out.push_back('\n');
    // Callers check that the indent is not negative, since the cast would turn a negative one into
    // a huge count. An indent of 0 gives bare line breaks.
    out.append(static_cast<size_t>(style.indent) * static_cast<size_t>(level), ' ');
}

// Follows Python's json.dumps: the key 1 becomes "1" and True becomes "true". Different keys can
// therefore end up with the same text, such as 1 and "1", and both members are written.
std::string jsonKey(const Value& k, int line) {
    switch (k.kind()) {
        case Value::Kind::string: return k.string();
        case Value::Kind::integer: return std::to_string(k.integer());
        case Value::Kind::boolean: return k.boolean() ? "true" : "false";
        case Value::Kind::none: return "null";
        case Value::Kind::floating: {
            std::string s;
            appendJsonFloat(s, k.number());
            return s;
        }
        default:
            throw TemplateError("keys must be str, int, float, bool or None, not " + typeName(k), line);
    }
}

}  // namespace

void appendJson(std::string& out, const Value& v, const JsonStyle& style, int line, int depth) {
    checkDepth(depth);
    // Checking on entry to each nested value stops runaway output while it is growing.
    checkTextSize(out, line);
    switch (v.kind()) {
        case Value::Kind::none: out += "null"; return;
        case Value::Kind::boolean: out += v.boolean() ? "true" : "false"; return;
        case Value::Kind::integer: appendInt(out, v.integer()); return;
        case Value::Kind::floating: appendJsonFloat(out, v.number()); return;
        case Value::Kind::string: appendJsonString(out, v.string(), style.ensureAscii); return;
        case Value::Kind::list:
        case Value::Kind::tuple: {
            const auto& items = v.items();
            if (items.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += style.itemSeparator;
                // Items sit one level deeper than their container, and the closing bracket returns
                // to the container's own level. Empty containers have already returned, so they
                // stay on one line.
                if (style.indent >= 0) newline(out, style, depth + 1);
                appendJson(out, items[i], style, line, depth + 1);
            }
            if (style.indent >= 0) newline(out, style, depth);
            out.push_back(']');
            return;
        }
        case Value::Kind::dict: {
            const auto& items = v.dict().items;
            if (items.empty()) {
                out += "{}";
                return;
            }
            // Keys are converted before the brace is written, so an unsupported key throws before
            // any of this dict is output. The values are pointed to, not copied, and v outlives
            // the pointers.
            std::vector<std::pair<std::string, const Value*>> members;
            members.reserve(items.size());
            for (const auto& [k, e] : items) members.emplace_back(jsonKey(k, line), &e);
            // Sorts by the converted text, so the integer key 10 comes before 9. The stable sort
            // keeps keys with the same text in their dict order.
            if (style.sortKeys)
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto& x, const auto& y) { return x.first < y.first; });
            out.push_back('{');
            for (size_t i = 0; i < members.size(); ++i) {
                if (i) out += style.itemSeparator;
                if (style.indent >= 0) newline(out, style, depth + 1);
                appendJsonString(out, members[i].first, style.ensureAscii);
                out += style.keySeparator;
                appendJson(out, *members[i].second, style, line, depth + 1);
            }
            if (style.indent >= 0) newline(out, style, depth);
            out.push_back('}');
            return;
        }
        // Undefined values, callables and namespaces end up here, so a missing variable raises an
        // error instead of being written as null.
        default:
            throw TemplateError("Object of type " + typeName(v) + " is not JSON serializable", line);
    }
}

}  // namespace ovrane::runtime::jinja
