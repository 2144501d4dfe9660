// Probe operation of the on-device model host: one answer on a model folder
// through the shared model host, as the application runs it, written as the
// list of its events.
#include "probe.h"

#include <cstdlib>

#include "ovrane/kit/answer/answer_event.h"
#include "ovrane/model/model_host.h"
#include "ovrane/model/on_device_answer_engine.h"
#include "ovrane/model/query_embedder.h"

namespace ovrane::probe {
namespace {

using namespace ovrane::model;

std::optional<std::string> optionalText(const json& r, const char* name) {
    if (!r.contains(name) || r.at(name).is_null()) return std::nullopt;
    return r.at(name).get<std::string>();
}

const Registrar ops[] = {
    {"model.answer",
     [](const json& r) -> json {
         // The shared host keeps its model, and the lock, for the next
         // request; the lock goes at exit, as the application lets it go at quit.
         static const bool releaseAtExit = std::atexit([] { ModelHost::releaseLeftoverLock(); }) == 0;
         (void)releaseAtExit;
         std::vector<Exchange> history;
         for (const json& e : field<json>(r, "history", json::array()))
             history.push_back({field<std::string>(e, "question"), field<std::string>(e, "answer")});
         std::optional<std::filesystem::path> embedder;
         if (auto set = optionalText(r, "embedderFolder")) embedder = *set;
         OnDeviceAnswerEngine engine(field<std::string>(r, "folder"), optionalText(r, "knowledgeFolder"), embedder,
                                     field<std::string>(r, "system", "시스템"));
         const auto roots = field<std::vector<std::string>>(r, "roots", {});
         // As the conversation chooses: the workspace engine for a workspace
         // when the model reads one, else the pipeline.
         AnswerStream stream =
             !roots.empty() && engine.readsWorkspace()
                 ? engine.workspaceEngine(workspace::Workspace(roots, workspace::DenyRules::defaults()))
                       ->answer(field<std::string>(r, "question"), history)
                 : engine.answer(field<std::string>(r, "question"), history);
         json events = json::array();
         try {
             while (auto e = stream.next()) events.push_back(eventJson(*e));
         } catch (const text::Error& e) {
             events.push_back({{"event", "error"}, {"description", e.description()}});
         } catch (const std::exception& e) {
             events.push_back({{"event", "error"}, {"description", e.what()}});
         }
         return events;
     }},
};

}  // namespace
}  // namespace ovrane::probe
