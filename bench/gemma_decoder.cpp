// The Gemma 4 light model's decoder at its real widths (hidden 2560, 8 heads,
// head 256 / global 512, MLP 10240, per-layer inputs 256, vocabulary 262144;
// random 4-bit weights in a generated folder), measured against what bounds
// it:
// - decoding one token against the memory-bandwidth bound: the bytes of
//   weights read per token divided by the read bandwidth measured in the
//   same run with the same threads (target 0.70 or more at 2 threads);
// - a 512-token prefill against OpenBLAS sgemm on the same matrix shapes in
//   float (target 0.50 or more).
// Layers are alike, so a few stand for the real 42: OVRANE_BENCH_GEMMA_LAYERS
// sets how many (default 12, of which the last 5 share keys and values as
// 18 of 42 do). Prints the ratios and the load average before and after.
#include "ovrane/runtime/gemma_model.h"
#include "gemma_folders.h"
#include "ratio_reporter.h"
#include "scratch_folder.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using ovrane::runtime::GemmaModel;
namespace fixtures = ovrane::runtime::fixtures;

constexpr size_t prefillTokens = 512;

int64_t layerCount() { return ovrane::bench::countSetting("OVRANE_BENCH_GEMMA_LAYERS", 12, 42); }

const fixtures::GemmaShape& shape() {
    static const fixtures::GemmaShape s = fixtures::realLight(layerCount());
    return s;
}

// The folder, written once into a private temporary folder and removed at exit.
struct Folder {
    Folder() {
        fixtures::GemmaFolderOptions o;
        o.shape = shape();
        o.groupSize = 64;
        o.tokenizer = false;
        fixtures::writeGemmaFolder(path, o);
    }
    ovrane::bench::ScratchFolder scratch;
    std::filesystem::path path = scratch.path();
};

Folder& folder() {
    static Folder f;
    return f;
}

std::shared_ptr<const GemmaModel> model(int threads) {
    static std::map<int, std::shared_ptr<const GemmaModel>> loaded;
    auto& m = loaded[threads];
    if (!m) m = GemmaModel::load(folder().path, {.threads = threads});
    return m;
}

std::vector<int32_t> ids(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> pick(3, int32_t(shape().vocab - 1));
    std::vector<int32_t> out(n);
    for (auto& id : out) id = pick(rng);
    return out;
}

// One token per iteration after a short prompt.
void Decode(benchmark::State& state) {
    auto m = model(int(state.range(0)));
    auto source = m->newSource();
    auto prompt = ids(16, 1);
    source->forward(prompt);
    int32_t next = prompt.back();
    for (auto _ : state) {
        auto logits = source->forward(std::span(&next, 1));
        next = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
    }
    state.counters["MB/token"] = double(m->bytesPerToken()) / 1e6;
}

// Reading a buffer larger than every cache, split over the threads.
std::vector<uint64_t>& readBuffer() {
    static std::vector<uint64_t> b = [] {
        std::vector<uint64_t> v((size_t(1) << 30) / 8);
        for (size_t i = 0; i < v.size(); ++i) v[i] = i * 0x9e3779b97f4a7c15ull;
        return v;
    }();
    return b;
}

uint64_t sumRange(const uint64_t* p, size_t n) {
    uint64_t a = 0, b = 0, c = 0, d = 0;
    for (size_t i = 0; i + 4 <= n; i += 4) {
        a += p[i];
        b += p[i + 1];
        c += p[i + 2];
        d += p[i + 3];
    }
    return a ^ b ^ c ^ d;
}

void ReadBandwidth(benchmark::State& state) {
    const int threads = int(state.range(0));
    auto& buffer = readBuffer();
    for (auto _ : state) {
        std::vector<std::thread> pool;
        std::vector<uint64_t> out(static_cast<size_t>(threads));
        const size_t part = buffer.size() / size_t(threads);
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] { out[size_t(t)] = sumRange(buffer.data() + size_t(t) * part, part); });
        for (auto& t : pool) t.join();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size() * 8));
}

void Prefill(benchmark::State& state) {
    auto m = model(int(state.range(0)));
    auto prompt = ids(prefillTokens, 2);
    for (auto _ : state) benchmark::DoNotOptimize(m->newSource()->forward(prompt));
}

