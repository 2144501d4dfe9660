/*
 * Answers one question on the producer side of an AnswerStream: it loads a model, gathers
 * reference text when a knowledge folder is usable, streams a draft, and then either hands the
 * draft to verifyAndRepair or ends the stream itself. The state of the run sits in one AnswerRun,
 * whose known names, verifier and checks are filled in by the first turn. Checks start while the
 * reply is still arriving, whenever a further code block closes in the repaired text.
 */
#include "ovrane/engine/infra_answer_engine.h"

#include "answer_run.h"
#include "ovrane/kit/answer/answer_fixes.h"
#include "ovrane/kit/answer/infra_domain.h"
#include "ovrane/kit/answer/prompts.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/verify/code_answer.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace ovrane::engine {

InfraAnswerEngine::InfraAnswerEngine(std::optional<std::string> knowledgeFolder, Embed embed, std::string system,
                                     Load load, Services services)
    : knowledgeFolder_(std::move(knowledgeFolder)),
      embed_(std::move(embed)),
      system_(std::move(system)),
      load_(std::move(load)),
      services_(std::move(services)) {
    // Every run with code checks it; without a knowledge library no folder is one.
    if (!services_.verifier) throw std::invalid_argument("InfraAnswerEngine needs a verifier");
}

// Keeps the newest exchanges in their old order: if the limit were 3, a history of 5 would give
// indices 2, 3 and 4. An empty history makes keep 0 and the result empty.
std::vector<Exchange> InfraAnswerEngine::recentHistory(const std::vector<Exchange>& history) {
    const size_t keep = std::min<size_t>(history.size(), Prompts::historyExchanges);
    std::vector<Exchange> out;
    out.reserve(keep);
    for (size_t i = history.size() - keep; i < history.size(); ++i) {
        out.push_back(Exchange{text::py(history[i].question, Prompts::maxQuestion),
                               text::py(history[i].answer, Prompts::historyAnswerCharacters)});
    }
    return out;
}

// Ids come from the run's one counter, so lines added by the repair half continue the draft's
// numbering.
void AnswerRun::step(std::string title, std::optional<std::string> detail, VerifyStep::Kind kind,
                     std::vector<text::DiffLine> diff) {
    send(AnswerEvent::verifyStep(VerifyStep{nextStep++, std::move(title), std::move(detail), kind, std::move(diff)}));
}

double AnswerRun::elapsed() const { return secondsSince(start); }

// Fences are repaired first, and the identifier repair works on that result. With references
// present, names is dereferenced unchecked, so it must be set before the call; turn does this at
// its start.
std::string AnswerRun::repaired(const std::string& text) const {
    std::string fixed = AnswerFixes::fixFences(text);
    if (references) fixed = AnswerFixes::fixIdentifiers(fixed, reference, *names).text;
    return fixed;
}

std::string AnswerRun::turn(const std::string& message, const DomainOf& domainOf) {
    // The names are kept for later turns, so a repair reply is corrected against the same set as
    // the draft.
    if (references && !names) names = references->dottedNames();
    if (!checks) {
        AnswerVerifier::Hint hint;
        if (references) {
            // The hint holds its own shared pointer to the references, which keeps them alive as
            // long as the checks may call it.
            hint = [references = references](const std::vector<std::string>& words) {
                return references->awsHint(words);
            };
        }
        // A verifier may have no per-answer form and give null; the shared one then serves. The
        // run keeps the pointer because AnswerChecks is given a plain reference to the object, and
        // since verifier is declared before checks, it is destroyed after them.
        verifier = services.verifier->forOneAnswer();
        if (!verifier) verifier = services.verifier;
        checks = std::make_unique<AnswerChecks>(*verifier, std::move(hint), out.stopToken());
    }
    ReplyStream reply = conversation->send(message);
    std::string text;
    size_t blocks = 0;  // closed code blocks of the text so far
    // A cancelled answer ends this wait at once and cancels the reply stream,
    // which stops the model at its next piece.
    while (auto piece = reply.next(out.stopToken())) {
        checkCancelled();
        // Only a piece that may finish a fence can close a block (a fence split
        // over two pieces ends in the second).
        const size_t seen = text.size() >= 2 ? text.size() - 2 : 0;
        text += *piece;
        if (text.find("```", seen) != std::string::npos) {
            // The whole text so far is repaired again, so the checks read code in the form the
            // finished reply will have, not the raw tokens.
            const std::string fixed = repaired(text);
            const size_t closed = verify::CodeAnswer::fencedBlocks(fixed).size();
            // A fence that leaves the count as it was, such as one that opens a block, starts no
            // check.
            if (closed > blocks) {
                blocks = closed;
                if (std::optional<std::string> domain = domainOf(fixed)) checks->start(fixed, *domain);
            }
        }
        // The piece is moved away here, so this must stay after the append to text.
        send(AnswerEvent::token(std::move(*piece)));
    }
    // The loop also ends when the wait is cancelled, so without this test a cut-off reply would
    // pass as a complete one.
    checkCancelled();
    std::string fixed = repaired(text);
    // The reader has already received the unrepaired tokens, so the final event carries the whole
    // corrected text in their place.
    if (!text::canonEq(fixed, text)) send(AnswerEvent::final(fixed));
    return fixed;
}

