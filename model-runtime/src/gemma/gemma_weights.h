// The decoder's weights as loaded, each matrix's shape beside it, and the
// model's shared machinery (worker threads, kernels, products split over the
// workers): what loading and packing (gemma_loading.cpp) hand to the forward
// pass (gemma_model.cpp).
#pragma once

#include "gemma_config.h"
#include "ovrane/runtime/gemma_model.h"
#include "ovrane/runtime/model_folder.h"
#include "kernels/quant_kernels.h"
#include "kernels/thread_pool.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace ovrane::runtime {

namespace gemma {

using kernels::Activations;
using kernels::Format;
using kernels::Matrix;

// Tokens of one prefill pass: bounds the work buffers (a few tens of MB for
// the real widths) while keeping each weight row in use for many tokens.
constexpr int64_t chunkTokens = 512;
// Worker threads accepted from options; far above any desktop.
constexpr int maxThreads = 256;
// Multiply-adds below which work stays on the calling thread: about 50
// microseconds of one core, the order of a hand-off to sleeping workers on a
// busy machine.
constexpr int64_t defaultHandOffWork = int64_t(1) << 20;

// One layer's weights; H is the hidden width, D the layer's head width, I
// the MLP's width, E the experts, EI an expert's width, P the per-layer input
// width; a matrix is outputs x inputs.
struct Layer {
    // q: heads*D x H; k, v: kvHeads*D x H (absent where the layer reads
    // another layer's cache, v also where keys are values); o: H x heads*D.
    Matrix q, k, v, o;
    std::vector<float> qNorm, kNorm;  // D, D
    std::vector<float> inputNorm, postAttentionNorm, preFeedforwardNorm, postFeedforwardNorm;  // H each
    Matrix gate, up, down;  // I x H, I x H, H x I
    // Experts, when the layer has them.
    std::vector<float> postFeedforwardNorm1, postFeedforwardNorm2, preFeedforwardNorm2;  // H each
    Matrix router;  // E x H
    std::vector<float> routerScale, perExpertScale;  // H, E
    // One matrix per expert (each packed on its own).
    std::vector<Matrix> expertGate, expertUp, expertDown;  // E of EI x H, EI x H, H x EI
    // Per-layer input.
    Matrix inputGate, inputProjection;  // P x H, H x P
    std::vector<float> postInputNorm;  // H
    float scalar = 1;
};

class PackedWeights;

}  // namespace gemma

struct GemmaModel::Impl {
    using Matrix = gemma::Matrix;
    using Activations = gemma::Activations;
    using Layer = gemma::Layer;
    using PackedWeights = gemma::PackedWeights;

    ModelFolder folder;
    GemmaConfig config;
    std::vector<Layer> layers;
    Matrix embed, head;  // vocabulary x H each (the same matrix where they are tied)
    std::vector<float> finalNorm;  // H
    Matrix perLayerEmbed, perLayerProjection;  // per-layer vocabulary x layers*P, layers*P x H
    std::vector<float> perLayerProjectionNorm;  // P
    std::unique_ptr<ThreadPool> pool;
    // The packed and copied matrices (gemma_loading.cpp).
    std::unique_ptr<PackedWeights> packed;
    const kernels::Kernels* kernels = nullptr;
    int64_t handOffWork = gemma::defaultHandOffWork;
    size_t bytesPerToken = 0;

    // One product y = m . x to compute, x given by its prepared activations.
    struct Product {
        const Matrix* m;
        const Activations* a;
        float* y;
        int64_t ldy;
    };

    // Products whose rows are split together over the workers, so that one
    // hand-off serves them all; rows go in panels of eight (the unit of the
    // packed weights). Each output is computed by one kernel call from its
    // row alone, so any split gives the same values.
    void gemm(std::span<const Product> products) const {
        int64_t total = 0, work = 0;
        for (const auto& p : products) {
            total += p.m->panels();
            work += p.m->rows * p.m->cols * p.a->tokens;
        }
        const int64_t chunks = std::min<int64_t>(int64_t(pool->size()) * 8, (total + 1) / 2);
        auto panels = [&](int64_t p0, int64_t p1) {
            int64_t offset = 0;
            for (const auto& p : products) {
                int64_t lo = std::max(p0, offset), hi = std::min(p1, offset + p.m->panels());
                if (lo < hi)
                    kernels->gemm(*p.m, *p.a, p.y, p.ldy, (lo - offset) * kernels::panelRows,
                                  std::min(p.m->rows, (hi - offset) * kernels::panelRows));
                offset += p.m->panels();
            }
        };
        if (chunks <= 1 || work < handOffWork) {
            panels(0, total);
            return;
        }
        pool->run(size_t(chunks), [&](size_t i) { panels(total * int64_t(i) / chunks, total * int64_t(i + 1) / chunks); });
    }

    void gemm(std::initializer_list<Product> products) const { gemm(std::span(products.begin(), products.size())); }
    void gemm(const Matrix& m, const Activations& a, float* y, int64_t ldy) const { gemm({{&m, &a, y, ldy}}); }

    // fn(i) for i in [0, count), over the workers unless `work` (operations
    // in all) is too small to be worth a hand-off.
    void forEach(int64_t count, int64_t work, const std::function<void(int64_t)>& fn) const {
        forRanges(count, work, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) fn(i);
        });
    }

    // fn(begin, end) over pieces of [0, count), as forEach.
    void forRanges(int64_t count, int64_t work, const std::function<void(int64_t, int64_t)>& fn) const {
        if (count < 2 || work < handOffWork) {
            fn(0, count);
            return;
        }
        const int64_t chunks = std::min<int64_t>(count, int64_t(pool->size()) * 4);
        pool->run(size_t(chunks), [&](size_t c) { fn(count * int64_t(c) / chunks, count * int64_t(c + 1) / chunks); });
    }
};

}  // namespace ovrane::runtime
