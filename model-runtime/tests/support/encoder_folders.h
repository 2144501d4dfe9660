// Encoder folders of the XLM-RoBERTa family for the runtime's tests and
// benchmarks, generated at run time: config.json, random weights in one float
// dtype under the public tensor names, and an XLM-R style tokenizer.json.
#pragma once

#include "tiny_folders.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ovrane::runtime::fixtures {

struct EncoderShape {
    int64_t hidden = 32;
    int64_t layers = 2;
    int64_t heads = 4;
    int64_t intermediate = 64;
    int64_t maxPositions = 514;
    int64_t typeVocab = 1;
    int64_t padTokenId = 1;
    double layerNormEps = 1e-5;
};

// bge-m3's widths (hidden 1024, 16 heads, intermediate 4096, 8194 positions)
// with `layers` layers.
EncoderShape bgeM3Shape(int64_t layers);

struct EncoderOptions {
    EncoderShape shape;
    std::string dtype = "F16";  // "F16", "BF16" or "F32"
    // Tensor names under "roberta." as a masked-language-model checkpoint has them.
    bool robertaPrefix = false;
    // Pieces of the tokenizer before its mask token; the vocabulary is one more.
    size_t tokenizerPieces = 300;
    uint32_t seed = 11;
};

// The tensors a folder holds (random data), without a prefix.
std::vector<TensorSpec> encoderTensors(const EncoderShape& shape, int64_t vocab, const std::string& dtype);

// Writes config.json, model.safetensors, tokenizer.json and
// tokenizer_config.json; returns the vocabulary size written to the config.
int64_t writeEncoderFolder(const std::filesystem::path& folder, const EncoderOptions& options);

}  // namespace ovrane::runtime::fixtures
