// The evaluation runner's own cost per task with an engine that answers at
// once, against the same result-file rewrites done directly in the same run:
// the difference is what the runner adds per task; the rewrite itself grows
// with the answers already kept (each task rewrites the whole files). Prints
// both per task at the end.
#include "ovrane/engine/pc_eval.h"
#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace {

using namespace ovrane;
using namespace ovrane::engine;
namespace fs = std::filesystem;

// An answer of about 1,500 characters, at once.
class InstantEngine : public AnswerEngine {
public:
    bool isPreview() const override { return false; }
    AnswerStream answer(std::string_view, const std::vector<Exchange>&) const override {
        return AnswerStream([](const AnswerStream::Continuation& out) {
            out.yield(AnswerEvent::token(answerText()));
            out.yield(AnswerEvent::verified(VerifyResult::passed("terraform validate")));
            out.yield(AnswerEvent::done(1.25));
        });
    }
    static const std::string& answerText() {
        static const std::string text = [] {
            std::string t;
            while (t.size() < 3000) t += "버킷을 만드는 Terraform 예시예요. ```hcl\nresource \"aws_s3_bucket\" \"b\" {}\n```\n";
            return t;
        }();
        return text;
    }
};

fs::path scratch() {
    std::string pattern = (fs::temp_directory_path() / "ovrane-eval-bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

std::vector<PCEval::Task> tasks(int64_t n) {
    std::vector<PCEval::Task> out;
    for (int64_t i = 0; i < n; ++i) out.push_back({std::string("task-").append(std::to_string(i)), "terraform", "dev", "질문"});
    return out;
}

void Runner(benchmark::State& state) {
    const InstantEngine engine;
    const auto list = tasks(state.range(0));
    for (auto _ : state) {
        const fs::path folder = scratch();
        PCEval::run(engine, list, folder, "bench", {{"app", "bench"}}, [] { return true; }, [](const std::string&) {});
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
}

// The writes the runner makes, without asking anything.
void RewriteOnly(benchmark::State& state) {
    const auto list = tasks(state.range(0));
    for (auto _ : state) {
        const fs::path folder = scratch();
        const PCEval::ResultFiles files(folder, "bench");
        PCEval::json answers = PCEval::json::object(), drafts = answers, meta = {{"app", "bench"}};
        for (const auto& t : list) {
            answers[t.id] = {{"text", InstantEngine::answerText()}};
            drafts[t.id] = answers[t.id];
            meta["perTask"][t.id] = {{"seconds", 1.3}, {"repaired", false}, {"verified", "passed(tool: \"x\")"}};
            meta["answered"] = answers.size();
            PCEval::writeObject(files.answers, answers);
            PCEval::writeObject(files.drafts, drafts);
            PCEval::writeObject(files.meta, meta);
        }
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
}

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
        if (runner > 0 && rewrite > 0)
            std::printf("%d tasks: rewrite %.3f ms per task, runner besides the rewrite %.3f ms per task\n", n,
                        rewrite / n * 1e3, (runner - rewrite) / n * 1e3);
    }
    return 0;
}
