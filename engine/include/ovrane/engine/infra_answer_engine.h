// The answer engine of infrastructure questions: it obtains the model, settles
// the domain and a lookup plan, builds the reference context, streams the draft,
// repairs its fences and identifiers, checks its code with the real tools and
// asks the model once to repair what the tools found.
//
// Threads: each answer() runs on the stream's own producer thread with a copy of
// the engine; checker runs and version probes run on a worker thread of the
// answer, from the moment a code block of the reply closes (when the verifier
// can tell what its report reads), and the verification waits for them where
// it always has. When the consumer cancels, the model's reply stream, the
// checker runs and the producer stop at their next check, the model's
// finished() still runs once, and nothing is left running.
#pragma once

#include "ovrane/engine/answer_references.h"
#include "ovrane/engine/answer_verifier.h"
#include "ovrane/engine/text_model.h"
#include "ovrane/kit/answer/answer_engine.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::engine {

class InfraAnswerEngine : public AnswerEngine {
public:
    // Receives short Korean status texts while the model loads; any thread.
    using Progress = std::function<void(std::string)>;
    // Obtains the model for one run; may throw.
    using Load = std::function<std::shared_ptr<TextModel>(const Progress& progress, std::stop_token stop)>;

    // The verification and knowledge libraries the pipeline talks to; the
    // verifier is required (the constructor throws std::invalid_argument
    // without one), the knowledge library may be absent.
    struct Services {
        std::shared_ptr<const AnswerVerifier> verifier;
        std::shared_ptr<const KnowledgeLibrary> knowledge;
    };

    // Characters of reference context the model reads before it writes; the
    // other limits of a run are the prompts' own (Prompts::maxQuestion, ...).
    static constexpr int64_t referenceBudget = 9000;

    InfraAnswerEngine(std::optional<std::string> knowledgeFolder, Embed embed, std::string system, Load load,
                      Services services);

    const std::optional<std::string>& knowledgeFolder() const { return knowledgeFolder_; }
    const std::string& system() const { return system_; }

    bool isPreview() const override { return false; }
    AnswerStream answer(std::string_view question, const std::vector<Exchange>& history) const override;

    // The last two exchanges, each text cut to its first 4000 scalars.
    static std::vector<Exchange> recentHistory(const std::vector<Exchange>& history);

private:
    std::optional<std::string> knowledgeFolder_;
    Embed embed_;
    std::string system_;
    Load load_;
    Services services_;
};

}  // namespace ovrane::engine
