// Helpers of the stream tests: waiting on another thread without hanging, and
// noticing when a producer's thread has let go of its function.
#pragma once

#include <chrono>
#include <future>
#include <memory>

namespace ovrane::testing {

// How long a test waits for another thread before it calls it a hang.
inline constexpr std::chrono::seconds patience{30};

template <class T>
bool ready(std::future<T>& f) {
    return f.wait_for(patience) == std::future_status::ready;
}

// Captured by a producer: fires when the producer's thread has destroyed the
// producer function, i.e. after it returned and the stream recorded its end.
class ExitSignal {
public:
    ExitSignal() : promise_(std::make_unique<std::promise<void>>()) {}
    ExitSignal(ExitSignal&&) = default;
    ~ExitSignal() {
        if (promise_) promise_->set_value();
    }
    std::future<void> future() { return promise_->get_future(); }

private:
    std::unique_ptr<std::promise<void>> promise_;
};

}  // namespace ovrane::testing
