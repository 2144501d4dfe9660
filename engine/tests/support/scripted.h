// Scripted stand-ins for what the engines talk to: a language model that plays
// back given replies piece by piece (with tool calls, rejected calls, failures
// and replies that hold until cancelled), checkers that return given reports,
// and a knowledge base that returns given contexts. Each records what it was
// asked, so that tests can check the prompts as well as the events.
//
// Threads: every record sits behind one mutex; reply streams run on their own
// threads, as a real model's do.
#pragma once

#include "ovrane/engine/answer_references.h"
#include "ovrane/engine/answer_verifier.h"
#include "ovrane/engine/text_model.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovrane::engine::testing {

// One thing the model does while it replies.
struct ScriptStep {
    enum class Kind {
        piece,   // streams `text`
        call,    // calls the tool handler with `call`
        reject,  // fails the reply with ToolCallRejected(`text`)
        fail,    // fails the reply with Error(`text`)
        hold,    // waits until the reply stream is cancelled
    };
    Kind kind;
    std::string text;
    std::optional<ToolInvocation> call;

    static ScriptStep piece(std::string text) { return {Kind::piece, std::move(text), std::nullopt}; }
    static ScriptStep toolCall(ToolInvocation call) { return {Kind::call, "", std::move(call)}; }
    static ScriptStep reject(std::string reason) { return {Kind::reject, std::move(reason), std::nullopt}; }
    static ScriptStep fail(std::string message) { return {Kind::fail, std::move(message), std::nullopt}; }
    static ScriptStep hold() { return {Kind::hold, "", std::nullopt}; }
};

using ScriptedReply = std::vector<ScriptStep>;

// A reply made of these pieces.
ScriptedReply pieces(const std::vector<std::string>& texts);
// A text cut into pieces of at most `size` bytes, never inside a UTF-8 sequence.
ScriptedReply piecesOf(const std::string& text, size_t size);

struct ModelScript {
    // Replies to complete(), in order; a reply of the fail kind throws.
    std::vector<ScriptStep> completions;
    // Replies to every send() of every conversation, in order.
    std::vector<ScriptedReply> replies;
};

class ScriptedModel : public ToolCallingModel {
public:
    struct Completion {
        std::string prompt;
        int64_t maxTokens;
    };
    struct Opened {
        std::string system;
        std::vector<Exchange> history;
        int64_t maxTokens;
        std::vector<std::string> tools;  // names; empty for a plain conversation
        std::thread::id thread;          // the caller's
    };
    struct Sent {
        size_t conversation;  // index into opened()
        std::string prompt;
    };
    struct Handled {
        ToolInvocation call;
        std::string result;
    };

    explicit ScriptedModel(ModelScript script);

    std::string complete(const std::string& prompt, int64_t maxTokens, std::stop_token stop) override;
    std::unique_ptr<TextConversation> conversation(const std::string& system, const std::vector<Exchange>& history,
                                                   int64_t maxTokens) override;
    std::unique_ptr<TextConversation> toolConversation(const std::string& system, const std::vector<Exchange>& history,
                                                       const std::vector<ToolDefinition>& tools, int64_t maxTokens,
                                                       ToolHandler handler) override;
    void finished() override;

    // Opening a conversation fails with this message (once per entry, in order
    // of opening: none means success).
    void failOpenings(std::vector<std::optional<std::string>> failures);

    std::vector<Completion> completions() const;
    std::vector<Opened> opened() const;
    std::vector<Sent> sent() const;
    std::vector<Handled> handled() const;
    int finishedCount() const;
    // Replies that ended because their stream was cancelled.
    int cutShort() const;
    // Waits until finished() was called `count` times and no reply is still
    // being produced; false when that does not happen within `patience`.
    bool waitSettled(int count, std::chrono::seconds patience = std::chrono::seconds(30)) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Checkers that return scripted reports, one per report() call in order, and
// the simple verdict rules below. Blocking is simulated by `delay`, which ends
// early when the stop token is stopped.
class ScriptedVerifier : public AnswerVerifier {
public:
    std::vector<VerifyReport> reports;
    std::optional<std::string> codeDomain;               // domainForCode() for any answer
    std::map<std::string, std::string> versions;         // versionOf() by tool
    std::chrono::milliseconds delay{0};                  // each report() waits this long
    std::function<void()> onReport;                      // runs inside report(), on its thread
    // reportInput(): none unless set, so that only finished texts are checked.
    std::function<std::optional<std::string>(std::string_view answer, std::string_view domain)> input;

    std::optional<std::string> domainForCode(std::string_view answer) const override;
    std::string toolsFor(std::string_view domain) const override;
    VerifyReport report(std::string_view answer, std::string_view domain, const Hint& hint,
                        std::stop_token stop) const override;
    std::optional<std::string> reportInput(std::string_view answer, std::string_view domain) const override;
    std::optional<std::string> versionOf(std::string_view tool, std::stop_token stop) const override;
    // "고쳐 주세요:" and the problems, one per line.
    std::string repairPrompt(const std::vector<std::string>& problems) const override;
    // failed (first failing tool, errors = problems), else warning, else
    // passed / fixedAndPassed (first tool), else notVerified(first gap), else none.
    std::optional<VerifyResult> result(const VerifyReport& report, int64_t fixes) const override;
    // One entry per covered code, from the check's own verdict.
    std::vector<CodeCheck> blockResults(const VerifyReport& report, int64_t fixes) const override;

    struct Call {
        std::string answer;
        std::string domain;
        bool hinted;
        std::thread::id thread;
        bool stopped;  // the stop token was stopped when report() returned
    };
    std::vector<Call> calls() const;
    // The threads versionOf() ran on.
    std::vector<std::thread::id> versionThreads() const;

private:
    mutable std::mutex mutex_;
    mutable size_t next_ = 0;
    mutable std::vector<Call> calls_;
    mutable std::vector<std::thread::id> versionThreads_;
};

// A knowledge library whose folders are those named in `folders`, each giving
// the same scripted references.
class ScriptedKnowledge : public KnowledgeLibrary {
public:
    struct Asked {
        std::string question;
        InfraDomain domain;
        std::optional<std::string> plan;
        int64_t budget;
    };

    std::vector<std::string> folders;
    AnswerReferences::Context context;
    AnswerFixes::KnownNames names;
    std::optional<std::string> openFailure;     // open() throws Error with this text
    std::optional<std::string> contextFailure;  // context() throws Error with this text

    bool isKnowledgeFolder(const std::string& folder) const override;
    std::shared_ptr<AnswerReferences> open(const std::string& folder, const Embed& embed,
                                           std::stop_token stop) const override;

    std::vector<Asked> asked() const;

private:
    class References;
    mutable std::mutex mutex_;
    mutable std::vector<Asked> asked_;
};

}  // namespace ovrane::engine::testing
