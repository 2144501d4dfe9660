/*
 * Walks a parsed template and produces its text: exec runs statements and appends to the buffer
 * out_ points at, while eval turns expressions into values. Variables live in a chain of frames
 * starting at frame_; loops, with blocks and macro calls put a new frame in front and restore the
 * old one when they end. Text needed as a value, such as a macro's result, is captured by pointing
 * out_ at a temporary buffer. Break and continue travel up as a Flow result, errors as
 * TemplateError. Work is added to steps_ along the way, so that a costly template is stopped.
 */
#include "ovrane/jinja/jinja_render.h"

#include "ovrane/kit/text/text.h"

#include <array>
#include <cmath>
#include <limits>

namespace ovrane::runtime::jinja {

// --- frames --------------------------------------------------------------------------

const Value* Frame::find(std::string_view name) const {
    // Goes from the innermost frame outwards, so a name in a loop or macro hides the same name
    // outside it. The result points into the frame's own storage: use or copy it before the next
    // set on that frame.
    for (const Frame* f = this; f; f = f->parent.get())
        for (const auto& [k, v] : f->vars)
            if (k == name) return &v;
    return nullptr;
}

// Looks in this frame alone and not in parent, so a set inside a loop body leaves an outer
// variable of the same name as it was. Replacing an existing entry keeps names unique within a
// frame.
void Frame::set(std::string_view name, Value v) {
    for (auto& [k, old] : vars)
        if (k == name) {
            old = std::move(v);
            return;
        }
    vars.emplace_back(std::string(name), std::move(v));
}

namespace {

// A macro, or the body of a call block handed to its macro as `caller`. The
// scope it was defined in is held weakly: a macro that outlives its scope (stored
// in a namespace and called after its loop ended) fails instead of keeping
// frames alive in a cycle.
struct MacroCallable : Callable {
    MacroCallable(const MacroDef* def, std::weak_ptr<Frame> closure) : def(def), closure(std::move(closure)) {}
    Value call(Renderer& r, CallArgs& args, int line) const override {
        return r.callMacro(*def, closure, Value(), args, line);
    }
    std::string name() const override { return def->name; }
    // Points into the statement that defined the macro, so the program must outlive the values
    // that hold this callable.
    const MacroDef* def;
    std::weak_ptr<Frame> closure;
};

struct LoopCycle : Callable {
    explicit LoopCycle(int64_t index0) : index0(index0) {}
    Value call(Renderer&, CallArgs& args, int line) const override {
        // Also keeps the modulo below from dividing by zero.
        if (args.positional.empty()) throw TemplateError("no items for cycling given", line);
        // Wraps round: index0 5 with three items gives 5 % 3 = 2, the third item.
        return args.positional[static_cast<size_t>(index0) % args.positional.size()];
    }
    std::string name() const override { return "cycle"; }
    int64_t index0;
};

struct BoundMethod : Callable {
    BoundMethod(Value self, std::string method) : self(std::move(self)), method(std::move(method)) {}
    Value call(Renderer& r, CallArgs& args, int line) const override {
        return callMethod(r, self, method, args, line);
    }
    std::string name() const override { return method; }
    // The object is nested inside this value, so its depth is passed on; otherwise wrapping it in
    // a method would hide how deep it goes.
    int depth() const override { return self.depth(); }
    Value self;
    std::string method;
};

[[noreturn]] void typeError(const std::string& op, const Value& a, const Value& b, int line) {
    throw TemplateError("unsupported operand type(s) for " + op + ": '" + typeName(a) + "' and '" + typeName(b) +
                            "'",
                        line);
}

// Integers are 64 bits wide here, so a result that Python would let grow is reported as an error
// instead of wrapping round.
[[noreturn]] void overflow(int line) { throw TemplateError("integer result out of range", line); }

// Booleans count as integers, as in Python: true + true is 2, and a list indexed with true gives
// element 1.
bool isIntLike(const Value& v) { return v.kind() == Value::Kind::integer || v.kind() == Value::Kind::boolean; }

// Python's sequence * n. A zero or negative count gives an empty value of the same kind, so a
// tuple stays a tuple.
Value repeat(const Value& seq, int64_t n, int line) {
    if (n <= 0) return seq.isString() ? Value(std::string()) : seq.kind() == Value::Kind::tuple ? Value::tuple({})
                                                                                                 : Value::list({});
    auto count = static_cast<uint64_t>(n);
    if (seq.isString()) {
        const std::string& s = seq.string();
        // Dividing the limit by the size avoids a product that could itself overflow: if the limit
        // were 100 and the text 30 bytes, 100 / 30 = 3, so a count of 4 would be refused. The test
        // for empty text avoids a zero divisor.
        if (!s.empty() && count > maxTextBytes / s.size()) throw TemplateError("text larger than the template output limit", line);
        std::string out;
        out.reserve(s.size() * count);
        for (uint64_t k = 0; k < count; ++k) out += s;
        return Value(std::move(out));
    }
    const List& items = seq.items();
    if (!items.empty() && count > maxListItems / items.size()) throw TemplateError("list larger than the template limit", line);
    List out;
    out.reserve(items.size() * count);
    for (uint64_t k = 0; k < count; ++k) out.insert(out.end(), items.begin(), items.end());
    return seq.kind() == Value::Kind::tuple ? Value::tuple(std::move(out)) : Value::list(std::move(out));
}

// fmod takes the sign of the dividend, Python's % that of the divisor. For -7.0 and 3.0 fmod gives
// -1, the signs differ, and adding 3 gives 2.
double floorMod(double a, double b) {
    double m = std::fmod(a, b);
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

// printf-style `text % args` for %s, %r, %d, %i, %f and %%.
Value percentFormat(const std::string& fmt, const Value& args, int line) {
    // A tuple supplies one value per placeholder; anything else, a list included, is a single
    // value, so '%s' % [1, 2] prints the whole list.
    List values = args.kind() == Value::Kind::tuple ? args.items() : List{args};
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out.push_back(fmt[i]);
            continue;
        }
        if (++i >= fmt.size()) throw TemplateError("incomplete format", line);
        char c = fmt[i];
        if (c == '%') {
            out.push_back('%');
            continue;
        }
        if (next >= values.size()) throw TemplateError("not enough arguments for format string", line);
        const Value& v = values[next++];
        switch (c) {
            case 's': appendStr(out, v); break;
            case 'r': appendRepr(out, v); break;
            case 'd':
            case 'i':
                // Floats are cut towards zero, so 3.9 prints as 3, and booleans print as 1 or 0.
                if (!v.isNumber()) throw TemplateError("%d format: a real number is required", line);
                if (isIntLike(v)) out += std::to_string(v.integer());
                else out += std::to_string(static_cast<int64_t>(std::trunc(v.number())));
                break;
            // No flags, width or precision are parsed: in '%5d' the character looked at is '5',
            // and it ends up here.
            default: throw TemplateError(std::string("unsupported format character '") + c + "'", line);
        }
    }
    if (next < values.size()) throw TemplateError("not all arguments converted during string formatting", line);
    return Value(std::move(out));
}

// CPython's slice index adjustment.
struct SliceRange {
    // First index, distance to the next one and number of elements. With a count of zero, start
    // need not be a valid index.
    int64_t start, step, count;
};

SliceRange sliceRange(int64_t length, const Value& startV, const Value& stopV, const Value& stepV, int line) {
    auto index = [&](const Value& v, int64_t fallback) {
        if (v.isUndefined() || v.isNone()) return fallback;
        if (!isIntLike(v)) throw TemplateError("slice indices must be integers or None", line);
        return v.integer();
    };
    int64_t step = index(stepV, 1);
    if (step == 0) throw TemplateError("slice step cannot be zero", line);
    auto adjust = [&](const Value& v, bool isStart) {
        // A left-out bound depends on the direction. Going backwards, the stop is -1, the place
        // just before the first element, since a stop of 0 would lose element 0. With length 5,
        // [::-1] gives start 4, stop -1 and count 5.
        if (v.isUndefined() || v.isNone()) return step < 0 ? (isStart ? length - 1 : int64_t{-1}) : (isStart ? 0 : length);
        int64_t i = index(v, 0);
        // Negative bounds count from the end. One that is still negative lies before the first
        // element: with length 5, -10 becomes -5 and then 0, or -1 when going backwards.
        if (i < 0) {
            i += length;
            if (i < 0) i = step < 0 ? -1 : 0;
        } else if (i >= length) {
            i = step < 0 ? length - 1 : length;
        }
        return i;
    };
    int64_t start = adjust(startV, true), stop = adjust(stopV, false);
    int64_t count = 0;
    if (step < 0) {
        if (stop < start) count = (start - stop - 1) / (-step) + 1;
    } else if (start < stop) {
        // Rounds up, so a last partial step still counts: [1:4:2] gives (4 - 1 - 1) / 2 + 1 = 2,
        // elements 1 and 3.
        count = (stop - start - 1) / step + 1;
    }
    return {start, step, count};
}

}  // namespace

