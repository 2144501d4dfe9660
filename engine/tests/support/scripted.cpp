/*
 * Plays prepared answers back in place of the model, the checkers and the knowledge base, and
 * records what the engine asks of them. Sending a prompt takes the next reply from a queue, and
 * the producer of the returned stream carries out its steps in order. The model's state is shared
 * with its conversations and producers under one mutex, so they can outlast the model object.
 * Public settings of the verifier and the knowledge base are read without such protection and
 * belong before the run. An empty queue makes the model fail, while the verifier answers with an
 * empty report.
 */
#include "scripted.h"

#include "ovrane/kit/text/text.h"

#include <algorithm>

namespace ovrane::engine::testing {

ScriptedReply pieces(const std::vector<std::string>& texts) {
    ScriptedReply reply;
    for (const std::string& t : texts) reply.push_back(ScriptStep::piece(t));
    return reply;
}

// Cuts by bytes but moves each cut forward over UTF-8 continuation bytes, so a piece can be longer
// than `size` and no code point is split. With "a한b" and 2, the cut at byte 2 falls inside 한 and
// moves to 4, giving "a한" and "b".
ScriptedReply piecesOf(const std::string& text, size_t size) {
    ScriptedReply reply;
    size_t from = 0;
    while (from < text.size()) {
        // A size of 0 counts as 1; otherwise the loop would not advance.
        size_t to = std::min(text.size(), from + std::max<size_t>(size, 1));
        while (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) ++to;
        reply.push_back(ScriptStep::piece(text.substr(from, to - from)));
        from = to;
    }
    return reply;
}

// --- model -----------------------------------------------------------------------

struct ScriptedModel::State {
    mutable std::mutex mutex;
    // Signalled when a producer ends and when finished() is called, the two events waitSettled()
    // waits for.
    mutable std::condition_variable changed;
    std::deque<ScriptStep> completions;
    std::deque<ScriptedReply> replies;
    // One entry per opening to come; an entry without a value lets that opening succeed.
    std::deque<std::optional<std::string>> openFailures;
    std::vector<Completion> asked;
    std::vector<Opened> opened;
    std::vector<Sent> sent;
    std::vector<Handled> handled;
    int finished = 0;
    // Replies handed out by send() whose producer has not ended yet.
    int producing = 0;
    // Producers whose reader had stopped by the time they ended.
    int cutShort = 0;

