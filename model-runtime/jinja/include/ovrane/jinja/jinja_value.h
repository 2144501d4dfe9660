// The values a chat template computes with: Python's plain data (None, bool, int,
// float, str, list, tuple, dict) plus Jinja's undefined, namespaces and callables.
// There is no object model behind them: attribute access reaches dict members and
// a fixed set of string, dict and loop methods, nothing else.
#pragma once

#include "ovrane/kit/text/error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ovrane::runtime::jinja {

// A template that does not parse or fails while rendering. `line` is the
// template line (1-based) or 0 when unknown.
struct TemplateError : text::Error {
    TemplateError(std::string message, int line = 0)
        : text::Error(line > 0 ? "line " + std::to_string(line) + ": " + message : message), line(line) {}
    int line;
};

// raise_exception() called by the template: the message is the template's own.
struct RaisedError : text::Error {
    using text::Error::Error;
};

class Value;
class Renderer;

using List = std::vector<Value>;

struct Dict {
    std::vector<std::pair<Value, Value>> items;
    const Value* find(const Value& key) const;
    const Value* get(std::string_view key) const;
    void set(Value key, Value value);
};

// The arguments of one call: positional, then keyword, in source order.
struct CallArgs {
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> keyword;
};

// Macros, the built-in globals, bound methods and caller(): everything `()` applies to.
struct Callable {
    virtual ~Callable() = default;
    virtual Value call(Renderer& r, CallArgs& args, int line) const = 0;
    virtual std::string name() const = 0;
    // The nesting of the data it holds (a bound method holds its object).
    virtual int depth() const { return 0; }
};

// namespace(): the one mutable value, so that loops can carry state out.
struct Namespace {
    Dict members;
};

struct Undefined {
    // What was looked up, for the error raised when the value is used.
    std::shared_ptr<const std::string> hint;
};

class Value {
public:
    enum class Kind { undefined, none, boolean, integer, floating, string, list, tuple, dict, callable, ns };

    Value() : v_(Undefined{}) {}
    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value() { release(); }

    static Value undefined(std::string hint);
    static Value none() { return Value(nullptr); }
    Value(bool b) : v_(b) {}
    Value(int64_t i) : v_(i) {}
    Value(int i) : v_(static_cast<int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
    Value(const char* s) : Value(std::string(s)) {}
    static Value list(List items);
    static Value tuple(List items);
    static Value dict(Dict d);
    // Throws TemplateError when the callable holds data nested past maxDataDepth.
    Value(std::shared_ptr<const Callable> c);
    Value(std::shared_ptr<Namespace> n) : v_(std::move(n)) {}

    Kind kind() const;
    bool isUndefined() const { return kind() == Kind::undefined; }
    bool isNone() const { return kind() == Kind::none; }
    bool isString() const { return kind() == Kind::string; }
    bool isInt() const { return kind() == Kind::integer; }
    bool isNumber() const;  // int, float or bool (Python's numbers)
    bool isSequence() const { return kind() == Kind::list || kind() == Kind::tuple; }

    bool boolean() const { return std::get<bool>(v_); }
    int64_t integer() const;  // int or bool
    double number() const;    // int, float or bool as a double
    const std::string& string() const { return *std::get<std::shared_ptr<const std::string>>(v_); }
    const List& items() const;  // list or tuple
    const Dict& dict() const { return *std::get<std::shared_ptr<const Dict>>(v_); }
    const Callable& callable() const { return *std::get<std::shared_ptr<const Callable>>(v_); }
    Namespace& ns() const { return *std::get<std::shared_ptr<Namespace>>(v_); }
    const std::string& undefinedHint() const;

    // Python's truth value; undefined is false.
    bool truthy() const;

    // Containers nested in this value, itself included: 0 for a scalar, a
    // namespace or a plain callable. A list, tuple, dict or bound method is
    // refused when it is built past maxDataDepth (TemplateError), so that
    // no loop can build data too deep for the recursive walks.
    int depth() const { return depth_; }

private:
    struct Seq {
        std::shared_ptr<const List> items;
        bool tuple = false;
    };
    explicit Value(std::nullptr_t) : v_(nullptr) {}
    static int checkedDepth(int childDepth);
    // Hands a container whose last holder this is to the thread's queue of
    // releases, so that freeing nested data takes constant stack.
    void release() noexcept;
    std::variant<Undefined, std::nullptr_t, bool, int64_t, double, std::shared_ptr<const std::string>, Seq,
                 std::shared_ptr<const Dict>, std::shared_ptr<const Callable>, std::shared_ptr<Namespace>>
        v_;
    int depth_ = 0;
};

// A template comes from a downloaded model folder, so rendering is bounded. Real
// chat templates stay far below each limit: they nest data a few levels
// (messages, tool calls, argument schemas), produce prompts of some hundred
// kilobytes at most and loop over messages and tools.
// Data nesting, checked when a value is built and by the recursive walks below
// (str, equality, JSON).
constexpr int maxDataDepth = 128;
// Any text the template builds, the output included.
constexpr size_t maxTextBytes = size_t{16} << 20;
// Any list the template builds (range, repetition, concatenation, filters, the
// characters of a text iterated over).
constexpr size_t maxListItems = size_t{1} << 18;
// Substring search in time linear in both texts (glibc's memmem), since a
// template may search long texts for long, repetitive needles; npos when absent.
size_t findText(std::string_view haystack, std::string_view needle, size_t from = 0);
// Throws TemplateError when `text` has grown past maxTextBytes.
void checkTextSize(const std::string& text, int line = 0);

// The error raised when an undefined value is used for anything but printing,
// testing or iterating.
[[noreturn]] void undefinedError(const Value& v, int line);

// str(v) as Python prints it; undefined prints as nothing.
std::string str(const Value& v);
void appendStr(std::string& out, const Value& v, int depth = 0);
// repr(v): strings quoted, containers as Python shows them.
void appendRepr(std::string& out, const Value& v, int depth = 0);
std::string typeName(const Value& v);

// Elements and text bytes (in 16-byte units) visited by equal, less and the
// substring search on this thread since the last call; the renderer charges
// them as steps, so that comparing long values in a loop stays bounded.
uint64_t takeComparisonWork();

// Python's ==; ints, floats and bools compare by number, lists and tuples never equal.
bool equal(const Value& a, const Value& b, int depth = 0);
// Python's <; throws TemplateError for types that do not order (and for undefined).
bool less(const Value& a, const Value& b, int line, int depth = 0);

// The context's JSON becomes template data; objects keep their member order.
Value fromJson(const nlohmann::ordered_json& j, int depth = 0);

// json.dumps(v, ensure_ascii=False, indent, separators, sort_keys) as chat
// templates' tojson filter calls it.
struct JsonStyle {
    int indent = -1;  // -1: none
    std::string itemSeparator = ", ";
    std::string keySeparator = ": ";
    bool sortKeys = false;
    bool ensureAscii = false;
};
void appendJson(std::string& out, const Value& v, const JsonStyle& style, int line, int depth = 0);

}  // namespace ovrane::runtime::jinja
