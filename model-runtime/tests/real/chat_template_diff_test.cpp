// Chat templates against Debian's python3-jinja2, rendering the same templates
// with the same variables the way chat templates are rendered (sandboxed,
// trim_blocks and lstrip_blocks, loop controls, json.dumps tojson,
// raise_exception). Texts must be equal byte for byte; where the reference
// fails, the render must fail too.
//
// Known, intended differences (kept out of the cases here): integers are 64-bit
// (Python's are unbounded) and overflow is an error; printing a method, macro,
// loop or namespace object shows a different placeholder; undefined values are
// never "unsafe" (the sandbox's security errors have no counterpart, since
// nothing beyond plain data is reachable); an unknown filter or test inside an
// expression that Jinja's optimiser folds away (`1 or x|nosuch`) fails the parse
// here, since nothing is folded; map, select, reject, selectattr, rejectattr and
// unique give lists, where Jinja gives generators that print as an object and
// have no length.
#include "ovrane/kit/answer/tool_definition.h"
#include "ovrane/runtime/chat_template.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace ovrane::runtime {
namespace {

using nlohmann::ordered_json;

// Renders templates with ChatTemplate and with a python3-jinja2 script, and demands the same
// outcome from both. A Case pairs a template's source with its variables; compareAll hands the
// whole batch to the script in one run, then renders the cases in process one by one and matches
// outcomes by position. The three tests differ in where their cases come from: template files over
// sample conversations, a hand-written list of constructs, and a seeded generator. No expected
// text is stored, so the reference's answer decides whether a case has to render or to fail.
struct Case {
    std::string name;
    std::string source;
    ordered_json context;
};

// Holds the result of one render from either side. When ok is false, text carries the error
// description instead of output; compareAll prints it but does not compare it, so the wording of
// errors may differ between the two sides.
struct Outcome {
    bool ok;
    std::string text;
};

// Construction and rendering sit in the same try block, so a failure thrown by the constructor and
// one thrown by render count alike as a failed case. Only ChatTemplate::Failure is turned into an
// Outcome; another exception type leaves this function and ends the running test.
Outcome renderOurs(const Case& c) {
    try {
        return {true, ChatTemplate(c.source).render(c.context)};
    } catch (const ChatTemplate::Failure& e) {
        return {false, e.description()};
    }
}

// Sends the cases as one JSON array on the script's standard input and reads one JSON array back,
// so a thousand cases cost one Python start. Results carry no name or index: entry k of the answer
// belongs to case k, and both loops have to keep that order.
std::vector<Outcome> renderReference(const std::vector<Case>& cases) {
    ordered_json input = ordered_json::array();
    for (const auto& c : cases) input.push_back({{"template", c.source}, {"context", c.context}});
    auto r = testing::run({OVRANE_PYTHON, std::string(OVRANE_TEST_DATA) + "/jinja_reference.py"}, input.dump());
    if (r.exitCode != 0) {
        // ADD_FAILURE is used because the ASSERT macros need a function that returns void. The
        // empty vector returned next then trips the size check in compareAll, provided there was
        // at least one case.
        ADD_FAILURE() << "python3-jinja2 reference did not run (" << r.exitCode << "): " << r.err;
        return {};
    }
    auto out = ordered_json::parse(r.out);
    std::vector<Outcome> results;
    for (const auto& o : out) {
        // The presence of "text" marks success, even when the rendered text is empty. Without it,
        // the entry must hold a string under "error".
        if (o.contains("text")) results.push_back({true, o["text"].get<std::string>()});
        else results.push_back({false, o["error"].get<std::string>()});
    }
    return results;
}

// Ends at the first case that disagrees, because an ASSERT returns from this function; later cases
// of the batch are then not rendered by our side. The reference has already run over the full
// batch by that time.
void compareAll(const std::vector<Case>& cases) {
    auto reference = renderReference(cases);
    // Guards the indexing below: with fewer results than cases, reference[k] would read past the
    // end of the vector.
    ASSERT_EQ(reference.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        Outcome ours = renderOurs(cases[k]);
        const Outcome& ref = reference[k];
        // Attaches the case name and the full template source to a failing assertion, which for
        // generated templates is the quickest way to see what was rendered.
        SCOPED_TRACE(cases[k].name + "\n--- template ---\n" + cases[k].source);
        if (ref.ok) {
            ASSERT_TRUE(ours.ok) << "reference rendered " << ref.text << "\nours failed: " << ours.text;
            ASSERT_EQ(ours.text, ref.text);
        } else {
            // Where the reference fails, agreement means failing too. Output that our side
            // produced is shown next to the reference's error, so one can see which construct was
            // accepted by mistake.
            ASSERT_FALSE(ours.ok) << "reference failed: " << ref.text << "\nours rendered: " << ours.text;
        }
    }
}

std::string readTemplate(const std::string& name) {
    return testing::readFile(std::string(OVRANE_TEST_DATA) + "/chat_templates/" + name);
}

// Builds the tool list through ChatTemplate::toolSchemas, so the templates see the JSON shape that
// the class itself produces and not a copy written by hand. Between them the definitions have a
// newline and quotes in descriptions, string, integer and boolean parameters, a parameter with a
// list of three values, and a tool without parameters.
ordered_json workspaceTools() {
    using P = ToolDefinition::Parameter;
    std::vector<ToolDefinition> defs = {
        ToolDefinition("list_folder", "List the entries of a folder.\nPaths are relative to a workspace root.",
                       {P("path", P::Kind::string, "Folder path, \"\" for the roots", true, {}),
                        P("depth", P::Kind::integer, "How many levels to list", false, {})}),
        ToolDefinition("search_text", "Search file contents for a pattern.",
                       {P("pattern", P::Kind::string, "Regular expression", true, {}),
                        P("case_sensitive", P::Kind::boolean, "Match case exactly", false, {}),
                        P("kind", P::Kind::string, "File kind", false, {"terraform", "yaml", "shell"})}),
        ToolDefinition("read_file", "Read a file's lines.", {}),
    };
    return ChatTemplate::toolSchemas(defs);
}

// Returns six contexts that start from plain and vary it, apart from empty, which is written out
// in full. Since ordered_json copies by value, changing a copy leaves its source alone, but the
// order matters: noSystem has to be copied after tools has received its messages. The position in
// the returned list is the conversation number shown in the case names.
std::vector<ordered_json> conversations() {
    // The texts carry what trimming, escaping and Unicode handling can get wrong: outer spaces,
    // newlines, quotes, a backslash, markup characters, Korean and an emoji.
    ordered_json plain = {{"bos_token", "<bos>"},
                          {"add_generation_prompt", true},
                          {"enable_thinking", false},
                          {"messages",
                           {{{"role", "system"}, {"content", "너는 인프라 코드 도우미야.\n짧게 답해."}},
                            {{"role", "user"}, {"content", "  terraform에서 S3 버킷을 만들려면?  "}},
                            {{"role", "assistant"}, {"content", "```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n```"}},
                            {{"role", "user"}, {"content", "태그도 \\ 붙여 줘 🙂 <tag> & 'quote'"}}}}};
    ordered_json parts = plain;
    // Here content is a list of typed parts instead of a string, and one part is an image without
    // text, so a template has to branch on the type of content.
    parts["messages"] = {{{"role", "user"},
                          {"content", {{{"type", "text"}, {"text", " 이 그림은? "}}, {{"type", "image"}}}}},
                         {{"role", "assistant"}, {"content", "고양이예요."}}};
    parts["add_generation_prompt"] = false;
    // Erasing the key makes the variable undefined, which a template can tell apart from the false
    // value it has in plain.
    parts.erase("enable_thinking");
    ordered_json tools = plain;
    tools["tools"] = workspaceTools();
    // Covers a tool exchange in two shapes. The first call passes arguments as an object with
    // string, boolean, integer, float, list and null values, and its result is text. The second
    // passes arguments as a string that already holds JSON, leaves out content altogether, and
    // gets an object as its result.
    tools["messages"] = {
        {{"role", "system"}, {"content", "Use the tools."}},
        {{"role", "user"}, {"content", "main.tf를 찾아 줘"}},
        {{"role", "assistant"},
         {"content", ""},
         {"tool_calls",
          {{{"type", "function"},
            {"function",
             {{"name", "search_text"},
              {"arguments", {{"pattern", "resource \"aws_.*\""}, {"case_sensitive", true}, {"depth", 2}, {"ratio", 0.5}, {"tags", {"a", "b"}}, {"none", nullptr}}}}}}}}},
        {{"role", "tool"}, {"name", "search_text"}, {"content", "main.tf:3: resource \"aws_s3_bucket\" \"b\" {}"}},
        {{"role", "assistant"},
         {"tool_calls",
          {{{"type", "function"},
            {"function", {{"name", "read_file"}, {"arguments", "{\"path\": \"main.tf\"}"}}}}}}},
        {{"role", "tool"}, {"name", "read_file"}, {"content", {{"lines", 12}, {"text", "첫 줄\n둘째 줄"}}}},
        {{"role", "assistant"}, {"content", "찾았어요."}},
        {{"role", "user"}, {"content", "고마워"}}};
    ordered_json noSystem = tools;
    // Drops the system message, so the conversation opens with the user turn while tools are still
    // present.
    noSystem["messages"].erase(noSystem["messages"].begin());
    noSystem["enable_thinking"] = true;
    ordered_json broken = plain;
    // Two user turns in a row break the usual alternation. A template that checks turn order
    // raises an error and one that does not renders both; either is accepted as long as the two
    // sides agree.
    broken["messages"] = {{{"role", "user"}, {"content", "a"}}, {{"role", "user"}, {"content", "b"}}};
    // No messages at all, tools present but null, and enable_thinking absent. Code that looks at
    // the first message or loops over tools meets its empty case here.
    ordered_json empty = {{"messages", ordered_json::array()}, {"bos_token", "<bos>"}, {"add_generation_prompt", true}, {"tools", nullptr}};
    return {plain, parts, tools, noSystem, broken, empty};
}

TEST(ChatTemplateReference, GemmaStyleTemplatesRenderAsTheReference) {
    // Crosses three template files with the six conversations, which gives 18 cases checked in one
    // batch.
    std::vector<Case> cases;
    for (const char* file : {"gemma_basic.jinja", "gemma_tools.jinja", "gemma_calls.jinja"}) {
        auto source = readTemplate(file);
        auto contexts = conversations();
        for (size_t k = 0; k < contexts.size(); ++k)
            cases.push_back({std::string(file) + " conversation " + std::to_string(k), source, contexts[k]});
    }
    compareAll(cases);
}

// Small templates for each construct and the whitespace rules, where a
// mistake would hide inside the large templates.
TEST(ChatTemplateReference, ConstructsRenderAsTheReference) {
    // The values are picked so that near-miss behaviour shows in the output. The keys of d are z,
    // a, M, so insertion order, case-insensitive sorting and case-sensitive sorting give three
    // different results; xs repeats 3 and ws holds both "A" and "a", which matters for unique and
    // sort. Names such as undefinedvar and u are absent, so they test undefined values.
    ordered_json ctx = {{"s", "  Hello, 세계! a-b (c) "},
                        {"n", 7},
                        {"f", 2.5},
                        {"b", true},
                        {"xs", {3, 1, 2, 3}},
                        {"ws", {"b", "A", "a", "c"}},
                        {"d", {{"z", 1}, {"a", {{"k", "v"}}}, {"M", nullptr}}},
                        {"ms", {{{"role", "user"}, {"content", "hi"}}, {{"role", "assistant"}, {"content", "yo"}}}}};
    // Escapes are read twice: \n in a C++ literal is a real newline in the template, while \\n
    // reaches the template as backslash and n and is decoded by its string literal. One failing
    // expression makes its whole source a failing case, and nothing else in it is compared, so a
    // construct expected to fail belongs in a source of its own. Floor rules are worth tracing by
    // hand: -7 // 2 is -4, -7 % 3 is 2 and 7 % -3 is -2.
    const char* sources[] = {
        // whitespace control, trim_blocks, lstrip_blocks, raw, comments, final newline
        "a\n  {% if b %}\n    x\n  {% endif %}\nb\n",
        "a  {%- if b -%}  x  {%- endif -%}  b",
        "  {%+ if b %}x{% endif +%}\n|{{ n }}\n",
        "{# c #}\n  {#- c -#}  x\n",
        "{% raw %}{{ not parsed }}{% if %}{% endraw %}\n{%- raw -%}  {{ x }}  {%- endraw %}|",
        "line\r\nnext\rlast\n\n",
        "{{ n -}}   \n  {{- n }}  {{ n }}",
        // literals and printing
        "{{ [1, 'a', \"b'c\", none, true, 1.0, 1e20, 0.1, -0.0, (1,), (), {'k': [1]}] }}",
        "{{ 'a' 'b' }}{{ '\\u00e9\\n\\t\\x41\\\\' }}{{ 1_000 }}{{ 3.5e-5 }}",
        // arithmetic and comparison
        "{{ 7 // 2 }} {{ -7 // 2 }} {{ -7 % 3 }} {{ 7 % -3 }} {{ 7 / 2 }} {{ 2 ** 10 }} {{ 2 ** -1 }} {{ 5.5 // 2 }} {{ -5.5 % 2 }}",
        "{{ 'ab' * 3 }}{{ [1] * 2 }}{{ 1 + 2.5 }}{{ true + 1 }}{{ 'a' ~ 1 ~ none ~ undefinedvar }}{{ [1] + [2] }}",
        "{{ 1 < 2 < 3 }} {{ 3 > 2 == 2 }} {{ 'a' < 'b' }} {{ [1, 2] < [1, 3] }} {{ 1 == 1.0 }} {{ true == 1 }} {{ [1] == (1,) }}",
        "{{ 'ell' in s }} {{ 3 in xs }} {{ 'a' in d }} {{ 'q' not in d }} {{ 5 in undefinedvar }}",
        "{{ not b }} {{ b and n }} {{ 0 or 'x' }} {{ none or [] }} {{ 'y' if b }} {{ 'y' if not b else 'z' }}|{{ 'y' if not b }}|",
        "{{ -n }} {{ +f }} {{ -(n + 1) }} {{ - n|abs }}",
        // attribute, subscript, slices
        "{{ d.a.k }} {{ d['a']['k'] }} {{ d.nothere }}|{{ xs[0] }} {{ xs[-1] }} {{ xs[9] }}|{{ ms[1].role }} {{ xs.0 }}",
        "{{ xs[1:] }} {{ xs[:-1] }} {{ xs[::-1] }} {{ xs[::2] }} {{ xs[5:1:-2] }} {{ s[2:7] }} {{ s[::-1] }} {{ s[-3:] }}",
        // loops
        "{% for x in xs %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.first }}{{ loop.last }}{{ loop.length }}{{ loop.previtem }}{{ loop.nextitem }}{{ loop.cycle('a', 'b', 'c') }};{% endfor %}",
        "{% for x in xs if x > 1 %}{{ x }}{{ loop.length }}{% else %}none{% endfor %}|{% for x in [] %}{{ x }}{% else %}empty{% endfor %}",
        "{% for k, v in d.items() %}{{ k }}={{ v }};{% endfor %}{% for k in d %}{{ k }}{% endfor %}{% for c in 'añ' %}[{{ c }}]{% endfor %}",
        "{% for x in xs %}{% if x == 1 %}{% continue %}{% endif %}{% if loop.index > 3 %}{% break %}{% endif %}{{ x }}{% endfor %}",
        "{% for a in [1, 2] %}{% for b in 'xy' %}{{ loop.depth }}{{ a }}{{ b }}{% endfor %}{{ loop.depth0 }}{% endfor %}",
        "{% set x = 0 %}{% for i in range(3) %}{{ x }}{% set x = x + 1 %}{% endfor %}|{{ x }}",
        "{% for a, b in [[1, 2], (3, 4)] %}{{ a }}{{ b }}{% endfor %}",
        // set, namespace, with
        "{% set a, b = 1, 2 %}{{ a }}{{ b }}{% set t = (1, 'x') %}{{ t }}{% set l = [n, f] %}{{ l }}",
        "{% set ns = namespace(total=0, items=[]) %}{% for x in xs %}{% set ns.total = ns.total + x %}{% set ns.items = ns.items + [x] %}{% endfor %}{{ ns.total }}{{ ns.items }}",
        "{% set block %}\n  inner {{ n }}\n{% endset %}[{{ block }}]{% set up | upper %}x{{ s }}{% endset %}[{{ up }}]",
        "{% with a = 1, b = n %}{{ a + b }}{% endwith %}{{ a }}",
        // macros and call blocks
        "{% macro m(a, b=2, c='x') %}{{ a }}{{ b }}{{ c }}{% endmacro %}{{ m(1) }}|{{ m(1, c='y') }}|{{ m(b=5, a=0) }}|{{ m() }}",
        "{% macro v(a) %}{{ a }}{{ varargs }}{{ kwargs }}{% endmacro %}{{ v(1, 2, 3, k=4) }}",
        "{% macro wrap(tag) %}<{{ tag }}>{{ caller() }}</{{ tag }}>{% endmacro %}{% call wrap('b') %}in {{ n }}{% endcall %}",
        "{% macro row(x) %}{{ caller(x * 2) }}{% endmacro %}{% call(y) row(n) %}[{{ y }}]{% endcall %}",
        "{% macro fact(k) %}{{ 1 if k <= 1 else k * fact(k - 1)|int }}{% endmacro %}{{ fact(6) }}",
        "{% set outer = 5 %}{% macro seen() %}{{ outer }}{% endmacro %}{% set outer = 6 %}{{ seen() }}",
        "{% macro m(a) %}{{ a }}{% endmacro %}{{ m(1, 2) }}",
        // filter blocks
        "{% filter upper %}abc {{ s }}{% endfilter %}{% filter indent(2, true) %}a\nb{% endfilter %}",
        // filters
        "{{ s|trim }}|{{ s|upper }}|{{ s|lower }}|{{ s|title }}|{{ s|capitalize }}|{{ s|length }}|{{ s|trim('! ') }}",
        "{{ xs|first }} {{ xs|last }} {{ xs|length }} {{ xs|count }} {{ xs|join('-') }} {{ xs|sum }} {{ xs|min }} {{ xs|max }} {{ []|first }}|",
        "{{ ws|sort }} {{ ws|sort(case_sensitive=true) }} {{ ws|sort(reverse=true) }} {{ ws|unique|list }} {{ xs|unique|list }} {{ xs|reverse|list }} {{ 'abc'|reverse }}",
        "{{ d|dictsort }} {{ d|dictsort(true) }} {{ d|dictsort(reverse=true) }} {{ d|items|list }} {{ d|list }} {{ 'ab'|list }}",
        "{{ ms|map(attribute='role')|join(',') }} {{ ws|map('upper')|list }} {{ ms|selectattr('role', 'equalto', 'user')|list }} {{ ms|rejectattr('role', 'eq', 'user')|map(attribute='content')|first }}",
        "{{ xs|select('odd')|list }} {{ xs|reject('odd')|list }} {{ xs|select('gt', 1)|list }} {{ [0, 1, '', 'a']|select|list }} {{ ms|map(attribute='nope', default='-')|list }}",
        "{{ undefinedvar|default('dflt') }} {{ ''|default('e', true) }} {{ none|default('n') }} {{ n|d(0) }}",
        "{{ '42'|int + 1 }} {{ ' 7 '|int }} {{ '4.9'|int }} {{ 'x'|int }} {{ 'x'|int(3) }} {{ 3.9|int }} {{ '2.5'|float }} {{ 'q'|float }} {{ n|float }} {{ n|string ~ 'x' }}",
        "{{ 2.567|round(2) }} {{ 2.5|round }} {{ 3.5|round }} {{ 2.1|round(method='ceil') }} {{ -2.1|round(method='floor') }} {{ -3|abs }} {{ -2.5|abs }}",
        "{{ 'a\\nb\\n\\nc'|indent(2) }}|{{ 'a\\nb'|indent(2, true) }}|{{ 'a\\n\\nb'|indent(3, blank=true) }}|{{ 'a\\nb'|indent('> ') }}",
        "{{ s|replace('l', 'L') }} {{ s|replace('l', 'L', 1) }} {{ 'ab'|replace('', '-') }} {{ '%s is %d' % ('n', n) }} {{ '%s|%s'|format(1, 'x') }} {{ s|safe }}",
        "{{ d|tojson }} {{ xs|tojson(indent=2) }} {{ d|tojson(sort_keys=true) }} {{ 'é\\n\"'|tojson }} {{ 'é'|tojson(ensure_ascii=true) }} {{ [1.0, 1e100, none, true]|tojson }}",
        "{{ d|tojson(indent=4) }}{{ {}|tojson(indent=2) }}{{ []|tojson }}{{ d|tojson(separators=(',', ':')) }}",
        // tests
        "{{ n is defined }}{{ u is undefined }}{{ none is none }}{{ s is string }}{{ d is mapping }}{{ xs is iterable }}{{ s is sequence }}{{ n is number }}{{ f is number }}{{ b is number }}",
        "{{ n is integer }}{{ f is float }}{{ b is boolean }}{{ b is true }}{{ b is false }}{{ n is odd }}{{ n is even }}{{ n is divisibleby 7 }}{{ 9 is divisibleby(3) }}",
        "{{ 1 is in xs }}{{ 'x' is in 'xy' }}{{ n is equalto 7 }}{{ n is eq(7) }}{{ n is ne 7 }}{{ n is lt 8 }}{{ n is gt 8 }}{{ n is ge 7 }}{{ n is le 6 }}{{ 'ab' is lower }}{{ 'AB' is upper }}{{ n is not none }}",
        "{{ d.get('z') }} {{ d.get('q') }} {{ d.get('q', 'dflt') }} {{ d.keys()|list }} {{ d.values()|list }} {{ d.items()|list }}",
        // string methods
        "{{ s.strip() }}|{{ s.lstrip() }}|{{ s.rstrip() }}|{{ s.strip(' H!') }}|{{ s.split() }}|{{ s.split(',') }}|{{ 'a,b,c'.split(',', 1) }}|{{ 'a b c'.rsplit(None, 1) }}",
        "{{ s.startswith('  H') }}{{ s.endswith(('x', ') ')) }}{{ s.upper() }}{{ s.lower() }}{{ 'hello world'.title() }}{{ 'hELLO'.capitalize() }}{{ s.replace(' ', '_') }}",
        "{{ '{} and {}'.format(1, 'two') }} {{ '{1}{0}'.format('a', 'b') }} {{ '{x}!'.format(x=n) }} {{ '{{}}'.format() }} {{ '{!r}'.format('q') }} {{ s.find('세') }} {{ s.count('l') }} {{ '-'.join(ws) }}",
        "{{ 'a\\nb\\r\\nc'.splitlines() }}",
        // attribute arguments of the filters, dotted paths
        "{{ ms|sort(attribute='role', reverse=true)|map(attribute='content')|join }} {{ ms|unique(attribute='role')|list|length }} {{ ms|min(attribute='content') }} {{ ms|max(attribute='role') }}",
        "{{ [{'a': {'b': 2}}, {'a': {'b': 1}}]|map(attribute='a.b')|list }} {{ [{'v': [5, 6]}]|map(attribute='v.1')|list }} {{ [{'n': 1}, {'n': 2}]|sum(attribute='n') }} {{ ms|join(', ', attribute='role') }}",
        "{{ ms|selectattr('content')|list|length }} {{ ms|selectattr('nope', 'defined')|list }} {{ ms|rejectattr('role', 'in', ['user'])|map(attribute='role')|first }}",
        "{{ '0x1A'|int(base=16) }} {{ 'ff'|int(0, 16) }} {{ '1_000'|int }} {{ ' -3 '|int }} {{ '1e3'|float }} {{ 'inf'|float }} {{ true|int }} {{ none|int }}",
        "{{ '가나다'|length }} {{ '가나다'[1] }} {{ '가나다'[-1:] }} {{ 'ÉCOLE été'|lower }} {{ 'straße'|upper }} {{ 'hello 세계 wORLD'.title() }} {{ 'éa'|capitalize }}",
        "{{ strftime_now('%Y')|length }}",
        // globals
        "{{ range(3)|list }} {{ range(1, 10, 3)|list }} {{ range(5, 0, -2)|list }} {{ dict(a=1, b=n) }} {{ namespace(a=1).a }}",
        // failures that must fail on both sides
        "{{ raise_exception('bad turn order') }}",
        "{{ undefinedvar.attr }}", "{{ undefinedvar + 1 }}", "{{ 1 < 'a' }}", "{{ 1 / 0 }}", "{{ 'a' + 1 }}",
        "{{ xs|tojson }}{{ undefinedvar|tojson }}", "{% for a, b in [[1, 2, 3]] %}{% endfor %}", "{{ none|length }}",
        "{% set n.x = 1 %}", "{{ d|items|list }}{{ n|items|list }}", "{{ n() }}", "{{ 5 in 'abc' }}", "{{ xs[::0] }}",
        "{% if %}", "{% for x in %}", "{{ 1 + }}", "{% endif %}", "{% if b %}x", "{{ 'abc }}", "{% unknown %}",
        "{% break %}", "{{ xs|nosuchfilter }}", "{{ n is nosuchtest }}",
    };
    std::vector<Case> cases;
    for (const char* src : sources) {
        std::string source = src;
        // The number is the size before insertion, so "construct 0" is the first entry of sources.
        // Inserting an entry shifts the numbers after it, which is why the trace prints the source
        // as well.
        cases.push_back({"construct " + std::to_string(cases.size()), source, ctx});
    }
    compareAll(cases);
}

// Random templates built from every supported construct over one context.
class TemplateGenerator {
public:
    // The seed fixes the sequence of draws, because std::mt19937 is fully specified by the
    // standard. The seed in a case's name is thus enough to get its template back from the same
    // build.
    explicit TemplateGenerator(uint32_t seed) : rng_(seed) {}

