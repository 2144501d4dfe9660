/*
 * Writes model folders with random weights for a decoder that can have shared keys, experts,
 * per-layer inputs and image and sound towers. The shape functions return presets, and
 * writeGemmaFolder turns one into files: the tokenizer first, since the vocabulary size may come
 * from it, then the weights, then the config. A Builder collects tensors as descriptions whose
 * values are computed from a counter on request, and notes which modules are packed in a width
 * other than the default. Those notes end up in the config, so it has to be written after the last
 * tensor has been added.
 */
#include "gemma_folders.h"

#include "safetensors_writer.h"
#include "tiny_folders.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <fstream>
#include <stdexcept>

namespace ovrane::runtime::fixtures {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// A SplitMix64 step. The unsigned arithmetic wraps on purpose, and since each operation can be
// undone, two different keys never give the same result.
uint64_t mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// A uniform value in [0, 1) from a counter, so that values can be produced in
// any order (a group's scale and bias are written in two tensors).
double unit(uint64_t key) { return double(mix(key) >> 11) * 0x1.0p-53; }

// A tensor of `shape` whose elements `produce` makes.
TensorSource tensor(std::string name, std::string dtype, std::vector<int64_t> shape,
                    std::function<void(std::string& out, uint64_t first, uint64_t count)> produce) {
    // An empty shape counts as one element, and {4, 3} as 12.
    uint64_t items = 1;
    for (int64_t d : shape) items *= uint64_t(d);
    // Any dtype not named here is taken to be two bytes wide, which fits F16 and BF16.
    const size_t width = dtype == "F32" || dtype == "U32" ? 4 : 2;
    // `shape` may be moved only now that the loop has read it. `produce` gets a range of elements,
    // not bytes, and its output must depend on the index alone, so that a tensor can be written in
    // pieces.
    return {std::move(name), std::move(dtype), std::move(shape), items, width, std::move(produce)};
}

// Collects tensors in the order of the calls, which is the order in which they are handed to the
// writer. The producers capture their numbers by value, so a source can be copied out and used
// after its Builder is gone.
class Builder {
public:
    Builder(const GemmaFolderOptions& o, std::string prefix) : o_(o), prefix_(std::move(prefix)) {}

    // A linear layer of rows x cols (leading dims for stacked experts):
    // packed when the folder is quantised, the width allows it and the
    // module is not kept in floats.
    void linear(const std::string& module, std::vector<int64_t> shape, int bits = 4, bool keepFloat = false) {
        // The last dimension counts the inputs, and any dimensions before it are rows or stacks of
        // rows. Packing works along the last one only.
        const int64_t cols = shape.back();
        int64_t rows = 1;
        for (size_t i = 0; i + 1 < shape.size(); ++i) rows *= shape[i];
        // The packed weights, scales and biases share this id, which ties a bias to the scale of
        // its group. The float path draws a second id in values().
        const uint64_t id = next();
        // Values of about 1/sqrt(cols): products of unit inputs stay near 1.
        const double spread = std::sqrt(3.0 / double(cols));
        std::string name = prefix_ + module;
        // A width that the group size does not divide is no error: the module is then written as
        // one float tensor, without scales and biases.
        if (o_.weights == GemmaWeights::affine4 && cols % o_.groupSize == 0 && !keepFloat) {
            const int64_t levels = (1 << bits) - 1;
            // The step that spreads the codes over -spread to +spread. With 48 columns spread is
            // sqrt(3 / 48) = 0.25, and at 4 bits, with 15 steps, base is 0.5 / 15, about 0.033.
            const double base = 2 * spread / double(levels);
            const int64_t groups = cols / o_.groupSize;
            auto packed = shape;
            // Codes are stored in 32-bit words: 64 columns take 8 words at 4 bits and 16 at 8
            // bits. The division is exact when group size times bits is a multiple of 32.
            packed.back() = cols * bits / 32;
            tensors_.push_back(tensor(name + ".weight", "U32", packed, [id](std::string& out, uint64_t first, uint64_t n) {
                for (uint64_t i = first; i < first + n; ++i) {
                    // One random word holds eight 4-bit or four 8-bit codes. The codes are drawn
                    // directly and not rounded from float weights, so no float original of a
                    // packed matrix exists.
                    const uint32_t w = uint32_t(mix(id * 0x100000001b3ull + i));
                    out.append(reinterpret_cast<const char*>(&w), 4);
                }
            }));
            auto groupShape = shape;
            groupShape.back() = groups;
            // Varies the step between 0.75 and 1.25 times base from group to group. The biases
            // call it again with the same g, so both tensors are built on the same scale whichever
            // is produced first.
            auto scale = [id, base](uint64_t g) { return float(base * (0.75 + 0.5 * unit(id * 7919 + g))); };
            tensors_.push_back(tensor(name + ".scales", "BF16", groupShape, [scale](std::string& out, uint64_t first, uint64_t n) {
                for (uint64_t g = first; g < first + n; ++g) appendFloat(out, "BF16", scale(g));
            }));
            tensors_.push_back(tensor(name + ".biases", "BF16", groupShape,
                                      [scale, id, levels](std::string& out, uint64_t first, uint64_t n) {
                for (uint64_t g = first; g < first + n; ++g) {
                    // A weight is scale x code + bias, so this bias centres the codes on zero: a
                    // scale of 0.033 gives about -0.25, and codes 0 to 15 reach from -0.25 to
                    // 0.25. The factor of 0.9 to 1.1 below then moves each group a little off
                    // centre.
                    double centre = -0.5 * double(levels) * scale(g);
                    appendFloat(out, "BF16", float(centre * (0.9 + 0.2 * unit(id * 104729 + g))));
                }
            }));
            // Four bits is the default the config states for the whole folder, so only other
            // widths need an entry of their own.
            if (bits != 4) overrides_[name] = bits;
            (void)rows;
            return;
        }
        // Passes `module` and not `name`, because values() puts the prefix on itself.
        values(module + ".weight", shape, -spread, spread);
    }

