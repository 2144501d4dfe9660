// Probe operations of the answer model: the preview engine's events, domain
// routing and plan reading, the crisis safeguard and executable lookup.
#include "probe.h"

#include "ovrane/kit/answer/infra_domain.h"
#include "ovrane/kit/answer/preview_answer_engine.h"
#include "ovrane/kit/answer/safeguards.h"
#include "ovrane/kit/system/platform.h"

namespace ovrane::probe {
namespace {

// Exposes the preview engine, domain routing, plan reading, the crisis safeguard and executable
// lookup as probe operations. It also defines resultJson and eventJson, the writers declared in
// probe.h that other probe sources use for verdicts and events. preview.run pulls events from the
// stream until it ends and sends each through eventJson, which calls stepJson and resultJson for
// nested values. Several writers turn an enum into a name by its position, so their tables must
// follow the order of the enum.
const char* stepKind(VerifyStep::Kind k) {
    // Indexed by the enum's numeric value without a range check: the first enumerator gives
    // "info", the fifth "unavailable". A new kind needs its name at the same position here.
    static const char* names[] = {"info", "passed", "warning", "failed", "unavailable"};
    return names[static_cast<int>(k)];
}

// Uses the same positional lookup as stepKind, so the four names have to stay in the order of
// DiffLine::Kind.
const char* diffKind(text::DiffLine::Kind k) {
    static const char* names[] = {"same", "added", "removed", "gap"};
    return names[static_cast<int>(k)];
}

}  // namespace

// Stands outside the unnamed namespace because probe_checks.cpp links against it for its verdicts.
json resultJson(const VerifyResult& r) {
    static const char* kinds[] = {"passed", "fixedAndPassed", "warning", "failed", "notVerified", "stopped"};
    // The kind is written first, then the fields that belong to it. A stopped verdict has no
    // branch below and gets only the common fields.
    json out{{"kind", kinds[static_cast<int>(r.kind())]}};
    // The as call gives null unless the verdict holds that alternative, so at most one of these
    // branches adds fields.
    if (auto* c = r.as<VerifyResult::Passed>()) out["tool"] = c->tool;
    if (auto* c = r.as<VerifyResult::FixedAndPassed>()) out.update({{"tool", c->tool}, {"fixes", c->fixes}});
    if (auto* c = r.as<VerifyResult::Warning>()) out.update({{"tool", c->tool}, {"message", c->message}});
    if (auto* c = r.as<VerifyResult::Failed>())
        out.update({{"tool", c->tool}, {"message", c->message}, {"errors", c->errors}});
    if (auto* c = r.as<VerifyResult::NotVerified>()) out["reason"] = c->reason;
    // These three are added for every kind, so a reader can rely on them without looking at
    // "kind".
    out.update({{"label", r.label()}, {"receipt", r.receipt()}, {"needsCopyConfirmation", r.needsCopyConfirmation()}});
    return out;
}

namespace {

// The diff is always an array, empty when the step has none, whereas a missing detail becomes
// null.
json stepJson(const VerifyStep& s) {
    json diff = json::array();
    for (const auto& line : s.diff) diff.push_back({{"kind", diffKind(line.kind)}, {"text", line.text}});
    return {{"id", s.id},         {"title", s.title}, {"detail", s.detail ? json(*s.detail) : json(nullptr)},
            {"kind", stepKind(s.kind)}, {"diff", diff}};
}

}  // namespace

// Picks the branch by the type of the alternative the event holds. The choice is made at compile
// time, so each branch may use members that only its own type has.
json eventJson(const AnswerEvent& e) {
    using E = AnswerEvent;
    return std::visit(
        [](const auto& c) -> json {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, E::Stage>) {
                return {{"event", "stage"}, {"stage", c.stage.raw()}, {"text", c.text}};
            } else if constexpr (std::is_same_v<C, E::Sources>) {
                json list = json::array();
                for (const auto& s : c.sources) list.push_back({{"title", s.title}, {"detail", s.detail}});
                return {{"event", "sources"}, {"sources", list}};
            } else if constexpr (std::is_same_v<C, E::Token>) {
                return {{"event", "token"}, {"text", c.text}};
            } else if constexpr (std::is_same_v<C, E::Final>) {
                return {{"event", "final"}, {"text", c.text}};
            } else if constexpr (std::is_same_v<C, E::Step>) {
                return {{"event", "verifyStep"}, {"step", stepJson(c.step)}};
            } else if constexpr (std::is_same_v<C, E::CodeChecks>) {
                json list = json::array();
                for (const auto& k : c.checks) list.push_back({{"code", k.code}, {"result", resultJson(k.result)}});
                return {{"event", "codeChecks"}, {"checks", list}};
            } else if constexpr (std::is_same_v<C, E::Verified>) {
                return {{"event", "verified"}, {"result", resultJson(c.result)}};
            } else if constexpr (std::is_same_v<C, E::Done>) {
                return {{"event", "done"}, {"seconds", c.seconds}};
            } else {
                // This branch takes every alternative not named above. A new event type would be
                // written as "revise" until it gets its own branch.
                return {{"event", "revise"}};
            }
        },
        e.value());
}

namespace {

// The unnamed namespace keeps this helper local; probe_checks.cpp defines a function with the same
// name and signature in ovrane::probe, and two external definitions would clash at link time.
json optionalText(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

const Registrar ops[] = {
    {"preview.run",
     [](const json& r) -> json {
         // Without a "pace" the engine is built with 0.0, and without a "question" it is asked the
         // empty string, so an empty request is valid.
         PreviewAnswerEngine engine(field<double>(r, "pace", 0.0));
         auto stream = engine.answer(field<std::string>(r, "question", ""), {});
         json events = json::array();
         while (auto e = stream.next()) events.push_back(eventJson(*e));
         return events;
     }},
    {"infra.guessDomain",
     [](const json& r) -> json {
         auto d = InfraQuery::guessDomain(field<std::string>(r, "question"));
         // Null means that no domain was guessed. infra.domainFromReply has no such case and
         // always writes a name.
         return d ? json(d->raw()) : json(nullptr);
     }},
    {"infra.domainFromReply",
     [](const json& r) -> json { return InfraQuery::domain(field<std::string>(r, "reply")).raw(); }},
    {"infra.parsePlan", [](const json& r) -> json { return InfraQuery::parsePlan(field<std::string>(r, "reply")); }},
    {"safeguards.needsCrisisMessage",
     [](const json& r) -> json { return Safeguards::needsCrisisMessage(field<std::string>(r, "text")); }},
    {"platform.find",
     [](const json& r) -> json {
         // Stays unset when "searchPath" is missing or null. An empty string is passed on as a
         // given path, so the two requests are different.
         std::optional<std::string> searchPath;
         if (r.contains("searchPath") && !r.at("searchPath").is_null()) searchPath = field<std::string>(r, "searchPath");
         return optionalText(sys::Platform::find(field<std::string>(r, "name"), searchPath));
     }},
};

}  // namespace
}  // namespace ovrane::probe