// --- helpers shared with the built-ins ------------------------------------------------

List iterate(const Value& v, int line) {
    switch (v.kind()) {
        case Value::Kind::undefined: return {};
        case Value::Kind::list:
        case Value::Kind::tuple: return v.items();
        case Value::Kind::dict: {
            List keys;
            keys.reserve(v.dict().items.size());
            for (const auto& [k, e] : v.dict().items) keys.push_back(k);
            return keys;
        }
        case Value::Kind::string: {
            List chars;
            const std::string& s = v.string();
            // Each character becomes a Value of its own, so the count is checked before the list
            // is built.
            if (text::scalarCount(s) > maxListItems)
                throw TemplateError("text too long to iterate over in a template", line);
            size_t i = 0;
            while (i < s.size()) {
                size_t start = i;
                text::decodeNext(s, i);
                chars.emplace_back(s.substr(start, i - start));
            }
            return chars;
        }
        default: throw TemplateError("'" + typeName(v) + "' object is not iterable", line);
    }
}

// Text is measured in characters, not bytes, to agree with item and evalSlice: 'é' has length 1.
size_t length(const Value& v, int line) {
    switch (v.kind()) {
        case Value::Kind::undefined: return 0;
        case Value::Kind::string: return text::scalarCount(v.string());
        case Value::Kind::list:
        case Value::Kind::tuple: return v.items().size();
        case Value::Kind::dict: return v.dict().items.size();
        default: throw TemplateError("object of type '" + typeName(v) + "' has no len()", line);
    }
}

