// Chat templates: finding a folder's template, errors, bounds on templates from
// outside, and rendering one compiled template from several threads. Rendering
// itself is compared with python3-jinja2 in tests/real.
#include "ovrane/runtime/chat_template.h"

#include "ovrane/jinja/jinja_value.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace ovrane::runtime {
namespace {

using nlohmann::ordered_json;

// The `\n` is a C++ escape, so the template source holds a real newline after each message. With
// the data from twoTurns() it renders as `<user>안녕`, `<assistant>네` and `<model>`, each on its own
// line. Changing either one changes the text expected in the first row of the folder test.
const char* const turnTemplate =
    "{% for m in messages %}<{{ m.role }}>{{ m.content }}\n{% endfor %}{% if add_generation_prompt %}<model>{% endif %}";

ordered_json twoTurns() {
    // nlohmann turns a brace list into an object when each element is a pair starting with a
    // string, and into an array otherwise. So the outer list and the two messages become objects,
    // while the list of the two messages stays an array.
    return {{"messages", {{{"role", "user"}, {"content", "안녕"}}, {{"role", "assistant"}, {"content", "네"}}}},
            {"add_generation_prompt", true}};
}

TEST(ChatTemplate, FolderTemplateIsFoundWhereModelsKeepIt) {
    struct Row {
        const char* name;
        // File name and content of each file to write. An empty list leaves the folder empty.
        std::vector<std::pair<const char*, std::string>> files;
        const char* expected;  // rendered text, or "missing" / "failure"
    };
    // dump() gives a quoted JSON string with the newline and quotes escaped, so the template can
    // be pasted into the hand-written config text below.
    const std::string text = ordered_json(turnTemplate).dump();
    const std::vector<Row> rows = {
        {"config string", {{"tokenizer_config.json", "{\"chat_template\": " + text + "}"}}, "<user>안녕\n<assistant>네\n<model>"},
        {"named list picks default",
         {{"tokenizer_config.json",
           "{\"chat_template\": [{\"name\": \"tool_use\", \"template\": \"T\"}, {\"name\": \"default\", \"template\": \"D{{ messages|length }}\"}]}"}},
         "D2"},
        {"jinja file wins over config",
         {{"tokenizer_config.json", "{\"chat_template\": \"config\"}"}, {"chat_template.jinja", "file\n"}},
         "file"},
        {"jinja file alone", {{"chat_template.jinja", "{{ messages[0].content }}"}}, "안녕"},
        {"config without template", {{"tokenizer_config.json", "{\"bos_token\": \"<bos>\"}"}}, "missing"},
        {"null template", {{"tokenizer_config.json", "{\"chat_template\": null}"}}, "missing"},
        {"empty folder", {}, "missing"},
        {"list without default", {{"tokenizer_config.json", "{\"chat_template\": [{\"name\": \"rag\", \"template\": \"R\"}]}"}}, "failure"},
        {"config not JSON", {{"tokenizer_config.json", "{\"chat_template\": "}}, "failure"},
        {"template of another type", {{"tokenizer_config.json", "{\"chat_template\": 3}"}}, "failure"},
        {"template does not parse", {{"chat_template.jinja", "{% if %}"}}, "failure"},
        {"template not UTF-8", {{"chat_template.jinja", "\xff\xfe"}}, "failure"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so a file written for one row, such as chat_template.jinja,
        // cannot decide the outcome of the next.
        testing::TempDir dir;
        for (const auto& [file, content] : row.files) dir.write(file, content);
        std::string outcome;
        try {
            // Finding, compiling and rendering share one try block, so a row expecting "failure"
            // passes whichever of the three steps refuses it. An exception of another type leaves
            // the test and fails it.
            outcome = ChatTemplate::fromFolder(dir.path()).render(twoTurns());
        } catch (const ChatTemplate::Missing& e) {
            outcome = "missing";
            EXPECT_NE(e.description().find(dir.path().string()), std::string::npos);
        } catch (const ChatTemplate::Failure&) {
            outcome = "failure";
        }
        EXPECT_EQ(outcome, row.expected);
    }
}

TEST(ChatTemplate, ToolSchemasKeepTheirOrderAndShape) {
    using P = ToolDefinition::Parameter;
    // The fourth argument of a parameter decides whether its name is listed under "required", and
    // the fifth fills "enum". `mode` is optional with two choices, `limit` has none and so gets no
    // "enum" key, and `list` has no parameters but still gets empty "properties" and "required".
    std::vector<ToolDefinition> tools = {
        ToolDefinition("search", "Find text.",
                       {P("pattern", P::Kind::string, "What", true, {}), P("mode", P::Kind::string, "How", false, {"fast", "full"}),
                        P("limit", P::Kind::integer, "Most", false, {})}),
        ToolDefinition("list", "List.", {}),
    };
    ordered_json context = {{"tools", ChatTemplate::toolSchemas(tools)}};
    // The comparison is on text, so key order counts as well as content: `pattern`, `mode`,
    // `limit` must come out as declared, not sorted. The spaces after commas and colons are part
    // of the expected output too.
    EXPECT_EQ(ChatTemplate("{{ tools|tojson }}").render(context),
              R"([{"type": "function", "function": {"name": "search", "description": "Find text.", "parameters": )"
              R"({"type": "object", "properties": {"pattern": {"type": "string", "description": "What"}, )"
              R"("mode": {"type": "string", "description": "How", "enum": ["fast", "full"]}, )"
              R"("limit": {"type": "integer", "description": "Most"}}, "required": ["pattern"]}}}, )"
              R"({"type": "function", "function": {"name": "list", "description": "List.", "parameters": )"
              R"({"type": "object", "properties": {}, "required": []}}}])");
    // No tools must give an empty array; a default-constructed ordered_json would be null and
    // compare unequal.
    EXPECT_EQ(ChatTemplate::toolSchemas({}), ordered_json::array());
}

TEST(ChatTemplate, ErrorsSayWhatWentWrong) {
    try {
        // The template's own message must arrive unchanged, with nothing put before or after it,
        // hence the exact comparison.
        ChatTemplate("{{ raise_exception('Conversation roles must alternate') }}").render(twoTurns());
        FAIL() << "expected a failure";
    } catch (const ChatTemplate::Failure& e) {
        EXPECT_EQ(e.description(), "Conversation roles must alternate");
    }
    try {
        ChatTemplate("line one\n{% for m in messages %}\n{{ m.content | nosuchfilter }}{% endfor %}");
        FAIL() << "expected a failure";
    } catch (const ChatTemplate::Failure& e) {
        EXPECT_NE(e.description().find("line 3"), std::string::npos) << e.description();
        EXPECT_NE(e.description().find("nosuchfilter"), std::string::npos) << e.description();
    }
    try {
        // `messages[0].missing` is undefined, and the failure comes from asking that for a further
        // attribute. The message has to name `missing`, the key that was not there.
        ChatTemplate("{{ messages[0].missing.deeper }}").render(twoTurns());
        FAIL() << "expected a failure";
    } catch (const ChatTemplate::Failure& e) {
        EXPECT_NE(e.description().find("missing"), std::string::npos) << e.description();
    }
}

// A template comes from a downloaded folder: whatever it does, rendering ends
// soon with a text or a failure, and reaches nothing beyond the data it was given.
TEST(ChatTemplate, OutsideTemplatesAreBounded) {
    // Builds n openings, the inner text and n closings: `nested("(", "1", ")", 3)` is `(((1)))`.
    // An empty `close` gives a chain of prefixes, and an empty `inner` and `close` give a chain of
    // suffixes, as in `1 + 1 + 1`.
    auto nested = [](const std::string& open, const std::string& inner, const std::string& close, int n) {
        std::string s;
        for (int k = 0; k < n; ++k) s += open;
        s += inner;
        for (int k = 0; k < n; ++k) s += close;
        return s;
    };
    // The rows need different bounds. Deep source strains the parser, while f(1000) nests only 30
    // brackets per expression but 30,000 across its calls. f(60) is just 60 calls deep yet would
    // make about 2^60 of them, so depth alone cannot stop it. Growing text ends at 16 MB, but
    // copying it on each turn would move about 8 * 10^12 bytes, so the work has to be counted, not
    // only the size. 9223372036854775807 is the largest signed 64-bit integer, so adding 1 must
    // fail rather than wrap.
    const std::vector<std::pair<const char*, std::string>> failing = {
        {"deep parentheses", "{{ " + nested("(", "1", ")", 100000) + " }}"},
        {"deep lists", "{{ " + nested("[", "1", "]", 100000) + " }}"},
        {"deep unary minus", "{{ " + nested("-", "1", "", 100000) + " }}"},
        {"deep not", "{{ " + nested("not ", "1", "", 100000) + " }}"},
        {"deep filters", "{{ 1" + nested("|abs", "", "", 100000) + " }}"},
        {"long sum", "{{ 1" + nested(" + 1", "", "", 100000) + " }}"},
        {"long attribute chain", "{{ messages" + nested(".x", "", "", 100000) + " }}"},
        {"deep macro calls in deep expressions",
         "{% macro f(n) %}{% if n %}{{ " + nested("[", "f(n - 1)", "]", 30) + " }}{% endif %}{% endmacro %}{{ f(1000) }}"},
        {"deep blocks", nested("{% if 1 %}", "x", "{% endif %}", 10000)},
        {"endless recursion", "{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}"},
        {"exponential recursion",
         "{% macro f(n) %}{% if n %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(60) }}"},
        {"huge range", "{{ range(10 ** 15)|length }}"},
        {"nested loops", "{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}{% endfor %}"},
        {"text doubling",
         "{% set ns = namespace(s='x') %}{% for i in range(64) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}"},
        {"text repetition", "{{ 'x' * 10 ** 12 }}"},
        {"list repetition", "{{ [1, 2] * 10 ** 12 }}"},
        {"list doubling", "{% set ns = namespace(l=[1]) %}{% for i in range(64) %}{% set ns.l = ns.l + ns.l %}{% endfor %}"},
        {"output size", "{% for i in range(300000) %}{{ '0123456789' * 10 }}{% endfor %}"},
        {"integer overflow", "{{ 9223372036854775807 + 1 }}"},
        {"power overflow", "{{ 3 ** 99 }}"},
        {"growing text copied in a loop",
         "{% set ns = namespace(s='') %}{% for i in range(1000000) %}{% set ns.s = ns.s ~ 'xxxxxxxxxxxxxxxx' %}{% endfor %}"},
        {"large block rendered in a loop",
         "{% for i in range(1000000) %}{% set t %}" + std::string(100000, 'x') + "{% endset %}{% endfor %}"},
        {"long lists compared in a loop",
         "{% set xs = range(200000)|list %}{% for i in range(1000000) %}{% if xs == xs %}{% endif %}{% endfor %}"},
        {"long text searched in a loop",
         "{% set s = 'a' * 8000000 %}{% for i in range(1000000) %}{% if 'ab' in s %}{% endif %}{% endfor %}"},
        {"long text iterated", "{% for c in 'x' * 1000000 %}{% endfor %}"},
        {"unterminated comment", "{# never closed"},
        {"unterminated string", "{{ 'abc }}"},
    };
    // The bound is on the work done (this thread's processor time), not on how
    // busy the machine is or how much slower a sanitizer build runs.
    const auto worked = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        // The clock covers only the calling thread. Work that rendering handed to another thread
        // would not be counted here.
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    for (const auto& [name, source] : failing) {
        SCOPED_TRACE(name);
        const auto start = worked();
        // The constructor is inside the macro because some sources fail while compiling and others
        // only while rendering.
        EXPECT_THROW(ChatTemplate(source).render(twoTurns()), ChatTemplate::Failure);
        // This is checked only after the call has returned, so a template that never ends hangs
        // the test instead of failing here.
        EXPECT_LT(worked() - start, std::chrono::seconds(20));
    }
    // Large but finite work that real templates never need still ends soon with its result.
    const std::vector<std::pair<std::string, std::string>> finishing = {
        {"{{ ('a' * 4000000 ~ 'b') in ('a' * 8000000) }}", "False"},
        {"{{ ('a' * 3000000)|replace('aa' * 1000 ~ 'b', '')|length }}", "3000000"},
        {"{{ range(200000)|unique|list|length }}", "200000"},
        {"{{ (range(100000)|list + range(100000)|list)|unique|list|length }}", "100000"},
    };
    // Simple algorithms would be far too slow for these. Trying the first search at each of its
    // 4,000,000 starting places, with about 4,000,000 matching characters before the `b`, takes
    // some 1.6 * 10^13 comparisons. Comparing 200,000 items pairwise for `unique` takes about 2 *
    // 10^10.
    for (const auto& [source, expected] : finishing) {
        SCOPED_TRACE(source);
        const auto start = worked();
        EXPECT_EQ(ChatTemplate(source).render(twoTurns()), expected);
        EXPECT_LT(worked() - start, std::chrono::seconds(20));
    }
    // Reaching for an object model finds nothing: Python's dunder attributes and
    // the usual sandbox escapes are undefined or fail, never print anything.
    const char* escapes[] = {
        "{{ ''.__class__ }}",
        "{{ ''.__class__.__mro__[1].__subclasses__() }}",
        "{{ messages.__class__ }}",
        "{{ range.__globals__ }}",
        "{{ namespace.__init__.__globals__['os'] }}",
        "{{ raise_exception.__code__ }}",
        "{{ messages[0].items.__self__ }}",
        "{{ ''['__class__'] }}",
        "{{ (messages|first).__dict__ }}",
        "{{ lipsum }}{{ cycler }}{{ joiner }}{{ self }}{{ config }}{{ request }}",
    };
    for (const char* source : escapes) {
        SCOPED_TRACE(source);
        try {
            // Empty text and a Failure are both accepted; any printed character fails the test, as
            // does an exception of another type.
            EXPECT_EQ(ChatTemplate(source).render(twoTurns()), "");
        } catch (const ChatTemplate::Failure&) {
        }
    }
}

TEST(ChatTemplate, DataNestedTooDeeplyFailsInsteadOfOverflowing) {
    ordered_json deep = "leaf";
    // array() is spelled out because a brace list with a single element may be taken as a copy of
    // that element, depending on the compiler, and then nothing would be nested.
    for (int k = 0; k < 5000; ++k) deep = ordered_json::array({deep});
    ordered_json context = {{"messages", ordered_json::array({{{"role", "user"}, {"content", deep}}})}};
    EXPECT_THROW(ChatTemplate("{{ messages|tojson }}").render(context), ChatTemplate::Failure);
}

// Loops that wrap a value again and again fail when the value grows too deep,
// before any walk over it (printing, comparing, freeing) could overflow.
TEST(ChatTemplate, DataBuiltTooDeeplyFailsWhenBuilt) {
    // 600 times 500 gives 300,000 wraps. The value lives in a namespace because a plain `set`
    // inside a loop is lost when that turn ends.
    const std::string loops = "{% set ns = namespace(v=0) %}{% for a in range(600) %}{% for b in range(500) %}";
    // `length` looks only at the outermost container, so the ending does not itself need a walk
    // through the nested data.
    const std::string end = "{% endfor %}{% endfor %}{{ ns.v|length }}";
    // Each row deepens the value through a different construct: list, one-element tuple, dict, a
    // dict whose second entry adds two levels per turn, a method taken from a dict without being
    // called, and a filter's result. A construct that skipped the depth check would get through
    // here.
    const char* wraps[] = {
        "{% set ns.v = [ns.v] %}",
        "{% set ns.v = (ns.v,) %}",
        "{% set ns.v = {'k': ns.v} %}",
        "{% set ns.v = {'k': 1, 'j': [ns.v]} %}",
        "{% set ns.v = {'k': ns.v}.items %}",
        "{% set ns.v = [ns.v]|list %}",
    };
    for (const char* wrap : wraps) {
        SCOPED_TRACE(wrap);
        try {
            ChatTemplate(loops + wrap + end).render(twoTurns());
            ADD_FAILURE() << "rendered";
        } catch (const ChatTemplate::Failure& e) {
            // The text is checked because a failure from another limit, such as one on work, would
            // not show that depth was noticed.
            EXPECT_NE(e.description().find("data nested too deeply"), std::string::npos) << e.description();
        }
    }
    // Up to the bound the data are whole.
    std::string wrapped = "{% set ns = namespace(v=0) %}{% for a in range(" + std::to_string(jinja::maxDataDepth) +
                          ") %}{% set ns.v = [ns.v] %}{% endfor %}{{ ns.v|tojson|length }}";
    // Each level adds two brackets around the single digit 0: three levels give `[[[0]]]`, 7
    // characters, which is 2 * 3 + 1. A value exactly at the bound must therefore still be
    // accepted and printed whole.
    EXPECT_EQ(ChatTemplate(wrapped).render(twoTurns()), std::to_string(2 * jinja::maxDataDepth + 1));
}

// Freeing values takes constant stack whatever they hold, even data nested
// in a way the depth bound does not see.
TEST(ChatTemplate, NestedValuesAreFreedWithoutRecursion) {
    // A callable that owns a value in a plain C++ member, out of sight of the depth bound, which
    // makes a chain of any length possible.
    struct Holder : jinja::Callable {
        jinja::Value held;
        jinja::Value call(jinja::Renderer&, jinja::CallArgs&, int) const override { return held; }
        std::string name() const override { return "holder"; }
    };
    jinja::Value chain = jinja::Value::list({});
    for (int k = 0; k < 1'000'000; ++k) {
        auto holder = std::make_shared<Holder>();
        // The old chain moves into a list, the list into the new holder, and the holder becomes
        // the new chain. `held` has to be set before the next line, where the holder becomes a
        // pointer to const. Freed by nested destructors, the finished chain would need about two
        // million levels of them.
        holder->held = jinja::Value::list({std::move(chain)});
        chain = jinja::Value(std::shared_ptr<const jinja::Callable>(std::move(holder)));
    }
    EXPECT_EQ(chain.kind(), jinja::Value::Kind::callable);
    chain = jinja::Value();  // the whole chain goes here
    EXPECT_TRUE(chain.isUndefined());
}

TEST(ChatTemplate, NamespacesHoldingThemselvesRender) {
    // The namespace reaches itself, so code that followed its contents to measure depth would
    // never finish. Each `.me` leads back to the same namespace, so two hops still read n = 1.
    ChatTemplate t("{% set ns = namespace(n=1) %}{% set ns.me = ns %}{{ ns.me.me.n }}");
    EXPECT_EQ(t.render(twoTurns()), "1");
}

// One compiled template rendered from several threads at once, each with its
// own conversation, gives each thread the text a lone render gives.
TEST(ChatTemplate, OneTemplateRendersOnManyThreads) {
    // The additions give every render state that changes as it runs: a running sum in a namespace
    // and a recursive macro, whose r(3) prints `321`. If renders shared that state, sums or texts
    // would mix between threads. The filter binds tighter than `+`, so `ns.c` grows by the length
    // of each content.
    ChatTemplate t(std::string(turnTemplate) +
                   "{% set ns = namespace(c=0) %}{% for m in messages %}{% set ns.c = ns.c + m.content|length %}"
                   "{% endfor %}{{ ns.c }}{% macro r(n) %}{% if n %}{{ n }}{{ r(n - 1) }}{% endif %}{% endmacro %}{{ r(3) }}");
    std::vector<ordered_json> contexts;
    std::vector<std::string> expected;
    for (int k = 0; k < 8; ++k) {
        ordered_json c = twoTurns();
        // Conversation k gets k extra messages of 1 to k letters, so for k = 3 they add 1 + 2 + 3
        // = 6 to the sum. The eight expected texts all differ, so a thread that got another's text
        // would be noticed.
        for (int j = 0; j < k; ++j) c["messages"].push_back({{"role", "user"}, {"content", std::string(j + 1, 'x')}});
        // Rendered on this thread before the others start, and before `c` is moved away on the
        // next line.
        expected.push_back(t.render(c));
        contexts.push_back(std::move(c));
    }
    // Sized in advance so that each thread writes only its own element and the vector never
    // reallocates under them.
    std::vector<std::string> got(contexts.size());
    std::vector<std::thread> threads;
    // `k` is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and stays alive until the joins below.
    for (size_t k = 0; k < contexts.size(); ++k)
        threads.emplace_back([&, k] {
            ChatTemplate copy = t;  // copies share the compiled template
            // The repeats make it likely that renders overlap; `got[k]` keeps the text of the last
            // round.
            for (int round = 0; round < 200; ++round) got[k] = copy.render(contexts[k]);
        });
    // The joins must come before the comparison, which reads what the threads wrote, and before
    // `threads` is destroyed, since destroying a joinable std::thread ends the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace ovrane::runtime
