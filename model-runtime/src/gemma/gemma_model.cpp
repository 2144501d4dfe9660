#include "gemma_weights.h"

#include "folder/safetensors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <numeric>

namespace ovrane::runtime {

using namespace gemma;

namespace {

void rmsNorm(float* x, int64_t n, const float* weight, double eps) {
    double squares = 0;
    for (int64_t i = 0; i < n; ++i) squares += double(x[i]) * double(x[i]);
    float factor = float(1.0 / std::sqrt(squares / double(n) + eps));
    for (int64_t i = 0; i < n; ++i) x[i] = x[i] * factor * (weight ? weight[i] : 1.0f);
}

// Whether every value is a finite number: a test of the exponent bits, which
// the compiler turns into vector code (a few microseconds for a vocabulary).
bool allFinite(const std::vector<float>& x) {
    uint32_t bad = 0;
    for (float f : x) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        bad |= uint32_t((bits & 0x7F800000u) == 0x7F800000u);
    }
    return bad == 0;
}

// The decoding state of one conversation: the tokens fed so far and, per
// layer that computes its own, their keys and values in half precision
// ([position][kv head][head dim]). Work buffers live here so that decoding a
// token allocates nothing once they have grown.
class GemmaSource final : public LogitsSource {
public:
    explicit GemmaSource(std::shared_ptr<const GemmaModel> owner, const GemmaModel::Impl& model)
        : owner_(std::move(owner)), m_(model), keys_(model.layers.size()), values_(model.layers.size()) {}

    size_t vocabSize() const override { return size_t(m_.config.vocabSize); }
    const std::vector<int32_t>& cached() const override { return tokens_; }

    void truncate(size_t keep) override {
        if (keep >= tokens_.size()) return;
        tokens_.resize(keep);
        resizeCaches(keep);
    }

    std::vector<float> forward(std::span<const int32_t> tokens) override {
        const auto& c = m_.config;
        if (tokens.empty()) throw GemmaModel::Failure("no tokens to feed");
        m_.folder.checkUnchanged();  // weights changed on disk would fault or mislead this pass
        for (int32_t id : tokens)
            if (id < 0 || id >= c.vocabSize) throw GemmaModel::Failure("token id " + std::to_string(id) + " is outside the vocabulary");
        if (int64_t(tokens_.size() + tokens.size()) > c.maxPositions)
            throw GemmaModel::Failure("the conversation is longer than the model's " + std::to_string(c.maxPositions) +
                                      " positions");
        const size_t before = tokens_.size();
        try {
            std::vector<float> logits;
            for (size_t at = 0; at < tokens.size(); at += size_t(chunkTokens)) {
                auto chunk = tokens.subspan(at, std::min(tokens.size() - at, size_t(chunkTokens)));
                bool last = at + chunk.size() == tokens.size();
                pass(chunk, last ? &logits : nullptr);
                tokens_.insert(tokens_.end(), chunk.begin(), chunk.end());
            }
            return logits;
        } catch (...) {
            tokens_.resize(before);
            resizeCaches(before);
            throw;
        }
    }

private:
    bool int8(const Matrix& m) const { return m.format == Format::packed4 && m_.kernels->int8Activations; }

    void resizeCaches(size_t positions) {
        for (size_t l = 0; l < m_.layers.size(); ++l) {
            const auto& kind = m_.config.layer[l];
            if (!kind.ownsKV) continue;
            size_t width = size_t(kind.kvHeads * kind.headDim);
            keys_[l].resize(positions * width);
            values_[l].resize(positions * width);
        }
    }