    // Stacked expert parameters of unconverted checkpoints carry no ".weight".
    void bare(const std::string& name, std::vector<int64_t> shape, double spread) {
        values(name, std::move(shape), -spread, spread);
    }

    // Takes the full tensor name, ".weight" included, and never packs, whatever the shape.
    void vector(const std::string& name, std::vector<int64_t> shape, double lo, double hi) {
        values(name, std::move(shape), lo, hi);
    }

    const std::vector<TensorSource>& tensors() const { return tensors_; }
    const std::map<std::string, int>& overrides() const { return overrides_; }
    // Takes a source from another Builder as it is: its name already carries that Builder's
    // prefix, and none is added here.
    void add(TensorSource t) { tensors_.push_back(std::move(t)); }
    void setBits(const std::string& module, int bits) { overrides_[module] = bits; }

private:
    void values(const std::string& name, std::vector<int64_t> shape, double lo, double hi) {
        const uint64_t id = next();
        // Folders with packed matrices keep their remaining tensors in BF16.
        std::string dtype = o_.weights == GemmaWeights::f32 ? "F32" : o_.weights == GemmaWeights::f16 ? "F16" : "BF16";
        tensors_.push_back(tensor(prefix_ + name, dtype, std::move(shape), [id, lo, hi, dtype](std::string& out, uint64_t first, uint64_t n) {
            for (uint64_t i = first; i < first + n; ++i)
                appendFloat(out, dtype, float(lo + (hi - lo) * unit(id * 0x9e3779b1ull + i)));
        }));
    }
    // Ids of different seeds stay apart as long as a Builder draws fewer than 1000003 of them. An
    // id depends on how many were drawn before, so a tensor inserted in the middle changes the
    // values of those after it.
    uint64_t next() { return uint64_t(o_.seed) * 1000003ull + counter_++; }

    // A reference, so the options must outlive the Builder.
    const GemmaFolderOptions& o_;
    std::string prefix_;
    std::vector<TensorSource> tensors_;
    // Keys are full module names with the prefix but without ".weight", as the config's
    // quantization entries use them.
    std::map<std::string, int> overrides_;
    uint64_t counter_ = 1;
};

// A list given in the shape is used as it stands and needs one entry per layer, since the writer
// indexes it by layer. Otherwise every third layer is global and the last is made global too: 4
// layers give local, local, global, global. That path needs at least one layer.
std::vector<std::string> layerTypes(const GemmaShape& s) {
    if (!s.layerTypes.empty()) return s.layerTypes;
    std::vector<std::string> out;
    for (int64_t i = 0; i < s.layers; ++i) out.push_back((i + 1) % 3 ? "sliding_attention" : "full_attention");
    out.back() = "full_attention";
    return out;
}

}  // namespace

