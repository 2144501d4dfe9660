// A text as a unit-length embedding vector, from a llama-server started in
// embedding mode: the server tokenizes the text, the token list is cut to
// `maxTokens`, the server embeds it, and the vector is normalised here. Its
// vector() has the shape of the answer pipeline's query embedder.
//
// Threads: no mutable state; any number of calls may run at once.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

namespace ovrane::engine {

class LlamaEmbedder {
public:
    // Tokens embedded at most: the first maxTokens - 1 and the last one.
    static constexpr size_t maxTokens = 384;

    explicit LlamaEmbedder(std::string baseURL) : baseURL_(std::move(baseURL)) {}

    // Throws LlamaError (an unreadable reply, a zero vector, a status other
    // than 200) or HTTPStream::TransportError.
    std::vector<float> vector(const std::string& text, std::stop_token stop = {}) const;

    const std::string& baseURL() const { return baseURL_; }

private:
    std::string baseURL_;
};

}  // namespace ovrane::engine
