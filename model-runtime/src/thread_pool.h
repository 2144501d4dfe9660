// The decoder's worker threads: a fixed set started once per model, driven by
// run(), which splits a count of tasks over the workers and the calling
// thread and returns when all are done. Forward passes call run() a few
// hundred times per token, so an idle worker spins briefly before it sleeps.
//
// Threads: run() may be called from any thread; calls from several threads
// take turns (each blocks until its tasks are done). A task must not call
// run() on the same pool. The first exception a task throws is rethrown by
// run() after every task has ended; the pool stays usable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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

private:
    void work();
    void drain();

    std::vector<std::thread> workers_;
    std::mutex runMutex_;  // one run at a time

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stopping_ = false;
    std::atomic<uint64_t> generation_{0};

    // The current run; written under mutex_ before generation_ moves on.
    const std::function<void(size_t)>* task_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> finished_{0};
    size_t active_ = 0;  // threads inside drain(), under mutex_
    std::exception_ptr error_;
};

}  // namespace ovrane::runtime
