/*
 * A run is keyed by its reportInput, the content a report would read, so different texts with
 * equal inputs share one result. Both start() and take() look that key up with find() and hand a
 * new Run to queue() if nothing fits. The worker moves it from queued_ to running_ and, if it was
 * not stopped, to ended_. One mutex guards these slots, and changed_ signals both new work and
 * finished runs.
 */
#include "answer_checks.h"

#include <algorithm>
#include <utility>

namespace ovrane::engine {

std::vector<std::string> passedTools(const VerifyReport& report) {
    std::vector<std::string> names;
    for (const VerifyCheck& c : report.checks) {
        // A tool with one passing and one failing check is still listed: only the entry is
        // skipped, not the tool.
        if (c.unavailable || !c.ok || c.warning) continue;
        if (std::find(names.begin(), names.end(), c.tool) == names.end()) names.push_back(c.tool);
    }
    return names;
}

AnswerChecks::AnswerChecks(const AnswerVerifier& verifier, AnswerVerifier::Hint hint, std::stop_token answer)
    : verifier_(verifier), hint_(std::move(hint)), answer_(std::move(answer)) {}

AnswerChecks::~AnswerChecks() {
    if (!worker_.joinable()) return;
    worker_.request_stop();
    worker_.join();
}

void AnswerChecks::start(const std::string& text, const std::string& domain) {
    std::optional<std::string> input = verifier_.reportInput(text, domain);
    if (!input) return;
    std::lock_guard lock(mutex_);
    if (find(*input)) return;
    auto run = std::make_shared<Run>();
    run->input = std::move(input);
    run->text = text;
    run->domain = domain;
    queue(std::move(run));
}

AnswerChecks::Checked AnswerChecks::take(const std::string& text, const std::string& domain) {
    const std::optional<std::string> input = verifier_.reportInput(text, domain);
    std::unique_lock lock(mutex_);
    std::shared_ptr<Run> run = input ? find(*input) : nullptr;
    if (run) {
        // Waiting releases the mutex, which the worker needs to store the result and set ended.
        changed_.wait(lock, [&] { return run->ended; });
        // A run stopped on its own (never by the answer) ended too early to
        // prove anything: check again.
        if (!run->stop.stop_requested() || answer_.stop_requested()) return run->checked;
    }
    run = std::make_shared<Run>();
    run->input = input;
    run->text = text;
    run->domain = domain;
    queue(run);
    changed_.wait(lock, [&] { return run->ended; });
    return std::move(run->checked);
}

std::shared_ptr<AnswerChecks::Run> AnswerChecks::find(const std::string& input) const {
    for (const auto& run : ended_)
        if (run->input == input) return run;
    for (const auto& run : {running_, queued_})
        if (run && run->input == input && !run->stop.stop_requested()) return run;
    return nullptr;
}

void AnswerChecks::queue(std::shared_ptr<Run> run) {
    // Called with mutex_ held. The stopped run still ends through work(), whereas a replaced
    // queued run never gets ended set, so nobody may be waiting for it.
    if (running_) running_->stop.request_stop();
    queued_ = std::move(run);
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token quit) { work(std::move(quit)); });
    changed_.notify_all();
}

void AnswerChecks::work(std::stop_token quit) {
    std::unique_lock lock(mutex_);
    // After a quit request this still returns true while a run is queued; check() then stops that
    // run before its report begins.
    while (changed_.wait(lock, quit, [&] { return queued_ != nullptr; })) {
        std::shared_ptr<Run> run = std::exchange(queued_, nullptr);
        running_ = run;
        // Unlocked so that start() can find or stop this run while its checkers work.
        lock.unlock();
        Checked checked = check(*run, quit);
        lock.lock();
        run->checked = std::move(checked);
        run->ended = true;
        running_ = nullptr;
        if (!run->stop.stop_requested() && run->input) ended_.push_back(run);
        changed_.notify_all();
    }
}

AnswerChecks::Checked AnswerChecks::check(Run& run, std::stop_token quit) const {
    // The run ends early when the answer is cancelled, when the checks are
    // destroyed and when newer code replaces it.
    const auto stopRun = [&run] { run.stop.request_stop(); };
    // A callback registered on an already stopped token fires immediately, so a late run starts
    // out stopped.
    std::stop_callback onAnswer(answer_, stopRun);
    std::stop_callback onQuit(quit, stopRun);
    const std::stop_token stop = run.stop.get_token();
    Checked c;
    c.report = verifier_.report(run.text, run.domain, hint_, stop);
    for (const std::string& tool : passedTools(c.report)) {
        if (stop.stop_requested()) break;
        c.versions[tool] = verifier_.versionOf(tool, stop);
    }
    return c;
}

}  // namespace ovrane::engine
