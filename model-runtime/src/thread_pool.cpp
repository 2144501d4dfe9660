#include "thread_pool.h"

#include <chrono>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ovrane::runtime {

namespace {

// Polling for at most this long before sleeping: longer than the gap between
// the passes of one token, far shorter than a pause between tokens, and short
// enough not to take much from other programs on a busy machine.
constexpr auto spinTime = std::chrono::microseconds(30);

inline void relax() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

// Polls `done` until it holds or the spin time is over; true when it holds.
template <typename Done>
bool spinUntil(Done done) {
    const auto until = std::chrono::steady_clock::now() + spinTime;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (done()) return true;
            relax();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
    }
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

// Runs tasks of the current run until none is left. A thread registers under
// the mutex, so the run cannot end (and its task be replaced) while it holds
// a pointer to it.
void ThreadPool::drain() {
    const std::function<void(size_t)>* task;
    size_t count;
    {
        std::lock_guard lock(mutex_);
        if (!task_) return;
        task = task_;
        count = count_;
        ++active_;
    }
    for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count;) {
        try {
            (*task)(i);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
        }
        finished_.fetch_add(1, std::memory_order_acq_rel);
    }
    std::lock_guard lock(mutex_);
    if (--active_ == 0) done_.notify_all();
}

void ThreadPool::work() {
    uint64_t seen = 0;
    for (;;) {
        spinUntil([&] { return generation_.load(std::memory_order_acquire) != seen; });
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_.load(std::memory_order_acquire) != seen; });
            if (stopping_) return;
            seen = generation_.load(std::memory_order_acquire);
        }
        drain();
    }
}

void ThreadPool::run(size_t count, const std::function<void(size_t)>& task) {
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        std::exception_ptr error;
        for (size_t i = 0; i < count; ++i) {
            try {
                task(i);
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        }
        if (error) std::rethrow_exception(error);
        return;
    }
    std::lock_guard runLock(runMutex_);
    {
        std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        finished_.store(0, std::memory_order_relaxed);
        error_ = nullptr;
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    drain();
    spinUntil([&] { return finished_.load(std::memory_order_acquire) >= count; });
    std::exception_ptr error;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == count && active_ == 0; });
        task_ = nullptr;
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace ovrane::runtime