    // Joins two to five top-level statements. They share one scope, so a variable set by one
    // statement can be seen by those after it.
    std::string program() {
        std::string out;
        int n = 2 + pick(4);
        for (int k = 0; k < n; ++k) out += statement(0);
        return out;
    }

private:
    // Gives a number from 0 to n - 1; n must be above zero, since it is the divisor. The plain
    // remainder is slightly uneven, which does no harm here, and unlike
    // std::uniform_int_distribution it does not depend on the library's own algorithm.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
    // N is deduced from the braces at the call, so entries can be added without touching a count.
    // The array itself may be a temporary, but the returned pointer is to a string literal, which
    // lives for the whole program.
    template <size_t N>
    const char* oneOf(const char* const (&xs)[N]) {
        return xs[pick(static_cast<int>(N))];
    }

    // Opens a tag with a random whitespace sign. Block and comment tags get none three times in
    // five, "-" once and "+" once; print tags get "-" one time in four. The space at the end is
    // needed: an expression may start with a minus, and "{{" directly followed by "-2" would be
    // read as whitespace control and the number 2.
    std::string open(const char* kind) {
        static const char* const signs[] = {"", "", "", "-", "+"};
        std::string s = std::string("{") + kind;
        if (kind[0] == '%' || kind[0] == '#') s += signs[pick(5)];
        else s += pick(4) == 0 ? "-" : "";
        return s + " ";
    }
    // Mirrors open for the end of a tag, except that a comment's end draws between nothing and "-"
    // like a print tag's. The leading space keeps the sign apart from the expression: close("%")
    // gives " %}", " -%}" or " +%}".
    std::string close(const char* kind) {
        static const char* const signs[] = {"", "", "", "-", "+"};
        std::string s = " ";
        if (kind[0] == '%') s += signs[pick(5)];
        else s += pick(4) == 0 ? "-" : "";
        return s + kind + "}";
    }
    std::string block(const std::string& body) { return open("%") + body + close("%"); }
    std::string print(const std::string& e) { return open("{") + e + close("}"); }

