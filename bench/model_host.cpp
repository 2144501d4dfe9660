// What the model host adds on top of the runtime, as ratios against the
// runtime called directly in the same process:
// - a 256-token reply streamed through the adapter's conversation (one
//   forwarding thread between the runtime's stream and the engine) against the
//   runtime's own stream; the model is a scripted source, so the ratio shows
//   the adapter's cost per token rather than the decoder's;
// - a query embedded by the query embedder (loaded once, cut, first row,
//   normalised) against tokenising and running the encoder directly, on
//   bge-m3's widths with two layers and a query of 384 tokens, at 1 and 3
//   matrix threads.
#include "ovrane/model/mlx_text_model.h"
#include "ovrane/model/model_host.h"
#include "ovrane/model/query_embedder.h"
#include "ovrane/runtime/embedding_model.h"
#include "encoder_folders.h"
#include "ratio_reporter.h"
#include "scratch_folder.h"

#include "../model-host/tests/support/scripted_runtime.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace ovrane;
namespace fixtures = runtime::fixtures;

constexpr int replyTokens = 256;

std::string replyText() {
    std::string text;
    while (model::testing::ScriptedRuntime::tokenizer().encode(text, false).size() < replyTokens)
        text += "kubectl apply -f deployment.yaml 로 배포합니다. ";
    return text;
}

struct Scripted {
    model::testing::ScriptedRuntime runtime;
    std::shared_ptr<const runtime::LanguageModel> languageModel;
    Scripted() {
        runtime.replyFor = [text = replyText()](const std::string&) { return text; };
        languageModel = runtime.model();
    }
};

Scripted& scripted() {
    static Scripted s;
    return s;
}

runtime::ChatSession::Options sessionOptions() {
    runtime::ChatSession::Options o;
    o.instructions = "시스템";
    o.settings = model::MLXTextModel::settings(replyTokens);
    o.extraContext = model::MLXTextModel::extraContext();
    return o;
}

void ReplyThroughAdapter(benchmark::State& state) {
    model::ModelHost host(nullptr, nullptr);
    model::MLXTextModel m(scripted().languageModel, host);
    for (auto _ : state) {
        auto conversation = m.conversation("시스템", {}, replyTokens);
        auto stream = conversation->send("배포 방법");
        size_t pieces = 0;
        while (auto p = stream.next()) ++pieces;
        benchmark::DoNotOptimize(pieces);
    }
}

void ReplyFromRuntime(benchmark::State& state) {
    for (auto _ : state) {
        runtime::ChatSession session(scripted().languageModel, sessionOptions());
        auto stream = session.streamResponse("배포 방법");
        size_t pieces = 0;
        while (auto p = stream.next()) ++pieces;
        benchmark::DoNotOptimize(pieces);
    }
}

// The encoder folder, written once into the scratch folder.
struct EncoderFolder {
    EncoderFolder() {
        fixtures::EncoderOptions o;
        o.shape = fixtures::bgeM3Shape(2);
        fixtures::writeEncoderFolder(path, o);
        model = runtime::EmbeddingModel::load(path);
        const std::string piece = fixtures::mixedText(400, 9);
        while (model->tokenizer().encode(query).size() < model::QueryEmbedder::maxTokens) query += piece;
    }
    bench::ScratchFolder scratch;
    std::filesystem::path path = scratch.path() / "bge";
    std::shared_ptr<const runtime::EmbeddingModel> model;
    std::string query;
};

EncoderFolder& encoderFolder() {
    static EncoderFolder f;
    return f;
}

void EmbedThroughEmbedder(benchmark::State& state) {
    runtime::setMatrixThreads(int(state.range(0)));
    model::QueryEmbedder embedder(model::QueryEmbedder::defaultLoader());
    embedder.vector("warm", encoderFolder().path);
    for (auto _ : state) benchmark::DoNotOptimize(embedder.vector(encoderFolder().query, encoderFolder().path));
    state.counters["threads"] = double(state.range(0));
}

void EmbedFromRuntime(benchmark::State& state) {
    runtime::setMatrixThreads(int(state.range(0)));
    const auto& m = *encoderFolder().model;
    for (auto _ : state) {
        auto ids = m.tokenizer().encode(encoderFolder().query);
        ids.resize(std::min(ids.size(), model::QueryEmbedder::maxTokens));
        auto states = m.lastHiddenStates(ids);
        double squares = 0;
        for (size_t i = 0; i < m.hiddenSize(); ++i) squares += double(states[i]) * states[i];
        benchmark::DoNotOptimize(std::sqrt(squares));
    }
    state.counters["threads"] = double(state.range(0));
}

BENCHMARK(ReplyThroughAdapter)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(ReplyFromRuntime)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(EmbedThroughEmbedder)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(EmbedFromRuntime)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ovrane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("ReplyThroughAdapter", "ReplyFromRuntime");
    reporter.ratio("EmbedThroughEmbedder/1", "EmbedFromRuntime/1");
    reporter.ratio("EmbedThroughEmbedder/3", "EmbedFromRuntime/3");
    benchmark::Shutdown();
    return 0;
}
