/*
 * Turns a model's JSON text configuration into a GemmaConfig with one GemmaLayerKind per layer.
 * GemmaConfig::parse reads the limits and sizes first, then derives for each layer its kind, head
 * shape, key/value source and rotary frequencies, and finishes with checkHeads. Two values may
 * stay open because the weights decide them: the key/value head count of some global layers and
 * the per-layer input width. GemmaConfig::settle fills them in from weight shapes, so it has to
 * run after parse and before those values are relied on. Unsupported or inconsistent settings
 * throw GemmaModel::Failure.
 */
#include "gemma_config.h"

#include "folder/config_keys.h"
#include "folder/folder_json.h"

#include "ovrane/runtime/gemma_model.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace ovrane::runtime {

namespace {

// Also handed to ConfigKeys, so that one function serves for reporting errors in this code.
[[noreturn]] void fail(const std::string& what) {
    throw GemmaModel::Failure("모델을 불러오지 못했어요: " + what);
}

// Limits far above the real models (262144 tokens, 2816 wide, 42 layers,
// 128 experts) that keep a hostile configuration from asking for absurd
// buffers before any weight is checked.
constexpr int64_t maxWidth = 1 << 16;
constexpr int64_t maxLayers = 1024;
constexpr int64_t maxVocab = 1 << 22;
constexpr int64_t maxExperts = 4096;

// Inverse frequencies of one layer kind. "default": every pair of the head
// turns, frequency theta^(-2i/d). "proportional": only the first
// floor(factor*d/2) pairs turn, with the same exponent over the whole head
// width, the rest stay put; both pair dimension i with i + d/2.
std::vector<double> ropeFrequencies(const nlohmann::json& params, const std::string& kind, int64_t headDim) {
    if (!params.is_object()) fail("rope_parameters of " + kind + " is not an object");
    const ConfigKeys keys(params, fail);
    const std::string type = keys.text("rope_type", "default");
    // These fallbacks fill gaps inside an entry that is present; a kind with no entry at all gets
    // its values from ropeFor in parse.
    double theta = keys.number("rope_theta", kind == "full_attention" ? 1'000'000.0 : 10'000.0);
    double factor = keys.number("factor", 1.0);
    double partial = keys.number("partial_rotary_factor", 1.0);
    if (theta <= 1 || factor <= 0 || partial < 0 || partial > 1) fail("rope_parameters of " + kind + " are out of range");
    int64_t pairs = headDim / 2;
    int64_t turning = pairs;
    if (type == "proportional") {
        // partial_rotary_factor sets how many pairs turn, while `factor` divides their
        // frequencies. A head width of 512 with 0.25 gives floor(0.25 * 512 / 2) = 64 turning
        // pairs out of 256. The limit of 1 on the partial factor keeps this within the vector.
        turning = int64_t(std::floor(partial * double(headDim) / 2.0));
    } else if (type != "default" || partial != 1.0) {
        fail("rope type " + quoteShort(type) + " of " + kind + " is not supported");
    }
    // Pairs left at 0.0 get an angle of zero at every position, so they are not rotated.
    std::vector<double> inv(size_t(pairs), 0.0);
    // The first pair gets 1 / factor and later ones fall off geometrically. With theta 10000,
    // width 256 and factor 1, pair 64 gets 10000^(-128/256) = 0.01.
    for (int64_t i = 0; i < turning; ++i) inv[size_t(i)] = std::pow(theta, -double(2 * i) / double(headDim)) / factor;
    return inv;
}

}  // namespace

float GemmaConfig::embedScale() const {
    float exact = float(std::sqrt(double(hiddenSize)));
    // The scale is rounded to bfloat16 precision. For a width of 2816 the root is about 53.07, and
    // with steps of 0.25 in that range the result is 53.0. Adding 0x7fff carries into the upper
    // half when the lower half is above 0x8000; at exactly 0x8000 the added low bit makes it carry
    // for an odd upper half.
    uint32_t bits = std::bit_cast<uint32_t>(exact);
    bits += 0x7fff + ((bits >> 16) & 1);  // round to nearest even bfloat16
    return std::bit_cast<float>(bits & 0xffff0000u);
}

std::vector<std::string> gemmaWeightPrefixes() {
    // Longer prefixes stand before the shorter ones they begin with, and the empty one, which fits
    // every name, is last. A search that takes the first match depends on this order.
    return {"language_model.model.", "model.language_model.", "model.", ""};
}

GemmaConfig GemmaConfig::parse(const nlohmann::json& t) {
    if (!t.is_object()) fail("the text configuration is not an object");
    GemmaConfig c;
    const ConfigKeys keys(t, fail);
    c.hiddenSize = keys.integer("hidden_size", std::nullopt, 1, maxWidth);
    c.layers = keys.integer("num_hidden_layers", std::nullopt, 1, maxLayers);
    c.heads = keys.integer("num_attention_heads", 8, 1, 1024);
    int64_t kvHeads = keys.integer("num_key_value_heads", 4, 1, 1024);
    int64_t headDim = keys.integer("head_dim", 256, 2, maxWidth);
    int64_t globalHeadDim = keys.integer("global_head_dim", 512, 2, maxWidth);
    // Kept optional so that a missing key can be told from a given count; the layer loop then uses
    // the ordinary count.
    std::optional<int64_t> globalKVHeads;
    if (keys.has("num_global_key_value_heads"))
        globalKVHeads = keys.integer("num_global_key_value_heads", std::nullopt, 1, 1024);
    c.vocabSize = keys.integer("vocab_size", 262'144, 1, maxVocab);
    c.slidingWindow = keys.integer("sliding_window", 512, 1, INT32_MAX);
    c.maxPositions = keys.integer("max_position_embeddings", 131'072, 1, INT32_MAX);
    c.rmsEps = keys.number("rms_norm_eps", 1e-6);
    if (c.rmsEps <= 0) fail("rms_norm_eps must be positive");
    if (keys.has("final_logit_softcapping")) {
        double cap = keys.number("final_logit_softcapping", 0);
        if (cap <= 0) fail("final_logit_softcapping must be positive");
        c.finalLogitSoftcap = cap;
    }
    // Null or 0 means none; absent (some converters drop it), the width of
    // the per-layer embedding table says.
    c.perLayerInputSize = !t.contains("hidden_size_per_layer_input") ? unknownWidth
                          : t["hidden_size_per_layer_input"].is_null()
                              ? 0
                              : keys.integer("hidden_size_per_layer_input", std::nullopt, 0, maxWidth);
    // Falls back to the main vocabulary size, so vocab_size must have been read before this.
    c.perLayerVocabSize = keys.integer("vocab_size_per_layer_input", c.vocabSize, 1, maxVocab);

    if (auto act = keys.text("hidden_activation", "gelu_pytorch_tanh"); act != "gelu_pytorch_tanh")
        fail("hidden_activation " + quoteShort(act) + " is not supported");
    if (keys.boolean("attention_bias", false)) fail("attention_bias is not supported");
    // The string "all" is what gets refused; a boolean, null or another string passes.
    if (auto bidi = t.find("use_bidirectional_attention"); bidi != t.end() && bidi->is_string() &&
                                                           bidi->get<std::string>() == "all")
        fail("bidirectional attention is not supported");

    c.moe = keys.boolean("enable_moe_block", false);
    if (c.moe) {
        c.experts = keys.integer("num_experts", std::nullopt, 1, maxExperts);
        // The upper bound is the expert count just read, so no more experts can be picked than
        // exist.
        c.topKExperts = keys.integer("top_k_experts", std::nullopt, 1, c.experts);
        c.expertIntermediateSize = keys.integer("moe_intermediate_size", std::nullopt, 1, maxWidth * 4);
    }
    bool keyIsValue = keys.boolean("attention_k_eq_v", false);
    int64_t shared = keys.integer("num_kv_shared_layers", 0, 0, c.layers);

    // Layer kinds: given (followed as written), else five local layers to
    // one global with the last layer global.
    std::vector<std::string> kinds;
    if (auto lt = t.find("layer_types"); lt != t.end() && !lt->is_null()) {
        // The lengths must agree because the layer loop indexes kinds by layer number.
        if (!lt->is_array() || int64_t(lt->size()) != c.layers) fail("layer_types does not list every layer");
        for (auto& k : *lt) {
            if (!k.is_string() || (k != "sliding_attention" && k != "full_attention"))
                fail("layer type " + quoteShort(k) + " is not supported");
            kinds.push_back(k.get<std::string>());
        }
    } else {
        // Every sixth layer is global. With 8 layers, index 5 is global by the pattern and index 7
        // because the last one is forced below.
        for (int64_t i = 0; i < c.layers; ++i) kinds.push_back((i + 1) % 6 ? "sliding_attention" : "full_attention");
        kinds.back() = "full_attention";
    }

    nlohmann::json rope = nlohmann::json::object();
    if (auto r = t.find("rope_parameters"); r != t.end() && !r->is_null()) {
        if (!r->is_object()) fail("rope_parameters is not an object");
        rope = *r;
    }
    auto ropeFor = [&](const std::string& kind) -> nlohmann::json {
        // An entry is taken as written, without merging in the values below. A global layer with
        // no entry turns a quarter of its pairs, whereas an entry lacking rope_type is read as
        // "default".
        if (auto it = rope.find(kind); it != rope.end()) return *it;
        if (kind == "full_attention")
            return {{"rope_type", "proportional"}, {"partial_rotary_factor", 0.25}, {"rope_theta", 1'000'000.0}};
        return {{"rope_type", "default"}, {"rope_theta", 10'000.0}};
    };

    // Layers from this index on borrow keys and values. With 10 layers and 4 shared ones, layers 6
    // to 9 borrow from layers 0 to 5. If all layers are shared there is no source, and the search
    // below fails.
    int64_t firstShared = c.layers - shared;
    for (int64_t i = 0; i < c.layers; ++i) {
        GemmaLayerKind s;
        s.sliding = kinds[size_t(i)] == "sliding_attention";
        s.headDim = s.sliding ? headDim : globalHeadDim;
        s.keyIsValue = keyIsValue && !s.sliding;
        // The global count applies where keys are values; converters also
        // write it for global layers whose keys are not, where the weights
        // decide between the two.
        s.kvHeads = s.keyIsValue && globalKVHeads ? *globalKVHeads : kvHeads;
        // A nonzero otherKVHeads marks the layer as undecided; kvHeads holds the ordinary count
        // until settle compares both with the weights.
        if (!s.sliding && globalKVHeads && *globalKVHeads != kvHeads && !s.keyIsValue) s.otherKVHeads = *globalKVHeads;
        if (s.headDim % 2) fail("head dimensions must be even");
        s.kvLayer = i;
        if (shared > 0 && i >= firstShared) {
            s.ownsKV = false;
            s.kvLayer = -1;
            // The search starts before the first shared layer, so the source owns its keys and
            // values and no chain of borrowers can form. The nearest layer of the same kind wins,
            // which gives all borrowers of one kind the same source.
            for (int64_t j = firstShared - 1; j >= 0; --j)
                if (kinds[size_t(j)] == kinds[size_t(i)]) {
                    s.kvLayer = j;
                    break;
                }
            if (s.kvLayer < 0) fail("a shared key/value layer has no earlier layer of its kind");
        }
        s.invFreq = ropeFrequencies(ropeFor(kinds[size_t(i)]), kinds[size_t(i)], s.headDim);
        c.layer.push_back(std::move(s));
    }
    c.checkHeads();
    return c;
}

// Run at the end of parse and again by settle, because settling can change kvHeads on either side
// of a shared pair. A borrower has to match its source in head width and key/value head count,
// since it reads the tensors that source produced.
void GemmaConfig::checkHeads() const {
    for (const auto& s : layer) {
        if (heads % s.kvHeads) fail("attention heads are not a multiple of key/value heads");
        if (!s.ownsKV) {
            const auto& owner = layer[size_t(s.kvLayer)];
            if (owner.headDim != s.headDim || owner.kvHeads != s.kvHeads)
                fail("a shared key/value layer differs in shape from its source");
        }
    }
}

void GemmaConfig::settle(const std::function<std::optional<int64_t>(int64_t layer)>& kvRows,
                         std::optional<int64_t> perLayerColumns) {
    // Ascending order matters: a source has a lower index than its borrowers, so its count is
    // final by the time they look at it.
    for (int64_t l = 0; l < layers; ++l) {
        auto& s = layer[size_t(l)];
        if (!s.otherKVHeads) continue;
        if (s.ownsKV) {
            const std::optional<int64_t> rows = kvRows(l);
            // The count changes when the rows fit the other value and not the current one. With a
            // head width of 512, counts 4 and 2 expect 2048 and 1024 rows, so 1024 rows select 2.
            // Missing rows, or rows that fit neither, leave the count as parsed.
            if (rows && *rows != s.kvHeads * s.headDim && *rows == s.otherKVHeads * s.headDim) s.kvHeads = s.otherKVHeads;
        } else if (layer[size_t(s.kvLayer)].kvHeads == s.otherKVHeads) {
            s.kvHeads = s.otherKVHeads;  // as its source was read
        }
        // Clearing the mark makes a second call skip this layer.
        s.otherKVHeads = 0;
    }
    checkHeads();
    if (perLayerInputSize == unknownWidth) {
        // Without a per-layer embedding table there is no per-layer input, which 0 stands for.
        if (!perLayerColumns) {
            perLayerInputSize = 0;
        } else {
            // The table holds one equal slice per layer side by side, so its width must divide
            // evenly. With 42 layers, 10752 columns give slices of 256, while 10753 are refused.
            if (*perLayerColumns % layers || *perLayerColumns / layers < 1 || *perLayerColumns / layers > maxWidth)
                fail("the per-layer embedding table's width " + std::to_string(*perLayerColumns) + " is not " +
                     std::to_string(layers) + " equal layer slices");
            perLayerInputSize = *perLayerColumns / layers;
        }
    }
}

}  // namespace ovrane::runtime