    // Joins one to three pieces, six of the nine being pure whitespace. Placed next to tags, they
    // exercise the newline removed after a block, the indentation stripped before one, and the
    // explicit signs.
    std::string textPiece() {
        static const char* const texts[] = {"x", " ", "\n", "  \n", "\n  ", "가", "\t", "a b\n", "\n\n"};
        std::string s;
        int n = 1 + pick(3);
        for (int k = 0; k < n; ++k) s += oneOf(texts);
        return s;
    }

    // The four typed generators call one another with depth + 1 and fall back to a fixed leaf once
    // depth passes 2, which is what ends the recursion. Operators are wrapped in parentheses so
    // that an enclosing filter or operator applies to the whole. The type in the name is an aim,
    // not a promise: a generated expression may fail, and then both sides must fail.
    std::string intExpr(int depth) {
        if (depth > 2) return oneOf({"n", "3", "0", "-2", "xs|length"});
        switch (pick(12)) {
            case 0: return "(" + intExpr(depth + 1) + " + " + intExpr(depth + 1) + ")";
            case 1: return "(" + intExpr(depth + 1) + " * " + intExpr(depth + 1) + ")";
            case 2: return "(" + intExpr(depth + 1) + " // 3)";
            case 3: return "(" + intExpr(depth + 1) + " % 4)";
            case 4: return listExpr(depth + 1) + "|length";
            case 5: return strExpr(depth + 1) + "|length";
            // The index runs from -3 to 2, which for the three elements of xs is exactly the valid
            // range, counted from either end.
            case 6: return "xs[" + std::to_string(pick(6) - 3) + "]|default(0)";
            // The two lists are drawn separately, so the condition may test another list than the
            // one summed. Summing strings, as with ws, adds "b" to 0 and is an error in the
            // reference.
            case 7: return "(" + listExpr(depth + 1) + "|sum if " + listExpr(depth + 1) + " is defined else 1)";
            case 8: return "'" + std::to_string(pick(50)) + "'|int";
            case 9: return "f|round|int";
            case 10: return "(" + intExpr(depth + 1) + " - " + intExpr(depth + 1) + ")|abs";
            default: return oneOf({"n", "1", "2", "10", "b|int"});
        }
    }