    void pass(std::span<const int32_t> ids, std::vector<float>* logits) {
        const auto& c = m_.config;
        const int64_t T = int64_t(ids.size());
        const int64_t H = c.hiddenSize;
        const int64_t start = int64_t(tokens_.size());

        x_.resize(size_t(T * H));
        const float scale = c.embedScale();
        std::atomic<bool> cut{false};
        rows(T, 16 * H, [&](int64_t t) {
            float* row = x_.data() + t * H;
            if (!m_.folder.readMapped([&] { kernels::readRow(m_.embed, ids[size_t(t)], row); })) cut = true;
            for (int64_t i = 0; i < H; ++i) row[i] *= scale;
        });
        if (c.perLayerInputSize) perLayerInputs(ids, cut);
        // The tables read a row at a time stay in the files; a file cut under
        // them fails this pass like a change seen before it.
        if (cut) throw ModelFolder::Failure("a weights file was cut while the model read it; load the model again");

        ropes_.clear();
        for (size_t l = 0; l < m_.layers.size(); ++l) layer(l, T, start);

        if (!logits) return;
        std::vector<float> last(x_.end() - H, x_.end());
        rmsNorm(last.data(), H, m_.finalNorm.data(), c.rmsEps);
        prepare(acts_, last.data(), 1, H, int8(m_.head));
        logits->assign(size_t(c.vocabSize), 0.0f);
        m_.gemm(m_.head, acts_, logits->data(), c.vocabSize);
        // NaN or infinity anywhere in the weights reaches the logits (the int8
        // activations carry it on); the soft-cap would hide it, and a reply
        // read from such logits is noise.
        if (!allFinite(*logits))
            throw ModelFolder::Failure("the model's weights hold NaN or infinite numbers: the logits are not finite");
        if (c.finalLogitSoftcap) m_.kernels->softcap(logits->data(), c.vocabSize, float(*c.finalLogitSoftcap));
    }

    // Per token and layer: the normalised projection of the embedding plus
    // the token's own per-layer embedding, scaled by 1/sqrt(2).
    void perLayerInputs(std::span<const int32_t> ids, std::atomic<bool>& cut) {
        const auto& c = m_.config;
        const int64_t T = int64_t(ids.size());
        const int64_t H = c.hiddenSize, P = c.perLayerInputSize, width = c.layers * P;
        perLayer_.resize(size_t(T * width));
        prepare(acts_, x_.data(), T, H, int8(m_.perLayerProjection));
        m_.gemm(m_.perLayerProjection, acts_, perLayer_.data(), width);
        const float projectionScale = float(1.0 / std::sqrt(double(H)));
        const float embedScale = float(std::sqrt(double(P)));
        const float combine = float(1.0 / std::sqrt(2.0));
        rows(T, 16 * width, [&](int64_t t) {
            thread_local std::vector<float> own;
            own.resize(size_t(width));
            int32_t id = ids[size_t(t)] < c.perLayerVocabSize ? ids[size_t(t)] : 0;
            float* into = own.data();
            if (!m_.folder.readMapped([&] { kernels::readRow(m_.perLayerEmbed, id, into); })) cut = true;
            float* row = perLayer_.data() + t * width;
            for (int64_t l = 0; l < c.layers; ++l) {
                float* slice = row + l * P;
                for (int64_t i = 0; i < P; ++i) slice[i] *= projectionScale;
                rmsNorm(slice, P, m_.perLayerProjectionNorm.data(), c.rmsEps);
                for (int64_t i = 0; i < P; ++i) slice[i] = (slice[i] + own[size_t(l * P + i)] * embedScale) * combine;
            }
        });
    }

    // fn(t) for each of T tokens, over the workers when T * perToken
    // operations are worth it. Tokens are independent, so the split never
    // changes a result.
    void rows(int64_t T, int64_t perToken, const std::function<void(int64_t)>& fn) const { m_.forEach(T, T * perToken, fn); }

    // `a` = the activations of T rows of `width` values, quantised over the workers.
    void prepare(Activations& a, const float* values, int64_t T, int64_t width, bool needInt8) const {
        a.shape(values, T, width, width, needInt8);
        if (needInt8) m_.forRanges(T, T * width * 8, [&](int64_t t0, int64_t t1) { a.quantize(t0, t1); });
    }

    // to[t] = norm(from[t]) for T rows of `width` (to may be from).
    void normRows(float* to, const float* from, int64_t T, int64_t width, const float* weight) const {
        rows(T, 8 * width, [&](int64_t t) {
            if (to != from) std::copy_n(from + t * width, width, to + t * width);
            rmsNorm(to + t * width, width, weight, m_.config.rmsEps);
        });
    }

