// The probe's text-core operations answer in the documented shapes.
#include "probe_answers.h"

namespace {

// Runs a table of text requests through the probe, from regular expressions and Python-style line
// splitting to JSON parsing, and pairs each with its expected answer. Failures are expected as
// ordinary answers too: an invalid pattern, an exceeded time limit and an unknown op each give an
// "error".
TEST(ProbeText, DocumentedRequestsAndResults) {
    // Ranges count UTF-8 bytes while length counts characters: "나" follows one three-byte
    // character, hence [3,6] with length 1. In the JSON case the repeated key "a" keeps its first
    // position but takes its last value, null.
    struct Case {
        const char* request;
        const char* answer;
    } cases[] = {
        {R"J({"op":"rx.findAll","pattern":"(a)|b","subject":"ab"})J", R"J({"result":["a",""]})J"},
        {R"J({"op":"rx.matches","pattern":"나","subject":"가나다"})J",
         R"J({"result":[{"groups":[[3,6]],"length":1,"range":[3,6],"text":"나"}]})J"},
        {R"J({"op":"rx.search","pattern":"A.B","options":9,"subject":"a\nb"})J", R"J({"result":true})J"},
        {R"J({"op":"rx.sub","pattern":"b","subject":"abc","with":"$0"})J", R"J({"result":"a$0c"})J"},
        {R"J({"op":"rx.at","pattern":"b","subject":"ab"})J", R"J({"result":null})J"},
        {R"J({"op":"rx.search","pattern":"(","subject":""})J",
         R"J({"error":"invalid pattern: U_REGEX_MISMATCHED_PAREN (line 1, character 1)"})J"},
        {R"J({"op":"rx.search","pattern":"(a+)+$","subject":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!","timeLimit":5})J",
         R"J({"error":"regular expression took too long"})J"},
        {R"J({"op":"pyLines","text":"a\r\nb\u001ec"})J", R"J({"result":["a","b","c"]})J"},
        {R"J({"op":"pyRepr","items":["it's","\\"]})J", R"J({"result":"[\"it's\", '\\\\']"})J"},
        {R"J({"op":"pyIsSpace","scalar":31})J", R"J({"result":true})J"},
        {R"J({"op":"text.enumerateLines","text":"a\r\nb\rc\n"})J", R"J({"result":["a","b","c"]})J"},
        {R"J({"op":"json.parse","text":"{\"a\":1,\"b\":[2.5e3],\"a\":null}"})J",
         R"J({"result":{"python":"{'a': None, 'b': [2500]}","value":{"object":[["a",null],["b",[2500.0]]]}}})J"},
        {R"J({"op":"json.pythonString","text":"[1,"})J", R"J({"result":null})J"},
        {R"J({"op":"nope"})J", R"J({"error":"unknown op \"nope\""})J"},
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& c : cases) pairs.emplace_back(c.request, c.answer);
    ovrane::probetest::expectAnswers(pairs);
}

}  // namespace