    std::string strExpr(int depth) {
        if (depth > 2) return oneOf({"s", "'a b'", "\"q'\"", "ws[0]", "d.k"});
        switch (pick(22)) {
            case 0: return strExpr(depth + 1) + "|upper";
            case 1: return strExpr(depth + 1) + "|trim";
            case 2: return strExpr(depth + 1) + "|title";
            case 3: return "(" + strExpr(depth + 1) + " ~ " + anyExpr(depth + 1) + ")";
            case 4: return "(" + strExpr(depth + 1) + " + " + strExpr(depth + 1) + ")";
            // Start runs from -2 to 2 and end from 0 to 7. In the test's twelve-character s, [2:7]
            // is "ab 가나", counted in characters and not bytes, while a start of -2 means index 10
            // and gives empty text.
            case 5: return "s[" + std::to_string(pick(5) - 2) + ":" + std::to_string(pick(8)) + "]";
            case 6: return listExpr(depth + 1) + "|join(', ')";
            case 7: return anyExpr(depth + 1) + "|tojson";
            case 8: return "d|tojson(indent=" + std::to_string(pick(3)) + ")";
            case 9: return "'{}-{}'.format(" + anyExpr(depth + 1) + ", " + intExpr(depth + 1) + ")";
            case 10: return "('%s=%d' % (" + strExpr(depth + 1) + ", " + intExpr(depth + 1) + "))";
            case 11: return "(" + strExpr(depth + 1) + " if " + boolExpr(depth + 1) + " else " + strExpr(depth + 1) + ")";
            // The parentheses are needed because a dot after a filter belongs to the filter's
            // name: s|upper.split(' ') would ask Jinja for a filter called upper.split. The other
            // method calls on generated strings are wrapped for the same reason.
            case 12: return "(" + strExpr(depth + 1) + ").split(' ')|join('/')";
            case 13: return "ws|map('upper')|join";
            case 14: return strExpr(depth + 1) + "|indent(2)";
            case 15: return "d|dictsort|string";
            case 16: return "ms|selectattr('role', 'equalto', 'user')|map(attribute='content')|join('|')";
            case 17: return "(" + strExpr(depth + 1) + ").replace('a', 'X')";
            case 18: return "(" + strExpr(depth + 1) + ").strip()";
            case 19: return anyExpr(depth + 1) + "|string";
            case 20: return "(" + strExpr(depth + 1) + ")[::-1]";
            default: return oneOf({"s", "'lit'", "ws|last", "d['k']", "ms[0].content"});
        }
    }