    // x[t] += norm(from[t]) for T rows of the hidden width (from is changed).
    void addNormRows(float* from, int64_t T, const float* weight) {
        const int64_t H = m_.config.hiddenSize;
        rows(T, 8 * H, [&](int64_t t) {
            rmsNorm(from + t * H, H, weight, m_.config.rmsEps);
            for (int64_t i = 0; i < H; ++i) x_[size_t(t * H + i)] += from[t * H + i];
        });
    }

    void layer(size_t l, int64_t T, int64_t start) {
        const auto& c = m_.config;
        const auto& kind = c.layer[l];
        const Layer& w = m_.layers[l];
        const int64_t H = c.hiddenSize, D = kind.headDim, nh = c.heads, nkv = kind.kvHeads;

        // Attention.
        h_.resize(x_.size());
        normRows(h_.data(), x_.data(), T, H, w.inputNorm.data());
        prepare(acts_, h_.data(), T, H, int8(w.q) || int8(w.k) || int8(w.v));
        q_.resize(size_t(T * nh * D));
        if (kind.ownsKV) {
            k_.resize(size_t(T * nkv * D));
            v_.resize(size_t(T * nkv * D));
            if (kind.keyIsValue)
                m_.gemm({{&w.q, &acts_, q_.data(), nh * D}, {&w.k, &acts_, k_.data(), nkv * D}});
            else
                m_.gemm({{&w.q, &acts_, q_.data(), nh * D}, {&w.k, &acts_, k_.data(), nkv * D}, {&w.v, &acts_, v_.data(), nkv * D}});
        } else {
            m_.gemm(w.q, acts_, q_.data(), nh * D);
        }
        const Rope& rope = rotation(T, start, kind);
        rows(T, 16 * nh * D, [&](int64_t t) {
            for (int64_t h = 0; h < nh; ++h) {
                float* v = q_.data() + (t * nh + h) * D;
                rmsNorm(v, D, w.qNorm.data(), c.rmsEps);
                rope.rotate(v, t);
            }
        });
        if (kind.ownsKV) {
            const size_t width = size_t(nkv * D);
            keys_[l].resize(size_t(start + T) * width);
            values_[l].resize(size_t(start + T) * width);
            rows(T, 32 * nkv * D, [&](int64_t t) {
                // Values are the raw key projection where keys are values,
                // taken before the key's norm and rotation.
                if (kind.keyIsValue) std::copy_n(k_.data() + t * nkv * D, nkv * D, v_.data() + t * nkv * D);
                for (int64_t h = 0; h < nkv; ++h) {
                    float* k = k_.data() + (t * nkv + h) * D;
                    float* v = v_.data() + (t * nkv + h) * D;
                    rmsNorm(k, D, w.kNorm.data(), c.rmsEps);
                    rope.rotate(k, t);
                    rmsNorm(v, D, nullptr, c.rmsEps);
                    uint16_t* kc = keys_[l].data() + size_t(start + t) * width + size_t(h * D);
                    uint16_t* vc = values_[l].data() + size_t(start + t) * width + size_t(h * D);
                    kernels::floatsToHalves(k, kc, D);
                    kernels::floatsToHalves(v, vc, D);
                }
            });
        }
        attention(T, start, kind);
        prepare(acts_, attended_.data(), T, nh * D, int8(w.o));
        m_.gemm(w.o, acts_, h_.data(), H);
        addNormRows(h_.data(), T, w.postAttentionNorm.data());

        // Feed-forward: the dense MLP, and the experts beside it.
        normRows(h_.data(), x_.data(), T, H, w.preFeedforwardNorm.data());
        mlp(w.gate, w.up, w.down, h_.data(), T);
        if (c.moe) {
            experts(w, T);
            rows(T, 8 * H, [&](int64_t t) {
                rmsNorm(ff_.data() + t * H, H, w.postFeedforwardNorm1.data(), c.rmsEps);
                for (int64_t i = 0; i < H; ++i) ff_[size_t(t * H + i)] += expertOut_[size_t(t * H + i)];
            });
        }
        addNormRows(ff_.data(), T, w.postFeedforwardNorm.data());

        if (c.perLayerInputSize) {
            const int64_t P = c.perLayerInputSize;
            gated_.resize(size_t(T * P));
            prepare(acts_, x_.data(), T, H, int8(w.inputGate));
            m_.gemm(w.inputGate, acts_, gated_.data(), P);
            rows(T, 32 * P, [&](int64_t t) {
                m_.kernels->gelu(gated_.data() + t * P, perLayer_.data() + t * c.layers * P + int64_t(l) * P, P);
            });
            prepare(acts_, gated_.data(), T, P, int8(w.inputProjection));
            m_.gemm(w.inputProjection, acts_, h_.data(), H);
            addNormRows(h_.data(), T, w.postInputNorm.data());
        }
        if (w.scalar != 1.0f)
            rows(T, H, [&](int64_t t) {
                for (int64_t i = 0; i < H; ++i) x_[size_t(t * H + i)] *= w.scalar;
            });
    }

