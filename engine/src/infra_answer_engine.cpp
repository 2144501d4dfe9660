#include "ovrane/engine/infra_answer_engine.h"

#include "answer_run.h"
#include "ovrane/kit/answer_fixes.h"
#include "ovrane/kit/infra_domain.h"
#include "ovrane/kit/prompts.h"
#include "ovrane/kit/py_text.h"
#include "ovrane/kit/text.h"

#include <cmath>
#include <utility>

namespace ovrane::engine {

InfraAnswerEngine::InfraAnswerEngine(std::optional<std::string> knowledgeFolder, Embed embed, std::string system,
                                     Load load, Services services)
    : knowledgeFolder_(std::move(knowledgeFolder)),
      embed_(std::move(embed)),
      system_(std::move(system)),
      load_(std::move(load)),
      services_(std::move(services)) {}

std::vector<Exchange> InfraAnswerEngine::recentHistory(const std::vector<Exchange>& history) {
    const size_t keep = std::min<size_t>(history.size(), Prompts::historyExchanges);
    std::vector<Exchange> out;
    out.reserve(keep);
    for (size_t i = history.size() - keep; i < history.size(); ++i) {
        out.push_back(Exchange{py(history[i].question, Prompts::maxQuestion),
                               py(history[i].answer, Prompts::historyAnswerCharacters)});
    }
    return out;
}

void AnswerRun::step(std::string title, std::optional<std::string> detail, VerifyStep::Kind kind,
                     std::vector<DiffLine> diff) {
    send(AnswerEvent::verifyStep(VerifyStep{nextStep++, std::move(title), std::move(detail), kind, std::move(diff)}));
}

double AnswerRun::elapsed() const { return secondsSince(start); }

std::string AnswerRun::turn(const std::string& message) {
    ReplyStream reply = conversation->send(message);
    std::string text;
    // A cancelled answer ends this wait at once and cancels the reply stream,
    // which stops the model at its next piece.
    while (auto piece = reply.next(out.stopToken())) {
        checkCancelled();
        text += *piece;
        send(AnswerEvent::token(std::move(*piece)));
    }
    checkCancelled();
    std::string fixed = AnswerFixes::fixFences(text);
    if (references) fixed = AnswerFixes::fixIdentifiers(fixed, reference, *references->dottedNames()).text;
    if (!text::canonEq(fixed, text)) send(AnswerEvent::final(fixed));
    return fixed;
}

AnswerStream InfraAnswerEngine::answer(std::string_view question, const std::vector<Exchange>& history) const {
    return AnswerStream([engine = *this, question = std::string(question),
                         history](const AnswerStream::Continuation& out) {
        const auto start = std::chrono::steady_clock::now();
        const std::string asked = py(composed(question), Prompts::maxQuestion);
        std::vector<Exchange> earlier;
        earlier.reserve(history.size());
        for (const Exchange& e : history) earlier.push_back(e.composed());

        out.yield(AnswerEvent::stage(AnswerStage::load, "모델을 준비하고 있어요"));
        Progress progress = [out](std::string status) {
            out.yield(AnswerEvent::stage(AnswerStage::load, std::move(status)));
        };
        std::shared_ptr<TextModel> model = engine.load_(progress, out.stopToken());
        if (!model) throw Error("답을 만들지 못했어요. 다시 시도해 주세요.");
        ModelLease<TextModel> lease(model);

        AnswerRun run{engine.services_, out, start, model, nullptr, nullptr, "", 1};
        const AnswerVerifier& verifier = *engine.services_.verifier;
        std::optional<InfraDomain> domain;
        const auto& folder = engine.knowledgeFolder_;
        if (folder && engine.services_.knowledge && engine.services_.knowledge->isKnowledgeFolder(*folder)) {
            run.send(AnswerEvent::stage(AnswerStage::search, "공식 문서에서 출처를 찾고 있어요"));
            run.references = engine.services_.knowledge->open(*folder, engine.embed_);
            domain = InfraQuery::guessDomain(asked);
            if (!domain) {
                std::string word = model->complete(std::string(InfraQuery::domainPrompt) + asked,
                                                   Prompts::domainMaxTokens, out.stopToken());
                domain = InfraQuery::domain(word);
            }
            std::string plan = model->complete(std::string(InfraQuery::planPrompt(*domain)) + asked,
                                               Prompts::planMaxTokens, out.stopToken());
            run.checkCancelled();
            AnswerReferences::Context context =
                run.references->context(asked, *domain, plan, referenceBudget, out.stopToken());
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

        run.conversation = model->conversation(engine.system_, recentHistory(earlier), Prompts::answerMaxTokens);
        const auto draftStart = std::chrono::steady_clock::now();
        const std::string draft = run.turn(Prompts::user(asked, run.reference));
        run.step("초안을 썼어요 · " + std::to_string(std::llround(secondsSince(draftStart))) + "초", std::nullopt,
                 VerifyStep::Kind::info);

        std::optional<std::string> word;
        if (domain) {
            word = std::string(domain->raw());
        } else if (auto guessed = InfraQuery::guessDomain(asked)) {
            word = std::string(guessed->raw());
        } else {
            word = verifier.domainForCode(draft);
        }
        const bool hasFence = draft.find("```") != std::string::npos;
        if (hasFence && word) {
            run.verifyAndRepair(draft, *word, [&] { lease.finish(); });
            return;
        }
        lease.finish();
        if (hasFence) run.send(AnswerEvent::verified(VerifyResult::notVerified("어느 도구로 검사할지 알 수 없어요")));
        run.send(AnswerEvent::done(run.elapsed()));
    });
}

}  // namespace ovrane::engine
