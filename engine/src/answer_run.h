// The state of one infrastructure answer run on its producer thread, shared by
// the draft half (infra_answer_engine.cpp) and the checking and repair half
// (repair_round.cpp).
#pragma once

#include "answer_checks.h"
#include "run_support.h"
#include "ovrane/engine/infra_answer_engine.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::engine {

struct AnswerRun {
    const InfraAnswerEngine::Services& services;
    const AnswerStream::Continuation& out;
    std::chrono::steady_clock::time_point start;
    std::shared_ptr<TextModel> model;
    std::unique_ptr<TextConversation> conversation;
    std::shared_ptr<AnswerReferences> references;  // on the knowledge path only
    std::string reference;                          // the context text, or empty
    int64_t nextStep = 1;
    // The known names of the identifier repair, read once before the first
    // reply, so that the references serve only the checkers' hints after.
    std::shared_ptr<const AnswerFixes::KnownNames> names;
    // This answer's verifier, made with its checks: the draft's and the
    // repair's checks share one memo, so the repair runs no check twice.
    std::shared_ptr<const AnswerVerifier> verifier;
    std::unique_ptr<AnswerChecks> checks;  // made by the first reply

    // The domain a text's code is checked for, or none.
    using DomainOf = std::function<std::optional<std::string>(const std::string& text)>;

    void send(AnswerEvent event) const { out.yield(std::move(event)); }
    void checkCancelled() const {
        if (out.stopped()) throw RunCancelled{};
    }
    // A verification record line with the next id.
    void step(std::string title, std::optional<std::string> detail, VerifyStep::Kind kind,
              std::vector<text::DiffLine> diff = {});
    double elapsed() const;

    // Sends one user message and streams the reply as tokens; the reply after
    // fence repair (and identifier repair on the knowledge path), with a final
    // event when the repair changed it. Each code block that closes while the
    // reply streams starts the checks of the repaired text so far, for the
    // domain `domainOf` gives it.
    std::string turn(const std::string& message, const DomainOf& domainOf);
    // A reply's text after the fence and identifier repairs.
    std::string repaired(const std::string& text) const;

    // Checks the draft, asks once for a repair when the tools found problems,
    // and ends the run with the verdicts; `finish` tells the model the run is
    // over, before the verdicts are sent.
    void verifyAndRepair(const std::string& draft, const std::string& domain, const std::function<void()>& finish);
};

}  // namespace ovrane::engine