    // down(gelu(gate . x) * (up . x)) for T rows of `in` into ff_.
    void mlp(const Matrix& gate, const Matrix& up, const Matrix& down, const float* in, int64_t T) {
        const int64_t H = m_.config.hiddenSize, I = gate.rows;
        prepare(acts_, in, T, H, int8(gate) || int8(up));
        gateOut_.resize(size_t(T * I));
        upOut_.resize(size_t(T * I));
        m_.gemm({{&gate, &acts_, gateOut_.data(), I}, {&up, &acts_, upOut_.data(), I}});
        rows(T, 32 * I, [&](int64_t t) { m_.kernels->gelu(gateOut_.data() + t * I, upOut_.data() + t * I, I); });
        prepare(acts_, gateOut_.data(), T, I, int8(down));
        ff_.resize(size_t(T * H));
        m_.gemm(down, acts_, ff_.data(), H);
    }

    // The routed experts of every token, weighted, into expertOut_.
    void experts(const Layer& w, int64_t T) {
        const auto& c = m_.config;
        const int64_t H = c.hiddenSize, E = c.experts, K = c.topKExperts, I = c.expertIntermediateSize;
        // Routing reads the residual stream before the feed-forward norms.
        routed_.resize(x_.size());
        std::vector<float> scale(static_cast<size_t>(H));
        const float root = float(1.0 / std::sqrt(double(H)));
        for (int64_t i = 0; i < H; ++i) scale[size_t(i)] = w.routerScale[size_t(i)] * root;
        normRows(routed_.data(), x_.data(), T, H, scale.data());
        scores_.resize(size_t(T * E));
        prepare(acts_, routed_.data(), T, H, int8(w.router));
        m_.gemm(w.router, acts_, scores_.data(), E);

        // Per expert, the tokens routed to it with their weights.
        std::vector<std::vector<std::pair<int64_t, float>>> chosen(static_cast<size_t>(E));
        std::vector<int64_t> order(static_cast<size_t>(E));
        for (int64_t t = 0; t < T; ++t) {
            const float* s = scores_.data() + t * E;
            std::iota(order.begin(), order.end(), 0);
            std::partial_sort(order.begin(), order.begin() + K, order.end(), [&](int64_t a, int64_t b) {
                return s[a] != s[b] ? s[a] > s[b] : a < b;
            });
            float top = s[order[0]], total = 0;
            for (int64_t k = 0; k < K; ++k) total += std::exp(s[order[size_t(k)]] - top);
            for (int64_t k = 0; k < K; ++k) {
                int64_t e = order[size_t(k)];
                float weight = std::exp(s[e] - top) / total * w.perExpertScale[size_t(e)];
                chosen[size_t(e)].push_back({t, weight});
            }
        }

        expertIn_.resize(x_.size());
        normRows(expertIn_.data(), x_.data(), T, H, w.preFeedforwardNorm2.data());

        // Every routed expert's gate and up products in one hand-off, then
        // every down product in another; the steps between them run over the
        // experts on the workers.
        std::vector<int64_t> experts;
        for (int64_t e = 0; e < E; ++e)
            if (!chosen[size_t(e)].empty()) experts.push_back(e);
        const size_t used = experts.size();
        expertActs_.resize(2 * used);
        expertBuffers_.resize(4 * used);
        for (size_t j = 0; j < used; ++j) {
            const int64_t n = int64_t(chosen[size_t(experts[j])].size());
            expertBuffers_[4 * j].resize(size_t(n * H));
            expertBuffers_[4 * j + 1].resize(size_t(n * I));
            expertBuffers_[4 * j + 2].resize(size_t(n * I));
            expertBuffers_[4 * j + 3].resize(size_t(n * H));
        }
        auto perExpert = [&](int64_t perToken, const std::function<void(size_t j, int64_t e, int64_t n)>& fn) {
            m_.forEach(int64_t(used), T * K * perToken, [&](int64_t j) {
                const int64_t e = experts[size_t(j)];
                fn(size_t(j), e, int64_t(chosen[size_t(e)].size()));
            });
        };
        perExpert(16 * H, [&](size_t j, int64_t e, int64_t n) {
            auto& in = expertBuffers_[4 * j];
            const auto& list = chosen[size_t(e)];
            for (int64_t i = 0; i < n; ++i) std::copy_n(expertIn_.data() + list[size_t(i)].first * H, H, in.data() + i * H);
            expertActs_[2 * j].prepare(in.data(), n, H, H, int8(w.expertGate[size_t(e)]) || int8(w.expertUp[size_t(e)]));
        });
        std::vector<GemmaModel::Impl::Product> products;
        for (size_t j = 0; j < used; ++j) {
            const int64_t e = experts[j];
            products.push_back({&w.expertGate[size_t(e)], &expertActs_[2 * j], expertBuffers_[4 * j + 1].data(), I});
            products.push_back({&w.expertUp[size_t(e)], &expertActs_[2 * j], expertBuffers_[4 * j + 2].data(), I});
        }
        m_.gemm(products);
        perExpert(48 * I, [&](size_t j, int64_t e, int64_t n) {
            auto& gate = expertBuffers_[4 * j + 1];
            m_.kernels->gelu(gate.data(), expertBuffers_[4 * j + 2].data(), n * I);
            expertActs_[2 * j + 1].prepare(gate.data(), n, I, I, int8(w.expertDown[size_t(e)]));
        });
        products.clear();
        for (size_t j = 0; j < used; ++j)
            products.push_back({&w.expertDown[size_t(experts[j])], &expertActs_[2 * j + 1], expertBuffers_[4 * j + 3].data(), H});
        m_.gemm(products);

        // Weighted sums in the order of the experts, whatever the split: per
        // token its (expert, row, weight) in expert order.
        std::vector<std::vector<std::tuple<size_t, int64_t, float>>> routes(static_cast<size_t>(T));
        for (size_t j = 0; j < used; ++j) {
            const auto& list = chosen[size_t(experts[j])];
            for (size_t i = 0; i < list.size(); ++i) routes[size_t(list[i].first)].push_back({j, int64_t(i), list[i].second});
        }
        expertOut_.resize(size_t(T * H));
        rows(T, 4 * K * H, [&](int64_t t) {
            float* sum = expertOut_.data() + t * H;
            std::fill_n(sum, H, 0.0f);
            for (const auto& [j, i, weight] : routes[size_t(t)]) {
                const float* out = expertBuffers_[4 * j + 3].data() + i * H;
                for (int64_t k = 0; k < H; ++k) sum[k] += weight * out[k];
            }
            rmsNorm(sum, H, w.postFeedforwardNorm2.data(), c.rmsEps);
        });
    }

