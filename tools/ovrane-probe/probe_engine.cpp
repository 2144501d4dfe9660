// Probe operations of the answer engines: one infrastructure or workspace
// answer run over a model script, written as the list of its events.
#include "probe.h"

#ifdef HAVE_OvraneEngine

#include "ovrane/engine/infra_answer_engine.h"
#include "ovrane/engine/workspace_agent_engine.h"
#include "ovrane/kit/answer_event.h"
#include "scripted.h"

namespace ovrane::probe {
namespace {

using namespace ovrane::engine;
using namespace ovrane::engine::testing;

std::vector<Exchange> historyOf(const json& r) {
    std::vector<Exchange> out;
    for (const json& e : field<json>(r, "history", json::array()))
        out.push_back({field<std::string>(e, "question"), field<std::string>(e, "answer")});
    return out;
}

// {"completions": [text, ...], "replies": [[piece, ...], ...]}; a completion
// or a reply item may be {"fail": text} instead, and a reply item may be a
// tool call {"call": name, "arguments": {...}} or {"reject": reason}.
ModelScript modelScript(const json& m) {
    ModelScript script;
    auto step = [](const json& item) {
        if (!item.is_object()) return ScriptStep::piece(item.get<std::string>());
        if (item.contains("call"))
            return ScriptStep::toolCall(ToolInvocation::fromJSON(field<std::string>(item, "call"),
                                                                 field<json>(item, "arguments", json::object()).dump()));
        if (item.contains("reject")) return ScriptStep::reject(field<std::string>(item, "reject"));
        return ScriptStep::fail(field<std::string>(item, "fail"));
    };
    for (const json& c : field<json>(m, "completions", json::array())) script.completions.push_back(step(c));
    for (const json& reply : field<json>(m, "replies", json::array())) {
        ScriptedReply steps;
        for (const json& item : reply) steps.push_back(step(item));
        script.replies.push_back(std::move(steps));
    }
    return script;
}

// Every event of the stream, then {"event": "error"} when it failed.
json eventsOf(AnswerStream& stream) {
    json events = json::array();
    try {
        while (auto e = stream.next()) events.push_back(eventJson(*e));
    } catch (const Error& e) {
        events.push_back({{"event", "error"}, {"description", e.description()}});
    }
    return events;
}

VerifyReport reportOf(const json& j) {
    VerifyReport r;
    for (const json& c : field<json>(j, "checks", json::array())) {
        VerifyCheck check;
        check.tool = field<std::string>(c, "tool");
        check.ok = field<bool>(c, "ok", false);
        check.message = field<std::string>(c, "message", "");
        if (c.contains("unavailable") && !c.at("unavailable").is_null())
            check.unavailable = c.at("unavailable").get<std::string>();
        check.warning = field<bool>(c, "warning", false);
        check.problems = field<std::vector<std::string>>(c, "problems", {});
        check.codes = field<std::vector<std::string>>(c, "codes", {});
        r.checks.push_back(std::move(check));
    }
    r.missing = field<std::vector<std::string>>(j, "missing", {});
    r.seconds = field<double>(j, "seconds", 0.0);
    return r;
}

const Registrar ops[] = {
    {"engine.answer",
     [](const json& r) -> json {
         auto model = std::make_shared<ScriptedModel>(modelScript(field<json>(r, "model")));
         // Until the verification library lands, the checkers' reports come
         // from the request ("reports", one per checking run).
         auto verifier = std::make_shared<ScriptedVerifier>();
         for (const json& report : field<json>(r, "reports", json::array())) verifier->reports.push_back(reportOf(report));
         if (r.contains("codeDomain") && !r.at("codeDomain").is_null())
             verifier->codeDomain = r.at("codeDomain").get<std::string>();
         // Likewise the reference context of a knowledge folder ("references").
         auto knowledge = std::make_shared<ScriptedKnowledge>();
         std::optional<std::string> folder;
         if (r.contains("knowledgeFolder") && !r.at("knowledgeFolder").is_null()) {
             folder = r.at("knowledgeFolder").get<std::string>();
             if (r.contains("references")) {
                 const json& refs = r.at("references");
                 knowledge->folders = {*folder};
                 knowledge->context.text = field<std::string>(refs, "text", "");
                 for (const json& s : field<json>(refs, "sources", json::array()))
                     knowledge->context.sources.push_back({field<std::string>(s, "title"), field<std::string>(s, "detail", "")});
             }
         }
         InfraAnswerEngine engine(folder, nullptr, field<std::string>(r, "system", "시스템"),
                                  [model](const InfraAnswerEngine::Progress&, std::stop_token) { return model; },
                                  {verifier, knowledge});
         AnswerStream stream = engine.answer(field<std::string>(r, "question"), historyOf(r));
         return eventsOf(stream);
     }},
    {"engine.workspaceAnswer",
     [](const json& r) -> json {
         auto model = std::make_shared<ScriptedModel>(modelScript(field<json>(r, "model")));
         WorkspaceAgentEngine engine(
             workspace::Workspace(field<std::vector<std::string>>(r, "roots"), workspace::DenyRules::defaults()), {},
             field<int64_t>(r, "maxToolCalls", 24),
             [model](const WorkspaceAgentEngine::Progress&, std::stop_token) { return model; });
         AnswerStream stream = engine.answer(field<std::string>(r, "question"), historyOf(r));
         return eventsOf(stream);
     }},
};

}  // namespace
}  // namespace ovrane::probe

#endif