AnswerStream InfraAnswerEngine::answer(std::string_view question, const std::vector<Exchange>& history) const {
    // The producer gets its own copies of the engine, question and history; question arrives as a
    // view, whose characters may be gone by the time the lambda runs.
    return AnswerStream([engine = *this, question = std::string(question),
                         history](const AnswerStream::Continuation& out) {
        // Taken before the model loads, so the time in the done event includes loading and
        // searching.
        const auto start = std::chrono::steady_clock::now();
        const std::string asked = text::py(composed(question), Prompts::maxQuestion);
        std::vector<Exchange> earlier;
        earlier.reserve(history.size());
        for (const Exchange& e : history) earlier.push_back(e.composed());

        out.yield(AnswerEvent::stage(AnswerStage::load, "모델을 준비하고 있어요"));
        Progress progress = [out](std::string status) {
            out.yield(AnswerEvent::stage(AnswerStage::load, std::move(status)));
        };
        std::shared_ptr<TextModel> model = engine.load_(progress, out.stopToken());
        if (!model) throw text::Error("답을 만들지 못했어요. 다시 시도해 주세요.");
        ModelLease<TextModel> lease(model);

        // The values follow the field order of AnswerRun, so a field added in the middle must be
        // added here too. References stay null and the reference text empty unless the knowledge
        // branch fills them.
        AnswerRun run{engine.services_, out, start, model, nullptr, nullptr, "", 1, nullptr, nullptr, nullptr};
        const AnswerVerifier& verifier = *engine.services_.verifier;
        std::optional<InfraDomain> domain;
        const auto& folder = engine.knowledgeFolder_;
        if (folder && engine.services_.knowledge && engine.services_.knowledge->isKnowledgeFolder(*folder)) {
            run.send(AnswerEvent::stage(AnswerStage::search, "공식 문서에서 출처를 찾고 있어요"));
            run.references = engine.services_.knowledge->open(*folder, engine.embed_, out.stopToken());
            // The question's own words are tried first; the model is asked for a domain only when
            // they settle none, which saves a call.
            domain = InfraQuery::guessDomain(asked);
            if (!domain) {
                std::string word = model->complete(std::string(InfraQuery::domainPrompt) + asked,
                                                   Prompts::domainMaxTokens, out.stopToken());
                domain = InfraQuery::domain(word);
            }
            // The plan is used twice: as input to the reference search, and parsed into the names
            // shown in the search step.
            std::string plan = model->complete(std::string(InfraQuery::planPrompt(*domain)) + asked,
                                               Prompts::planMaxTokens, out.stopToken());
            // A stop during the model calls is noticed here, before the search spends time on a
            // plan that may be cut short.
            run.checkCancelled();
            AnswerReferences::Context context =
                run.references->context(asked, *domain, plan, referenceBudget);
            run.send(AnswerEvent::sources(run.references->displaySources(context.sources)));
            std::vector<std::string> names = InfraQuery::parsePlan(plan);
            std::optional<std::string> detail;
            if (!names.empty()) detail = "찾은 이름: " + joined(names, ", ");
            run.step("출처 찾기 · " + std::string(domain->label()) + " · " + std::to_string(context.sources.size()) +
                         "건",
                     std::move(detail), VerifyStep::Kind::info);
            run.send(AnswerEvent::stage(AnswerStage::write, "답을 쓰고 있어요"));
            run.reference = std::move(context.text);
        } else {
            run.send(AnswerEvent::stage(AnswerStage::write, "지식베이스 없이 답을 쓰고 있어요"));
        }

        // The checkers' domain: the settled one, else the question's, else the code's.
        std::optional<std::string> settled;
        if (domain) {
            settled = std::string(domain->raw());
        } else if (auto guessed = InfraQuery::guessDomain(asked)) {
            settled = std::string(guessed->raw());
        }
        // With a settled domain each text gets the same answer. Otherwise the code decides, so a
        // half-streamed reply may have no domain yet and the finished draft may have one. The
        // lambda refers to locals of this frame and must not outlive it.
        const AnswerRun::DomainOf domainOf = [&](const std::string& text) {
            return settled ? settled : verifier.domainForCode(text);
        };

        run.conversation = model->conversation(engine.system_, recentHistory(earlier), Prompts::answerMaxTokens);
        const auto draftStart = std::chrono::steady_clock::now();
        const std::string draft = run.turn(Prompts::user(asked, run.reference), domainOf);
        run.step("초안을 썼어요 · " + std::to_string(std::llround(secondsSince(draftStart))) + "초", std::nullopt,
                 VerifyStep::Kind::info);

        const std::optional<std::string> word = domainOf(draft);
        const bool hasFence = draft.find("```") != std::string::npos;
        // Checking needs both a code fence and a domain that selects the tools.
        if (hasFence && word) {
            run.verifyAndRepair(draft, *word, [&] { lease.finish(); });
            // verifyAndRepair ends the run itself, so falling through would send a second ending.
            return;
        }
        lease.finish();
        // Code without a known domain is reported as not verified; an answer without code gets
        // just the done event.
        if (hasFence) run.send(AnswerEvent::verified(VerifyResult::notVerified("어느 도구로 검사할지 알 수 없어요")));
        run.send(AnswerEvent::done(run.elapsed()));
    });
}

}  // namespace ovrane::engine
