// One event of an answer stream: a stage change, the sources, a piece of text,
// the final text, a verification step, the verdicts, completion or a revision.
//
// Threads: plain values; a const one may be read by any number of threads at once.
// Nothing here blocks or throws.
#pragma once

#include "ovrane/kit/answer/answer_stage.h"
#include "ovrane/kit/answer/source.h"
#include "ovrane/kit/answer/verify_result.h"
#include "ovrane/kit/answer/verify_step.h"

#include <string>
#include <variant>
#include <vector>

namespace ovrane {

class AnswerEvent {
public:
    enum class Kind { stage, sources, token, final, verifyStep, codeChecks, verified, done, revise };

    // The run entered `stage`; `text` is a Korean status sentence.
    struct Stage {
        AnswerStage stage;
        std::string text;
    };
    struct Sources {
        std::vector<Source> sources;
    };
    // A piece of answer text appended to what was streamed so far.
    struct Token {
        std::string text;
    };
    // The complete answer, replacing everything streamed so far.
    struct Final {
        std::string text;
    };
    struct Step {
        VerifyStep step;
    };
    struct CodeChecks {
        std::vector<CodeCheck> checks;
    };
    struct Verified {
        VerifyResult result;
    };
    // Seconds the whole run took.
    struct Done {
        double seconds;
    };
    // The answer so far is superseded; a revision follows as new tokens.
    struct Revise {};

    using Value = std::variant<Stage, Sources, Token, Final, Step, CodeChecks, Verified, Done, Revise>;

    AnswerEvent(Stage c) : value_(std::move(c)) {}
    AnswerEvent(Sources c) : value_(std::move(c)) {}
    AnswerEvent(Token c) : value_(std::move(c)) {}
    AnswerEvent(Final c) : value_(std::move(c)) {}
    AnswerEvent(Step c) : value_(std::move(c)) {}
    AnswerEvent(CodeChecks c) : value_(std::move(c)) {}
    AnswerEvent(Verified c) : value_(std::move(c)) {}
    AnswerEvent(Done c) : value_(c) {}
    AnswerEvent(Revise c) : value_(c) {}

    static AnswerEvent stage(AnswerStage stage, std::string text) { return Stage{stage, std::move(text)}; }
    static AnswerEvent sources(std::vector<Source> sources) { return Sources{std::move(sources)}; }
    static AnswerEvent token(std::string text) { return Token{std::move(text)}; }
    static AnswerEvent final(std::string text) { return Final{std::move(text)}; }
    static AnswerEvent verifyStep(VerifyStep step) { return Step{std::move(step)}; }
    static AnswerEvent codeChecks(std::vector<CodeCheck> checks) { return CodeChecks{std::move(checks)}; }
    static AnswerEvent verified(VerifyResult result) { return Verified{std::move(result)}; }
    static AnswerEvent done(double seconds) { return Done{seconds}; }
    static AnswerEvent revise() { return Revise{}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    const Value& value() const { return value_; }

    // Same case and equal payloads: texts by canonical equivalence, seconds as
    // doubles (NaN equals nothing).
    friend bool operator==(const AnswerEvent& a, const AnswerEvent& b);

private:
    Value value_;
};

}  // namespace ovrane
