// The depth-bounded reader of outside JSON (weights headers, tokenizer
// configurations, catalogs) against nlohmann's plain parse of the same text,
// at 10,000 and 80,000 tensor entries of a weights header: the ratio must stay
// flat as the file grows.
#include "ovrane/kit/text/json_fields.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace {

struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A weights header with `n` tensor entries, as a safetensors file carries it.
const std::string& header(int n) {
    static std::string small, large;
    std::string& text = n <= 10'000 ? small : large;
    if (text.empty()) {
        text = R"({"__metadata__": {"format": "pt"})";
        for (int i = 0; i < n; ++i)
            text += ", \"model.layers." + std::to_string(i) + R"(.weight": {"dtype": "BF16", "shape": [2048, 256], "data_offsets": [)" +
                    std::to_string(i * 1048576LL) + ", " + std::to_string((i + 1) * 1048576LL) + "]}";
        text += "}";
    }
    return text;
}

void BM_PlainParse(benchmark::State& state) {
    const std::string& text = header(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainParse)->Arg(10'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

void BM_JsonFieldsParse(benchmark::State& state) {
    const std::string& text = header(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ovrane::text::JsonFields<Invalid>::parse(text, 64));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonFieldsParse)->Arg(10'000)->Arg(80'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ovrane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const char* n : {"/10000", "/80000"})
        reporter.ratio(std::string("BM_JsonFieldsParse") + n, std::string("BM_PlainParse") + n);
    return 0;
}
