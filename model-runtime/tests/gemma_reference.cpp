/*
 * Runs a full transformer decoder pass over a token sequence with plain loops in double precision
 * and returns the logits of the last position. The configuration and the tensors found in the
 * folder choose the variants, such as mixture of experts, per-layer inputs or key/value sharing.
 * One row per token in `x` passes through the layers, and each block adds its normalized output to
 * that row. Layers must run in ascending order, because the last ones may read keys and values
 * that an earlier layer left in `kv`.
 */
#include "gemma_reference.h"

#include "ovrane/runtime/model_folder.h"
#include "folder/safetensors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>

namespace ovrane::runtime::fixtures {

namespace {

using Vec = std::vector<double>;

// Keeps a reference to the folder, so it must not outlive it.
struct Weights {
    const ModelFolder& folder;
    std::string prefix;

    // Tries `name.weight` first and then the bare name, which serves parameters stored without the
    // suffix. Each call builds a fresh copy of the whole tensor; a missing one throws instead of
    // yielding an empty vector.
    Vec get(const std::string& name) const {
        std::string full = prefix + name;
        std::vector<float> f;
        if (folder.tensor(full + ".weight"))
            f = folder.weightAsFloats(full + ".weight");
        else if (folder.tensor(full))
            f = folder.tensor(full)->toFloats();
        else
            throw std::runtime_error("reference: no weight " + full);
        return Vec(f.begin(), f.end());
    }
    bool has(const std::string& name) const {
        return folder.tensor(prefix + name + ".weight") || folder.tensor(prefix + name);
    }
};

// y = W x with W stored row-major [rows][cols], rows starting at `firstRow`.
Vec apply(const Vec& w, const Vec& x, size_t rows, size_t firstRow = 0) {
    // The column count comes from the input, so `x` must have exactly the matrix's width or the
    // rows are read out of step. With 4 inputs and firstRow 2, the first output uses w[8] to
    // w[11].
    size_t cols = x.size();
    Vec y(rows, 0.0);
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) y[r] += w[(firstRow + r) * cols + c] * x[c];
    return y;
}

// Takes `x` by value, so the caller's vector stays as it was. Without a weight, {3, 4} has mean
// square 12.5 and becomes about {0.85, 1.13}. `eps` sits inside the root and keeps an all-zero
// vector from dividing by zero.
Vec rms(Vec x, const Vec* weight, double eps) {
    double s = 0;
    for (double v : x) s += v * v;
    double f = 1.0 / std::sqrt(s / double(x.size()) + eps);
    for (size_t i = 0; i < x.size(); ++i) x[i] *= f * (weight ? (*weight)[i] : 1.0);
    return x;
}

// The tanh approximation of GELU, not the exact erf form; the two differ slightly.
double gelu(double x) { return 0.5 * x * (1 + std::tanh(std::sqrt(2 / M_PI) * (x + 0.044715 * x * x * x))); }

void add(Vec& a, const Vec& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] += b[i];
}

// Rotary embedding of one head at `pos`: pair (i, i + d/2) turns by
// pos * theta^(-2i/d) for the first `turning` pairs.
void rope(double* v, size_t d, size_t turning, double theta, double pos) {
    // Pairs from `turning` on keep their values, as does everything at position 0. With d = 4 and
    // theta = 10000, pair 1 has rate 10000^(-2/4) = 0.01, so position 3 turns it by 0.03 radians.
    for (size_t i = 0; i < turning; ++i) {
        double angle = pos * std::pow(theta, -double(2 * i) / double(d));
        // Both old values are needed for both results, so they are copied before v[i] is
        // overwritten.
        double a = v[i], b = v[i + d / 2];
        v[i] = a * std::cos(angle) - b * std::sin(angle);
        v[i + d / 2] = b * std::cos(angle) + a * std::sin(angle);
    }
}

}  // namespace