    void producerEnded(bool cut) {
        {
            std::lock_guard lock(mutex);
            --producing;
            if (cut) ++cutShort;
        }
        // Signals after the lock is released, so a woken waiter does not run straight into a held
        // mutex.
        changed.notify_all();
    }
};

namespace {

class ScriptedConversation : public TextConversation {
public:
    // The closure carries the shared state, so this class needs no access to the model's private
    // State.
    ScriptedConversation(std::function<ReplyStream(const std::string&)> send) : send_(std::move(send)) {}
    ReplyStream send(const std::string& prompt) override { return send_(prompt); }

private:
    std::function<ReplyStream(const std::string&)> send_;
};

}  // namespace

ScriptedModel::ScriptedModel(ModelScript script) : state_(std::make_shared<State>()) {
    state_->completions.assign(script.completions.begin(), script.completions.end());
    state_->replies.assign(script.replies.begin(), script.replies.end());
}

std::string ScriptedModel::complete(const std::string& prompt, int64_t maxTokens, std::stop_token) {
    std::lock_guard lock(state_->mutex);
    // Recorded before the queue is checked, so a call that fails shows up in completions() too.
    state_->asked.push_back({prompt, maxTokens});
    if (state_->completions.empty()) throw text::Error("scripted model: no completion left");
    ScriptStep reply = std::move(state_->completions.front());
    state_->completions.pop_front();
    // A fail step throws its text; a step of another kind is returned as plain text.
    if (reply.kind == ScriptStep::Kind::fail) throw text::Error(reply.text);
    return reply.text;
}

std::unique_ptr<TextConversation> ScriptedModel::conversation(const std::string& system,
                                                              const std::vector<Exchange>& history,
                                                              int64_t maxTokens) {
    // Plain conversations take the same path and use the same queues; in opened() they show an
    // empty list of tools.
    return toolConversation(system, history, {}, maxTokens, nullptr);
}

std::unique_ptr<TextConversation> ScriptedModel::toolConversation(const std::string& system,
                                                                  const std::vector<Exchange>& history,
                                                                  const std::vector<ToolDefinition>& tools,
                                                                  int64_t maxTokens, ToolHandler handler) {
    // Position of this opening in `opened`. Each Sent record carries it, so a test can tell which
    // conversation a prompt went to.
    size_t index;
    {
        std::lock_guard lock(state_->mutex);
        // A failed opening throws before it is recorded, so it takes no index and does not appear
        // in opened().
        if (!state_->openFailures.empty()) {
            auto failure = std::move(state_->openFailures.front());
            state_->openFailures.pop_front();
            if (failure) throw text::Error(*failure);
        }
        std::vector<std::string> names;
        for (const ToolDefinition& t : tools) names.push_back(t.name);
        index = state_->opened.size();
        state_->opened.push_back({system, history, maxTokens, std::move(names), std::this_thread::get_id()});
    }
    // The closure gets its own shared pointer and not `this`, which keeps the state alive for as
    // long as a conversation or a stream exists.
    auto state = state_;
    return std::make_unique<ScriptedConversation>([state, index, handler](const std::string& prompt) {
        ScriptedReply reply;
        {
            // All conversations draw from one queue, so replies go out in the order of the send()
            // calls, whichever conversation makes them.
            std::lock_guard lock(state->mutex);
            state->sent.push_back({index, prompt});
            if (state->replies.empty()) {
                // The failure becomes a step of the reply: send() itself succeeds, and the error
                // comes out of the stream.
                reply = {ScriptStep::fail("scripted model: no reply left")};
            } else {
                reply = std::move(state->replies.front());
                state->replies.pop_front();
            }
            // Counted here and not in the producer. Otherwise waitSettled() could see zero between
            // this call and the start of the producer, and return too early.
            ++state->producing;
        }
        return ReplyStream([state, handler, reply = std::move(reply)](const ReplyStream::Continuation& out) {
            // Counts this producer out on every way it ends.
            struct Ending {
                State& state;
                const ReplyStream::Continuation& out;
                bool cut = false;
                // As a destructor this also runs when a step throws. A missed count would keep
                // `producing` above zero and let waitSettled() run into its time limit.
                ~Ending() { state.producerEnded(cut || out.stopped()); }
            } ending{*state, out};
            for (const ScriptStep& step : reply) {
                // Looked at before each step, so a reader that stops in the middle of a reply
                // keeps the later tool calls from running.
                if (out.stopped()) return;
                switch (step.kind) {
                case ScriptStep::Kind::piece:
                    out.yield(step.text);
                    break;
                case ScriptStep::Kind::call: {
                    // The handler runs without the lock: it is the engine's code, and if it called
                    // back into this model a held mutex would block it for good. The lock is taken
                    // just to record the result.
                    std::string result = handler ? handler(*step.call) : std::string("no handler");
                    std::lock_guard lock(state->mutex);
                    state->handled.push_back({*step.call, std::move(result)});
                    break;
                }
                case ScriptStep::Kind::reject:
                    throw ToolCallRejected(step.text);
                case ScriptStep::Kind::fail:
                    throw text::Error(step.text);
                case ScriptStep::Kind::hold:
                    // Keeps the reply open without an end of its own during a test. Steps after a
                    // hold are not played, as the producer returns here.
                    out.pause(std::chrono::hours(24));
                    return;
                }
            }
        });
    });
}

void ScriptedModel::finished() {
    {
        std::lock_guard lock(state_->mutex);
        ++state_->finished;
    }
    state_->changed.notify_all();
}

// Replaces what is left of an earlier list. With {nullopt, "x"} the first opening succeeds, the
// second throws "x", and from the third on they succeed again.
void ScriptedModel::failOpenings(std::vector<std::optional<std::string>> failures) {
    std::lock_guard lock(state_->mutex);
    state_->openFailures.assign(failures.begin(), failures.end());
}

// This and the getters below return copies made under the lock, so a test can read them while
// producers still add records.
std::vector<ScriptedModel::Completion> ScriptedModel::completions() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
}
std::vector<ScriptedModel::Opened> ScriptedModel::opened() const {
    std::lock_guard lock(state_->mutex);
    return state_->opened;
}
std::vector<ScriptedModel::Sent> ScriptedModel::sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->sent;
}
std::vector<ScriptedModel::Handled> ScriptedModel::handled() const {
    std::lock_guard lock(state_->mutex);
    return state_->handled;
}
int ScriptedModel::finishedCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}
int ScriptedModel::cutShort() const {
    std::lock_guard lock(state_->mutex);
    return state_->cutShort;
}

