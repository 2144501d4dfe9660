// Per-token cost of a streaming answer in the turn view: a 400-line answer
// (prose and code blocks, the last still open) grows one token at a time, and
// each token re-splits the text and updates the parts model. The reference is
// the same growth re-split from scratch with the whole-text split; both print
// their time per token and the ratio.
#include "answer/streaming_parts.h"
#include "answer/turn_presenter.h"

#include "../gui_bench_main.h"

#include "ovrane/kit/answer/answer_text.h"

#include <QtQml/qqmlextensionplugin.h>

#include <string>
#include <vector>

namespace {

// About 400 lines, cut into tokens of a few bytes as a model would stream them.
std::vector<std::string> tokens() {
    std::string text;
    for (int block = 0; block < 10; ++block) {
        text += "이 블록은 **설정**을 보여 줘요. `terraform plan`으로 확인해 주세요.\n\n";
        text += "```hcl\n";
        for (int line = 0; line < 36; ++line)
            text += "resource \"aws_s3_bucket\" \"b" + std::to_string(line) + "\" { bucket = \"x\" }\n";
        if (block < 9) text += "```\n\n";
    }
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size(); at += 4) out.push_back(text.substr(0, at + 4));
    return out;
}

const std::vector<std::string>& grown() {
    static const auto t = tokens();
    return t;
}

void BM_StreamingPresenterPerToken(benchmark::State& state) {
    const auto& steps = grown();
    for (auto _ : state) {
        ovrane::app::TurnPresenter presenter;
        ovrane::app::Turn turn;
        for (const auto& text : steps) {
            turn.text = text;
            presenter.setTurn(turn);
        }
        benchmark::DoNotOptimize(presenter.parts()->rowCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps.size()));
}
BENCHMARK(BM_StreamingPresenterPerToken)->Unit(benchmark::kMillisecond);

void BM_WholeResplitPerToken(benchmark::State& state) {
    const auto& steps = grown();
    for (auto _ : state) {
        size_t parts = 0;
        for (const auto& text : steps) parts += ovrane::AnswerText::parts(text).size();
        benchmark::DoNotOptimize(parts);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * steps.size()));
}
BENCHMARK(BM_WholeResplitPerToken)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ovrane::bench::RatioReporter reporter;
    ovrane::bench::runOffscreen(argc, argv, reporter);
    const double perToken = static_cast<double>(grown().size());
    std::printf("tokens per answer: %zu\n", grown().size());
    std::printf("presenter update per token: %.1f us (a 60 Hz frame is 16667 us)\n",
                reporter.time("BM_StreamingPresenterPerToken") / perToken * 1e6);
    std::printf("whole re-split per token: %.1f us\n", reporter.time("BM_WholeResplitPerToken") / perToken * 1e6);
    reporter.ratio("BM_StreamingPresenterPerToken", "BM_WholeResplitPerToken");
    benchmark::Shutdown();
}
