// The verification and knowledge libraries behind the answer pipeline's seams:
// what the application and the developer probe give InfraAnswerEngine unless a
// test gives scripted ones.
#pragma once

#include "ovrane/engine/answer_references.h"
#include "ovrane/engine/answer_verifier.h"
#include "ovrane/engine/infra_answer_engine.h"

#include <memory>

namespace ovrane::engine {

struct InfraServices {
    // The checkers found on this machine now (resolved afresh for each report).
    // A stopped answer ends the checker process running (its whole group) and
    // starts no further one.
    static std::shared_ptr<const AnswerVerifier> verifier();
    // Knowledge folders opened through the process-wide knowledge base.
    static std::shared_ptr<const KnowledgeLibrary> knowledge();
    // Both of the above.
    static InfraAnswerEngine::Services standard();
};

}  // namespace ovrane::engine