    // Cosines and sines of the pass's positions for one set of frequencies,
    // shared by the layers of a kind (made once per pass and kind).
    struct Rope {
        const std::vector<double>* frequencies;
        int64_t half;
        std::vector<float> cos, sin;

        void rotate(float* v, int64_t t) const {
            for (int64_t i = 0; i < half; ++i) {
                float cs = cos[size_t(t * half + i)], sn = sin[size_t(t * half + i)];
                float a = v[i], b = v[i + half];
                v[i] = a * cs - b * sn;
                v[i + half] = b * cs + a * sn;
            }
        }
    };

    const Rope& rotation(int64_t T, int64_t start, const GemmaLayerKind& kind) {
        for (const Rope& r : ropes_)
            if (*r.frequencies == kind.invFreq) return r;
        Rope& r = ropes_.emplace_back(Rope{&kind.invFreq, kind.headDim / 2, {}, {}});
        r.cos.resize(size_t(T * r.half));
        r.sin.resize(size_t(T * r.half));
        rows(T, 64 * r.half, [&](int64_t t) {
            for (int64_t i = 0; i < r.half; ++i) {
                double angle = double(start + t) * kind.invFreq[size_t(i)];
                r.cos[size_t(t * r.half + i)] = float(std::cos(angle));
                r.sin[size_t(t * r.half + i)] = float(std::sin(angle));
            }
        });
        return r;
    }