// Membership means a substring for text, an equal element for sequences, and a key or member name
// for dicts and namespaces. Nothing is in an undefined container, and asking is no error.
bool contains(const Value& container, const Value& v, int line) {
    switch (container.kind()) {
        case Value::Kind::undefined: return false;
        case Value::Kind::string:
            if (!v.isString())
                throw TemplateError("'in <string>' requires string as left operand, not " + typeName(v), line);
            return findText(container.string(), v.string()) != std::string::npos;
        case Value::Kind::list:
        case Value::Kind::tuple:
            for (const auto& e : container.items())
                if (equal(e, v)) return true;
            return false;
        case Value::Kind::dict: return container.dict().find(v) != nullptr;
        case Value::Kind::ns: return container.ns().members.find(v) != nullptr;
        default: throw TemplateError("argument of type '" + typeName(container) + "' is not iterable", line);
    }
}

Value arithmetic(Expr::Op op, const Value& a, const Value& b, int line) {
    // Concatenation joins printed forms, so it comes ahead of the undefined checks that the other
    // operators share.
    if (op == Expr::Op::concat) {
        std::string s = str(a);
        appendStr(s, b);
        checkTextSize(s, line);
        return Value(std::move(s));
    }
    if (a.isUndefined()) undefinedError(a, line);
    if (b.isUndefined()) undefinedError(b, line);
    // Where a case has an integer path it is tried before the floating one, because a double holds
    // all whole numbers exactly only up to 2^53.
    bool ints = isIntLike(a) && isIntLike(b);
    bool numbers = a.isNumber() && b.isNumber();
    int64_t r = 0;
    switch (op) {
        case Expr::Op::add:
            if (ints) {
                if (__builtin_add_overflow(a.integer(), b.integer(), &r)) overflow(line);
                return Value(r);
            }
            if (numbers) return Value(a.number() + b.number());
            if (a.isString() && b.isString()) {
                std::string s = a.string() + b.string();
                checkTextSize(s, line);
                return Value(std::move(s));
            }
            // Both sides must be of the same kind; a list plus a tuple goes on to the type error,
            // as in Python.
            if (a.isSequence() && a.kind() == b.kind()) {
                if (a.items().size() + b.items().size() > maxListItems)
                    throw TemplateError("list larger than the template limit", line);
                List items = a.items();
                items.insert(items.end(), b.items().begin(), b.items().end());
                return a.kind() == Value::Kind::tuple ? Value::tuple(std::move(items)) : Value::list(std::move(items));
            }
            typeError("+", a, b, line);
        case Expr::Op::sub:
            if (ints) {
                if (__builtin_sub_overflow(a.integer(), b.integer(), &r)) overflow(line);
                return Value(r);
            }
            if (numbers) return Value(a.number() - b.number());
            typeError("-", a, b, line);
        case Expr::Op::mul:
            if (ints) {
                if (__builtin_mul_overflow(a.integer(), b.integer(), &r)) overflow(line);
                return Value(r);
            }
            if (numbers) return Value(a.number() * b.number());
            if ((a.isString() || a.isSequence()) && isIntLike(b)) return repeat(a, b.integer(), line);
            if ((b.isString() || b.isSequence()) && isIntLike(a)) return repeat(b, a.integer(), line);
            typeError("*", a, b, line);
        case Expr::Op::div:
            if (!numbers) typeError("/", a, b, line);
            if (b.number() == 0) throw TemplateError("division by zero", line);
            return Value(a.number() / b.number());
        case Expr::Op::floordiv:
        case Expr::Op::mod:
            // Text on the left makes % a formatting operator, so this has to come before the
            // number check.
            if (op == Expr::Op::mod && a.isString()) return percentFormat(a.string(), b, line);
            if (!numbers) typeError(op == Expr::Op::mod ? "%" : "//", a, b, line);
            if (b.number() == 0) throw TemplateError("integer division or modulo by zero", line);
            if (ints) {
                int64_t x = a.integer(), y = b.integer();
                // The quotient would be 2^63, one more than int64_t holds. C++ leaves both / and %
                // undefined for this pair, so the remainder is refused as well.
                if (x == std::numeric_limits<int64_t>::min() && y == -1)
                    overflow(line);
                int64_t q = x / y, m = x % y;
                // C++ cuts towards zero while Python rounds down. For -7 and 2, q is -3 and m is
                // -1; the signs differ, so they become -4 and 1, and q * y + m is still -7.
                if (m != 0 && ((m < 0) != (y < 0))) {
                    --q;
                    m += y;
                }
                return Value(op == Expr::Op::mod ? m : q);
            }
            if (op == Expr::Op::mod) return Value(floorMod(a.number(), b.number()));
            return Value(std::floor(a.number() / b.number()));
        case Expr::Op::pow:
            // Squares base once per remaining bit of e and multiplies it into acc where the bit is
            // set. For 3 ** 5 acc becomes 3, base goes to 9 and 81, and acc ends as 3 * 81 = 243.
            // A negative exponent goes on to the floating branch, so 2 ** -1 is 0.5.
            if (ints && b.integer() >= 0) {
                int64_t base = a.integer(), e = b.integer(), acc = 1;
                while (e > 0) {
                    if ((e & 1) && __builtin_mul_overflow(acc, base, &acc))
                        overflow(line);
                    e >>= 1;
                    // Squares only while bits remain. For 2 ** 32 the last base is 2^32, and
                    // squaring it once more would report an overflow that the result does not
                    // have.
                    if (e && __builtin_mul_overflow(base, base, &base))
                        overflow(line);
                }
                return Value(acc);
            }
            if (numbers) {
                if (a.number() == 0 && b.number() < 0)
                    throw TemplateError("0.0 cannot be raised to a negative power", line);
                return Value(std::pow(a.number(), b.number()));
            }
            typeError("** or pow()", a, b, line);
        default: break;
    }
    throw TemplateError("unsupported operator", line);
}

