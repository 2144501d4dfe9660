// The text decoder of the Gemma 4 family on the CPU: a model folder's weights
// (4- or 8-bit with group scales and biases, or BF16/F16/F32) are read from the
// mapped files, the 4-bit matrices repacked once at load into memory of their
// own for the kernels, and each source made from the model is one
// conversation's decoding state (its own key/value cache) that feeds tokens
// and returns next-token logits. Both the dense light model (per-layer inputs, shared key/value
// layers) and the mixture-of-experts standard model are read.
//
// Threads: a GemmaModel is immutable after load and may be shared freely;
// newSource() may be called from any thread. A source belongs to one session
// and is used by one thread at a time. Sources of one model may forward on
// different threads at once: each pass runs on the model's worker threads, and
// concurrent passes take turns (a forward call blocks until its pass is done).
// load() throws ModelFolder::Failure for a folder that cannot be read and
// GemmaModel::Failure for a configuration or weight set this decoder cannot
// run; forward() throws GemmaModel::Failure for a token id outside the
// vocabulary or a context past the model's length limit, and
// ModelFolder::Failure when the weights changed on disk or hold numbers that
// make the logits NaN or infinite (damaged files).
#pragma once

#include "ovrane/kit/text/error.h"
#include "ovrane/runtime/logits_source.h"

#include <filesystem>
#include <memory>

namespace ovrane::runtime {

struct GemmaOptions {
    // Worker threads of every pass; 0 picks GemmaModel::defaultThreads().
    int threads = 0;
};

class GemmaModel : public std::enable_shared_from_this<GemmaModel> {
public:
    struct Failure : text::Error {
        using text::Error::Error;
    };

    using Options = GemmaOptions;

    // The usable cores (the process's affinity mask) minus one, at least 1:
    // a busy desktop keeps a core for everything else.
    static int defaultThreads();

    static std::shared_ptr<const GemmaModel> load(const std::filesystem::path& folder, Options options = {});

    // A fresh decoding state with an empty cache.
    std::unique_ptr<LogitsSource> newSource() const;

    size_t vocabSize() const;
    int threads() const;
    // Bytes of weights read to decode one token (what bounds decoding speed).
    size_t bytesPerToken() const;

    struct Impl;
    explicit GemmaModel(std::unique_ptr<Impl> impl);
    ~GemmaModel();
    GemmaModel(const GemmaModel&) = delete;
    GemmaModel& operator=(const GemmaModel&) = delete;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovrane::runtime