// Waits until finished() has been called at least `count` times and no producer is left. Gives
// false if that does not happen within `patience`. The count is a total over the model's life, not
// since the last wait.
bool ScriptedModel::waitSettled(int count, std::chrono::seconds patience) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, patience,
                                    [&] { return state_->finished >= count && state_->producing == 0; });
}

// --- verifier ----------------------------------------------------------------------

std::optional<std::string> ScriptedVerifier::domainForCode(std::string_view) const { return codeDomain; }

std::string ScriptedVerifier::toolsFor(std::string_view domain) const {
    if (domain == "terraform") return "terraform validate";
    if (domain == "k8s") return "kubeconform";
    if (domain == "awscli") return "AWS CLI";
    // Every domain not named above ends here, unknown ones included.
    return "actionlint · hadolint";
}

VerifyReport ScriptedVerifier::report(std::string_view answer, std::string_view domain, const Hint& hint,
                                      std::stop_token stop) const {
    // Called first and outside the lock, so the hook can call calls() or act on the run before the
    // report exists.
    if (onReport) onReport();
    if (delay.count() > 0) {
        std::mutex m;
        std::condition_variable_any wake;
        std::unique_lock lock(m);
        // Nobody signals this variable and the condition stays false, so the wait ends with the
        // delay or, earlier, with a stop request.
        wake.wait_for(lock, stop, delay, [] { return false; });
    }
    std::lock_guard lock(mutex_);
    // Recorded after the delay, so the last member shows whether a stop came while the check was
    // running.
    calls_.push_back({std::string(answer), std::string(domain), static_cast<bool>(hint), std::this_thread::get_id(),
                      stop.stop_requested()});
    // Reports are used once each, in order; later calls get an empty report and not the last one
    // again.
    if (next_ >= reports.size()) return VerifyReport{};
    return reports[next_++];
}

std::optional<std::string> ScriptedVerifier::reportInput(std::string_view answer, std::string_view domain) const {
    if (!input) return std::nullopt;
    return input(answer, domain);
}

std::optional<std::string> ScriptedVerifier::versionOf(std::string_view tool, std::stop_token) const {
    std::lock_guard lock(mutex_);
    // The thread is noted even for a tool without a version, as tests look at where the question
    // was asked.
    versionThreads_.push_back(std::this_thread::get_id());
    auto it = versions.find(std::string(tool));
    if (it == versions.end()) return std::nullopt;
    return it->second;
}

std::string ScriptedVerifier::repairPrompt(const std::vector<std::string>& problems) const {
    std::string out = "고쳐 주세요:";
    for (const std::string& p : problems) out += "\n- " + p;
    return out;
}

// One verdict for the whole report, the worst first: a failure beats a warning, a warning beats a
// pass, and checks that did not run count only if none ran. An empty result means there is nothing
// to say. The order of the loops is what sets this ranking.
std::optional<VerifyResult> ScriptedVerifier::result(const VerifyReport& report, int64_t fixes) const {
    const auto ran = report.ran();
    // A failed check without listed problems still reports one error; with three problems it
    // reports three.
    for (const VerifyCheck& c : ran)
        if (!c.ok)
            return VerifyResult::failed(c.tool, c.message, std::max<int64_t>(1, static_cast<int64_t>(c.problems.size())));
    for (const VerifyCheck& c : ran)
        if (c.warning) return VerifyResult::warning(c.tool, c.message);
    if (!ran.empty()) {
        // The first check that ran gives its tool name to the verdict, even if several passed.
        return fixes > 0 ? VerifyResult::fixedAndPassed(ran.front().tool, fixes) : VerifyResult::passed(ran.front().tool);
    }
    if (auto gaps = report.gaps(); !gaps.empty()) return VerifyResult::notVerified(gaps.front());
    return std::nullopt;
}

