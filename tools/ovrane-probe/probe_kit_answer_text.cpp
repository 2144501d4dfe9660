// Probe operations of the answer text tools: parts and code keys, fence and
// identifier repair, line diff, sequence matcher and close matches.
#include "probe.h"

#include "ovrane/kit/answer/answer_fixes.h"
#include "ovrane/kit/answer/answer_text.h"
#include "ovrane/kit/text/line_diff.h"
#include "ovrane/kit/text/sequence_matcher.h"

namespace ovrane::probe {
namespace {

// Gives the answer text tools a JSON face: splitting an answer into parts, code keys, fence and
// identifier repair, line diffs and close matches. Each handler reads its fields, calls one
// library function and reshapes the result, with partJson, kindName and knownNames doing the
// conversions. Pairs are written as two-element arrays to keep their order. Counts are read as
// signed numbers so that a negative one can be refused before the library sees it.
json partJson(const AnswerPart& part) {
    if (auto* p = part.as<AnswerPart::Prose>()) return json{{"prose", p->text}};
    // Whatever is not prose is taken as code with no further test, so a third kind of part would
    // need its own branch before this line.
    auto* c = part.as<AnswerPart::Code>();
    return json{{"code", {{"language", c->language}, {"text", c->text}}}};
}

const char* kindName(text::DiffLine::Kind kind) {
    switch (kind) {
        case text::DiffLine::Kind::same: return "same";
        case text::DiffLine::Kind::added: return "added";
        case text::DiffLine::Kind::removed: return "removed";
        case text::DiffLine::Kind::gap: return "gap";
    }
    // Only a value outside the four enumerators gets here.
    return "";
}

// Reads {"names": {"piece": ["name", ...]}}. A missing "names" gives an empty result, and a piece
// with an empty list gets no entry, because entries are created only when a name is inserted.
AnswerFixes::KnownNames knownNames(const json& r) {
    AnswerFixes::KnownNames names;
    // Held in a named variable because items() refers to the object; looping over a temporary
    // would leave that reference dangling.
    const auto given = field<json>(r, "names", json::object());
    for (const auto& [piece, list] : given.items())
        for (const auto& name : list) names[piece].insert(name.get<std::string>());
    return names;
}

const Registrar ops[] = {
    {"answerText.parts",
     [](const json& r) -> json {
         json out = json::array();
         for (const auto& part : AnswerText::parts(field<std::string>(r, "text"))) out.push_back(partJson(part));
         return out;
     }},
    {"answerText.codeKey", [](const json& r) -> json { return AnswerText::codeKey(field<std::string>(r, "code")); }},
    {"answerFixes.fixFences",
     [](const json& r) -> json { return AnswerFixes::fixFences(field<std::string>(r, "text")); }},
    {"answerFixes.fixIdentifiers",
     [](const json& r) -> json {
         auto fixed = AnswerFixes::fixIdentifiers(field<std::string>(r, "text"),
                                                  field<std::string>(r, "context", std::string()), knownNames(r));
         json replaced = json::array();
         // Two strings in braces become a JSON array, so a replacement reads ["word", "name"].
         for (const auto& [word, name] : fixed.replaced) replaced.push_back(json{word, name});
         return json{{"text", fixed.text}, {"replaced", replaced}};
     }},
    {"lineDiff.lines",
     [](const json& r) -> json {
         // Required, with no default. Reading it as signed keeps -1 as -1, so the test below can
         // catch it.
         auto context = field<int64_t>(r, "context");
         if (context < 0) throw std::invalid_argument("context must not be negative");
         json out = json::array();
         for (const auto& line : text::LineDiff::lines(field<std::string>(r, "old"), field<std::string>(r, "new"), context))
             out.push_back(json{kindName(line.kind), line.text});
         return out;
     }},
    {"sequenceMatcher",
     [](const json& r) -> json {
         text::SequenceMatcher m(field<std::string>(r, "a"), field<std::string>(r, "b"));
         // All three ratios come from the same matcher, so a caller can compare the quick
         // estimates with the full ratio for one pair of texts.
         return json{{"ratio", m.ratio()}, {"quickRatio", m.quickRatio()}, {"realQuickRatio", m.realQuickRatio()}};
     }},
    {"closeMatches",
     [](const json& r) -> json {
         auto n = field<int64_t>(r, "n");
         // Zero passes this test and is handed to closeMatches as it is.
         if (n < 0) throw std::invalid_argument("n must not be negative");
         return text::closeMatches(field<std::string>(r, "word"), field<std::vector<std::string>>(r, "possibilities"), n,
                                   field<double>(r, "cutoff"));
     }},
};

}  // namespace
}  // namespace ovrane::probe
