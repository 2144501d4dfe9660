/*
 * Answers a question about the user's added folders by letting a tool-calling model read them
 * through WorkspaceTools. The stream's callback loads the model, builds the system prompt and
 * pulls reply pieces in a loop, while the model may call the tool handler from other threads. Both
 * sides share the Trail, which counts calls, numbers the sources and remembers whether the shown
 * stage is searching or writing. A rejected tool call and a reply that avoids the tools each get
 * one more attempt before the run ends.
 */
#include "ovrane/engine/workspace_agent_engine.h"

#include "ovrane/engine/infra_answer_engine.h"
#include "ovrane/engine/workspace_prompts.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/workspace/project_instructions.h"
#include "run_support.h"

namespace ovrane::engine {

using workspace::WorkspaceTools;

// Calls refused for the limit count too: with a limit of 2, the third call gets 3 back and is
// turned away.
int64_t WorkspaceAgentEngine::Trail::countCall() {
    std::lock_guard lock(mutex_);
    return ++calls_;
}

// Returns the earlier value, so of several handlers calling at once only one sees false and
// announces the search stage.
bool WorkspaceAgentEngine::Trail::setSearching() {
    std::lock_guard lock(mutex_);
    return std::exchange(searching_, true);
}

bool WorkspaceAgentEngine::Trail::clearSearching() {
    std::lock_guard lock(mutex_);
    return std::exchange(searching_, false);
}

// publish runs under the lock, so the lists reach the stream in the order they grew; it must not
// call back into the trail. The number is taken before the push, so the first source starts with
// "1. ".
void WorkspaceAgentEngine::Trail::record(const std::string& trace, std::string detail,
                                         const std::function<void(const std::vector<Source>&)>& publish) {
    std::lock_guard lock(mutex_);
    sources_.push_back(Source{std::to_string(sources_.size() + 1) + ". " + trace, std::move(detail)});
    publish(sources_);
}

int64_t WorkspaceAgentEngine::Trail::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

WorkspaceAgentEngine::WorkspaceAgentEngine(workspace::Workspace workspace, workspace::WorkspaceLimits limits,
                                           int64_t maxToolCalls, Load load)
    : workspace_(std::move(workspace)), limits_(limits), maxToolCalls_(maxToolCalls), load_(std::move(load)) {}

std::string WorkspaceAgentEngine::limitText(int64_t maxToolCalls) {
    return "Tool limit reached (" + std::to_string(maxToolCalls) + " calls). Answer now from what you have read.";
}

// The callback owns copies of the engine, question and history, so the stream does not depend on
// the caller's objects staying alive.
AnswerStream WorkspaceAgentEngine::answer(std::string_view question, const std::vector<Exchange>& history) const {
    return AnswerStream([engine = *this, question = std::string(question),
                         history](const AnswerStream::Continuation& out) {
        const auto start = std::chrono::steady_clock::now();
        const std::string prompt(text::graphemePrefix(composed(question), questionCharacters));
        std::vector<Exchange> earlier;
        earlier.reserve(history.size());
        for (const Exchange& e : history) earlier.push_back(e.composed());

        out.yield(AnswerEvent::stage(AnswerStage::load, "모델 불러오는 중"));
        Progress progress = [out](std::string status) {
            out.yield(AnswerEvent::stage(AnswerStage::load, std::move(status)));
        };
        std::shared_ptr<ToolCallingModel> model = engine.load_(progress, out.stopToken());
        // A null model has to end the run here, because the lease below would call finished()
        // through it.
        if (!model) throw text::Error("답을 만들지 못했어요. 다시 시도해 주세요.");
        // Declared before the conversation, so on an exception the conversation is destroyed first
        // and finished() runs after it.
        ModelLease<ToolCallingModel> lease(model);

        const WorkspaceTools tools(engine.workspace_, engine.limits_);
        const std::string system = WorkspacePrompts::system(
            engine.workspace_, workspace::ProjectInstructions::load(engine.workspace_),
            WorkspacePrompts::overview(engine.workspace_, tools));
        auto trail = std::make_shared<Trail>();

        // Called by the model on any thread; touches shared state only through
        // the trail and the stream.
        ToolCallingModel::ToolHandler handler = [trail, out, tools,
                                                 max = engine.maxToolCalls_](const ToolInvocation& call) {
            if (trail->countCall() > max) return limitText(max);
            if (!trail->setSearching()) out.yield(AnswerEvent::stage(AnswerStage::search, "파일 살펴보는 중"));
            workspace::ToolOutcome outcome = tools.run(call);
            // The source list shows only the start of a refusal's reason; the model still gets the
            // whole text.
            std::string detail =
                outcome.failed ? "거절 · " + std::string(text::graphemePrefix(outcome.text, failureCharacters))
                               : call.name;
            trail->record(outcome.trace, std::move(detail),
                          [&](const std::vector<Source>& list) { out.yield(AnswerEvent::sources(list)); });
            return outcome.text;
        };
        const std::vector<Exchange> recent = InfraAnswerEngine::recentHistory(earlier);
        auto open = [&](const std::string& instructions) {
            return model->toolConversation(instructions, recent, WorkspaceTools::definitions(),
                                           WorkspacePrompts::answerTokens, handler);
        };
        std::unique_ptr<TextConversation> conversation = open(system);
        out.yield(AnswerEvent::stage(AnswerStage::write, "답 쓰는 중"));

        auto end = [&](const std::string& reply) {
            // finished() comes before the last events, so a consumer that sees done knows the
            // model was already told.
            lease.finish();
            out.yield(AnswerEvent::final(std::string(text::trimWhiteSpaceAndLineEnds(reply))));
            out.yield(AnswerEvent::done(secondsSince(start)));
        };
        // retried and nudged each allow one extra attempt, so a run sends at most three messages.
        bool retried = false, nudged = false, tokensSent = false;
        std::string reply;
        // Drops what was streamed of the current reply before another one starts.
        auto restart = [&] {
            if (tokensSent) out.yield(AnswerEvent::revise());
            reply.clear();
            tokensSent = false;
        };
        std::string message = prompt;
        for (;;) {
            try {
                ReplyStream pieces = conversation->send(message);
                while (auto piece = pieces.next(out.stopToken())) {
                    if (out.stopped()) throw RunCancelled{};
                    if (trail->clearSearching()) out.yield(AnswerEvent::stage(AnswerStage::write, "답 쓰는 중"));
                    reply += *piece;
                    out.yield(AnswerEvent::token(std::move(*piece)));
                    tokensSent = true;
                }
                // A stop requested during the last wait must not let a partial reply pass for a
                // complete one.
                if (out.stopped()) throw RunCancelled{};
            } catch (const ToolCallRejected&) {
                if (!retried) {
                    // The new conversation knows nothing of the rejected one, so the original
                    // question is sent again, even when the rejected message was the nudge. The
                    // trail is kept, so earlier calls still count toward the limit.
                    conversation = open(system + "\n\n" + std::string(WorkspacePrompts::retryNote));
                    retried = true;
                    restart();
                    message = prompt;
                    continue;
                }
                restart();
                reply = WorkspacePrompts::toolFailure;
                out.yield(AnswerEvent::token(reply));
                end(reply);
                return;
            }
            // The call count covers the whole run, so a model that has used a tool even once is
            // not nudged. The nudge goes into the same conversation, since it refers back to the
            // first question.
            if (!nudged && trail->calls() == 0 && WorkspacePrompts::deflects(reply)) {
                nudged = true;
                restart();
                message = WorkspacePrompts::nudge;
                continue;
            }
            end(reply);
            return;
        }
    });
}

}  // namespace ovrane::engine
