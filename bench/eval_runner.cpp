// The evaluation runner's own cost per task with an engine that answers at
// once, against the same result-file rewrites done directly in the same run:
// the difference is what the runner adds per task; the rewrite itself grows
// with the answers already kept (each task rewrites the whole files). Prints
// both per task at the end.
#include "ovrane/engine/pc_eval/pc_eval.h"
#include "ratio_reporter.h"
#include "scratch_folder.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

namespace {

using namespace ovrane;
using namespace ovrane::engine;
namespace fs = std::filesystem;

// An answer of about 1,500 characters, at once.
class InstantEngine : public AnswerEngine {
public:
    bool isPreview() const override { return false; }
    // Ignores the question and the history and yields the whole text as one token event, then a
    // passed verification, then the end. With no model work or waiting here, the time left in
    // Runner is the runner's own and its file writes.
    AnswerStream answer(std::string_view, const std::vector<Exchange>&) const override {
        return AnswerStream([](const AnswerStream::Continuation& out) {
            out.yield(AnswerEvent::token(answerText()));
            out.yield(AnswerEvent::verified(VerifyResult::passed("terraform validate")));
            out.yield(AnswerEvent::done(1.25));
        });
    }
    static const std::string& answerText() {
        static const std::string text = [] {
            // size() counts bytes, not characters, and a Hangul syllable takes three in UTF-8. One
            // piece is 87 bytes, so the loop stops after 35 pieces, at 3045 bytes.
            std::string t;
            while (t.size() < 3000) t += "버킷을 만드는 Terraform 예시예요. ```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n```\n";
            return t;
        }();
        return text;
    }
};

std::vector<PCEval::Task> tasks(int64_t n) {
    std::vector<PCEval::Task> out;
    // Results are keyed by id, so the ids must differ: a repeated one would overwrite an entry and
    // the files would stop growing with each task.
    for (int64_t i = 0; i < n; ++i) out.push_back({std::string("task-").append(std::to_string(i)), "terraform", "dev", "질문"});
    return out;
}

void Runner(benchmark::State& state) {
    const InstantEngine engine;
    const auto list = tasks(state.range(0));
    for (auto _ : state) {
        // A new folder for each iteration, so no run finds answers kept by an earlier one. The
        // optional lets the folder be deleted by reset() while the clock is paused; creating it is
        // timed, here and in RewriteOnly alike, so it cancels out in the difference.
        std::optional<ovrane::bench::ScratchFolder> scratch(std::in_place);
        PCEval::run(engine, list, scratch->path(), "bench", {{"app", "bench"}}, [] { return true; },
                    [](const std::string&) {});
        state.PauseTiming();
        scratch.reset();
        state.ResumeTiming();
    }
}

// The writes the runner makes, without asking anything.
void RewriteOnly(benchmark::State& state) {
    const auto list = tasks(state.range(0));
    for (auto _ : state) {
        std::optional<ovrane::bench::ScratchFolder> scratch(std::in_place);
        const PCEval::ResultFiles files(scratch->path(), "bench");
        // The declarators are initialised left to right, so drafts copies an answers that is
        // already an empty object.
        PCEval::json answers = PCEval::json::object(), drafts = answers, meta = {{"app", "bench"}};
        for (const auto& t : list) {
            answers[t.id] = {{"text", InstantEngine::answerText()}};
            drafts[t.id] = answers[t.id];
            meta["perTask"][t.id] = {{"seconds", 1.3}, {"repaired", false}, {"verified", "passed(tool: \"x\")"}};
            meta["answered"] = answers.size();
            // All three objects are written whole after each task, so task k writes k answers.
            // Over 100 tasks that averages 50.5 answers per write, over 1000 tasks 500.5, which is
            // why the cost per task rises with the list.
            PCEval::writeObject(files.answers, answers);
            PCEval::writeObject(files.drafts, drafts);
            PCEval::writeObject(files.meta, meta);
        }
        state.PauseTiming();
        scratch.reset();
        state.ResumeTiming();
    }
}

// The sizes here and in the next line must match those main looks up, because it builds names such
// as Runner/100 from them.
BENCHMARK(Runner)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RewriteOnly)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ovrane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int n : {100, 1000}) {
        const std::string arg = std::string("/").append(std::to_string(n));
        const double runner = reporter.time("Runner" + arg), rewrite = reporter.time("RewriteOnly" + arg);
        const double runnerCpu = reporter.cpuTime("Runner" + arg), rewriteCpu = reporter.cpuTime("RewriteOnly" + arg);
        // Needs both times, as the difference means nothing with one side absent. One iteration
        // covers the whole list, hence the division by n: 0.5 s for Runner and 0.3 s for
        // RewriteOnly at 100 tasks print as 3 ms for the rewrite and 2 ms besides it. Noise can
        // make a small difference negative.
        if (runner > 0 && rewrite > 0)
            std::printf("%d tasks: rewrite %.3f ms per task (cpu %.3f), runner besides the rewrite %.3f ms per task "
                        "(cpu %.3f)\n",
                        n, rewrite / n * 1e3, rewriteCpu / n * 1e3, (runner - rewrite) / n * 1e3,
                        (runnerCpu - rewriteCpu) / n * 1e3);
    }
    return 0;
}