    // Gives conditions, though not strictly booleans: "or" yields one of its operands, so its
    // right side may hand back a list or a string, and printing it shows which operand was chosen.
    std::string boolExpr(int depth) {
        if (depth > 2) return oneOf({"b", "true", "false", "n > 3"});
        static const char* const tests[] = {"defined", "undefined", "none", "string", "number", "mapping", "iterable",
                                            "sequence", "integer", "boolean", "true", "false", "float"};
        switch (pick(10)) {
            case 0: return "(" + intExpr(depth + 1) + " < " + intExpr(depth + 1) + ")";
            case 1: return "(" + intExpr(depth + 1) + " == " + intExpr(depth + 1) + ")";
            case 2: return "(" + strExpr(depth + 1) + " in " + strExpr(depth + 1) + ")";
            case 3: return "(" + intExpr(depth + 1) + " in xs)";
            // Pairs a value of arbitrary type with a random type test, negated one time in three,
            // so combinations such as a list tested for "integer" occur as well.
            case 4: return "(" + anyExpr(depth + 1) + " is " + (pick(3) == 0 ? "not " : "") + oneOf(tests) + ")";
            case 5: return "(not " + boolExpr(depth + 1) + ")";
            case 6: return "(" + boolExpr(depth + 1) + " and " + boolExpr(depth + 1) + ")";
            case 7: return "(" + boolExpr(depth + 1) + " or " + anyExpr(depth + 1) + ")";
            case 8: return "(" + intExpr(depth + 1) + " is " + oneOf({"odd", "even", "divisibleby 3"}) + ")";
            default: return "(" + strExpr(depth + 1) + ").startswith('a')";
        }
    }

