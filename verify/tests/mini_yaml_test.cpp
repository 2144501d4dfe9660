/*
 * Loads small documents with MiniYAML and compares a text rendering of the result, so that a
 * number, a quoted text and null stay distinct in the expectations. Most tests are tables passed
 * to expectLoads, grouped by syntax: document markers, block structure, anchors, block scalars,
 * flow collections and quotes. Many rows fix where this loader accepts less than YAML or reads it
 * differently, so a changed result there is a change in behavior even if it looks more correct.
 * The last two tests leave the tables: one checks the bounds on depth and expanded size, the other
 * calls the line helpers directly.
 */
#include "mini_yaml_internal.h"
#include "ovrane/verify/mini_yaml.h"
#include "yaml_render.h"

#include <gtest/gtest.h>

namespace ovrane::verify {
namespace {

using test::render;

struct Case {
    const char* text;
    const char* expected;  // the rendering, or "no value"
};

// A failed row prints its document and the loop goes on, so one run shows all rows that changed.
// Mappings are rendered in their stored order, which makes key order part of each expectation.
void expectLoads(const std::vector<Case>& cases) {
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(render(MiniYAML::load(text)), expected) << "document:\n" << text;
}

TEST(MiniYaml, DocumentsAndMarkers) {
    // What "..." does depends on what is open before it. After a complete root list it ends the
    // document and the rest is not even parsed, so the broken "anything: [" does no harm. A tab
    // gives no indentation on a later line: "a: 1\n\tb: 2" holds two root keys, while a tab before
    // the first key yields no value.
    expectLoads({
        {"", "null"},
        {"# only a comment\n\n   \n", "null"},
        {"---", "null"},
        {"--- {a: 1}", "{\"a\": 1}"},
        {"--- # note\na: 1", "{\"a\": 1}"},
        {"--- |\n  text\n", "\"text\\n\""},
        {"a: 1\n---\nb: 2", "no value"},  // a second document
        {"- a\n...\nanything: [", "[\"a\"]"},
        {"[a]\n...", "[\"a\"]"},
        {"'q'\n... # end", "\"q\""},
        {"a: 1\n...", "no value"},  // not a key line of the root mapping
        {"x\n...", "\"x ...\""},    // continues the plain root scalar
        {"|\na\n...", "\"a\\n...\\n\""},  // and a root block scalar at column 0
        {"|\n  a\n...", "\"a\\n\""},       // but ends one indented deeper
        {"\ta: 1", "no value"},
        {"a: 1\n\tb: 2", "{\"a\": 1, \"b\": 2}"},
        {"a: 1\r\nb: 2\rc: 3", "{\"a\": 1, \"b\": 2, \"c\": 3}"},
    });
}

TEST(MiniYaml, MappingsSequencesAndPlainScalars) {
    // A deeper line continues a plain value, joined by one space, but not if it reads as a key
    // line: "x" then "- y" gives "x - y", while "1" then "b: 2" yields no value. A blank line ends
    // the value, so a deeper line after it has no place. Tags are dropped without being applied,
    // which is why !!str 5 stays the number 5. A repeated key keeps its first position and takes
    // the last value.
    expectLoads({
        {"key: value # comment", "{\"key\": \"value\"}"},
        {"key: 'a # b'", "{\"key\": \"a # b\"}"},
        {"key: a#b", "{\"key\": \"a#b\"}"},
        {"a:\n- a\n- b\nc: 1", "{\"a\": [\"a\", \"b\"], \"c\": 1}"},
        {"- a: 1\n  b: 2", "[{\"a\": 1, \"b\": 2}]"},
        {"- - x", "[[\"x\"]]"},
        {"-\n  a: 1\n- # empty\n-", "[{\"a\": 1}, null, null]"},
        {"a: 1\n  b: 2", "no value"},
        {"a: x\n\n  y", "no value"},
        {"key: x\n  - y", "{\"key\": \"x - y\"}"},
        {"key: one\n  two # c\n  three\nnext: 1", "{\"key\": \"one two three\", \"next\": 1}"},
        {"a: 1\nb: 2\na: 3", "{\"a\": 3, \"b\": 2}"},
        {"true: 1\n1: x", "{\"true\": 1, \"1\": \"x\"}"},  // block keys stay raw text
        {"\"quoted key\" : v\n'it''s': w", "{\"quoted key\": \"v\", \"it's\": \"w\"}"},
        {"url: http://x:80/a\n\"a\":b", "no value"},
        {"k:\tv", "{\"k\": \"v\"}"},
        {"a:\n  b:\n    c: [1, 2]\n  d: ~", "{\"a\": {\"b\": {\"c\": [1, 2]}, \"d\": null}}"},
        {"key: !tag\n  value", "{\"key\": \"value\"}"},
        {"key: !!str 5", "{\"key\": 5}"},
        {"key: !tag\n  b: 1", "no value"},
        {"image: nginx:1.25\nports:\n  - \"80:80\"\n", "{\"image\": \"nginx:1.25\", \"ports\": [\"80:80\"]}"},
    });
}

TEST(MiniYaml, AnchorsAliasesAndMerges) {
    // Merged keys come first in the result and the mapping's own keys are laid over them, wherever
    // "<<" stands. For m that means x and y from b, then z added and y replaced by 3, hence the
    // order x, y, z. A merge source that is not a mapping adds nothing, and quoting "<<" does not
    // turn the merge off.
    expectLoads({
        {"b: &b {x: 1, y: 2}\nm:\n  z: 0\n  <<: *b\n  y: 3",
         "{\"b\": {\"x\": 1, \"y\": 2}, \"m\": {\"x\": 1, \"y\": 3, \"z\": 0}}"},
        // The earlier source of a block list wins; a flow list holds plain "*a".
        {"a: &a {p: 1}\nb: &b {p: 2, q: 2}\nm:\n  <<:\n  - *a\n  - *b",
         "{\"a\": {\"p\": 1}, \"b\": {\"p\": 2, \"q\": 2}, \"m\": {\"p\": 1, \"q\": 2}}"},
        {"a: &a {p: 1}\nm:\n  <<: [*a]", "{\"a\": {\"p\": 1}, \"m\": {}}"},
        {"a: &a {p: 1}\nm:\n  \"<<\": *a", "{\"a\": {\"p\": 1}, \"m\": {\"p\": 1}}"},
        {"s: &s text\nm:\n  <<: *s\n  k: v", "{\"s\": \"text\", \"m\": {\"k\": \"v\"}}"},
        {"a: &x\n  b: *x", "no value"},  // an alias inside its own anchor
        {"a: *missing", "no value"},
        {"key: &a !t x\nk: *a", "{\"key\": \"x\", \"k\": \"x\"}"},
        {"key: !t &a x\nk: *a", "no value"},  // a tag before an anchor hides it
        {"key: !t &a x", "{\"key\": \"&a x\"}"},
        {"a: &n\nb: *n", "{\"a\": null, \"b\": null}"},
        {"a: &x 1\nb: &x 2\nc: *x", "{\"a\": 1, \"b\": 2, \"c\": 2}"},
        {"- &item\n  name: a\n- *item", "[{\"name\": \"a\"}, {\"name\": \"a\"}]"},
    });
}

// Keys and anchor names that differ only in composed versus decomposed letters
// are the same, in small maps and in maps large enough to keep an index.
TEST(MiniYaml, KeysAndAnchorsCompareByCanonicalEquivalence) {
    // The first spelling of a key stays and the last value wins. With a merge the merged key
    // counts as the first, so m keeps the composed spelling from b with its own value 2.
    expectLoads({
        {"a: &caf\u00e9 x\nb: *cafe\u0301", "{\"a\": \"x\", \"b\": \"x\"}"},
        {"caf\u00e9: 1\ncafe\u0301: 2", "{\"caf\u00e9\": 2}"},
        {"a: {cafe\u0301: 1, caf\u00e9: 2}", "{\"a\": {\"cafe\u0301\": 2}}"},
        {"b: &b {caf\u00e9: 1}\nm:\n  cafe\u0301: 2\n  <<: *b", "{\"b\": {\"caf\u00e9\": 1}, \"m\": {\"caf\u00e9\": 2}}"},
    });
    // The same twenty keys are built once as a block mapping and once as a flow mapping.
    for (const char* open : {"", "{"}) {
        const bool flow = *open != 0;
        std::string doc = flow ? "{" : "";
        std::string expected = "{";
        for (int i = 0; i < 20; ++i) {
            std::string key = "k";
            key += std::to_string(i);
            // Key 17 is written with the composed letter here and repeated in decomposed form
            // after the loop.
            if (i == 17) key += "\u00e9";
            doc += key;
            doc += ": ";
            doc += std::to_string(i);
            doc += flow ? ", " : "\n";
            if (i) expected += ", ";
            expected += test::jsonQuoted(key);
            expected += ": ";
            expected += i == 17 ? "99" : std::to_string(i);
        }
        // This must find the existing key 17 and replace its value in place. The expected text
        // therefore has 99 at that position and no twenty-first entry.
        doc += "k17e\u0301: 99";
        doc += flow ? "}" : "\n";
        EXPECT_EQ(render(MiniYAML::load(doc)), expected + "}") << doc;
    }
}

TEST(MiniYaml, BlockScalars) {
    // Folding turns a single line end into a space and one blank line into one line end, but
    // leaves lines around a deeper one alone, so the "a", " b", "c" sample reads the same under
    // ">" and "|". An explicit number sets how much indentation is removed: ">2" over four spaces
    // leaves two of them in the text. An indented "#" line is content, while one at column 0 ends
    // the scalar.
    expectLoads({
        {"key: |\n  a\n   b\n\n  c\n", "{\"key\": \"a\\n b\\n\\nc\\n\"}"},
        {"key: >\n  a\n   b\n\n  c\n", "{\"key\": \"a\\n b\\n\\nc\\n\"}"},
        {"key: >\n  a\n  b\n", "{\"key\": \"a b\\n\"}"},
        {"key: >\n  a\n\n  b\n", "{\"key\": \"a\\nb\\n\"}"},
        {"key: |-\n  a\n", "{\"key\": \"a\"}"},
        {"key: |+\n  a\n\n\n", "{\"key\": \"a\\n\\n\\n\"}"},
        {"key: |+\n\n", "{\"key\": \"\\n\"}"},
        {"key: |\n\nnext: 1", "{\"key\": \"\", \"next\": 1}"},
        {"key: >2\n    a\n", "{\"key\": \"  a\\n\"}"},
        {"key: |1-\n  a\n", "{\"key\": \" a\"}"},
        {"key: |\n  # kept\n  text # kept\n# comment ends it\nnext: 1",
         "{\"key\": \"# kept\\ntext # kept\\n\", \"next\": 1}"},
        {"key: |  # a comment\n  x", "{\"key\": \"x\\n\"}"},
        {"key: |x\n  a", "no value"},
        {"key: | text\n  a", "no value"},
        {"- |\n  one\n- >-\n  two\n  lines", "[\"one\\n\", \"two lines\"]"},
        {"key: >\n\n  a", "{\"key\": \"a\\n\"}"},  // leading blank lines of a folded scalar are dropped
    });
}

TEST(MiniYaml, FlowCollections) {
    // An empty place before a comma is null, but a trailing comma adds nothing, so "[,]" has one
    // item and "[a, b,]" has two. Unlike block keys, flow keys are resolved first: true becomes
    // "True", and both ~ and the date become "", so the date's "d" replaces "z". Anchors, aliases
    // and tags are plain text inside flow collections.
    expectLoads({
        {"a: [a, b,]", "{\"a\": [\"a\", \"b\"]}"},
        {"a: {a: 1,}", "{\"a\": {\"a\": 1}}"},
        {"a: [,]", "{\"a\": [null]}"},
        {"a: [a,,b]", "{\"a\": [\"a\", null, \"b\"]}"},
        {"a: {a, b}", "{\"a\": {\"a\": null, \"b\": null}}"},
        {"a: {a:}", "{\"a\": {\"a\": null}}"},
        {"a: {a: }", "{\"a\": {\"a\": null}}"},
        {"a: {a: 1, a: 2}", "{\"a\": {\"a\": 2}}"},
        {"a: {1: x, true: y, ~: z, 2001-01-01: d}", "{\"a\": {\"1\": \"x\", \"True\": \"y\", \"\": \"d\"}}"},
        {"a: [1: x]", "{\"a\": [{\"\": \"x\"}]}"},
        {"a: [k: x]", "{\"a\": [{\"k\": \"x\"}]}"},
        {"a: [a: b, c]", "{\"a\": [{\"a\": \"b\"}, \"c\"]}"},
        {"a: [a:]", "{\"a\": [{\"a\": null}]}"},
        {"a: {cmd: a:b:c}", "{\"a\": {\"cmd\": \"a:b:c\"}}"},
        {"a: [a:b]", "{\"a\": [\"a:b\"]}"},
        {"a: [*x, &y z, !t w]", "{\"a\": [\"*x\", \"&y z\", \"!t w\"]}"},
        {"a: [\"a, b\", 'c]', {d: \"}\"}]", "{\"a\": [\"a, b\", \"c]\", {\"d\": \"}\"}]}"},
        {"a: [x] # [ comment", "{\"a\": [\"x\"]}"},
        {"a: [x #y]", "no value"},  // the comment cuts the flow text
        {"a: [a, b\n  c]", "{\"a\": [\"a\", \"b c\"]}"},
        {"a: [\n  1,\n  [2, 3]\n]\nb: 4", "{\"a\": [1, [2, 3]], \"b\": 4}"},
        {"a: [it's, x]", "{\"a\": [\"it's\", \"x\"]}"},
        {"a: [it's, x]\nb: 1", "no value"},  // the apostrophe opens a quote for the depth count
        {"a: [a, b", "no value"},
        {"a: {a: b: c}", "no value"},
        {"a: [a] x", "no value"},
        {"a: {a: 1", "no value"},
        {"a: [a]]", "no value"},
        {"a: {a: 1 b}", "{\"a\": {\"a\": \"1 b\"}}"},
    });
}

TEST(MiniYaml, QuotedScalars) {
    // A sign may take the place of a hex digit: "\x+1" is 1 and "\x-0" is 0, but "\x-1" is
    // negative and fails. In "\U+0010FFFF" the eight places are "+0010FFF", which gives U+10FFF,
    // and the last F remains as text. Surrogates and values above 10FFFF fail. A line break inside
    // quotes becomes a space, and n blank lines become n line ends. In single quotes a backslash
    // is an ordinary character.
    expectLoads({
        {"a: \"a\\\"b\"", "{\"a\": \"a\\\"b\"}"},
        {"a: \"\\x41\\u00e9\\U0001F600\"", "{\"a\": \"A\u00e9\U0001F600\"}"},
        {"a: \"\\t\\\t|\\n\\r\\0\\ \\/\\\\\"", "{\"a\": \"\\t\\t|\\n\\r\\u0000 /\\\\\"}"},
        {"a: \"\\x+1\\x-0\"", "{\"a\": \"\\u0001\\u0000\"}"},
        {"a: \"\\q\"", "no value"},
        {"a: \"\\ud800\"", "no value"},
        {"a: \"\\U00110000\"", "no value"},
        {"a: \"\\x-1\"", "no value"},
        {"a: \"\\x4\"", "no value"},
        {"a: \"\\xg1\"", "no value"},
        {"a: \"\\x--\"", "no value"},
        {"a: \"\\u+-00\"", "no value"},
        {"a: \"\\U+0010FFFF\"", "{\"a\": \"\U00010FFFF\"}"},  // the sign takes one of the eight places
        {"a: \"\\U0010FFFF\\u+0fF\"", "{\"a\": \"\U0010FFFF\u00ff\"}"},
        {"a: \"\\e\"", "no value"},
        {"a: 'it''s'", "{\"a\": \"it's\"}"},
        {"a: 'a\\nb'", "{\"a\": \"a\\\\nb\"}"},
        {"a: \"\"", "{\"a\": \"\"}"},
        {"a: \"x\" # c", "{\"a\": \"x\"}"},
        {"a: \"x\" y", "no value"},
        {"a: \"unclosed", "no value"},
        {"key: \"first\n    second\"", "{\"key\": \"first second\"}"},
        {"key: \"first\n\n    second\"", "{\"key\": \"first\\nsecond\"}"},
        {"key: 'a\n\n\n  b'", "{\"key\": \"a\\n\\nb\"}"},
        {"- \"1\"\n- '2'\n- 3", "[\"1\", \"2\", 3]"},
    });
}

TEST(MiniYaml, DepthAndSizeAreBounded) {
    auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(MiniYAML::load(nested(MiniYAML::maxDepth - 1)).has_value());
    // Far more levels than allowed must end in no value; running out of stack here would bring
    // down the whole test program.
    EXPECT_FALSE(MiniYAML::load(nested(100000)).has_value());
    std::string indented;
    // Each key stands one column deeper than the one before, so block mappings meet the depth
    // bound without any brackets.
    for (size_t i = 0; i < 2000; ++i) indented += std::string(i, ' ') + "k:\n";
    EXPECT_FALSE(MiniYAML::load(indented).has_value());
    std::string anchors;
    // Anchors with no value between them nest as well, so this path needs the bound too.
    for (size_t i = 0; i < 2000; ++i) anchors += std::string(i, ' ') + "&a\n";
    EXPECT_FALSE(MiniYAML::load(anchors).has_value());

    // Aliases nest their anchors deeper than the text does.
    std::string deep = "a0: &a0 " + nested(200) + "\n";
    // This value has 100 levels beside the 200 of a0. Siblings do not add up, so the document
    // still loads.
    deep += "a1: &a1 " + std::string(100, '[') + "]" + std::string(99, ']') + "\n";
    EXPECT_TRUE(MiniYAML::load(deep).has_value());
    // The sequences opened on this line stand above the 200 levels that *a0 brings in. Only their
    // sum passes the bound, so depth has to be checked where an alias is resolved and not just
    // while reading brackets.
    EXPECT_FALSE(MiniYAML::load(deep + "b:\n  - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - "
                                       "- - - - - - - - - - - - - - - - - - - - - - - - - - *a0\n").has_value());

    // Billion laughs: nine levels of ten aliases each stand for 10^9 values.
    std::string laughs = "l0: &l0 lol\n";
    // Each level refers ten times to the one before, so the text grows by eleven lines a level
    // while the values it stands for grow tenfold.
    for (int i = 1; i <= 9; ++i) {
        std::string prev = "*l" + std::to_string(i - 1);
        laughs += "l" + std::to_string(i) + ": &l" + std::to_string(i) + "\n";
        for (int k = 0; k < 10; ++k) laughs += "  - " + prev + "\n";
    }
    EXPECT_FALSE(MiniYAML::load(laughs).has_value());
    // Five levels (10^5 values) stay within the bound, and share their subtrees.
    std::string small = laughs.substr(0, laughs.find("l6:"));
    auto v = MiniYAML::load(small);
    ASSERT_TRUE(v.has_value());
    // Each level counts itself and ten times the level below: 1, 11, 111, 1111, 11111 and then
    // 111111 for l5.
    EXPECT_EQ((*v)["l5"]->expandedSize(), 111111u);
    // Every item of l5 is l4 itself, not a copy.
    EXPECT_EQ((*v)["l5"]->items()->at(9).items(), (*v)["l4"]->items());
}

TEST(MiniYaml, LineSteps) {
    // A "#" opens a comment only at the start or after white space, and outside quotes. A quote
    // inside a word opens nothing, so "x'a # b'" is cut. Doubled apostrophes are not understood at
    // this step: 'it''s # x' is cut at its "#", although closingQuote below reads '' as one
    // escaped character.
    const std::pair<const char*, const char*> comments[] = {
        {"a # b", "a"}, {"a#b", "a#b"}, {"a\t# b", "a"}, {"# all", ""}, {"'a # b' # c", "'a # b'"},
        {"x'a # b'", "x'a"}, {"\"a\\\" # b\" # c", "\"a\\\" # b\""}, {"'it''s # x' # y", "'it''s"},
        {"[a, 'b # c'] # d", "[a, 'b # c']"}, {"  text  ", "text"},
    };
    for (const auto& [text, expected] : comments) EXPECT_EQ(MiniYAML::stripComment(text), expected) << text;

    using KV = std::optional<std::pair<std::string, std::string>>;
    // The split falls at the first colon followed by white space or the end of the text, so "a::
    // b " gives the key "a:" and the trimmed value "b". After a quoted key only white space may
    // come before the colon.
    const std::pair<const char*, KV> keys[] = {
        {"a: b", KV({"a", "b"})}, {"a:", KV({"a", ""})}, {"a:\tb", KV({"a", "b"})}, {"a:b", std::nullopt},
        {"a::  b ", KV({"a:", "b"})}, {"http://x: y", KV({"http://x", "y"})}, {"a #b: c", std::nullopt},
        {"a#b: c", KV({"a#b", "c"})}, {"\"k: x\" : v", KV({"k: x", "v"})}, {"'k'x: v", std::nullopt},
        {"'k':v", std::nullopt}, {"\"\\q\": v", std::nullopt}, {"- a: b", std::nullopt}, {"-a: b", KV({"-a", "b"})},
        {": b", std::nullopt}, {"[a]: b", std::nullopt}, {"a", std::nullopt}, {"\u00e9", std::nullopt},
        {"\u00e9: x", KV({"\u00e9", "x"})}, {"a \"b: c\"", KV({"a \"b", "c\""})}, {"  : x", std::nullopt},
    };
    for (const auto& [text, expected] : keys) EXPECT_EQ(MiniYAML::splitKey(text), expected) << text;

    // The "[" and "{" add two and the "}" takes one away; the "]" inside the quotes is not
    // counted, which leaves 1.
    EXPECT_EQ(MiniYAML::flowDepth("[a, {b: 'c]'}"), 1);
    // The depth is not held at zero, so a caller can tell surplus closing brackets from balanced
    // text.
    EXPECT_EQ(MiniYAML::flowDepth("]]"), -2);
    EXPECT_EQ(MiniYAML::flowDepth("[\"a\\\"]\""), 0);  // no escapes: the quote closes early
    EXPECT_EQ(MiniYAML::closingQuote("'it''s' x", 0), 6u);
    EXPECT_EQ(MiniYAML::closingQuote("\"a\\\"b\"", 0), 5u);
    // Positions are bytes, not characters: each accented letter takes two, which puts the closing
    // quote at 6. The character after the backslash has to be skipped whole.
    EXPECT_EQ(MiniYAML::closingQuote("\"\u00e9\\\u00e9\"", 0), 6u);
    EXPECT_EQ(MiniYAML::closingQuote("'open", 0), std::nullopt);
    // A lone quote has no closing partner, and this helper reports that by throwing, where
    // closingQuote returns no position.
    EXPECT_THROW(MiniYAML::decodeQuoted("\""), MiniYAML::Failure);
}

}  // namespace
}  // namespace ovrane::verify
