/*
 * Runs one question's answer on a detached thread and hands its events and its end to the main
 * thread as queued calls. start() opens the stream on the caller's thread; the reading thread then
 * pulls events until the stream runs out or throws. Handle, thread and queued calls share one
 * Link, which lives until the last of them lets go.
 */
#include "answer_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>

#include <stop_token>
#include <thread>

namespace ovrane::app {

// Shared by the task handle (main thread) and the reading thread. The reading
// thread only touches `stream` (through its thread-safe operations) and
// `stop`; everything else is read and written on the main thread.
struct AnswerTask::Link {
    QPointer<QObject> context;
    OnEvent onEvent;
    OnEnd onEnd;
    bool cancelled = false;
    std::stop_source stop;
    std::shared_ptr<AnswerStream> stream;

    // From any thread: runs `f` on the main thread while the context lives.
    static void post(const std::shared_ptr<Link>& link, std::function<void(Link&)> f) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        QMetaObject::invokeMethod(
            app,
            [link, f = std::move(f)] {
                // Checked when the call runs, not when it is posted: a context destroyed in
                // between drops the callback, onEnd included.
                if (link->context) f(*link);
            },
            Qt::QueuedConnection);
    }
};

std::shared_ptr<AnswerTask> AnswerTask::start(std::shared_ptr<const AnswerEngine> engine, std::string_view question,
                                              const std::vector<Exchange>& history, QObject* context,
                                              OnEvent onEvent, OnEnd onEnd) {
    auto link = std::make_shared<Link>();
    link->context = context;
    link->onEvent = std::move(onEvent);
    link->onEnd = std::move(onEnd);
    std::exception_ptr startError;
    try {
        link->stream = std::make_shared<AnswerStream>(engine->answer(question, history));
    } catch (...) {
        startError = std::current_exception();
    }
    if (startError) {
        // Queued, so even an immediate failure reaches onEnd from the event loop and not from
        // inside start().
        Link::post(link, [startError](Link& l) { l.onEnd(Ending{startError, l.cancelled}); });
        return std::shared_ptr<AnswerTask>(new AnswerTask(link));
    }
    // The body never uses the engine; capturing it keeps it alive while the stream is read.
    std::thread([link, engine = std::move(engine), stream = link->stream, token = link->stop.get_token()] {
        std::exception_ptr error;
        try {
            while (auto event = stream->next(token)) {
                Link::post(link, [event = std::move(*event)](Link& l) { l.onEvent(event); });
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Posted after the last event, so onEnd comes last. The flag is read on delivery, so a
        // cancel() made while this call waits still shows.
        Link::post(link, [error](Link& l) { l.onEnd(Ending{error, l.cancelled}); });
    }).detach();
    return std::shared_ptr<AnswerTask>(new AnswerTask(link));
}

// Events already queued still reach onEvent after this.
void AnswerTask::cancel() {
    link_->cancelled = true;
    link_->stop.request_stop();
}

bool AnswerTask::cancelled() const { return link_->cancelled; }

bool AnswerTask::endProducer(std::chrono::milliseconds limit) {
    cancel();
    // No stream means the engine threw in start(): nothing to wait for, so true.
    return !link_->stream || link_->stream->endProducer(limit);
}

}  // namespace ovrane::app
