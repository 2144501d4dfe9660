// Probe operations of the text core: Rx, the py operations, OrderedJSON.
#include "probe.h"

#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"

namespace ovrane::probe {
namespace {

// Makes the text core callable from JSON: regular expressions, the py functions, grapheme and line
// operations, and OrderedJSON. The handlers are short because shared readers fetch the common
// fields and shared writers turn matches, views and ordered values into JSON. Each rx operation
// that uses a pattern compiles it anew through requestRx, so no compiled pattern is kept between
// requests. Four static arrays register the operations by area.
json matchJson(const text::RxMatch& m) {
    json groups = json::array();
    // A group that took no part in the match is written as null instead of being left out, so the
    // positions in "groups" still agree with the group numbers.
    for (const auto& g : m.groups()) groups.push_back(g ? json{g->first, g->second} : json(nullptr));
    return json{{"range", {m.range().first, m.range().second}}, {"groups", groups}, {"text", m.text()},
                {"length", m.length()}};
}

// Local to this source through the unnamed namespace, so it does not collide with the function of
// the same name in probe_checks.cpp.
json optionalText(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// Patterns from a request are outside input: compile them with the checked call.
text::Rx requestRx(const json& r) {
    // The result holds either a compiled pattern or an error text. "options" and "timeLimit"
    // default to 0 when the request leaves them out.
    auto compiled = text::Rx::checked(field<std::string>(r, "pattern"), field<uint32_t>(r, "options", 0u),
                                      field<int32_t>(r, "timeLimit", 0));
    // The error case must be handled before the std::get below, which would throw
    // std::bad_variant_access with no word about the pattern.
    if (auto* error = std::get_if<std::string>(&compiled)) throw std::invalid_argument("invalid pattern: " + *error);
    return std::get<text::Rx>(compiled);
}

std::string subject(const json& r) { return field<std::string>(r, "subject"); }

// Converts recursively. An object becomes a list of key and value pairs under "object", because
// nlohmann::json sorts its keys and would lose the order under test: {"b": 1, "a": 2} is written
// as {"object": [["b", 1], ["a", 2]]}.
json orderedJson(const text::OrderedJSON& v) {
    switch (v.kind()) {
        case text::OrderedJSON::Kind::null: return nullptr;
        case text::OrderedJSON::Kind::boolean: return *v.boolean();
        case text::OrderedJSON::Kind::number: return *v.number();
        case text::OrderedJSON::Kind::string: return *v.string();
        case text::OrderedJSON::Kind::array: {
            // Starting from an explicit array makes an empty input come out as []; a default json
            // value would be null.
            json a = json::array();
            for (const auto& e : *v.array()) a.push_back(orderedJson(e));
            return a;
        }
        case text::OrderedJSON::Kind::object: {
            json members = json::array();
            for (const auto& [k, e] : v.pairs()) members.push_back(json{k, orderedJson(e)});
            // The wrapper tells an object apart from an array that happens to hold the same pairs.
            return json{{"object", members}};
        }
    }
    // Only a kind outside the enumerators ends here; a real JSON null has returned above.
    return nullptr;
}

// requestRx runs before the subject is read, so when both are bad the pattern's error is the one
// reported.
const Registrar rxOps[] = {
    {"rx.search", [](const json& r) -> json { return requestRx(r).search(subject(r)); }},
    {"rx.match", [](const json& r) -> json { return requestRx(r).match(subject(r)); }},
    {"rx.count", [](const json& r) -> json { return requestRx(r).count(subject(r)); }},
    {"rx.findAll", [](const json& r) -> json { return requestRx(r).findAll(subject(r)); }},
    {"rx.first", [](const json& r) -> json { return optionalText(requestRx(r).first(subject(r))); }},
    {"rx.beforeFirstMatch", [](const json& r) -> json { return requestRx(r).beforeFirstMatch(subject(r)); }},
    {"rx.matches",
     [](const json& r) -> json {
         json out = json::array();
         for (const auto& m : requestRx(r).matches(subject(r))) out.push_back(matchJson(m));
         return out;
     }},
    {"rx.find",
     [](const json& r) -> json {
         auto m = requestRx(r).find(subject(r));
         // Null stands for no match. An empty match is still an object, with a "length" of its
         // own.
         return m ? matchJson(*m) : json(nullptr);
     }},
    {"rx.at",
     [](const json& r) -> json {
         auto m = requestRx(r).at(subject(r));
         return m ? matchJson(*m) : json(nullptr);
     }},
    {"rx.sub", [](const json& r) -> json { return requestRx(r).sub(subject(r), field<std::string>(r, "with")); }},
    {"rx.escape", [](const json& r) -> json { return text::Rx::escape(field<std::string>(r, "text")); }},
};

// Reads the "text" field for the three tables below; a request without it fails with the missing
// field error.
std::string t(const json& r) { return field<std::string>(r, "text"); }

// The lambdas name json as their return type, so strings, numbers, booleans and lists are all
// converted on return and fit the one Handler type.
const Registrar pyOps[] = {
    {"pyLess", [](const json& r) -> json { return text::pyLess(field<std::string>(r, "a"), field<std::string>(r, "b")); }},
    {"py", [](const json& r) -> json { return text::py(t(r), field<size_t>(r, "n")); }},
    {"pySuffix", [](const json& r) -> json { return text::pySuffix(t(r), field<size_t>(r, "n")); }},
    {"pyCount", [](const json& r) -> json { return text::pyCount(t(r)); }},
    {"pyWords", [](const json& r) -> json { return text::pyWords(t(r)); }},
    {"firstLine", [](const json& r) -> json { return text::firstLine(t(r)); }},
    {"pyLines", [](const json& r) -> json { return text::pyLines(t(r)); }},
    {"pyStrip", [](const json& r) -> json { return text::pyStrip(t(r)); }},
    {"pyLStrip", [](const json& r) -> json { return text::pyLStrip(t(r), field<std::string>(r, "chars")); }},
    {"pyRStrip", [](const json& r) -> json { return text::pyRStrip(t(r), field<std::string>(r, "chars")); }},
    {"pyRepr", [](const json& r) -> json { return text::pyRepr(field<std::vector<std::string>>(r, "items")); }},
    {"pyIsSpace", [](const json& r) -> json { return text::pyIsSpace(field<char32_t>(r, "scalar")); }},
};

// Copies each view into a string of its own. The views can point into the temporary text made by
// the caller, which lives only until the end of that full expression, so the copy has to be made
// inside it.
json views(const std::vector<std::string_view>& parts) {
    json out = json::array();
    for (auto p : parts) out.push_back(std::string(p));
    return out;
}

// Functions that return one view are wrapped in std::string for the same reason as in views, and
// lists of views go through it.
const Registrar textOps[] = {
    {"text.graphemeCount", [](const json& r) -> json { return text::graphemeCount(t(r)); }},
    {"text.graphemeBoundaries", [](const json& r) -> json { return text::graphemeBoundaries(t(r)); }},
    {"text.graphemePrefix",
     [](const json& r) -> json { return std::string(text::graphemePrefix(t(r), field<size_t>(r, "n"))); }},
    {"text.nfc", [](const json& r) -> json { return text::nfc(t(r)); }},
    {"text.nfd", [](const json& r) -> json { return text::nfd(t(r)); }},
    {"text.canonEq",
     [](const json& r) -> json { return text::canonEq(field<std::string>(r, "a"), field<std::string>(r, "b")); }},
    {"text.canonCompare",
     [](const json& r) -> json {
         return text::canonCompare(field<std::string>(r, "a"), field<std::string>(r, "b"));
     }},
    {"text.trimWhiteSpace", [](const json& r) -> json { return std::string(text::trimWhiteSpace(t(r))); }},
    {"text.trimWhiteSpaceAndLineEnds",
     [](const json& r) -> json { return std::string(text::trimWhiteSpaceAndLineEnds(t(r))); }},
    {"text.trimLineEnds", [](const json& r) -> json { return std::string(text::trimLineEnds(t(r))); }},
    {"text.splitAtEveryLF", [](const json& r) -> json { return views(text::splitAtEveryLF(t(r))); }},
    {"text.splitAtLFCharacters", [](const json& r) -> json { return views(text::splitAtLFCharacters(t(r))); }},
    {"text.enumerateLines", [](const json& r) -> json { return views(text::enumerateLines(t(r))); }},
    {"text.lower", [](const json& r) -> json { return text::lower(t(r)); }},
    {"text.upper", [](const json& r) -> json { return text::upper(t(r)); }},
};

const Registrar jsonOps[] = {
    {"json.parse",
     [](const json& r) -> json {
         auto v = text::OrderedJSON::parse(t(r));
         // A text that does not parse gives a bare null. The valid text "null" gives an object
         // whose "value" is null, so the two replies differ.
         if (!v) return nullptr;
         return json{{"value", orderedJson(*v)}, {"python", v->pythonString()}};
     }},
    {"json.pythonString",
     [](const json& r) -> json {
         auto v = text::OrderedJSON::parse(t(r));
         // Here a parsed value is always written as a string, so null can only mean that parsing
         // failed.
         return v ? json(v->pythonString()) : json(nullptr);
     }},
    {"json.equal",
     [](const json& r) -> json {
         auto a = text::OrderedJSON::parse(field<std::string>(r, "a"));
         auto b = text::OrderedJSON::parse(field<std::string>(r, "b"));
         // Null separates unreadable input from a real comparison: false is returned only when
         // both texts parsed and their values differ.
         if (!a || !b) return nullptr;
         return *a == *b;
     }},
};

}  // namespace
}  // namespace ovrane::probe
