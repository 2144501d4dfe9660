// What a forward pass offers a chat session: the logits of the next token after
// the tokens fed so far, keeping the computed state of those tokens so that a
// conversation that grows only feeds what is new. One source belongs to one
// session and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovrane::runtime {

class LogitsSource {
public:
    virtual ~LogitsSource() = default;
    virtual size_t vocabSize() const = 0;
    // Tokens whose state is kept, in order.
    virtual const std::vector<int32_t>& cached() const = 0;
    // Forgets every token after the first `keep`.
    virtual void truncate(size_t keep) = 0;
    // Feeds `tokens` (at least one) after the cached ones; returns the logits of
    // the token that follows them, vocabSize() values.
    virtual std::vector<float> forward(std::span<const int32_t> tokens) = 0;
};

}  // namespace ovrane::runtime