// --- renderer ------------------------------------------------------------------------

Renderer::Renderer(const Program& program, Value context) : program_(program) {
    takeComparisonWork();  // left over from an earlier render on this thread that failed
    root_ = std::make_shared<Frame>();
    // Entries whose key is not text are skipped, since a variable name is always text; a context
    // that is not a dict leaves the root frame empty.
    if (context.kind() == Value::Kind::dict)
        for (const auto& [k, v] : context.dict().items)
            if (k.isString()) root_->set(k.string(), v);
    frame_ = root_;
}

Renderer::~Renderer() {
    // Namespaces may hold themselves (`set ns.me = ns`); emptying them frees every cycle.
    for (auto& ns : namespaces_) ns->members.items.clear();
}

std::string Renderer::render() {
    std::string out;
    out_ = &out;
    exec(program_.body);
    return out;
}

// Throws once the running total passes maxRenderSteps. Work that value comparisons have counted is
// collected here too, so even a call with n = 0 can add to the total.
void Renderer::step(uint64_t n, int line) {
    steps_ += n + takeComparisonWork() / itemsPerStep;
    if (steps_ > maxRenderSteps) throw TemplateError("template takes too many steps to render", line);
}

std::shared_ptr<Namespace> Renderer::newNamespace() {
    auto ns = std::make_shared<Namespace>();
    // The extra reference lets the destructor reach and empty the namespace, whoever else holds
    // it.
    namespaces_.push_back(ns);
    return ns;
}

void Renderer::emit(std::string_view text, int line) {
    step(text.size() / bytesPerStep, line);
    out_->append(text);
    checkTextSize(*out_, line);
}

// A single multiplication or call can build a large value, so results are billed by size as well.
// Kinds other than text and sequences pass through without a charge.
Value Renderer::charge(Value v, int line) {
    if (v.isString()) step(v.string().size() / bytesPerStep, line);
    else if (v.isSequence()) step(v.items().size() / itemsPerStep, line);
    return v;
}

// Runs body with out_ pointing at a local buffer and returns the text as a value. The old pointer
// is put back on a throw too, since captured is gone by then. Calls may nest, each keeping the
// buffer outside it in saved.
Value Renderer::renderBody(const Body& body) {
    std::string captured;
    std::string* saved = out_;
    out_ = &captured;
    try {
        exec(body);
    } catch (...) {
        out_ = saved;
        throw;
    }
    out_ = saved;
    return Value(std::move(captured));
}

// Stops at the first statement that does not end normally and hands its Flow up, so a break inside
// nested ifs skips the rest of each body on the way to execFor.
Renderer::Flow Renderer::exec(const Body& body) {
    for (const auto& s : body) {
        Flow f = exec(*s);
        if (f != Flow::normal) return f;
    }
    return Flow::normal;
}

