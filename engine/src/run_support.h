// Helpers of the engines' answer runs: the model lease, the cancellation
// signal, elapsed time and joining texts.
#pragma once

#include "ovrane/engine/text_model.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrane::engine {

// Thrown on a producer thread when the consumer has cancelled; the stream has
// already ended, so nothing sees it but the failure path.
struct RunCancelled {};

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The items with `separator` between them.
inline std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// The model of one answer run, held so that finished() is called exactly once
// after the model was obtained: where the run says so on its successful path,
// and while unwinding on every failure and cancellation.
template <class Model>
class ModelLease {
public:
    explicit ModelLease(std::shared_ptr<Model> model) : model_(std::move(model)) {}
    ~ModelLease() {
        try {
            finish();
        } catch (...) {
            // finished() does not fail; one that does must not end the process.
        }
    }
    ModelLease(const ModelLease&) = delete;
    ModelLease& operator=(const ModelLease&) = delete;

    Model& operator*() const { return *model_; }
    Model* operator->() const { return model_.get(); }

    void finish() {
        if (std::exchange(done_, true)) return;
        model_->finished();
    }

private:
    std::shared_ptr<Model> model_;
    bool done_ = false;
};

}  // namespace ovrane::engine
