// The decoder's reading of a Gemma 4 text configuration: every architecture
// constant and every default the decoder relies on is decided here, once, so
// that the forward pass and the tests' reference share one source of facts.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::runtime {

struct GemmaLayerKind {
    bool sliding = false;    // local attention over the last `slidingWindow` positions
    int64_t headDim = 0;
    int64_t kvHeads = 0;
    // The other count of key/value heads that the configuration allows on a
    // global layer (0: none), chosen by settle() when the weights have it.
    int64_t otherKVHeads = 0;
    bool keyIsValue = false;  // values are the raw key projection (no v_proj)
    // The layer whose keys and values this layer attends over: itself, or for
    // the trailing shared layers the last earlier layer of the same kind.
    int64_t kvLayer = 0;
    bool ownsKV = true;
    // Rotary embedding: pairs (i, i + headDim/2) turn by position * invFreq[i];
    // invFreq has headDim/2 entries, zero past the rotated ones.
    std::vector<double> invFreq;
};

struct GemmaConfig {
    int64_t hiddenSize = 0;
    int64_t layers = 0;
    int64_t heads = 0;
    int64_t vocabSize = 0;
    int64_t slidingWindow = 0;
    int64_t maxPositions = 0;
    double rmsEps = 0;
    std::optional<double> finalLogitSoftcap;
    // Per-layer inputs: width per layer (0: none; unknownWidth until settle()
    // reads it from the weights) and their vocabulary.
    static constexpr int64_t unknownWidth = -1;
    int64_t perLayerInputSize = 0;
    int64_t perLayerVocabSize = 0;
    // Mixture of experts beside the dense MLP of every layer.
    bool moe = false;
    int64_t experts = 0;
    int64_t topKExperts = 0;
    int64_t expertIntermediateSize = 0;
    std::vector<GemmaLayerKind> layer;

    // Scale of the token embedding: sqrt(hidden), rounded to bfloat16 as the
    // reference implementations do (their embedding tables are 16-bit).
    float embedScale() const;

    // Reads the text configuration (the nested "text_config" or the whole
    // file); throws GemmaModel::Failure naming what it cannot run.
    static GemmaConfig parse(const nlohmann::json& text);

    // What the configuration leaves to the weights, from their shapes:
    // `kvRows(l)` is the row count of layer l's key projection (none for a
    // layer that shares another's), `perLayerColumns` the width of the
    // per-layer embedding table (none without one). Throws
    // GemmaModel::Failure when the shapes fit no reading.
    void settle(const std::function<std::optional<int64_t>(int64_t layer)>& kvRows,
                std::optional<int64_t> perLayerColumns);

private:
    void checkHeads() const;
};

// Tensor names in the folders: the language model's weights sit under one of
// a few prefixes depending on the converter that wrote them.
std::vector<std::string> gemmaWeightPrefixes();

}  // namespace ovrane::runtime