Renderer::Flow Renderer::exec(const Stmt& s) {
    switch (s.kind) {
        case Stmt::Kind::text: emit(s.text, s.line); break;
        case Stmt::Kind::output: {
            Value v = eval(*s.expr);
            // The value is written straight into the output without a temporary string, so the
            // growth of the buffer gives the length to charge.
            size_t before = out_->size();
            appendStr(*out_, v);
            checkTextSize(*out_, s.line);
            step((out_->size() - before) / bytesPerStep, s.line);
            break;
        }
        case Stmt::Kind::ifs:
            // Branches run in the current frame, so a variable set inside an if is still there
            // after it. Conditions after the first true one are not evaluated.
            for (const auto& [cond, body] : s.branches)
                if (eval(*cond).truthy()) return exec(body);
            return exec(s.elseBody);
        case Stmt::Kind::fors: execFor(s); break;
        case Stmt::Kind::set: assign(s.target, eval(*s.expr), s.line); break;
        case Stmt::Kind::setBlock: {
            Value v = renderBody(s.body);
            if (s.expr) {
                // The expression reads the captured text through this pointer to v; eval has
                // returned before its result replaces v.
                blockInput_ = &v;
                v = eval(*s.expr);
            }
            assign(s.target, v, s.line);
            break;
        }
        case Stmt::Kind::macro:
            // The closure is the frame that also receives the name, so a macro can find itself and
            // call itself.
            frame_->set(s.macro->name, Value(std::make_shared<const MacroCallable>(s.macro.get(), frame_)));
            break;
        case Stmt::Kind::call: {
            const Expr& call = *s.expr;
            Value callee = eval(*call.a);
            // The pointer goes into callee, which has to stay alive until callMacro returns. Other
            // callables have no way to receive the block body as `caller` and are refused.
            const auto* macro = callee.kind() == Value::Kind::callable
                                    ? dynamic_cast<const MacroCallable*>(&callee.callable())
                                    : nullptr;
            if (!macro) throw TemplateError("a call block needs a macro", s.line);
            CallArgs args;
            for (const auto& a : call.items) args.positional.push_back(eval(*a));
            for (const auto& [k, a] : call.keywords) args.keyword.emplace_back(k, eval(*a));
            // The block body is itself a macro whose closure is the current frame, so it sees the
            // variables at the place of the call and not those of the macro that runs it.
            Value caller(std::make_shared<const MacroCallable>(s.macro.get(), frame_));
            Value v = callMacro(*macro->def, macro->closure, caller, args, s.line);
            emit(v.string(), s.line);
            break;
        }
        case Stmt::Kind::filterBlock: {
            Value body = renderBody(s.body);
            // Set after the body is rendered, because a filter block nested in that body sets the
            // same pointer.
            blockInput_ = &body;
            Value v = eval(*s.expr);
            appendStr(*out_, v);
            checkTextSize(*out_, s.line);
            break;
        }
        case Stmt::Kind::with: {
            auto scope = std::make_shared<Frame>();
            scope->parent = frame_;
            // Values are evaluated in the outer frame and bound in the new one, hence the swaps.
            // With a = 1 outside, `with a = 2, b = a` gives b the value 1.
            for (const auto& [target, value] : s.assignments) {
                Value v = eval(*value);
                std::swap(frame_, scope);
                assign(target, v, s.line);
                std::swap(frame_, scope);
            }
            std::swap(frame_, scope);
            Flow f;
            try {
                f = exec(s.body);
            } catch (...) {
                std::swap(frame_, scope);
                throw;
            }
            std::swap(frame_, scope);
            return f;
        }
        case Stmt::Kind::breakLoop: return Flow::breakLoop;
        case Stmt::Kind::continueLoop: return Flow::continueLoop;
    }
    return Flow::normal;
}

// Filters first, then runs the body on what is left. Each item gets a new frame, so variables set
// in the body do not last into the next round.
void Renderer::execFor(const Stmt& s) {
    List items = iterate(eval(*s.expr), s.line);
    std::shared_ptr<Frame> outer = frame_;
    // Puts frame_ back on each way out: normal end, break, early return or exception.
    struct Restore {
        Renderer& r;
        std::shared_ptr<Frame> frame;
        ~Restore() { r.frame_ = frame; }
    } restore{*this, outer};
    // A separate pass, so that loop.length, loop.last and the neighbours count just the items that
    // pass the condition. An item is moved to kept only after assign and the condition have used
    // it.
    if (s.cond) {
        List kept;
        for (auto& item : items) {
            step(1, s.line);
            frame_ = std::make_shared<Frame>();
            frame_->parent = outer;
            assign(s.target, item, s.line);
            if (eval(*s.cond).truthy()) kept.push_back(std::move(item));
        }
        items = std::move(kept);
        frame_ = outer;
    }
    // Also reached when the condition rejected all items. The else branch runs in the outer frame,
    // which the filter pass has restored by now.
    if (items.empty()) {
        exec(s.elseBody);
        return;
    }
    // Never destroyed: a render still running on another thread at exit keeps them.
    static const auto& keys = *new std::array<Value, 12>{"index",  "index0", "revindex", "revindex0",
                                                         "first",  "last",   "length",   "depth",
                                                         "depth0", "previtem", "nextitem", "cycle"};
    // depth counts recursive loops, which templates here do not have: always 1.
    const int64_t depth = 1;
    auto n = static_cast<int64_t>(items.size());
    for (int64_t i = 0; i < n; ++i) {
        step(1, s.line);
        frame_ = std::make_shared<Frame>();
        frame_->parent = outer;
        assign(s.target, items[static_cast<size_t>(i)], s.line);
        // A body that does not use `loop` is spared the cost of building its dict. A continue
        // needs no handling here: it has already ended the body, and the next item follows.
        if (!s.usesLoop) {
            if (exec(s.body) == Flow::breakLoop) break;
            continue;
        }
        Dict loop;
        // For the second of three items, i = 1 and n = 3: index 2, index0 1, revindex 2, revindex0
        // 1, first and last both false.
        loop.items = {{keys[0], Value(i + 1)},
                      {keys[1], Value(i)},
                      {keys[2], Value(n - i)},
                      {keys[3], Value(n - i - 1)},
                      {keys[4], Value(i == 0)},
                      {keys[5], Value(i == n - 1)},
                      {keys[6], Value(n)},
                      {keys[7], Value(depth)},
                      {keys[8], Value(depth - 1)},
                      {keys[9], i > 0 ? items[static_cast<size_t>(i - 1)] : Value::undefined("there is no previous item")},
                      {keys[10], i + 1 < n ? items[static_cast<size_t>(i + 1)] : Value::undefined("there is no next item")},
                      {keys[11], Value(std::make_shared<const LoopCycle>(i))}};
        frame_->set("loop", Value::dict(std::move(loop)));
        if (exec(s.body) == Flow::breakLoop) break;
    }
}