const char* name(GemmaWeights w) {
    switch (w) {
        case GemmaWeights::affine4: return "affine4";
        case GemmaWeights::bf16: return "bf16";
        case GemmaWeights::f16: return "f16";
        case GemmaWeights::f32: return "f32";
    }
    return "?";
}

GemmaShape tinyLight() { return GemmaShape{}; }

// Starts each entry from a tiny shape and a weight format and then lets `edit` change the options.
// `edit` runs last, so it can also change the shape.
std::vector<PublishedVariant> publishedVariants() {
    std::vector<PublishedVariant> out;
    auto add = [&](std::string name, GemmaShape shape, GemmaWeights weights, auto&& edit) {
        GemmaFolderOptions o;
        o.shape = std::move(shape);
        o.weights = weights;
        edit(o);
        out.push_back({std::move(name), std::move(o)});
    };
    add("light with towers", tinyLight(), GemmaWeights::affine4, [](auto& o) { o.towers = true; });
    add("standard with towers, bf16", tinyStandard(), GemmaWeights::bf16, [](auto& o) { o.towers = true; });
    add("4 and 8 bits mixed", tinyLight(), GemmaWeights::affine4, [](auto& o) { o.mixedBits = true; });
    add("standard, 4 and 8 bits mixed", tinyStandard(), GemmaWeights::affine4, [](auto& o) { o.mixedBits = true; });
    add("bf16 embedding tables", tinyLight(), GemmaWeights::affine4, [](auto& o) { o.floatEmbeddings = true; });
    // With the flag set, global layers get one key/value head but still have a value matrix of
    // their own.
    add("global key/value heads without keys as values", tinyLight(), GemmaWeights::affine4, [](auto& o) {
        o.shape.globalKVHeads = 1;
        o.shape.globalKVHeadsOnEveryGlobalLayer = true;
    });
    // Without the flag, the number appears in the config while the tensors keep the ordinary count
    // of heads.
    add("global key/value heads given, not used", tinyLight(), GemmaWeights::affine4, [](auto& o) { o.shape.globalKVHeads = 1; });
    // The key is missing from the config although the per-layer tensors are in the weights.
    add("per-layer width absent", tinyLight(), GemmaWeights::affine4, [](auto& o) { o.perLayerWidthInConfig = false; });
    add("per-layer width absent, no per-layer inputs", tinyStandard(), GemmaWeights::affine4,
        [](auto& o) { o.perLayerWidthInConfig = false; });
    // A list given here bypasses the rule that makes the last layer global.
    add("last layer local", tinyLight(), GemmaWeights::affine4, [](auto& o) {
        o.shape.layerTypes = {"sliding_attention", "full_attention", "sliding_attention",
                              "full_attention",    "sliding_attention", "sliding_attention"};
    });
    return out;
}

// Keys serve as values on the one global layer, which therefore gets a single key/value head and
// no v_proj.
GemmaShape tinyStandard() {
    GemmaShape s;
    s.layers = 4;
    s.layerTypes = {"sliding_attention", "sliding_attention", "sliding_attention", "full_attention"};
    s.globalKVHeads = 1;
    s.keyIsValue = true;
    s.intermediate = 64;
    s.slidingWindow = 3;
    s.perLayerInput = 0;
    s.kvShared = 0;
    s.moe = true;
    return s;
}

// Every sixth layer is global, and so is the last: with 8 layers those are indices 5 and 7.
// Sharing scales with the count but leaves at least the first six layers their own keys: 42 layers
// share 18, 12 share 5, 8 share 2 and 6 share none. `layers` must be at least 1.
GemmaShape realLight(int64_t layers) {
    GemmaShape s;
    s.hidden = 2560;
    s.layers = layers;
    s.heads = 8;
    s.kvHeads = 2;
    s.headDim = 256;
    s.globalHeadDim = 512;
    s.intermediate = 10240;
    s.vocab = 262144;
    s.slidingWindow = 512;
    s.perLayerInput = 256;
    // 18 of 42 layers share, as long as a global layer (the sixth) precedes them.
    s.kvShared = std::min<int64_t>(layers * 18 / 42, std::max<int64_t>(0, layers - 6));
    s.softcap = 30.0;
    s.maxPositions = 131072;
    for (int64_t i = 0; i < layers; ++i) s.layerTypes.push_back((i + 1) % 6 ? "sliding_attention" : "full_attention");
    s.layerTypes.back() = "full_attention";
    return s;
}

