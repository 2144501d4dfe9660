// The checker runs of one answer, one at a time on a worker thread of their
// own. A run may start while the model is still writing, as soon as a code
// block of its reply closes; the verification later takes that run's report
// only when the run read exactly what verifying its own text would read (the
// verifier's reportInput of both is the same), and otherwise checks its text
// then. A start for newer code stops a run whose code the reply has outgrown.
//
// Threads: start() and take() are called by the answer's producer thread only.
// The answer's stop token stops the running checkers; destruction stops them
// too and waits for the worker, so no checker outlives the answer.
#pragma once

#include "ovrane/engine/answer_verifier.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ovrane::engine {

class AnswerChecks {
public:
    // A report with the version texts of the tools whose checks passed; both
    // come from the worker thread, since either may start a child process.
    struct Checked {
        VerifyReport report;
        std::map<std::string, std::optional<std::string>> versions;
    };

    AnswerChecks(const AnswerVerifier& verifier, AnswerVerifier::Hint hint, std::stop_token answer);
    ~AnswerChecks();
    AnswerChecks(const AnswerChecks&) = delete;
    AnswerChecks& operator=(const AnswerChecks&) = delete;

    // Starts checking `text` for `domain` in the background, unless the
    // verifier cannot tell what a report reads or that input is already
    // checked or being checked.
    void start(const std::string& text, const std::string& domain);
    // The checks of `text` for `domain`: those of a started run that read the
    // same, once it ended, else a run of `text` now; blocks until it ended.
    Checked take(const std::string& text, const std::string& domain);

private:
    struct Run {
        std::optional<std::string> input;
        std::string text;
        std::string domain;
        std::stop_source stop;
        bool ended = false;
        Checked checked;
    };

    // A run that read `input` and is not being stopped, or none.
    std::shared_ptr<Run> find(const std::string& input) const;
    // Queues `run` in place of any queued one and stops the running one.
    void queue(std::shared_ptr<Run> run);
    void work(std::stop_token quit);
    Checked check(Run& run, std::stop_token quit) const;

    const AnswerVerifier& verifier_;
    const AnswerVerifier::Hint hint_;
    const std::stop_token answer_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::shared_ptr<Run> queued_, running_;
    std::vector<std::shared_ptr<Run>> ended_;  // runs that ended unstopped
    std::jthread worker_;                      // last: stopped and joined first
};

// The tools of the checks that ran and passed without a warning, each once.
std::vector<std::string> passedTools(const VerifyReport& report);

}  // namespace ovrane::engine
