// A text encoder of the XLM-RoBERTa family (the sentence embedder bge-m3) read
// from a model folder: config.json with model_type "xlm-roberta", the folder's
// tokenizer and its float weights. Gives the last layer's hidden states for a
// list of token ids; pooling and normalising are the caller's.
#pragma once

#include "ovrane/kit/text/error.h"
#include "ovrane/runtime/tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace ovrane::runtime {

// Threads: a loaded model is immutable. Any number of threads may hold it and
// call lastHiddenStates at once; the calls take turns on one process-wide lock
// around the matrix products, because OpenBLAS (whose own worker threads
// already share out one call) is not reliably safe when entered from several
// threads at once. tokenizer() is safe from any thread. OpenBLAS is opened by
// the first load, not with the program: its worker threads start then, with
// the signal mask of the thread that loads.
//
// Errors: load throws Failure for a folder that is not such an encoder (config,
// weights, tokenizer), with a text that names what is wrong; lastHiddenStates
// throws Failure for an id outside the vocabulary or an input longer than the
// position table allows, and otherwise only std::bad_alloc when memory runs out.
class EmbeddingModel {
public:
    struct Failure : text::Error {
        using text::Error::Error;
    };

    // The settings of config.json that shape the forward pass. The last three
    // may be left out of the file; they then take these values, the defaults
    // of the architecture's configuration class.
    struct Config {
        int64_t vocabSize = 0;
        int64_t hiddenSize = 0;
        int64_t layers = 0;
        int64_t heads = 0;
        int64_t intermediateSize = 0;
        int64_t maxPositions = 0;  // rows of the position table
        int64_t typeVocabSize = 2;
        int64_t padTokenId = 1;  // also the padding index of the position table
        double layerNormEps = 1e-12;
    };

    // Reads and checks the folder; float16, bfloat16 and float32 weights, with
    // or without the "roberta." prefix on their names. The word and position
    // tables stay memory-mapped (rows are read as ids need them); the layers'
    // matrices are widened to float32 once, so that every pass runs on them
    // directly: four bytes per layer weight (bge-m3: 302 million, 1.2 GB).
    static std::shared_ptr<const EmbeddingModel> load(const std::filesystem::path& folder);

    const Tokenizer& tokenizer() const;
    const Config& config() const;
    size_t hiddenSize() const;
    // The longest input: positions count from padding index + 1.
    size_t maxInputIds() const;

    // Hidden states of the last layer, ids.size() rows of hiddenSize() floats,
    // row-major. Token types are all zero and nothing is masked; position ids
    // are padTokenId + 1 + the count of non-padding ids up to and including
    // each one (padTokenId for padding ids). No ids give no rows.
    std::vector<float> lastHiddenStates(std::span<const int32_t> ids) const;

    ~EmbeddingModel();
    EmbeddingModel(const EmbeddingModel&) = delete;
    EmbeddingModel& operator=(const EmbeddingModel&) = delete;

    struct Impl;

private:
    explicit EmbeddingModel(std::unique_ptr<const Impl> impl);
    std::unique_ptr<const Impl> impl_;
};

// The number of threads OpenBLAS uses for one matrix product, process-wide.
// Defaults to the machine's cores less one (at least one), so that a busy
// machine keeps a core for everything else; setMatrixThreads(n) changes it.
int matrixThreads();
void setMatrixThreads(int threads);

}  // namespace ovrane::runtime
