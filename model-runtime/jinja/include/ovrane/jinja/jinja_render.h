// One render of a parsed template: scopes, statements, expressions and the
// built-in filters, tests, methods and globals. A Renderer lives for one
// render call on one thread; the Program it walks is shared and never changes.
#pragma once

#include "ovrane/jinja/jinja_syntax.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovrane::runtime::jinja {

// Bounds of one render, beside the text and list bounds of the values: macro
// calls nest (recursive macros render nested schemas a few levels deep), and
// every loop iteration, macro call and element a filter produces is one step.
constexpr int maxCallDepth = 32;
constexpr uint64_t maxRenderSteps = 4'000'000;
// Writing or building text costs one step per this many bytes, and building a
// list one step per this many items, so that a loop that copies a growing value
// (quadratic work in a few template lines) reaches the step bound as well.
constexpr size_t bytesPerStep = 256;
constexpr size_t itemsPerStep = 16;

struct Frame {
    std::vector<std::pair<std::string, Value>> vars;
    std::shared_ptr<Frame> parent;
    const Value* find(std::string_view name) const;
    void set(std::string_view name, Value v);
};

class Renderer {
public:
    Renderer(const Program& program, Value context);
    ~Renderer();
    std::string render();

    // Used by the built-ins.
    void step(uint64_t n, int line);
    Value eval(const Expr& e);
    Value call(const Value& f, CallArgs& args, int line);
    Value filter(std::string_view name, Value input, CallArgs& args, int line);
    bool test(std::string_view name, const Value& v, CallArgs& args, int line);
    Value attribute(const Value& obj, std::string_view name, int line);
    Value item(const Value& obj, const Value& key, int line);
    std::shared_ptr<Namespace> newNamespace();

    // Runs a macro body in a fresh scope under `closure`.
    Value callMacro(const MacroDef& m, const std::weak_ptr<Frame>& closure, const Value& caller, CallArgs& args,
                    int line);

private:
    enum class Flow { normal, breakLoop, continueLoop };
    Flow exec(const Body& body);
    Flow exec(const Stmt& s);
    void execFor(const Stmt& s);
    void assign(const Target& t, const Value& v, int line);
    Value lookup(const std::string& name, int line);
    Value evalBinary(const Expr& e);
    Value evalCompare(const Expr& e);
    Value evalSlice(const Expr& e);
    Value renderBody(const Body& body);
    Value charge(Value v, int line);
    void emit(std::string_view text, int line);

    const Program& program_;
    std::shared_ptr<Frame> frame_;
    std::shared_ptr<Frame> root_;
    std::string* out_ = nullptr;
    const Value* blockInput_ = nullptr;
    uint64_t steps_ = 0;
    int callDepth_ = 0;
    std::vector<std::shared_ptr<Namespace>> namespaces_;
};

// Iterating a value as a for loop does: lists and tuples by item, dicts by key,
// strings by character, undefined as empty.
List iterate(const Value& v, int line);
// Scalar count of a string, items of a list or dict (len()).
size_t length(const Value& v, int line);

// Built-ins (jinja_builtins.cpp).
bool isMethod(const Value& self, std::string_view name);
Value callMethod(Renderer& r, const Value& self, const std::string& name, CallArgs& args, int line);
Value applyFilter(Renderer& r, std::string_view name, Value input, CallArgs& args, int line);
bool applyTest(Renderer& r, std::string_view name, const Value& v, CallArgs& args, int line);
// range, namespace, dict, raise_exception, strftime_now; undefined otherwise.
Value builtinGlobal(std::string_view name);

// Python arithmetic on template values.
Value arithmetic(Expr::Op op, const Value& a, const Value& b, int line);
// `a in b`.
bool contains(const Value& container, const Value& v, int line);

}  // namespace ovrane::runtime::jinja