void Renderer::assign(const Target& t, const Value& v, int line) {
    if (!t.member.empty()) {
        // Found through the whole frame chain and changed in place, which lets a loop body leave a
        // result behind although its own frame is dropped.
        const Value* target = frame_->find(t.names[0]);
        if (!target || target->kind() != Value::Kind::ns)
            throw TemplateError("cannot assign attribute on non-namespace object", line);
        target->ns().members.set(Value(t.member), v);
        return;
    }
    if (!t.unpack) {
        frame_->set(t.names[0], v);
        return;
    }
    // Unpacks whatever iterate accepts: 'xy' assigned to a, b gives 'x' and 'y', and a dict gives
    // its keys. The count is checked before a name is set, so a mismatch binds nothing.
    List parts = iterate(v, line);
    if (parts.size() != t.names.size())
        throw TemplateError(parts.size() < t.names.size() ? "not enough values to unpack (expected " +
                                                                std::to_string(t.names.size()) + ", got " +
                                                                std::to_string(parts.size()) + ")"
                                                          : "too many values to unpack (expected " +
                                                                std::to_string(t.names.size()) + ")",
                            line);
    for (size_t k = 0; k < parts.size(); ++k) frame_->set(t.names[k], parts[k]);
}

Value Renderer::lookup(const std::string& name, int line) {
    (void)line;
    // Template variables hide built-ins of the same name. An unknown name is not an error at this
    // point; it becomes an undefined value that carries the message.
    if (const Value* v = frame_->find(name)) return *v;
    Value g = builtinGlobal(name);
    if (!g.isUndefined()) return g;
    return Value::undefined("'" + name + "' is undefined");
}

// Binds the arguments in a fresh frame whose parent is the frame of the definition, not that of
// the caller, and returns the rendered body as text.
Value Renderer::callMacro(const MacroDef& m, const std::weak_ptr<Frame>& closure, const Value& caller,
                          CallArgs& args, int line) {
    // Locking keeps the defining frame alive for the whole call, even if the last other reference
    // to it goes away meanwhile.
    auto parent = closure.lock();
    if (!parent) throw TemplateError("macro '" + m.name + "' called after its scope ended", line);
    // Each nested call uses native stack through exec and eval, so recursion has to end before the
    // stack does.
    if (callDepth_ >= maxCallDepth) throw TemplateError("macros nested too deeply", line);
    step(1, line);
    auto scope = std::make_shared<Frame>();
    scope->parent = parent;
    List varargs;
    for (size_t k = 0; k < args.positional.size(); ++k) {
        if (k < m.params.size()) scope->set(m.params[k].first, args.positional[k]);
        else if (m.usesVarargs) varargs.push_back(args.positional[k]);
        else
            throw TemplateError("macro '" + m.name + "' takes not more than " + std::to_string(m.params.size()) +
                                    " argument(s)",
                                line);
    }
    Dict kwargs;
    for (auto& [key, v] : args.keyword) {
        size_t p = 0;
        while (p < m.params.size() && m.params[p].first != key) ++p;
        if (p < m.params.size()) {
            // This parameter was already filled by position: for a macro m(a), the call m(1, a=2)
            // is refused.
            if (p < args.positional.size())
                throw TemplateError("macro '" + m.name + "' got multiple values for argument '" + key + "'", line);
            scope->set(key, v);
        } else if (m.usesKwargs) {
            kwargs.set(Value(key), v);
        } else {
            throw TemplateError("macro '" + m.name + "' takes no keyword argument '" + key + "'", line);
        }
    }
    // From here on the macro's frame is current, and scope holds the caller's frame until Restore
    // swaps them back.
    std::swap(frame_, scope);
    struct Restore {
        Renderer& r;
        std::shared_ptr<Frame>& saved;
        ~Restore() {
            std::swap(r.frame_, saved);
            --r.callDepth_;
        }
    } restore{*this, scope};
    ++callDepth_;
    // Defaults are evaluated in order in the macro's own frame, so one may use an earlier
    // parameter: for a macro m(a, b=a), the call m(1) gives b the value 1.
    for (const auto& [name, def] : m.params) {
        bool given = false;
        // Searches this frame's own variables instead of using find, which would take an outer
        // variable of the same name for an argument.
        for (const auto& [k, v] : frame_->vars)
            if (k == name) given = true;
        if (given) continue;
        frame_->set(name, def ? eval(*def) : Value::undefined("parameter '" + name + "' was not provided"));
    }
    frame_->set("varargs", Value::tuple(std::move(varargs)));
    frame_->set("kwargs", Value::dict(std::move(kwargs)));
    if (!caller.isUndefined()) frame_->set("caller", caller);
    return renderBody(m.body);
}

Value Renderer::call(const Value& f, CallArgs& args, int line) {
    if (f.isUndefined()) undefinedError(f, line);
    if (f.kind() != Value::Kind::callable) throw TemplateError("'" + typeName(f) + "' object is not callable", line);
    return f.callable().call(*this, args, line);
}

Value Renderer::filter(std::string_view name, Value input, CallArgs& args, int line) {
    return applyFilter(*this, name, std::move(input), args, line);
}

bool Renderer::test(std::string_view name, const Value& v, CallArgs& args, int line) {
    return applyTest(*this, name, v, args, line);
}