// `ids` must hold at least one token, since the last row is read at the end, and each id must be
// below the vocabulary size because it directly indexes embedding rows.
std::vector<double> referenceLogits(const std::filesystem::path& path, const std::vector<int32_t>& ids) {
    ModelFolder folder = ModelFolder::load(path);
    const auto& t = folder.config().text;
    const size_t H = t["hidden_size"], L = t["num_hidden_layers"], nh = t["num_attention_heads"];
    const size_t V = t["vocab_size"];
    const size_t kvDefault = t["num_key_value_heads"], hd = t["head_dim"], ghd = t["global_head_dim"];
    const size_t W = t["sliding_window"];
    const double eps = t["rms_norm_eps"];
    const size_t Vp = t.value("vocab_size_per_layer_input", V);
    const size_t shared = t["num_kv_shared_layers"];
    const bool kEqV = t["attention_k_eq_v"], moe = t["enable_moe_block"];
    const auto types = t["layer_types"].get<std::vector<std::string>>();
    const size_t T = ids.size();

    // Two tensor naming layouts are accepted; where the embedding table is found decides the
    // prefix for every later lookup.
    std::string prefix = folder.tensor("language_model.model.embed_tokens.weight") ? "language_model.model."
                                                                                   : "model.language_model.";
    Weights w{folder, prefix};
    // Per-layer input width: configured, else the per-layer table's.
    size_t P = 0;
    // A null entry means no per-layer inputs, so P is 0. Without the entry, the table size gives
    // the width: 3200 values for 100 tokens and 4 layers make P = 8.
    if (t.contains("hidden_size_per_layer_input"))
        P = t["hidden_size_per_layer_input"].is_null() ? 0 : size_t(t["hidden_size_per_layer_input"]);
    else if (w.has("embed_tokens_per_layer"))
        P = w.get("embed_tokens_per_layer").size() / Vp / L;

    // Embeddings, scaled by sqrt(hidden) rounded to bfloat16.
    Vec embed = w.get("embed_tokens");
    float scale = float(std::sqrt(double(H)));
    uint32_t bits = std::bit_cast<uint32_t>(scale);
    // Rounds to nearest, ties to even: adding 0x7fff plus the lowest kept bit carries into the
    // upper half only when needed, then the low 16 bits are cleared. For H = 1536 the root 39.19
    // becomes 39.25.
    bits = (bits + 0x7fff + ((bits >> 16) & 1)) & 0xffff0000u;
    const double embedScale = std::bit_cast<float>(bits);
    std::vector<Vec> x(T, Vec(H));
    for (size_t i = 0; i < T; ++i)
        for (size_t c = 0; c < H; ++c) x[i][c] = embed[size_t(ids[i]) * H + c] * embedScale;

    // Per-layer inputs.
    std::vector<Vec> perLayer(T);
    // This must happen before the layer loop, because the projection reads the scaled embeddings
    // and the layers change `x` in place.
    if (P) {
        Vec table = w.get("embed_tokens_per_layer"), proj = w.get("per_layer_model_projection");
        Vec norm = w.get("per_layer_projection_norm");
        for (size_t i = 0; i < T; ++i) {
            Vec p = apply(proj, x[i], L * P);
            perLayer[i].resize(L * P);
            for (size_t l = 0; l < L; ++l) {
                Vec slice(p.begin() + long(l * P), p.begin() + long((l + 1) * P));
                // The normalization that follows cancels this factor except for its effect
                // relative to `eps`.
                for (double& v : slice) v /= std::sqrt(double(H));
                slice = rms(slice, &norm, eps);
                // The table is laid out as token, layer, component: with L = 4 and P = 8, token 5
                // in layer 2 starts at 5 * 32 + 16 = 176. Dividing the sum of the two parts by
                // sqrt(2) keeps its scale near that of one part.
                for (size_t k = 0; k < P; ++k)
                    perLayer[i][l * P + k] =
                        (slice[k] + table[size_t(ids[i]) * L * P + l * P + k] * std::sqrt(double(P))) / std::sqrt(2.0);
            }
        }
    }

    // Keys are stored already normalized and rotated, so a sharing layer uses them unchanged.
    std::map<size_t, std::pair<std::vector<Vec>, std::vector<Vec>>> kv;  // per layer: keys, values per token
    std::map<size_t, size_t> kvHeads;  // per layer with its own keys: heads of its key projection
    for (size_t l = 0; l < L; ++l) {
        const std::string at = "layers." + std::to_string(l) + ".";
        const bool global = types[l] == "full_attention";
        const size_t D = global ? ghd : hd;
        const bool keyIsValue = kEqV && global;
        const auto& rp = t["rope_parameters"][types[l]];
        const double theta = rp["rope_theta"];
        // A proportional factor of 0.25 with D = 8 turns floor(0.25 * 8 / 2) = 1 of the 4 pairs.
        // The angles still use the full D.
        const size_t turning = rp.value("rope_type", "default") == "proportional"
                                   ? size_t(std::floor(double(rp["partial_rotary_factor"]) * double(D) / 2))
                                   : D / 2;
        const bool isShared = l >= L - shared;
        size_t source = l;
        // Finds the nearest earlier layer of the same type that has its own keys. With L = 6 and 2
        // shared layers, j goes from 3 down to 0. If none matches, `source` stays at l, which has
        // no kvHeads entry, and the lookup below throws.
        if (isShared)
            for (size_t j = L - shared; j-- > 0;)
                if (types[j] == types[l]) {
                    source = j;
                    break;
                }
        // Key/value heads: where the configuration allows two counts
        // (num_key_value_heads and num_global_key_value_heads on a global
        // layer), the key projection's rows tell.
        if (!isShared) {
            const size_t rows = w.get(at + "self_attn.k_proj").size() / H;
            const size_t globalHeads =
                t.contains("num_global_key_value_heads") ? size_t(t["num_global_key_value_heads"]) : 0;
            kvHeads[l] = global && globalHeads && (keyIsValue || rows == globalHeads * D) ? globalHeads : kvDefault;
        }
        // Taken from the source layer, since its keys were split into that many heads.
        const size_t nkv = kvHeads.at(source);

        Vec inNorm = w.get(at + "input_layernorm"), qNorm = w.get(at + "self_attn.q_norm");
        Vec wq = w.get(at + "self_attn.q_proj"), wo = w.get(at + "self_attn.o_proj");
        std::vector<Vec> q(T);
        std::vector<Vec> hs(T);
        for (size_t i = 0; i < T; ++i) {
            // The normalized inputs are kept because queries, keys and values all project from
            // them.
            hs[i] = rms(x[i], &inNorm, eps);
            q[i] = apply(wq, hs[i], nh * D);
            for (size_t h = 0; h < nh; ++h) {
                Vec head(q[i].begin() + long(h * D), q[i].begin() + long((h + 1) * D));
                // Normalization works on one head at a time and comes before the rotation; its
                // weights scale single components, so swapping the steps would change the result.
                head = rms(head, &qNorm, eps);
                rope(head.data(), D, turning, theta, double(i));
                std::copy(head.begin(), head.end(), q[i].begin() + long(h * D));
            }
        }
        if (!isShared) {
            Vec wk = w.get(at + "self_attn.k_proj"), kNorm = w.get(at + "self_attn.k_norm");
            Vec wv = keyIsValue ? Vec() : w.get(at + "self_attn.v_proj");
            auto& [keys, values] = kv[l];
            for (size_t i = 0; i < T; ++i) {
                Vec k = apply(wk, hs[i], nkv * D);
                // The copy is taken before the key is normalized and rotated, so values get
                // neither the key norm's weights nor any rotation.
                Vec v = keyIsValue ? k : apply(wv, hs[i], nkv * D);
                for (size_t h = 0; h < nkv; ++h) {
                    Vec kh(k.begin() + long(h * D), k.begin() + long((h + 1) * D));
                    Vec vh(v.begin() + long(h * D), v.begin() + long((h + 1) * D));
                    kh = rms(kh, &kNorm, eps);
                    rope(kh.data(), D, turning, theta, double(i));
                    vh = rms(vh, nullptr, eps);
                    std::copy(kh.begin(), kh.end(), k.begin() + long(h * D));
                    std::copy(vh.begin(), vh.end(), v.begin() + long(h * D));
                }
                keys.push_back(k);
                values.push_back(v);
            }
        }
        const auto& [keys, values] = kv.at(source);
        Vec postAttn = w.get(at + "post_attention_layernorm");
        for (size_t i = 0; i < T; ++i) {
            Vec attended(nh * D, 0.0);
            for (size_t h = 0; h < nh; ++h) {
                // Consecutive query heads share a key/value head: with nh = 8 and nkv = 2, heads 0
                // to 3 use 0 and heads 4 to 7 use 1. nkv must divide nh.
                size_t g = h / (nh / nkv);
                // The window includes the current token: W = 4 at i = 6 starts at 3. The
                // comparison keeps the unsigned subtraction from wrapping near the start.
                size_t first = global ? 0 : (i + 1 > W ? i + 1 - W : 0);
                Vec scores;
                for (size_t j = first; j <= i; ++j) {
                    double s = 0;
                    for (size_t d = 0; d < D; ++d) s += q[i][h * D + d] * keys[j][g * D + d];
                    scores.push_back(s);
                }
                // Subtracting the largest score keeps exp from overflowing and leaves the ratios
                // unchanged. The loop below replaces each score by its exponential while summing.
                double top = *std::max_element(scores.begin(), scores.end()), total = 0;
                for (double& s : scores) total += (s = std::exp(s - top));
                for (size_t j = first; j <= i; ++j)
                    for (size_t d = 0; d < D; ++d) attended[h * D + d] += scores[j - first] / total * values[j][g * D + d];
            }
            // Changing x[i] here cannot affect later tokens, as queries, keys and values were all
            // computed beforehand.
            add(x[i], rms(apply(wo, attended, H), &postAttn, eps));
        }

        Vec preFF = w.get(at + "pre_feedforward_layernorm"), postFF = w.get(at + "post_feedforward_layernorm");
        Vec gate = w.get(at + "mlp.gate_proj"), up = w.get(at + "mlp.up_proj"), down = w.get(at + "mlp.down_proj");
        const size_t I = gate.size() / H;
        // The row offsets let the same function serve the dense block and one expert inside
        // stacked matrices.
        auto mlp = [&](const Vec& gw, const Vec& uw, const Vec& dw, const Vec& in, size_t inter, size_t gateRow,
                       size_t upRow, size_t downRow) {
            Vec g = apply(gw, in, inter, gateRow), u = apply(uw, in, inter, upRow);
            for (size_t k = 0; k < inter; ++k) g[k] = gelu(g[k]) * u[k];
            return apply(dw, g, H, downRow);
        };
        for (size_t i = 0; i < T; ++i) {
            Vec m = mlp(gate, up, down, rms(x[i], &preFF, eps), I, 0, 0, 0);
            // The dense block and the experts both read x[i] before either is added; their
            // separately normalized outputs are summed in `m`.
            if (moe) {
                const size_t E = t["num_experts"], K = t["top_k_experts"], EI = t["moe_intermediate_size"];
                Vec post1 = w.get(at + "post_feedforward_layernorm_1"), post2 = w.get(at + "post_feedforward_layernorm_2");
                Vec pre2 = w.get(at + "pre_feedforward_layernorm_2");
                Vec router = w.get(at + "router.proj"), rscale = w.get(at + "router.scale");
                Vec perExpert = w.get(at + "router.per_expert_scale");
                m = rms(m, &post1, eps);
                Vec r = rms(x[i], nullptr, eps);
                for (size_t c = 0; c < H; ++c) r[c] *= rscale[c] / std::sqrt(double(H));
                Vec scores = apply(router, r, E);
                std::vector<size_t> order(E);
                std::iota(order.begin(), order.end(), 0);
                // The stable sort puts the lower expert index first when scores tie. K must not
                // exceed E.
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
                double total = 0;
                // The softmax covers only the chosen experts: scores 2, 1, 0 with K = 2 give
                // weights of about 0.73 and 0.27, before the per-expert scale.
                for (size_t k = 0; k < K; ++k) total += std::exp(scores[order[k]]);
                Vec in2 = rms(x[i], &pre2, eps), e(H, 0.0);
                bool switchGlu = w.has(at + "experts.switch_glu.gate_proj");
                Vec eg = switchGlu ? w.get(at + "experts.switch_glu.gate_proj") : w.get(at + "experts.gate_up_proj");
                Vec eu = switchGlu ? w.get(at + "experts.switch_glu.up_proj") : eg;
                Vec ed = switchGlu ? w.get(at + "experts.switch_glu.down_proj") : w.get(at + "experts.down_proj");
                for (size_t k = 0; k < K; ++k) {
                    size_t x_ = order[k];
                    double weight = std::exp(scores[x_]) / total * perExpert[x_];
                    // In the combined matrix each expert has its EI gate rows followed by its EI
                    // up rows: for EI = 16, expert 3 has its gate at row 96 and its up part at row
                    // 112.
                    Vec out = switchGlu ? mlp(eg, eu, ed, in2, EI, x_ * EI, x_ * EI, x_ * H)
                                        : mlp(eg, eu, ed, in2, EI, x_ * 2 * EI, x_ * 2 * EI + EI, x_ * H);
                    for (size_t c = 0; c < H; ++c) e[c] += weight * out[c];
                }
                add(m, rms(e, &post2, eps));
            }
            add(x[i], rms(m, &postFF, eps));
        }

        if (P) {
            Vec gw = w.get(at + "per_layer_input_gate"), pw = w.get(at + "per_layer_projection");
            Vec post = w.get(at + "post_per_layer_input_norm");
            for (size_t i = 0; i < T; ++i) {
                Vec g = apply(gw, x[i], P);
                for (size_t k = 0; k < P; ++k) g[k] = gelu(g[k]) * perLayer[i][l * P + k];
                add(x[i], rms(apply(pw, g, H), &post, eps));
            }
        }
        // Scales the whole running row, including what earlier layers contributed, not just this
        // layer's additions.
        double layerScalar = w.has(at + "layer_scalar") ? w.get(at + "layer_scalar")[0] : 1.0;
        for (auto& row : x)
            for (double& v : row) v *= layerScalar;
    }

    Vec norm = w.get("norm");
    Vec last = rms(x.back(), &norm, eps);
    // The embedding table doubles as the output matrix, here without the embedding scale.
    Vec logits = apply(embed, last, V);
    if (t.contains("final_logit_softcapping") && !t["final_logit_softcapping"].is_null()) {
        double cap = t["final_logit_softcapping"];
        // Squashes logits smoothly into the range from -cap to cap: with a cap of 30, 60 becomes
        // tanh(2) * 30, about 28.9.
        for (double& v : logits) v = std::tanh(v / cap) * cap;
    }
    return logits;
}

}  // namespace ovrane::runtime::fixtures