    // Each query head over the cached positions it may see (its window on
    // local layers), scores unscaled: the q and k norms set their size.
    // Every token and head takes the same steps whichever path and split
    // serve it: its scores position by position, the softmax of its row in
    // order, then its output as the sum of the value rows in position order.
    void attention(int64_t T, int64_t start, const GemmaLayerKind& kind) {
        attended_.resize(size_t(T * m_.config.heads * kind.headDim));
        if (T >= 16)
            attendBlocks(T, start, kind);
        else
            attendTokens(T, start, kind);
    }

    // Between the products of a pass the workers are awake, and a hand-off
    // costs microseconds, not the tens the bound allows for sleepers;
    // attention (a half converted per multiply-add) pays for one from a few
    // dozen cached positions on, so its work counts sixteen-fold.
    static constexpr int64_t halfCost = 16;

    // What attention reads for a layer kind: the heads, the query heads per
    // key/value head, a cached position's width and the layer's cache.
    struct Heads {
        const GemmaConfig& c;
        int64_t nh, nkv, D, group, width;
        const std::vector<uint16_t>& keys;
        const std::vector<uint16_t>& values;
        const kernels::Kernels& k;
    };
    Heads heads(const GemmaLayerKind& kind) const {
        const int64_t nh = m_.config.heads, nkv = kind.kvHeads, D = kind.headDim;
        return {m_.config, nh, nkv, D, nh / nkv, nkv * D, keys_[size_t(kind.kvLayer)], values_[size_t(kind.kvLayer)], *m_.kernels};
    }

    // The first position token t of the pass sees.
    int64_t firstSeen(const GemmaLayerKind& kind, int64_t start, int64_t t) const {
        return kind.sliding ? std::max<int64_t>(0, start + t - m_.config.slidingWindow + 1) : int64_t(0);
    }

