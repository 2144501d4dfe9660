#include "thread_pool.h"

#include <chrono>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ovrane::runtime {

namespace {

// Polling for at most this long before sleeping: longer than the gaps within
// a token (norms, attention on the caller) and between tokens (sampling),
// short enough to give the cores back soon after the last token.
constexpr auto spinTime = std::chrono::milliseconds(2);

constexpr int countBits = 16, indexBits = 16;
constexpr uint64_t fieldMask = (uint64_t(1) << 16) - 1;

inline uint64_t generationOf(uint64_t state) { return state >> (countBits + indexBits); }
inline size_t countOf(uint64_t state) { return size_t((state >> indexBits) & fieldMask); }
inline size_t indexOf(uint64_t state) { return size_t(state & fieldMask); }

inline void relax() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    stopping_.store(true);
    wake_.fetch_add(1);
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

void ThreadPool::drain(uint64_t state) {
    const uint64_t generation = generationOf(state);
    for (;;) {
        if (generationOf(state) != generation || indexOf(state) >= countOf(state)) return;
        // Read before the claim: a successful claim proves the run was still
        // going, so the pointer belonged to it.
        const auto* task = task_.load(std::memory_order_relaxed);
        if (!state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;  // `state` now holds the current word
        try {
            (*task)(indexOf(state));
        } catch (...) {
            std::lock_guard lock(errorMutex_);
            if (!error_) error_ = std::current_exception();
        }
        finished_.fetch_add(1, std::memory_order_acq_rel);
        state = state_.load(std::memory_order_acquire);
    }
}

void ThreadPool::work() {
    uint64_t seen = 0;
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + spinTime;
        uint64_t state = state_.load(std::memory_order_acquire);
        while (generationOf(state) == seen && !stopping_.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 64 && generationOf(state) == seen; ++i) {
                relax();
                state = state_.load(std::memory_order_acquire);
            }
            if (generationOf(state) != seen || std::chrono::steady_clock::now() < until) continue;
            // Sleep until the next run. Announced first, so that a run that
            // starts after the check below sees a sleeper and wakes it.
            sleepers_.fetch_add(1);
            const uint32_t ticket = wake_.load();
            state = state_.load(std::memory_order_acquire);
            if (generationOf(state) == seen && !stopping_.load()) {
                sleeps_.fetch_add(1, std::memory_order_relaxed);
                wake_.wait(ticket);
            }
            sleepers_.fetch_sub(1);
            state = state_.load(std::memory_order_acquire);
        }
        if (stopping_.load()) return;
        seen = generationOf(state);
        drain(state);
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
    if (count > maxCount) {  // in rounds that fit the counter
        for (size_t begin = 0; begin < count; begin += maxCount)
            run(std::min(maxCount, count - begin), [&](size_t i) { task(begin + i); });
        return;
    }
    std::lock_guard runLock(runMutex_);
    task_.store(&task, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    const uint64_t generation = (generationOf(state_.load(std::memory_order_relaxed)) + 1) & 0xffffffffu;
    const uint64_t state = (generation << (countBits + indexBits)) | (uint64_t(count) << indexBits);
    state_.store(state, std::memory_order_release);
    wake_.fetch_add(1);
    if (sleepers_.load() > 0) wake_.notify_all();
    drain(state);
    // The rest are running on workers: their ends are near.
    while (finished_.load(std::memory_order_acquire) < count) relax();
    std::exception_ptr error;
    {
        std::lock_guard lock(errorMutex_);
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace ovrane::runtime
