// Turns the search text of a question into the vector the knowledge search
// ranks by: the sentence embedder (an XLM-RoBERTa encoder) is loaded from an
// embedder folder once and kept, and each call yields the first token's last
// hidden state scaled to unit length.
//
// Threads: one shared instance serves the process; every operation may be
// called from any thread. Loading and computing run without the embedder's
// lock, so unload() never waits for them: a computation already running keeps
// its encoder until it ends, and a load that an unload overtook is used by
// its own call but not kept.
#pragma once

#include "ovrane/kit/text/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ovrane::model {

class QueryEmbedder {
public:
    // What the embedder needs of a loaded encoder. Shared by concurrent calls.
    class Encoder {
    public:
        virtual ~Encoder() = default;
        // Token ids of `text` with the tokenizer's special tokens added.
        virtual std::vector<int32_t> encode(const std::string& text) const = 0;
        virtual size_t hiddenSize() const = 0;
        // The encoder's last hidden states for `ids` (token types all zero),
        // ids.size() × hiddenSize() values, row-major.
        virtual std::vector<float> lastHiddenStates(std::span<const int32_t> ids) const = 0;
    };
    // Loads an encoder from an embedder folder; throws the runtime's errors.
    using Loader = std::function<std::shared_ptr<const Encoder>(const std::filesystem::path& folder)>;

    // The model yielded no usable hidden state for the query.
    class EmbedError : public text::Error {
    public:
        EmbedError() : text::Error("질문을 검색용 벡터로 바꾸지 못했어요.") {}
        friend bool operator==(const EmbedError&, const EmbedError&) { return true; }
    };

    // Ids the encoder reads of one query: a longer query keeps its first
    // maxTokens - 1 ids and its last one (the closing special token).
    static constexpr size_t maxTokens = 384;

    explicit QueryEmbedder(Loader loader);
    QueryEmbedder(const QueryEmbedder&) = delete;
    QueryEmbedder& operator=(const QueryEmbedder&) = delete;

    // Never destroyed: an answer's producer may still use it while the process exits.
    static QueryEmbedder& shared();
    // The encoder runtime of this project.
    static Loader defaultLoader();

    // The unit-length vector of `text`, loading the folder's embedder unless
    // it is the one loaded. Throws the loader's errors and EmbedError.
    std::vector<float> vector(const std::string& text, const std::filesystem::path& folder);
    bool isLoaded() const;
    // Drops the embedder (and the runtime's buffer cache when one was loaded).
    void unload();

    // The ids `ids` is cut to.
    static std::vector<int32_t> cut(std::vector<int32_t> ids);

    // Where embedder folders are looked for, in order: $BGE_M3 when set and not
    // empty, the data folder's models/bge-m3-mlx-fp16, ~/ovrane-chat/models/bge-m3.
    static std::vector<std::string> defaultFolders();
    // config.json is an object whose "model_type" is "xlm-roberta", and some
    // entry ends in ".safetensors". Never fails.
    static bool isEmbedderFolder(const std::string& path);
    // The first candidate that is an embedder folder.
    static std::optional<std::filesystem::path> resolvedFolder();

private:
    Loader loader_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Encoder> container_;
    std::optional<std::filesystem::path> folder_;
    uint64_t unloads_ = 0;  // a load begun before an unload is not kept
};

}  // namespace ovrane::model