    std::string listExpr(int depth) {
        if (depth > 2) return oneOf({"xs", "ws", "[]", "[1, 2]"});
        switch (pick(12)) {
            case 0: return "(" + listExpr(depth + 1) + " + [" + intExpr(depth + 1) + "])";
            // No parentheses here: when the inner list ends in a filter, as in ws|unique|list[1:],
            // Jinja refuses the subscript, and the whole template becomes one that has to fail on
            // both sides.
            case 1: return listExpr(depth + 1) + "[1:]";
            case 2: return "xs|select('odd')|list";
            case 3: return "ws|reject('equalto', 'b')|list";
            // range(0) is among the choices, so empty lists reach the loops, filters and slices
            // too.
            case 4: return "range(" + std::to_string(pick(5)) + ")|list";
            case 5: return "xs|sort(reverse=" + std::string(pick(2) ? "true" : "false") + ")";
            case 6: return "d|list";
            case 7: return "s.split()";
            case 8: return "ms|map(attribute='role')|list";
            case 9: return "ws|unique|list";
            case 10: return "[" + anyExpr(depth + 1) + ", " + anyExpr(depth + 1) + "]";
            default: return oneOf({"xs", "ws", "xs|reverse|list", "d.values()|list"});
        }
    }

    // Needs no depth check of its own, because it passes depth on unchanged and the typed
    // generators stop by themselves. Strings come up in four of eight draws; the fixed list adds
    // what the others do not make, such as mappings, a tuple, none, a float and the undefined u.
    std::string anyExpr(int depth) {
        switch (pick(8)) {
            case 0: return intExpr(depth);
            case 1: return strExpr(depth);
            case 2: return boolExpr(depth);
            case 3: return listExpr(depth);
            case 4: return oneOf({"d", "none", "u", "f", "d.nested", "{'k': n, 'l': [none, true]}", "(1, 's')"});
            default: return strExpr(depth);
        }
    }

