// One answer run of the conversation: the engine's stream is read on a thread
// of its own and its events, then the end, are handed to the main thread in
// order. However fast the engine streams, the main thread gets at most one
// batch per frame: consecutive tokens arrive merged into one, so a fast model
// never floods the event queue and a key press waits at most a frame. Once
// the run is cancelled, events not yet handed over are dropped and the end
// counts as a stop, whatever the stream did after the cancel.
//
// Threads: start(), cancel(), cancelled() and endProducer() are called on the
// main thread; the callbacks run there too, and never after the context object
// is gone. The reading thread is detached and holds the engine and the stream
// until the stream ends; cancelling wakes it at once.
#pragma once

#include "ovrane/kit/answer/answer_engine.h"

#include <QtCore/QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrane::app {

class AnswerTask {
public:
    struct Ending {
        std::exception_ptr error;  // absent when the stream ended without one, or after a cancel
        bool cancelled = false;    // cancel() was called before the end arrived
    };
    using OnEvent = std::function<void(const AnswerEvent&)>;
    using OnEnd = std::function<void(const Ending&)>;

    // The shortest time between two batches handed to the main thread.
    static constexpr std::chrono::milliseconds frame{16};

    // Calls engine->answer(question, history) at once; a throw from there ends
    // the task like a failed stream. `context` lives on the main thread: once it
    // is destroyed, the remaining events and the end are dropped.
    static std::shared_ptr<AnswerTask> start(std::shared_ptr<const AnswerEngine> engine, std::string_view question,
                                             const std::vector<Exchange>& history, QObject* context, OnEvent onEvent,
                                             OnEnd onEnd);

    // Requests the end: the stream is cancelled, events not yet handed over
    // are dropped, then the end comes with `cancelled` set.
    void cancel();
    bool cancelled() const;
    // Cancels and waits up to `limit` for the engine's producer to let go
    // (which ends its child processes); true when it did. For the exit path.
    bool endProducer(std::chrono::milliseconds limit);

    struct Link;

private:
    explicit AnswerTask(std::shared_ptr<Link> link) : link_(std::move(link)) {}
    std::shared_ptr<Link> link_;
};

}  // namespace ovrane::app
