// A source for tests: its logits pick the token that `next` names for the
// whole context fed so far (one-hot), so a test scripts the model's replies.
#pragma once

#include "ovrane/runtime/logits_source.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace ovrane::runtime {

class ForcedTokenSource : public LogitsSource {
public:
    using Chooser = std::function<int32_t(const std::vector<int32_t>& context)>;
    ForcedTokenSource(size_t vocabSize, Chooser next) : vocab_(vocabSize), next_(std::move(next)) {}

    size_t vocabSize() const override { return vocab_; }
    const std::vector<int32_t>& cached() const override { return context_; }
    void truncate(size_t keep) override {
        if (keep < context_.size()) context_.resize(keep);
    }
    std::vector<float> forward(std::span<const int32_t> tokens) override {
        context_.insert(context_.end(), tokens.begin(), tokens.end());
        fed_ += tokens.size();
        ++calls_;
        std::vector<float> logits(vocab_, 0.0f);
        int32_t choice = next_(context_);
        if (choice >= 0 && size_t(choice) < vocab_) logits[size_t(choice)] = 1.0f;
        return logits;
    }
    // Tokens fed in total, and forward calls: what a real model would compute.
    size_t fed() const { return fed_; }
    size_t calls() const { return calls_; }

private:
    size_t vocab_;
    Chooser next_;
    std::vector<int32_t> context_;
    size_t fed_ = 0, calls_ = 0;
};

}  // namespace ovrane::runtime