    // From depth 2 on only choices 0 to 2 are drawn, which hold no nested body. Blocks therefore
    // nest at most two deep, and new statements that call body must be numbered 3 or higher to
    // keep the recursion finite.
    std::string statement(int depth) {
        int choice = depth > 1 ? pick(3) : pick(13);
        switch (choice) {
            case 0: return textPiece();
            case 1: return print(anyExpr(0));
            case 2: return print(strExpr(0)) + textPiece();
            case 3:
                return block("if " + boolExpr(0)) + body(depth) +
                       (pick(2) ? block("elif " + boolExpr(0)) + body(depth) : "") +
                       (pick(2) ? block("else") + body(depth) : "") + block("endif");
            case 4: {
                std::string head = "for x in " + listExpr(0) + (pick(3) == 0 ? " if x" : "");
                std::string inner = body(depth) + print(oneOf({"loop.index", "loop.index0", "loop.first", "loop.last",
                                                                 "loop.length", "loop.revindex", "x",
                                                                 "loop.cycle('o', 'e')", "loop.previtem|default('-')"}));
                // The check comes after the round's output. With four items, break lets three
                // rounds print and drops the fourth, while continue changes nothing visible, as no
                // output follows it in the body.
                if (pick(4) == 0) inner += block("if loop.index > 2") + block(pick(2) ? "break" : "continue") + block("endif");
                // The else branch runs when the loop had no round, either because the list was
                // empty or because the "if x" filter dropped each item.
                return block(head) + inner + (pick(3) == 0 ? block("else") + "none" : "") + block("endfor");
            }
            case 5:
                return block("for k, v in d.items()") + print("k") + "=" + print("v") + body(depth) + block("endfor");
            case 6: return block("set v = " + anyExpr(0)) + print("v");
            case 7: return block("set t") + body(depth) + block("endset") + print("t|upper|trim");
            case 8:
                // Counts through a namespace because a plain set inside a loop does not reach the
                // outer scope. For xs without changes the printed count is 3.
                return block("set ns = namespace(c=0)") + block("for x in " + listExpr(0)) + block("set ns.c = ns.c + 1") +
                       block("endfor") + print("ns.c");
            case 9:
                // Calls the macro once with the default for b and once with keywords out of order.
                // Inside the body, b is the macro's parameter and hides the context's boolean, so
                // a nested b|int sees 'd' in the first call and gives 0.
                return block("macro m(a, b='d')") + print("a") + body(depth) + print("b") + block("endmacro") +
                       print("m(" + anyExpr(0) + ")") + print("m(b=" + strExpr(0) + ", a=1)");
            case 10: return block("filter " + std::string(oneOf({"upper", "trim", "indent(2)", "lower"}))) + body(depth) + block("endfilter");
            case 11: return open("#") + "c" + close("#") + textPiece();
            // The inner print tag has to come out literally. Text after it tests which whitespace
            // is kept up to the endraw tag.
            default: return block("raw") + "{{ raw }}" + textPiece() + block("endraw");
        }
    }