    // Tokens one at a time (a decoded token, short prompts), in three steps
    // spread over the workers: the scores of pieces of positions (each key
    // row read once for the heads that share it), the softmax of each head's
    // row, then the outputs by slices of columns (each value row read once
    // for those heads). A token deep in a long conversation thus reads its
    // cache on every worker, whatever the number of key/value heads.
    void attendTokens(int64_t T, int64_t start, const GemmaLayerKind& kind) {
        // Named one by one: the lambdas below capture them, which clang 14
        // does not allow for structured bindings.
        const Heads shape = heads(kind);
        const int64_t nh = shape.nh, nkv = shape.nkv, D = shape.D, group = shape.group, width = shape.width;
        const std::vector<uint16_t>& keys = shape.keys;
        const std::vector<uint16_t>& values = shape.values;
        const kernels::Kernels& k = shape.k;
        // Each token's scores: a row of its span per head.
        std::vector<int64_t> low(static_cast<size_t>(T)), span(static_cast<size_t>(T)), offset(static_cast<size_t>(T) + 1);
        int64_t seen = 0;
        for (int64_t t = 0; t < T; ++t) {
            low[size_t(t)] = firstSeen(kind, start, t);
            span[size_t(t)] = start + t + 1 - low[size_t(t)];
            offset[size_t(t)] = seen;
            seen += nh * span[size_t(t)];
        }
        attentionScores_.resize(size_t(seen));
        auto row = [&](int64_t t, int64_t h) { return attentionScores_.data() + offset[size_t(t)] + h * span[size_t(t)]; };
        const int64_t workers = int64_t(m_.pool->size());

        // Scores: pieces of positions of one key/value head.
        constexpr int64_t piece = 256;
        std::vector<std::array<int64_t, 3>> jobs;  // token, key/value head, first position
        for (int64_t t = 0; t < T; ++t)
            for (int64_t kvh = 0; kvh < nkv; ++kvh)
                for (int64_t p = low[size_t(t)]; p < start + t + 1; p += piece) jobs.push_back({t, kvh, p});
        m_.forEach(int64_t(jobs.size()), seen * D * halfCost, [&](int64_t j) {
            const auto [t, kvh, p0] = jobs[size_t(j)];
            const int64_t p1 = std::min(p0 + piece, start + t + 1);
            for (int64_t h = kvh * group; h < (kvh + 1) * group; h += kernels::maxHalfRows)
                k.dotHalf(q_.data() + (t * nh + h) * D, D, std::min(kernels::maxHalfRows, (kvh + 1) * group - h),
                          keys.data() + p0 * width + kvh * D, width, p1 - p0, D, row(t, h) + (p0 - low[size_t(t)]),
                          span[size_t(t)]);
        });
        m_.forEach(T * nh, seen * 32, [&](int64_t j) { k.softmax(row(j / nh, j % nh), span[size_t(j / nh)]); });
        // Outputs: slices of columns (multiples of 32, so that each column
        // takes the kernels' same steps as in a whole row), narrower while
        // the workers outnumber the jobs.
        int64_t columns = D;
        while (columns > 64 && columns % 64 == 0 && T * nkv * ((D + columns - 1) / columns) < 2 * workers)
            columns /= 2;
        const int64_t slices = (D + columns - 1) / columns;
        m_.forEach(T * nkv * slices, seen * D * halfCost, [&](int64_t j) {
            const int64_t t = j / (nkv * slices), kvh = j / slices % nkv, c0 = j % slices * columns;
            const int64_t n = std::min(columns, D - c0);
            for (int64_t h = kvh * group; h < (kvh + 1) * group; h += kernels::maxHalfRows) {
                const int64_t rows = std::min(kernels::maxHalfRows, (kvh + 1) * group - h);
                float* out = attended_.data() + (t * nh + h) * D + c0;
                for (int64_t r = 0; r < rows; ++r) std::fill_n(out + r * D, n, 0.0f);
                k.axpyHalf(row(t, h), span[size_t(t)], values.data() + low[size_t(t)] * width + kvh * D + c0, width,
                           span[size_t(t)], out, D, rows, n);
            }
        });
    }

