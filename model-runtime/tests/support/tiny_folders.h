// Tiny model folders for the runtime's tests and benchmarks, generated at run
// time: config.json, safetensors weights in every dtype (and the packed 4-bit
// layout), a tokenizer.json of each kind trained on a small corpus, a chat
// template, and broken variants of each file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::runtime::fixtures {

// Writes a whole file, creating its folder; throws std::runtime_error when it cannot.
void writeFile(const std::filesystem::path& path, const std::string& content);

// Mixed Korean prose, infrastructure code, emoji and white space runs, the
// same for a given size and seed.
std::string mixedText(size_t bytes, uint32_t seed = 7);

enum class TokenizerKind { byteLevelBPE, sentencePieceBPE, unigram };
// A tokenizer.json of that kind trained on `corpus` up to about `vocabSize`
// entries, with special and non-special added tokens. `metaspaceSplit` is the
// Unigram pre-tokenizer's "split" (cut the text into words at each "▁").
std::string tokenizerJSON(TokenizerKind kind, const std::string& corpus, size_t vocabSize, bool metaspaceSplit = true);

// One tensor to write; data are random unless given.
struct TensorSpec {
    std::string name;
    std::string dtype;  // as written in the header, "F32", "BF16", ..., or anything for broken files
    std::vector<int64_t> shape;
    std::optional<std::string> bytes;
};
// A safetensors file's bytes.
std::string safetensorsBytes(const std::vector<TensorSpec>& tensors, uint32_t seed = 1);

struct FolderOptions {
    std::string modelType = "gemma3";
    bool nestedTextConfig = true;
    bool quantized = true;
    int shards = 1;
    TokenizerKind tokenizer = TokenizerKind::sentencePieceBPE;
    size_t vocabSize = 600;
    // Written to tokenizer_config.json; none writes no template.
    std::optional<std::string> chatTemplate;
};

// Writes a folder; returns the tokenizer.json text it wrote.
std::string writeModelFolder(const std::filesystem::path& folder, const FolderOptions& options);

// A Gemma-style template that every Jinja implementation renders alike.
extern const char* const gemmaTemplate;

enum class Broken {
    headerPastEnd,
    overlappingOffsets,
    offsetsPastEnd,
    holeInData,
    wrongShape,
    unknownDtype,
    headerNotJSON,
    unsupportedModelType,
    configMissing,
    configNotJSON,
    noWeights,
    packedWithoutScales,
    scalesWrongShape,
    indexNamesMissingTensor,
    indexPathOutsideFolder,
    duplicateTensorAcrossShards,
    fourBitsClaimedEight,
};
std::vector<Broken> allBroken();
const char* name(Broken b);
// A model folder that must fail to load because of `b`.
void writeBrokenFolder(const std::filesystem::path& folder, Broken b);

}  // namespace ovrane::runtime::fixtures