// The products of one prefill pass in float through OpenBLAS: for every
// weight matrix (rows x cols), C[512 x rows] = A[512 x cols] . W^T.
void SgemmPrefill(benchmark::State& state) {
    openblas_set_num_threads(int(state.range(0)));
    const auto& s = shape();
    const int64_t H = s.hidden, P = s.perLayerInput;
    std::vector<std::pair<int64_t, int64_t>> shapes;
    shapes.push_back({s.layers * P, H});
    for (int64_t l = 0; l < s.layers; ++l) {
        bool global = s.layerTypes[size_t(l)] == "full_attention";
        int64_t D = global ? s.globalHeadDim : s.headDim;
        shapes.push_back({s.heads * D, H});
        if (l < s.layers - s.kvShared) {
            shapes.push_back({s.kvHeads * D, H});
            shapes.push_back({s.kvHeads * D, H});
        }
        shapes.push_back({H, s.heads * D});
        shapes.push_back({s.intermediate, H});
        shapes.push_back({s.intermediate, H});
        shapes.push_back({H, s.intermediate});
        shapes.push_back({P, H});
        shapes.push_back({H, P});
    }
    std::map<std::pair<int64_t, int64_t>, std::vector<float>> weights;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-0.05f, 0.05f);
    int64_t widest = 0, tallest = 0;
    for (auto shape : shapes) {
        auto& w = weights[shape];
        if (w.empty()) {
            w.resize(size_t(shape.first * shape.second));
            for (float& v : w) v = value(rng);
        }
        widest = std::max(widest, shape.second);
        tallest = std::max(tallest, shape.first);
    }
    std::vector<float> a(prefillTokens * size_t(widest)), c(prefillTokens * size_t(tallest));
    for (float& v : a) v = value(rng);
    for (auto _ : state)
        for (auto [rows, cols] : shapes)
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(prefillTokens), int(rows), int(cols), 1.0f, a.data(),
                        int(cols), weights[{rows, cols}].data(), int(cols), 0.0f, c.data(), int(rows));
}

const int threadCounts[] = {1, 2, 3};

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("load average before: %s\n", loadAverage().c_str());
    std::printf("layers: %lld of 42, bytes of weights per token: %.1f MB\n", (long long)layerCount(),
                double(model(1)->bytesPerToken()) / 1e6);
    for (int t : threadCounts) {
        benchmark::RegisterBenchmark("ReadBandwidth", ReadBandwidth)->Arg(t)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Decode", Decode)->Arg(t)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    for (int t : {2, 3}) {
        benchmark::RegisterBenchmark("Prefill", Prefill)->Arg(t)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("SgemmPrefill", SgemmPrefill)->Arg(t)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    ovrane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double bytesPerToken = double(model(1)->bytesPerToken());
    const double bufferBytes = double(readBuffer().size() * 8);
    for (int t : threadCounts) {
        std::string n = "/";
        n += std::to_string(t);
        double read = reporter.time("ReadBandwidth" + n), decode = reporter.time("Decode" + n);
        if (read > 0 && decode > 0)
            std::printf("threads %d: decode %.2f tokens/s, bandwidth %.1f GB/s, bound %.2f tokens/s, ratio %.2f\n", t,
                        1 / decode, bufferBytes / read / 1e9, bufferBytes / read / bytesPerToken,
                        (bytesPerToken / (bufferBytes / read)) / decode);
    }
    for (int t : {2, 3}) {
        std::string n = "/";
        n += std::to_string(t);
        double ours = reporter.time("Prefill" + n), blas = reporter.time("SgemmPrefill" + n);
        if (ours > 0 && blas > 0)
            std::printf("threads %d: prefill of %zu tokens %.1f tokens/s, sgemm of the same shapes %.1f tokens/s, ratio %.2f\n",
                        t, prefillTokens, double(prefillTokens) / ours, double(prefillTokens) / blas, blas / ours);
    }
    std::printf("load average after: %s\n", loadAverage().c_str());
    benchmark::Shutdown();
    return 0;
}
