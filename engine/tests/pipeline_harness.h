// One infrastructure answer engine over a scripted model, scripted checkers and
// a scripted knowledge base, run to the end of its stream.
#pragma once

#include "event_text.h"
#include "ovrane/engine/infra_answer_engine.h"
#include "scripted.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::engine::testing {

// The codes are the blocks the check covers; the scripted verifier later gives a result for each
// of them.
inline VerifyCheck passedCheck(std::string tool, std::vector<std::string> codes) {
    VerifyCheck c;
    c.tool = std::move(tool);
    c.ok = true;
    c.codes = std::move(codes);
    return c;
}

// `ok` is not set here, so the check counts as failed through the default of that member.
inline VerifyCheck failedCheck(std::string tool, std::string message, std::vector<std::string> problems,
                               std::vector<std::string> codes = {"c"}) {
    VerifyCheck c;
    c.tool = std::move(tool);
    c.message = std::move(message);
    c.problems = std::move(problems);
    c.codes = std::move(codes);
    return c;
}

// A checker that could not run: the reason, not `ok`, is what marks it.
inline VerifyCheck unavailableCheck(std::string tool, std::string reason) {
    VerifyCheck c;
    c.tool = std::move(tool);
    c.unavailable = std::move(reason);
    c.codes = {"c"};
    return c;
}

inline VerifyReport reportOf(std::vector<VerifyCheck> checks, double seconds = 0.5) {
    VerifyReport r;
    r.checks = std::move(checks);
    r.seconds = seconds;
    return r;
}

// Set the fields before run(): every engine() call copies the folder, the system text, the load
// failure and the progress lines. The model, verifier and knowledge base are shared instead, so a
// second run goes on with the scripts where the first stopped, and their records add up.
struct Harness {
    std::shared_ptr<ScriptedVerifier> verifier = std::make_shared<ScriptedVerifier>();
    std::shared_ptr<ScriptedKnowledge> knowledge = std::make_shared<ScriptedKnowledge>();
    std::shared_ptr<ScriptedModel> model;
    std::optional<std::string> folder;
    std::optional<std::string> loadFailure;
    std::vector<std::string> loadProgress;
    std::string system = "시스템";

    explicit Harness(ModelScript script) : model(std::make_shared<ScriptedModel>(std::move(script))) {}

    InfraAnswerEngine engine() const {
        // The loader holds its own copies and a shared model, not `this`, so it does not depend on
        // the harness being alive.
        auto model = this->model;
        auto failure = loadFailure;
        auto progress = loadProgress;
        InfraAnswerEngine::Load load = [model, failure, progress](const InfraAnswerEngine::Progress& report,
                                                                  std::stop_token) -> std::shared_ptr<TextModel> {
            for (const std::string& p : progress) report(p);
            // Progress comes first, so a test can see the lines of a load that then fails.
            if (failure) throw text::Error(*failure);
            return model;
        };
        return InfraAnswerEngine(folder, nullptr, system, load, {verifier, knowledge});
    }

    Collected run(const std::string& question, const std::vector<Exchange>& history = {}) const {
        // The engine is a temporary that is gone after this statement, while the stream is read in
        // the next one.
        AnswerStream stream = engine().answer(question, history);
        // After a load failure the model was not handed out and nobody can tell it that the work
        // is finished, so the wait below then asks for zero such calls.
        Collected out = collect(stream);
        // The producer may still be returning; wait until the model was told.
        model->waitSettled(loadFailure ? 0 : 1);
        return out;
    }
};

}  // namespace ovrane::engine::testing
