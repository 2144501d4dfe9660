// Gemma 4 model folders with random weights, for the decoder's tests and
// benchmark: the light model's layout (per-layer inputs, shared key/value
// layers) and the standard model's (experts beside the dense MLP, keys used as
// values on global layers), in tiny shapes or the real widths. Weights are
// written as the converters do: 4-bit affine groups (the router at 8 bits) with
// bfloat16 scales under "language_model.model.", or plain float tensors under
// "model.language_model." with the stacked expert tensors of the original
// checkpoints. Tensor data are streamed to disk, so folders of gigabytes
// need little memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::runtime::fixtures {

enum class GemmaWeights { affine4, bf16, f16, f32 };
const char* name(GemmaWeights w);

struct GemmaShape {
    int64_t hidden = 64;
    int64_t layers = 6;
    int64_t heads = 4;
    int64_t kvHeads = 2;
    // Written to the configuration; the weights use it on global layers
    // whose keys are values, or on every global layer when asked.
    std::optional<int64_t> globalKVHeads;
    bool globalKVHeadsOnEveryGlobalLayer = false;
    int64_t headDim = 16;
    int64_t globalHeadDim = 32;
    int64_t intermediate = 128;
    // 0 leaves the vocabulary to the tokenizer written with the folder.
    int64_t vocab = 0;
    int64_t slidingWindow = 4;
    int64_t perLayerInput = 8;  // 0: none
    int64_t kvShared = 2;
    bool keyIsValue = false;
    bool moe = false;
    int64_t experts = 4;
    int64_t topK = 2;
    int64_t expertIntermediate = 32;
    double softcap = 3.0;
    int64_t maxPositions = 4096;
    // Layer kinds in order; empty: the local-local-global pattern.
    std::vector<std::string> layerTypes;
};

// Tiny shapes of the two products' models.
GemmaShape tinyLight();
GemmaShape tinyStandard();
// The light model's real widths with `layers` layers (42 in the real one).
GemmaShape realLight(int64_t layers);
// The standard model's real widths (128 experts, 8 routed per token) with
// `layers` layers (30 in the real one).
GemmaShape realStandard(int64_t layers);

struct GemmaFolderOptions {
    GemmaShape shape;
    GemmaWeights weights = GemmaWeights::affine4;
    int64_t groupSize = 32;
    uint32_t seed = 1;
    // A tokenizer and chat template are written unless the vocabulary is
    // given by the shape (large benchmark folders need none).
    bool tokenizer = true;

    // Ways in which published conversions differ (4-bit folders unless said):
    // vision and audio towers with their configuration beside the text model;
    bool towers = false;
    // the embedding and per-layer tables in bfloat16 beside 4-bit matrices;
    bool floatEmbeddings = false;
    // value and down projections of every other layer, and the embedding
    // tables, at 8 bits (per-module entries of the quantization block);
    bool mixedBits = false;
    // hidden_size_per_layer_input left out of the configuration.
    bool perLayerWidthInConfig = true;
};

// The folder variants that published conversions of the two models are
// known to take, each to load and agree with the plain reference.
struct PublishedVariant {
    std::string name;
    GemmaFolderOptions options;
};
std::vector<PublishedVariant> publishedVariants();

// Writes config.json, the weights and (optionally) tokenizer files.
void writeGemmaFolder(const std::filesystem::path& folder, const GemmaFolderOptions& options);

}  // namespace ovrane::runtime::fixtures
