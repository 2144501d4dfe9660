// The asynchronous stream every engine returns: a producer on its own thread
// writes into an unbounded queue that one consumer reads in order. The stream
// ends once (finished, failed or cancelled by the consumer); at that moment the
// producer is stopped and its termination handler runs, exactly once.
//
// Threads: one consumer calls next(); the Continuation may be copied to and used
// from any thread. next() blocks until a value or the end; endProducer() blocks
// up to its limit; nothing else waits. The consumer never has to join the
// producer, but a program about to exit can end a producer and wait for it with
// endProducer(), so that no producer is still running while exit() destroys
// the process's objects.
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace ovrane::sys {

// How a stream ended.
enum class StreamEnd { finished, failed, cancelled };

template <class T>
class AsyncStream {
    struct State;

public:
    // The producer's handle. Copies share one stream.
    class Continuation {
    public:
        // Appends a value; false (and the value dropped) once the stream has ended.
        bool yield(T value) const { return state_->yield(std::move(value)); }
        // Ends the stream normally; the consumer still receives what is buffered.
        void finish() const { state_->terminate(StreamEnd::finished, nullptr); }
        // Ends the stream with an error, raised by the consumer's next() after the
        // buffered values.
        void fail(std::exception_ptr error) const { state_->terminate(StreamEnd::failed, std::move(error)); }
        // Stopped once the stream has ended for any reason.
        std::stop_token stopToken() const { return state_->stop.get_token(); }
        bool stopped() const { return state_->stop.stop_requested(); }
        // Waits for `d` on the steady clock, or less when the stream ends meanwhile;
        // true when the whole time passed without the stream ending.
        template <class Rep, class Period>
        bool pause(std::chrono::duration<Rep, Period> d) const {
            return state_->pause(std::chrono::duration_cast<std::chrono::nanoseconds>(d));
        }
        // Runs once when the stream ends, on the thread that ended it; at once when
        // the stream has already ended. A later call replaces an earlier handler
        // that has not run.
        void onTermination(std::function<void(StreamEnd)> handler) const {
            state_->setHandler(std::move(handler));
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    // Starts `producer` on a thread of its own. When it returns, the stream
    // finishes; when it throws, the stream fails with that exception.
    template <class F>
    requires std::invocable<F&, Continuation>
    explicit AsyncStream(F producer) : state_(std::make_shared<State>()) {
        try {
            std::thread([state = state_, producer = std::move(producer)]() mutable {
                {
                    // The producer and its captures are gone before the thread
                    // says it has ended.
                    auto run = std::move(producer);
                    Continuation out(state);
                    std::exception_ptr failure;
                    try {
                        run(out);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    // Handed over only after the catch has let go of the
                    // exception: the consumer may then free it, and this thread
                    // no longer touches it.
                    if (failure) out.fail(std::move(failure));
                    else out.finish();
                }
                state->producerEnded();
            }).detach();
        } catch (const std::system_error&) {
            state_->terminate(StreamEnd::failed, std::current_exception());
            state_->producerEnded();
        }
    }

    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;

    // Dropping the stream cancels it.
    ~AsyncStream() { cancel(); }

    // The next value, waiting for it. No value at the end of the stream; after a
    // failure, the buffered values, then the error once, then no value. When
    // `cancel` is stopped (before or during the wait) the stream ends as
    // cancelled: values buffered until then are still handed out, then no value.
    std::optional<T> next(std::stop_token cancel = {}) {
        if (!state_) return std::nullopt;
        return state_->next(cancel);
    }

    // Ends the stream as cancelled (no effect once it has ended); buffered values
    // can still be read.
    void cancel() {
        if (state_) state_->terminate(StreamEnd::cancelled, nullptr);
    }

    // Cancels the stream (as cancel()) and waits until the producer's thread has
    // returned from the producer and let go of it, or until `limit` has passed on
    // the steady clock; true when the producer has ended. A producer that
    // ignores the stop (a blocking call) can outlast the limit.
    template <class Rep, class Period>
    bool endProducer(std::chrono::duration<Rep, Period> limit) {
        if (!state_) return true;
        cancel();
        return state_->waitForProducer(std::chrono::duration_cast<std::chrono::nanoseconds>(limit));
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable_any ready;   // consumer: a value or the end
        std::condition_variable_any paused;  // producer pauses
        std::deque<T> buffer;
        std::optional<StreamEnd> end;
        std::exception_ptr error;
        std::function<void(StreamEnd)> handler;
        std::stop_source stop;
        bool producerDone = false;
        std::condition_variable producerDoneChanged;

        bool yield(T value) {
            {
                std::lock_guard lock(mutex);
                if (end) return false;
                buffer.push_back(std::move(value));
            }
            ready.notify_one();
            return true;
        }

        // The first call decides how the stream ended; every later one does nothing.
        void terminate(StreamEnd how, std::exception_ptr failure) {
            std::function<void(StreamEnd)> run;
            {
                std::lock_guard lock(mutex);
                if (end) return;
                end = how;
                error = std::move(failure);
                run = std::move(handler);
                handler = nullptr;
            }
            stop.request_stop();  // wakes pauses and anything else waiting on the token
            ready.notify_all();
            if (run) run(how);
        }

        void producerEnded() {
            {
                std::lock_guard lock(mutex);
                producerDone = true;
            }
            producerDoneChanged.notify_all();
        }

        bool waitForProducer(std::chrono::nanoseconds limit) {
            limit = std::min<std::chrono::nanoseconds>(limit, std::chrono::hours(24 * 365 * 100));
            std::unique_lock lock(mutex);
            return producerDoneChanged.wait_for(lock, limit, [&] { return producerDone; });
        }

        void setHandler(std::function<void(StreamEnd)> h) {
            StreamEnd how;
            {
                std::lock_guard lock(mutex);
                if (!end) {
                    handler = std::move(h);
                    return;
                }
                how = *end;
            }
            if (h) h(how);
        }

        bool pause(std::chrono::nanoseconds d) {
            // A century stands for longer waits, which would overflow the deadline.
            d = std::min<std::chrono::nanoseconds>(d, std::chrono::hours(24 * 365 * 100));
            auto token = stop.get_token();
            std::unique_lock lock(mutex);
            paused.wait_for(lock, token, d, [] { return false; });
            return !token.stop_requested();
        }

        std::optional<T> next(std::stop_token cancel) {
            std::unique_lock lock(mutex);
            for (;;) {
                if (cancel.stop_requested() && !end) {
                    lock.unlock();
                    terminate(StreamEnd::cancelled, nullptr);
                    lock.lock();
                }
                if (!buffer.empty()) {
                    T value = std::move(buffer.front());
                    buffer.pop_front();
                    return value;
                }
                if (end) {
                    if (error) std::rethrow_exception(std::exchange(error, nullptr));
                    return std::nullopt;
                }
                ready.wait(lock, cancel, [&] { return !buffer.empty() || end.has_value(); });
            }
        }
    };

    std::shared_ptr<State> state_;
};

}  // namespace ovrane::sys
