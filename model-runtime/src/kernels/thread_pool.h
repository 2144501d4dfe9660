// The decoder's worker threads: a fixed set started once per model, driven by
// run(), which splits a count of tasks over the workers and the calling
// thread and returns when all are done. A forward pass calls run() a few
// hundred times per token, so a hand-off must cost far less than a wake-up:
// idle workers poll for the next run for a while (longer than the gaps
// within and between decoded tokens) before they sleep, and the caller wakes
// sleepers only when there are any. Tasks are claimed one at a time from a
// shared counter, so a worker that the system delays takes fewer of them.
//
// Threads: run() may be called from any thread; calls from several threads
// take turns (each blocks until its tasks are done). A task must not call
// run() on the same pool. The first exception a task throws is rethrown by
// run() after every task has ended; the pool stays usable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ovrane::runtime {

class ThreadPool {
public:
    // `threads` counts the caller: 1 runs everything on the calling thread.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return int(workers_.size()) + 1; }
    // Calls task(i) once for every i in [0, count).
    void run(size_t count, const std::function<void(size_t)>& task);

    // Times workers went to sleep since the pool started (the benchmark
    // reports it per token).
    uint64_t sleeps() const { return sleeps_.load(std::memory_order_relaxed); }

    // Tasks per run at most.
    static constexpr size_t maxCount = (size_t(1) << 16) - 1;

private:
    void work();
    // Claims and runs tasks of the run `state` belongs to until none is left.
    void drain(uint64_t state);

    std::vector<std::thread> workers_;
    std::mutex runMutex_;  // one run at a time

    // The current run in one word: its generation (high 32 bits), its task
    // count and the next unclaimed task (16 bits each). A task is claimed by
    // a compare-and-swap of the whole word, so a thread that read an older
    // run's word cannot claim a task of a newer run (short of 2^32 runs
    // passing while it waits between two instructions).
    std::atomic<uint64_t> state_{0};
    std::atomic<const std::function<void(size_t)>*> task_{nullptr};
    std::atomic<size_t> finished_{0};

    // Sleeping workers wait on wake_, which moves on with every run.
    std::atomic<uint32_t> wake_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> sleeps_{0};

    std::mutex errorMutex_;
    std::exception_ptr error_;
};

}  // namespace ovrane::runtime