// For a dict, a method comes before a key of the same name, while a subscript goes through item,
// which looks at keys first. A missing attribute gives an undefined value with a hint, not an
// error.
Value Renderer::attribute(const Value& obj, std::string_view name, int line) {
    switch (obj.kind()) {
        case Value::Kind::undefined: undefinedError(obj, line);
        case Value::Kind::dict:
            if (isMethod(obj, name)) return Value(std::make_shared<const BoundMethod>(obj, std::string(name)));
            if (const Value* v = obj.dict().get(name)) return *v;
            break;
        case Value::Kind::ns:
            if (const Value* v = obj.ns().members.get(name)) return *v;
            break;
        default:
            if (isMethod(obj, name)) return Value(std::make_shared<const BoundMethod>(obj, std::string(name)));
    }
    std::string hint(1, '\'');
    hint += typeName(obj);
    hint += " object' has no attribute '";
    hint += name;
    hint += '\'';
    return Value::undefined(std::move(hint));
}

// A string key not found here falls back to attribute, so a subscript can also reach methods and
// namespace members. An index out of range gives an undefined value.
Value Renderer::item(const Value& obj, const Value& key, int line) {
    switch (obj.kind()) {
        case Value::Kind::undefined: undefinedError(obj, line);
        case Value::Kind::dict:
            if (const Value* v = obj.dict().find(key)) return *v;
            break;
        case Value::Kind::list:
        case Value::Kind::tuple:
            if (isIntLike(key)) {
                auto n = static_cast<int64_t>(obj.items().size());
                int64_t i = key.integer();
                // Counts from the end: with three elements, -1 becomes 2, while -4 becomes -1 and
                // fails the range check.
                if (i < 0) i += n;
                if (i >= 0 && i < n) return obj.items()[static_cast<size_t>(i)];
                return Value::undefined("'" + typeName(obj) + " object' has no element " + std::to_string(key.integer()));
            }
            break;
        case Value::Kind::string:
            if (isIntLike(key)) {
                const std::string& s = obj.string();
                auto n = static_cast<int64_t>(text::scalarCount(s));
                int64_t i = key.integer();
                if (i < 0) i += n;
                if (i < 0 || i >= n) return Value::undefined("string index out of range");
                // Takes the last n - i characters and then the first of those: in 'héllo', i = 1
                // leaves 'éllo' and gives 'é'.
                std::string_view rest = text::scalarSuffix(s, static_cast<size_t>(n - i));
                return Value(std::string(text::scalarPrefix(rest, 1)));
            }
            break;
        default: break;
    }
    if (key.isString()) return attribute(obj, key.string(), line);
    std::string hint(1, '\'');
    hint += typeName(obj);
    hint += " object' has no element ";
    appendRepr(hint, key);
    return Value::undefined(std::move(hint));
}

Value Renderer::evalSlice(const Expr& e) {
    Value obj = eval(*e.a);
    Value start = e.b ? eval(*e.b) : Value::none();
    Value stop = e.c ? eval(*e.c) : Value::none();
    Value stepV = e.d ? eval(*e.d) : Value::none();
    if (obj.isUndefined()) undefinedError(obj, e.line);
    if (obj.isString()) {
        // Byte offsets of the characters, so that slicing a long text builds no list.
        const std::string& s = obj.string();
        std::vector<size_t> starts;
        for (size_t i = 0; i < s.size();) {
            starts.push_back(i);
            text::decodeNext(s, i);
        }
        // An extra entry for the end of the text, so that starts[a + 1] exists for the last
        // character too.
        starts.push_back(s.size());
        auto r = sliceRange(static_cast<int64_t>(starts.size() - 1), start, stop, stepV, e.line);
        std::string out;
        // Adjacent characters are copied in one piece. For 'héllo'[1:3] starts is 0, 1, 3, 4, 5,
        // 6, so 4 - 1 = 3 bytes from offset 1 give 'él'.
        if (r.step == 1 && r.count > 0) {
            auto a = static_cast<size_t>(r.start);
            return Value(s.substr(starts[a], starts[a + static_cast<size_t>(r.count)] - starts[a]));
        }
        for (int64_t k = 0, i = r.start; k < r.count; ++k, i += r.step) {
            auto a = static_cast<size_t>(i);
            out.append(s, starts[a], starts[a + 1] - starts[a]);
        }
        return Value(std::move(out));
    }
    if (!obj.isSequence()) throw TemplateError("'" + typeName(obj) + "' object is not subscriptable", e.line);
    const List& items = obj.items();
    auto r = sliceRange(static_cast<int64_t>(items.size()), start, stop, stepV, e.line);
    List out;
    out.reserve(static_cast<size_t>(r.count));
    for (int64_t k = 0, i = r.start; k < r.count; ++k, i += r.step) out.push_back(items[static_cast<size_t>(i)]);
    return obj.kind() == Value::Kind::tuple ? Value::tuple(std::move(out)) : Value::list(std::move(out));
}

