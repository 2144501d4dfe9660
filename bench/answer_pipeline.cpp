// The infrastructure answer pipeline over a scripted model that streams a draft
// of 10,000 pieces, with checkers that answer at once, against reading the same
// pieces straight from the model's reply stream in the same run: what the
// pipeline adds per piece. Prints the ratios at the end.
#include "ovrane/engine/infra_answer_engine.h"
#include "ratio_reporter.h"
#include "scripted.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#include <string>

namespace {

using namespace ovrane;
using namespace ovrane::engine;
using namespace ovrane::engine::testing;

constexpr int kPieces = 10000;

// A realistic draft: prose and a Terraform block, cut into 10,000 pieces.
ScriptedReply draft() {
    ScriptedReply reply;
    reply.push_back(ScriptStep::piece("S3 버킷 예시예요.\n```hcl\n"));
    for (int i = 1; i < kPieces - 1; ++i) reply.push_back(ScriptStep::piece(i % 8 == 0 ? "\n" : "  tag = \"v\""));
    reply.push_back(ScriptStep::piece("\n```"));
    return reply;
}

std::shared_ptr<ScriptedVerifier> verifier() {
    auto v = std::make_shared<ScriptedVerifier>();
    VerifyCheck passed;
    passed.tool = "terraform validate";
    passed.ok = true;
    passed.codes = {"c"};
    VerifyReport report;
    report.checks = {passed};
    v->reports.assign(1, report);
    return v;
}

// The same draft in one piece: the pipeline's cost that does not depend on
// the number of pieces (fence repair of the whole text, the checks' thread).
ScriptedReply draftInOnePiece() {
    std::string text;
    for (const ScriptStep& s : draft()) text += s.text;
    return {ScriptStep::piece(text)};
}

void runPipeline(benchmark::State& state, const ScriptedReply& reply) {
    auto knowledge = std::make_shared<ScriptedKnowledge>();
    for (auto _ : state) {
        auto model = std::make_shared<ScriptedModel>(ModelScript{{}, {reply}});
        InfraAnswerEngine engine(std::nullopt, nullptr, "시스템",
                                 [model](const InfraAnswerEngine::Progress&, std::stop_token) { return model; },
                                 {verifier(), knowledge});
        AnswerStream stream = engine.answer("Terraform으로 S3 버킷을 만들어 주세요", {});
        size_t events = 0;
        while (auto e = stream.next()) ++events;
        benchmark::DoNotOptimize(events);
    }
}

void Pipeline(benchmark::State& state) { runPipeline(state, draft()); }
void PipelineOnePiece(benchmark::State& state) { runPipeline(state, draftInOnePiece()); }

void ModelStreamAlone(benchmark::State& state) {
    const ScriptedReply reply = draft();
    for (auto _ : state) {
        ScriptedModel model(ModelScript{{}, {reply}});
        ReplyStream stream = model.conversation("시스템", {}, 3072)->send("질문");
        size_t pieces = 0;
        while (auto p = stream.next()) ++pieces;
        benchmark::DoNotOptimize(pieces);
    }
}

BENCHMARK(Pipeline)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(PipelineOnePiece)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ModelStreamAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ovrane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("Pipeline", "ModelStreamAlone");
    // What the pieces themselves cost in the pipeline, beside the per-answer
    // work (fence repair of the whole text, threads), against the model's stream.
    const double perPieces = reporter.time("Pipeline") - reporter.time("PipelineOnePiece");
    if (perPieces > 0 && reporter.time("ModelStreamAlone") > 0)
        std::printf("(Pipeline - PipelineOnePiece) / ModelStreamAlone = %.2f\n",
                    perPieces / reporter.time("ModelStreamAlone"));
    return 0;
}