    // Produces one to three statements one level deeper. The increase in depth here is what makes
    // statement stop choosing blocks.
    std::string body(int depth) {
        std::string out;
        int n = 1 + pick(3);
        for (int k = 0; k < n; ++k) out += statement(depth + 1);
        return out;
    }

    // Shared by the whole generator, so the template depends on the order of draws. Adding a
    // choice or an extra pick changes what existing seeds produce.
    std::mt19937 rng_;
};

TEST(ChatTemplateReference, GeneratedTemplatesRenderAsTheReference) {
    // Supplies the names the generator writes into its expressions, so the two have to change
    // together. The name u is left out on purpose of being undefined, and d.nested gives a mapping
    // with a list inside.
    ordered_json ctx = {{"s", "  ab 가나 a-b "},
                        {"n", 5},
                        {"f", 1.5},
                        {"b", false},
                        {"xs", {4, 1, 3}},
                        {"ws", {"b", "a", "B"}},
                        {"d", {{"k", "v"}, {"nested", {{"x", {1, 2}}}}, {"a", 2}}},
                        {"ms", {{{"role", "user"}, {"content", "q1"}}, {{"role", "assistant"}, {"content", "a1"}}}}};
    std::vector<Case> cases;
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
        // A fresh generator for each seed keeps the cases independent: seed 700 gives the same
        // template whether or not the 699 before it were built.
        TemplateGenerator g(seed);
        cases.push_back({"seed " + std::to_string(seed), g.program(), ctx});
    }
    compareAll(cases);
}

}  // namespace
}  // namespace ovrane::runtime
