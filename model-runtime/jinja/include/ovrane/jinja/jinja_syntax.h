// The parsed form of a template: statements and expressions, immutable once
// built so that one parse serves any number of concurrent renders.
#pragma once

#include "ovrane/jinja/jinja_value.h"

#include <memory>
#include <string>
#include <vector>

namespace ovrane::runtime::jinja {

// Bounds on the template text itself. Real chat templates are a few to some
// tens of kilobytes and nest a handful of blocks and expressions of a few dozen
// terms; the nesting bound (blocks, sub-expressions and operator chains
// together) keeps the recursive parser and renderer far from the end of the stack.
constexpr size_t maxSourceBytes = size_t{1} << 20;
constexpr int maxSyntaxDepth = 200;

struct Expr;
using ExprPtr = std::unique_ptr<const Expr>;

struct Expr {
    enum class Kind {
        literal,    // value
        name,       // name
        list,       // items
        tuple,      // items
        dict,       // items: key, value, key, value, ...
        attr,       // a.name
        item,       // a[b]
        slice,      // a[b:c:d], absent parts null
        call,       // a(items, keywords)
        filter,     // a|name(items, keywords); a is null inside a filter block's chain
        test,       // a is name(items, keywords); negated
        neg,        // -a
        pos,        // +a
        notOp,      // not a
        andOp,      // a and b
        orOp,       // a or b
        binary,     // a op b
        compare,    // a op0 items[0] op1 items[1] ...
        cond,       // b if a else c
        blockInput  // the rendered body of a filter block or block set
    };
    enum class Op { add, sub, mul, div, floordiv, mod, pow, concat, eq, ne, lt, le, gt, ge, in, notIn };

    Kind kind;
    int line = 0;
    Value value;
    std::string name;
    ExprPtr a, b, c, d;
    std::vector<ExprPtr> items;
    std::vector<std::pair<std::string, ExprPtr>> keywords;
    Op op = Op::add;
    std::vector<Op> ops;
    bool negated = false;
};

// What `for` and `set` assign to: one name, several names, or a namespace member.
struct Target {
    std::vector<std::string> names;
    bool unpack = false;      // `a, b` even with one name (`a,`)
    std::string member;       // set ns.member = ...: names[0] is the namespace
};

struct Stmt;
using Body = std::vector<std::unique_ptr<const Stmt>>;

struct MacroDef {
    std::string name;
    std::vector<std::pair<std::string, ExprPtr>> params;  // default may be null
    bool usesVarargs = false;
    bool usesKwargs = false;
    bool usesCaller = false;
    Body body;
};

struct Stmt {
    enum class Kind { text, output, ifs, fors, set, setBlock, macro, call, filterBlock, with, breakLoop, continueLoop };
    Kind kind;
    int line = 0;
    std::string text;
    ExprPtr expr;  // output, set value, for iterable, call's call, filter chain
    ExprPtr cond;  // for's filter
    Target target;
    std::vector<std::pair<ExprPtr, Body>> branches;  // if / elif
    Body body;
    Body elseBody;
    std::shared_ptr<const MacroDef> macro;  // macro; call: the caller's parameters and body
    std::vector<std::pair<Target, ExprPtr>> assignments;  // with
    bool usesLoop = false;  // for: the body reads `loop`
};

struct Program {
    Body body;
};

// Whether a filter or test of that name exists; an unknown name fails the parse.
bool isFilterName(std::string_view name);
bool isTestName(std::string_view name);

// Throws TemplateError with the line of the first syntax error.
std::shared_ptr<const Program> parseTemplate(std::string_view source);

}  // namespace ovrane::runtime::jinja
