// Probe operations of the answer engines: one infrastructure or workspace
// answer run over a model script, written as the list of its events.
#include "probe.h"

#include "ovrane/engine/infra_answer_engine.h"
#include "ovrane/engine/infra_services.h"
#include "ovrane/engine/workspace_agent_engine.h"
#include "ovrane/kit/answer/answer_event.h"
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
    } catch (const text::Error& e) {
        events.push_back({{"event", "error"}, {"description", e.description()}});
    }
    return events;
}

const Registrar ops[] = {
    {"engine.answer",
     [](const json& r) -> json {
         auto model = std::make_shared<ScriptedModel>(modelScript(field<json>(r, "model")));
         // The real checkers of this machine and the real knowledge base of
         // the folder, when the request names one.
         std::optional<std::string> folder;
         if (r.contains("knowledgeFolder") && !r.at("knowledgeFolder").is_null())
             folder = r.at("knowledgeFolder").get<std::string>();
         InfraAnswerEngine engine(folder, nullptr, field<std::string>(r, "system", "시스템"),
                                  [model](const InfraAnswerEngine::Progress&, std::stop_token) { return model; },
                                  InfraServices::standard());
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