GemmaShape realStandard(int64_t layers) {
    // Where it differs from the light model: wider, more heads with keys as
    // values on global layers, experts beside a narrower MLP, no per-layer
    // inputs and no shared keys.
    GemmaShape s = realLight(layers);
    s.hidden = 2816;
    // Heads times head width need not equal the hidden width: 16 x 256 = 4096 on local layers and
    // 16 x 512 = 8192 on global ones, against 2816.
    s.heads = 16;
    s.kvHeads = 8;
    s.globalKVHeads = 2;
    s.keyIsValue = true;
    s.intermediate = 2112;
    s.slidingWindow = 1024;
    s.perLayerInput = 0;
    s.kvShared = 0;
    s.moe = true;
    s.experts = 128;
    s.topK = 8;
    s.expertIntermediate = 704;
    s.maxPositions = 262144;
    return s;
}

// Throws if the vocabulary size is 0 and no tokenizer is written to derive it from. The shape is
// copied because the size may be filled in here; the caller's options stay unchanged.
void writeGemmaFolder(const fs::path& folder, const GemmaFolderOptions& o) {
    fs::create_directories(folder);
    GemmaShape s = o.shape;
    if (o.tokenizer) {
        std::string tokenizer = tokenizerJSON(TokenizerKind::sentencePieceBPE, mixedText(40000, 3), 300);
        auto parsed = nlohmann::json::parse(tokenizer);
        // The vocabulary has to cover the highest id of the pieces and the added tokens. Ids count
        // from 0, so a highest id of 305 gives 306. A size given by the caller is kept.
        int64_t top = 0;
        for (auto& [piece, id] : parsed["model"]["vocab"].items()) top = std::max<int64_t>(top, id.get<int64_t>());
        for (auto& added : parsed["added_tokens"]) top = std::max<int64_t>(top, added["id"].get<int64_t>());
        if (s.vocab == 0) s.vocab = top + 1;
        writeFile(folder / "tokenizer.json", tokenizer);
        ojson config = {{"add_bos_token", true}, {"bos_token", "<bos>"}, {"eos_token", "<eos>"},
                        {"chat_template", gemmaTemplate}};
        writeFile(folder / "tokenizer_config.json", config.dump(2));
    }
    if (s.vocab == 0) throw std::runtime_error("a folder without a tokenizer needs a vocabulary size");

    const bool packed = o.weights == GemmaWeights::affine4;
    // Packed and float folders nest their names in opposite order, so the prefix follows the
    // weight format.
    Builder b(o, packed ? "language_model.model." : "model.language_model.");
    const auto types = layerTypes(s);
    const int64_t H = s.hidden;
    const int tableBits = o.mixedBits ? 8 : 4;
    b.linear("embed_tokens", {s.vocab, H}, tableBits, o.floatEmbeddings);
    b.vector("norm.weight", {H}, 0.5, 1.5);
    if (s.perLayerInput) {
        // One row holds a token's inputs for all layers side by side: 42 layers of 256 make 10752
        // columns.
        b.linear("embed_tokens_per_layer", {s.vocab, s.layers * s.perLayerInput}, tableBits, o.floatEmbeddings);
        b.linear("per_layer_model_projection", {s.layers * s.perLayerInput, H});
        b.vector("per_layer_projection_norm.weight", {s.perLayerInput}, 0.5, 1.5);
    }
    // Layers from this index on get no key or value tensors; with 42 layers and 18 sharing it is
    // 24. They still have their own query and output matrices.
    const int64_t firstShared = s.layers - s.kvShared;
    for (int64_t l = 0; l < s.layers; ++l) {
        const std::string at = "layers." + std::to_string(l) + ".";
        const bool global = types[size_t(l)] == "full_attention";
        const int64_t D = global ? s.globalHeadDim : s.headDim;
        const bool keyIsValue = s.keyIsValue && global;
        // The separate count applies on global layers alone, and only when it is set; otherwise
        // kvHeads is used.
        const int64_t kv = (keyIsValue || (global && s.globalKVHeadsOnEveryGlobalLayer)) && s.globalKVHeads
                               ? *s.globalKVHeads
                               : s.kvHeads;
        // In mixed folders the value and down projections of even layers take 8 bits, and those of
        // odd layers stay at 4.
        const int wideBits = o.mixedBits && l % 2 == 0 ? 8 : 4;
        b.linear(at + "self_attn.q_proj", {s.heads * D, H});
        b.vector(at + "self_attn.q_norm.weight", {D}, 0.3, 0.6);
        if (l < firstShared) {
            b.linear(at + "self_attn.k_proj", {kv * D, H});
            b.vector(at + "self_attn.k_norm.weight", {D}, 0.3, 0.6);
            if (!keyIsValue) b.linear(at + "self_attn.v_proj", {kv * D, H}, wideBits);
        }
        b.linear(at + "self_attn.o_proj", {H, s.heads * D});
        // Norms that feed the residual stream are small, so that each layer
        // is a modest update of it as in trained models: random full-size
        // updates make a tiny network chaotic, and rounding noise then hides
        // real faults. Query and key norms are small for the same reason
        // (unscaled scores of unit vectors give a near one-hot softmax).
        b.vector(at + "input_layernorm.weight", {H}, 0.5, 1.5);
        b.vector(at + "pre_feedforward_layernorm.weight", {H}, 0.5, 1.5);
        b.vector(at + "post_attention_layernorm.weight", {H}, 0.1, 0.3);
        b.vector(at + "post_feedforward_layernorm.weight", {H}, 0.1, 0.3);
        b.linear(at + "mlp.gate_proj", {s.intermediate, H});
        b.linear(at + "mlp.up_proj", {s.intermediate, H});
        b.linear(at + "mlp.down_proj", {H, s.intermediate}, wideBits);
        if (s.moe) {
            for (const char* norm : {"post_feedforward_layernorm_1", "post_feedforward_layernorm_2",
                                     "pre_feedforward_layernorm_2"})
                b.vector(at + norm + ".weight", {H}, 0.5, 1.5);
            // The router asks for 8 bits even when the folder is not mixed, so a packed folder
            // with experts lists it in the config.
            b.linear(at + "router.proj", {s.experts, H}, 8);
            b.vector(at + "router.scale", {H}, 0.5, 1.5);
            b.vector(at + "router.per_expert_scale", {s.experts}, 0.5, 1.5);
            const int64_t E = s.experts, I = s.expertIntermediate;
            // Packed folders hold the gate and up matrices of the experts separately; float
            // folders join them in one tensor with twice the rows, 1408 for an intermediate width
            // of 704. The spread passed to bare() follows the same rule as in linear().
            if (packed) {
                b.linear(at + "experts.switch_glu.gate_proj", {E, I, H});
                b.linear(at + "experts.switch_glu.up_proj", {E, I, H});
                b.linear(at + "experts.switch_glu.down_proj", {E, H, I});
            } else {
                b.bare(at + "experts.gate_up_proj", {E, 2 * I, H}, std::sqrt(3.0 / double(H)));
                b.bare(at + "experts.down_proj", {E, H, I}, std::sqrt(3.0 / double(I)));
            }
        }
        if (s.perLayerInput) {
            b.linear(at + "per_layer_input_gate", {s.perLayerInput, H});
            b.linear(at + "per_layer_projection", {H, s.perLayerInput});
            b.vector(at + "post_per_layer_input_norm.weight", {H}, 0.1, 0.3);
        }
        b.vector(at + "layer_scalar", {1}, 0.6, 1.0);
    }
    if (o.towers) {
        // Encoders of images and sound and their projections into the text
        // model: some matrices packed, one too narrow for the groups, a
        // convolution kernel, norms. The text decoder reads none of them.
        Builder tower(o, packed ? "" : "model.");
        // Two whole groups per row, so matrices with W or 2 * W columns can be packed. The config
        // below computes the same width again, and the two must stay equal.
        const int64_t W = 2 * o.groupSize;
        for (const char* encoder : {"vision_tower", "audio_tower"}) {
            const std::string at = std::string(encoder) + ".encoder.layers.0.";
            tower.linear(at + "self_attn.q_proj", {W, W});
            tower.linear(at + "mlp.fc1", {2 * W, W});
            tower.linear(at + "mlp.fc2", {W, 2 * W});
            // The eight extra columns break the grouping: with groups of 32 there are 72 columns,
            // 8 are left over, and the matrix is stored in floats.
            tower.linear(at + "self_attn.out_proj", {W, W + 8});
            tower.vector(at + "layer_norm1.weight", {W}, 0.5, 1.5);
        }
        // A four-dimensional kernel goes through vector(), which keeps it in floats in a packed
        // folder too.
        tower.vector("vision_tower.patch_embedding.weight", {W, 3, 4, 4}, -0.1, 0.1);
        tower.linear("embed_vision.embedding_projection", {H, W});
        tower.linear("embed_audio.embedding_projection", {H, W});
        // The towers have a Builder with its own counter, so adding them leaves the values of the
        // text tensors as they were.
        for (const auto& t : tower.tensors()) b.add(t);
        for (const auto& [module, bits] : tower.overrides()) b.setBits(module, bits);
    }
    // Binary mode keeps newline bytes in the weights from being translated on platforms that do
    // so.
    std::ofstream weights(folder / "model.safetensors", std::ios::binary | std::ios::trunc);
    writeSafetensors(weights, b.tensors());

    ojson rope = {{"full_attention", {{"partial_rotary_factor", 0.25}, {"rope_theta", 1000000.0}, {"rope_type", "proportional"}}},
                  {"sliding_attention", {{"rope_theta", 10000.0}, {"rope_type", "default"}}}};
    ojson text = {{"model_type", "gemma4_text"},
                  {"hidden_size", H},
                  {"num_hidden_layers", s.layers},
                  {"intermediate_size", s.intermediate},
                  {"num_attention_heads", s.heads},
                  {"num_key_value_heads", s.kvHeads},
                  {"head_dim", s.headDim},
                  {"global_head_dim", s.globalHeadDim},
                  {"vocab_size", s.vocab},
                  {"vocab_size_per_layer_input", s.vocab},
                  {"hidden_size_per_layer_input", s.perLayerInput ? ojson(s.perLayerInput) : ojson(nullptr)},
                  {"num_kv_shared_layers", s.kvShared},
                  {"sliding_window", s.slidingWindow},
                  {"max_position_embeddings", s.maxPositions},
                  {"rms_norm_eps", 1e-6},
                  {"final_logit_softcapping", s.softcap},
                  {"hidden_activation", "gelu_pytorch_tanh"},
                  {"attention_k_eq_v", s.keyIsValue},
                  {"enable_moe_block", s.moe},
                  {"use_double_wide_mlp", false},
                  {"tie_word_embeddings", true},
                  {"layer_types", types},
                  {"rope_parameters", rope}};
    if (s.globalKVHeads) text["num_global_key_value_heads"] = *s.globalKVHeads;
    // Gives the key three states: a number, null when the width is 0, and absent when this option
    // is off.
    if (!o.perLayerWidthInConfig) text.erase("hidden_size_per_layer_input");
    if (s.moe) {
        text["num_experts"] = s.experts;
        text["top_k_experts"] = s.topK;
        text["moe_intermediate_size"] = s.expertIntermediate;
    }
    ojson config = {{"model_type", "gemma4"}, {"text_config", text}, {"eos_token_id", ojson::array({1, 106})}};
    if (o.towers) {
        const int64_t W = 2 * o.groupSize;
        config["vision_config"] = {{"model_type", "gemma4_vision"}, {"hidden_size", W}, {"intermediate_size", 2 * W},
                                   {"num_hidden_layers", 1}, {"num_attention_heads", 2}, {"patch_size", 4}};
        config["audio_config"] = {{"model_type", "gemma4_audio"}, {"hidden_size", W}, {"num_hidden_layers", 1},
                                  {"num_attention_heads", 2}};
        config["image_token_id"] = 258880;
        config["audio_token_id"] = 258881;
        config["vision_soft_tokens_per_image"] = 280;
    }
    if (packed) {
        ojson q = {{"group_size", o.groupSize}, {"bits", 4}, {"mode", "affine"}};
        // Each entry repeats the group size beside its own width. Modules left in floats get no
        // entry; what marks them is that their scales and biases are missing from the weights.
        for (const auto& [module, bits] : b.overrides()) q[module] = {{"group_size", o.groupSize}, {"bits", bits}};
        config["quantization"] = q;
    }
    writeFile(folder / "config.json", config.dump(2));
}

}  // namespace ovrane::runtime::fixtures