// Handles chains: 1 < x < 5 compares 1 with x and then x with 5, evaluating x once and moving it
// into left. The first false link ends the chain, and operands further on are not evaluated.
Value Renderer::evalCompare(const Expr& e) {
    Value left = eval(*e.a);
    for (size_t k = 0; k < e.ops.size(); ++k) {
        Value right = eval(*e.items[k]);
        bool ok;
        switch (e.ops[k]) {
            case Expr::Op::eq: ok = equal(left, right); break;
            case Expr::Op::ne: ok = !equal(left, right); break;
            case Expr::Op::lt: ok = less(left, right, e.line); break;
            case Expr::Op::le: ok = !less(right, left, e.line); break;
            case Expr::Op::gt: ok = less(right, left, e.line); break;
            case Expr::Op::ge: ok = !less(left, right, e.line); break;
            case Expr::Op::in: ok = contains(right, left, e.line); break;
            case Expr::Op::notIn: ok = !contains(right, left, e.line); break;
            default: ok = false;
        }
        // Adds no step of its own but collects the work the comparison has just counted.
        step(0, e.line);
        if (!ok) return Value(false);
        left = std::move(right);
    }
    return Value(true);
}

Value Renderer::eval(const Expr& e) {
    switch (e.kind) {
        case Expr::Kind::literal: return e.value;
        case Expr::Kind::name: return lookup(e.name, e.line);
        case Expr::Kind::list:
        case Expr::Kind::tuple: {
            List items;
            items.reserve(e.items.size());
            for (const auto& x : e.items) items.push_back(eval(*x));
            return e.kind == Expr::Kind::list ? Value::list(std::move(items)) : Value::tuple(std::move(items));
        }
        case Expr::Kind::dict: {
            Dict d;
            for (size_t k = 0; k + 1 < e.items.size(); k += 2) d.set(eval(*e.items[k]), eval(*e.items[k + 1]));
            return Value::dict(std::move(d));
        }
        case Expr::Kind::attr: return attribute(eval(*e.a), e.name, e.line);
        case Expr::Kind::item: {
            // Evaluated in a statement of its own, since C++ does not fix the order in which
            // function arguments are evaluated.
            Value obj = eval(*e.a);
            return item(obj, eval(*e.b), e.line);
        }
        case Expr::Kind::slice: return charge(evalSlice(e), e.line);
        case Expr::Kind::call: {
            Value f = eval(*e.a);
            CallArgs args;
            for (const auto& a : e.items) args.positional.push_back(eval(*a));
            for (const auto& [k, a] : e.keywords) args.keyword.emplace_back(k, eval(*a));
            return charge(call(f, args, e.line), e.line);
        }
        case Expr::Kind::filter: {
            Value input = eval(*e.a);
            CallArgs args;
            for (const auto& a : e.items) args.positional.push_back(eval(*a));
            for (const auto& [k, a] : e.keywords) args.keyword.emplace_back(k, eval(*a));
            return charge(filter(e.name, std::move(input), args, e.line), e.line);
        }
        case Expr::Kind::test: {
            Value v = eval(*e.a);
            CallArgs args;
            for (const auto& a : e.items) args.positional.push_back(eval(*a));
            for (const auto& [k, a] : e.keywords) args.keyword.emplace_back(k, eval(*a));
            // The comparison turns the result round for `is not`: a true test with negated set
            // gives false.
            return Value(test(e.name, v, args, e.line) != e.negated);
        }
        case Expr::Kind::neg:
        case Expr::Kind::pos: {
            Value v = eval(*e.a);
            if (v.isUndefined()) undefinedError(v, e.line);
            if (!v.isNumber())
                throw TemplateError(std::string("bad operand type for unary ") + (e.kind == Expr::Kind::neg ? "-" : "+") +
                                        ": '" + typeName(v) + "'",
                                    e.line);
            if (e.kind == Expr::Kind::pos) return v.kind() == Value::Kind::boolean ? Value(v.integer()) : v;
            if (v.kind() == Value::Kind::floating) return Value(-v.number());
            // The most negative int64_t has no positive counterpart, so negating it would
            // overflow.
            if (v.integer() == std::numeric_limits<int64_t>::min())
                throw TemplateError("integer result out of range", e.line);
            return Value(-v.integer());
        }
        case Expr::Kind::notOp: return Value(!eval(*e.a).truthy());
        case Expr::Kind::andOp: {
            Value a = eval(*e.a);
            // Like Python, `and` and `or` return one of the operands and not a boolean: '' or 'x'
            // gives 'x'. The second operand is evaluated only when the first does not decide.
            return a.truthy() ? eval(*e.b) : a;
        }
        case Expr::Kind::orOp: {
            Value a = eval(*e.a);
            return a.truthy() ? a : eval(*e.b);
        }
        case Expr::Kind::binary: {
            Value a = eval(*e.a);
            Value b = eval(*e.b);
            return charge(arithmetic(e.op, a, b, e.line), e.line);
        }
        case Expr::Kind::compare: return evalCompare(e);
        case Expr::Kind::cond:
            if (eval(*e.a).truthy()) return eval(*e.b);
            return e.c ? eval(*e.c) : Value::undefined("the condition was false and there is no else");
        // The place where a block's filter expression takes its input: the captured text that exec
        // pointed blockInput_ at.
        case Expr::Kind::blockInput: return blockInput_ ? *blockInput_ : Value();
    }
    return Value();
}

}  // namespace ovrane::runtime::jinja
