// The XLM-RoBERTa encoder on 384 tokens with bge-m3's widths (hidden 1024, 16
// heads, intermediate 4096; random float16 weights in a generated folder)
// against the same matrix products called on OpenBLAS directly, at each thread
// count. Prints throughput ratios (reference time / encoder time; the target
// is 0.80 or more). All layers are alike, so a few stand for bge-m3's 24:
// OVRANE_BENCH_ENCODER_LAYERS sets how many (default 4). The word table has
// the generated tokenizer's few hundred rows instead of 250002: embedding rows
// are only looked up, 384 per pass, whatever the table's size.
#include "ovrane/runtime/embedding_model.h"
#include "encoder_folders.h"
#include "ratio_reporter.h"
#include "scratch_folder.h"

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using ovrane::runtime::EmbeddingModel;
namespace fixtures = ovrane::runtime::fixtures;

constexpr size_t tokens = 384;
const int threadCounts[] = {1, 2, 3};

int64_t layerCount() { return ovrane::bench::countSetting("OVRANE_BENCH_ENCODER_LAYERS", 4, 24); }

const fixtures::EncoderShape& shape() {
    static const fixtures::EncoderShape s = fixtures::bgeM3Shape(layerCount());
    return s;
}

// The folder, written once into a private temporary folder and removed at exit.
struct Folder {
    Folder() {
        fixtures::EncoderOptions o;
        o.shape = shape();
        vocab = fixtures::writeEncoderFolder(path, o);
        const auto start = std::chrono::steady_clock::now();
        model = EmbeddingModel::load(path);
        std::printf("load: %.2f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    ovrane::bench::ScratchFolder scratch;
    std::filesystem::path path = scratch.path();
    int64_t vocab = 0;
    std::shared_ptr<const EmbeddingModel> model;
};

Folder& folder() {
    static Folder f;
    return f;
}

std::vector<int32_t> inputIds() {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int32_t> pick(3, int32_t(folder().vocab - 1));
    std::vector<int32_t> ids(tokens);
    for (auto& id : ids) id = pick(rng);
    ids.front() = 0;
    ids.back() = 2;
    return ids;
}

void Encoder(benchmark::State& state) {
    ovrane::runtime::setMatrixThreads(int(state.range(0)));
    auto ids = inputIds();
    const auto& model = *folder().model;
    for (auto _ : state) benchmark::DoNotOptimize(model.lastHiddenStates(ids));
    state.counters["threads"] = double(state.range(0));
}

// The encoder's products, shape for shape and call for call: the stacked
// query/key/value projection, per head the scores and the weighted values,
// the attention output, the widening and the narrowing product, per layer.
void Reference(benchmark::State& state) {
    openblas_set_num_threads(int(state.range(0)));
    const size_t n = tokens, h = size_t(shape().hidden), inter = size_t(shape().intermediate);
    const size_t heads = size_t(shape().heads), d = h / heads;
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    auto buffer = [&](size_t count) {
        std::vector<float> v(count);
        for (auto& e : v) e = value(rng);
        return v;
    };
    // One weight set per layer, as the encoder reads a different one each layer.
    struct Weights {
        std::vector<float> qkv, out, wide, narrow;
    };
    std::vector<Weights> weights;
    for (int64_t l = 0; l < shape().layers; ++l)
        weights.push_back({buffer(3 * h * h), buffer(h * h), buffer(inter * h), buffer(h * inter)});
    auto x = buffer(n * h), qkv = buffer(n * 3 * h), context = buffer(n * h), attended = buffer(n * h);
    auto widened = buffer(n * inter), scores = buffer(n * n);
    // Overwriting (beta 0) where the encoder adds to its biases: the same work,
    // and values that cannot grow without bound over the iterations.
    auto product = [](const float* a, size_t rows, size_t inner, const float* w, size_t cols, float* c) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(cols), int(inner), 1.0f, a, int(inner), w,
                    int(inner), 0.0f, c, int(cols));
    };
    for (auto _ : state) {
        for (const auto& w : weights) {
            product(x.data(), n, h, w.qkv.data(), 3 * h, qkv.data());
            for (size_t head = 0; head < heads; ++head) {
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(n), int(n), int(d), 0.125f, qkv.data() + head * d,
                            int(3 * h), qkv.data() + h + head * d, int(3 * h), 0.0f, scores.data(), int(n));
                cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(n), int(d), int(n), 1.0f, scores.data(), int(n),
                            qkv.data() + 2 * h + head * d, int(3 * h), 0.0f, context.data() + head * d, int(h));
            }
            product(context.data(), n, h, w.out.data(), h, attended.data());
            product(attended.data(), n, h, w.wide.data(), inter, widened.data());
            product(widened.data(), n, inter, w.narrow.data(), h, x.data());
        }
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["threads"] = double(state.range(0));
}

void threadArgs(benchmark::internal::Benchmark* b) {
    for (int t : threadCounts) b->Arg(t);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}
BENCHMARK(Encoder)->Apply(threadArgs);
BENCHMARK(Reference)->Apply(threadArgs);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("encoder: %lld layers of hidden %lld, %lld heads, intermediate %lld; %zu tokens\n",
                (long long)shape().layers, (long long)shape().hidden, (long long)shape().heads,
                (long long)shape().intermediate, tokens);
    ovrane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int t : threadCounts) {
        const std::string count = std::to_string(t);
        double ours = reporter.time("Encoder/" + count), reference = reporter.time("Reference/" + count);
        if (ours > 0 && reference > 0)
            std::printf("threads %d: encoder throughput / OpenBLAS products alone = %.2f (target 0.80)\n", t,
                        reference / ours);
    }
    benchmark::Shutdown();
    return 0;
}