    // Prompts: a job is one key/value head of a block of tokens; its key and
    // value rows are read in pieces small enough to stay in the nearest
    // caches while every query head that shares them, a few tokens at a time,
    // takes the piece (a long prompt's cache is far larger than those
    // caches, and the heads of a group would each read it again).
    void attendBlocks(int64_t T, int64_t start, const GemmaLayerKind& kind) {
        // Named one by one, as in attendTokens.
        const Heads shape = heads(kind);
        const GemmaConfig& c = shape.c;
        const int64_t nh = shape.nh, nkv = shape.nkv, D = shape.D, group = shape.group, width = shape.width;
        const std::vector<uint16_t>& keys = shape.keys;
        const std::vector<uint16_t>& values = shape.values;
        const kernels::Kernels& k = shape.k;
        const int64_t visible = kind.sliding ? std::min<int64_t>(start + T, c.slidingWindow) : start + T;
        constexpr int64_t block = 16;
        // Positions per piece: 32 KB of half rows at a head width of 256.
        const int64_t piece = std::max<int64_t>(16, 16384 / D);
        const int64_t blocks = (T + block - 1) / block;
        // The last blocks see the most positions: they are handed out first,
        // so that the pieces left at the end are the cheap ones.
        m_.forEach(blocks * nkv, T * nh * visible * D * 2 * halfCost, [&](int64_t job) {
            const int64_t t0 = (blocks - 1 - job / nkv) * block, t1 = std::min(T, t0 + block), kvh = job % nkv;
            const int64_t low = firstSeen(kind, start, t0), high = start + t1;  // positions [low, high) of the block
            const int64_t span = high - low;
            // The tokens of the block that see position p: [ta, tb).
            auto seeing = [&](int64_t p) {
                const int64_t ta = std::max(t0, p - start);
                const int64_t tb = kind.sliding ? std::min(t1, p - start + c.slidingWindow) : t1;
                return std::pair{ta, tb};
            };
            // Pieces of runs of positions seen by the same tokens, for the
            // scores and again (in position order) for the outputs.
            auto runs = [&](const std::function<void(int64_t p, int64_t end, int64_t ta, int64_t tb)>& fn) {
                for (int64_t p = low; p < high;) {
                    const auto seen = seeing(p);
                    int64_t end = p + 1;
                    while (end < high && end - p < piece && seeing(end) == seen) ++end;
                    fn(p, end, seen.first, seen.second);
                    p = end;
                }
            };
            const int64_t ldq = nh * D;
            const int64_t rowsPerHead = (t1 - t0) * span;
            thread_local std::vector<float> scores;
            scores.resize(size_t(group * rowsPerHead));
            auto row = [&](int64_t h, int64_t t) { return scores.data() + (h - kvh * group) * rowsPerHead + (t - t0) * span; };
            // Scores a few tokens at a time against each piece of key rows.
            runs([&](int64_t p, int64_t end, int64_t ta, int64_t tb) {
                for (int64_t h = kvh * group; h < (kvh + 1) * group; ++h)
                    for (int64_t t = ta; t < tb; t += kernels::maxHalfRows)
                        k.dotHalf(q_.data() + (t * nh + h) * D, ldq, std::min(kernels::maxHalfRows, tb - t),
                                  keys.data() + p * width + kvh * D, width, end - p, D, row(h, t) + (p - low), span);
            });
            for (int64_t h = kvh * group; h < (kvh + 1) * group; ++h)
                for (int64_t t = t0; t < t1; ++t) {
                    const int64_t first = firstSeen(kind, start, t);
                    k.softmax(row(h, t) + (first - low), start + t + 1 - first);
                    std::fill_n(attended_.data() + (t * nh + h) * D, D, 0.0f);
                }
            // Each token's output takes the positions in order, a few tokens
            // at a time, with their outputs held while the piece's value rows
            // pass.
            runs([&](int64_t p, int64_t end, int64_t ta, int64_t tb) {
                for (int64_t h = kvh * group; h < (kvh + 1) * group; ++h)
                    for (int64_t t = ta; t < tb; t += kernels::maxHalfRows)
                        k.axpyHalf(row(h, t) + (p - low), span, values.data() + p * width + kvh * D, width, end - p,
                                   attended_.data() + (t * nh + h) * D, ldq, std::min(kernels::maxHalfRows, tb - t), D);
            });
        });
    }

    std::shared_ptr<const GemmaModel> owner_;
    const GemmaModel::Impl& m_;
    std::vector<int32_t> tokens_;
    std::vector<std::vector<uint16_t>> keys_, values_;
    Activations acts_;
    std::vector<float> x_, h_, q_, k_, v_, attended_, ff_, gateOut_, upOut_, gated_, perLayer_;
    std::vector<float> routed_, scores_, expertIn_, expertOut_, attentionScores_;
    std::deque<Rope> ropes_;  // of the current pass
    std::vector<Activations> expertActs_;
    std::vector<std::vector<float>> expertBuffers_;
};

}  // namespace

std::unique_ptr<LogitsSource> GemmaModel::newSource() const {
    return std::make_unique<GemmaSource>(shared_from_this(), *impl_);
}

}  // namespace ovrane::runtime