// Gives one entry per code, so a check that covers two blocks appears twice with the same result.
// Unlike result(), it does not look at warnings: such a check counts as passed here. The missing
// checker is tested first, because its `ok` says nothing.
std::vector<CodeCheck> ScriptedVerifier::blockResults(const VerifyReport& report, int64_t fixes) const {
    std::vector<CodeCheck> out;
    for (const VerifyCheck& c : report.checks) {
        VerifyResult r = c.unavailable ? VerifyResult::notVerified(*c.unavailable)
                         : !c.ok       ? VerifyResult::failed(c.tool, c.message, 1)
                         : fixes > 0   ? VerifyResult::fixedAndPassed(c.tool, fixes)
                                       : VerifyResult::passed(c.tool);
        for (const std::string& code : c.codes) out.push_back(CodeCheck{code, r});
    }
    return out;
}

std::vector<ScriptedVerifier::Call> ScriptedVerifier::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::thread::id> ScriptedVerifier::versionThreads() const {
    std::lock_guard lock(mutex_);
    return versionThreads_;
}

// --- knowledge ---------------------------------------------------------------------

class ScriptedKnowledge::References : public AnswerReferences {
public:
    // Holds the knowledge base by reference, so that object must outlive every reference object it
    // opens.
    References(const ScriptedKnowledge& owner, std::stop_token stop) : owner_(owner), stop_(std::move(stop)) {}

    Context context(const std::string& question, InfraDomain domain, const std::optional<std::string>& plan,
                    int64_t budget) override {
        {
            // The request is recorded before the stop and the failure are looked at, so a refused
            // one is also in asked(). The lock ends with the record.
            std::lock_guard lock(owner_.mutex_);
            owner_.asked_.push_back({question, domain, plan, budget});
        }
        // A stop wins over a scripted failure.
        if (stop_.stop_requested()) throw text::Error("cancelled");
        if (owner_.contextFailure) throw text::Error(*owner_.contextFailure);
        return owner_.context;
    }
    std::shared_ptr<const AnswerFixes::KnownNames> dottedNames() override {
        return std::make_shared<const AnswerFixes::KnownNames>(owner_.names);
    }
    std::string awsHint(const std::vector<std::string>& words) override {
        // The words {"s3", "ls"} give "hint: s3 ls", so a test can read from the text which words
        // arrived.
        std::string out = "hint:";
        for (const std::string& w : words) out += " " + w;
        return out;
    }
    // One source per title, the first kept.
    std::vector<Source> displaySources(const std::vector<Source>& sources) const override {
        std::vector<Source> out;
        for (const Source& s : sources) {
            bool seen = std::any_of(out.begin(), out.end(), [&](const Source& o) { return o.title == s.title; });
            if (!seen) out.push_back(s);
        }
        return out;
    }

private:
    const ScriptedKnowledge& owner_;
    std::stop_token stop_;
};

bool ScriptedKnowledge::isKnowledgeFolder(const std::string& folder) const {
    // Compares the strings as they are; the disk is not touched.
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

std::shared_ptr<AnswerReferences> ScriptedKnowledge::open(const std::string&, const Embed&,
                                                          std::stop_token stop) const {
    // The folder and the embedding function are ignored: any folder opens unless a failure is set,
    // and the settings of this object answer for all of them.
    if (openFailure) throw text::Error(*openFailure);
    return std::make_shared<References>(*this, std::move(stop));
}

std::vector<ScriptedKnowledge::Asked> ScriptedKnowledge::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

}  // namespace ovrane::engine::testing
