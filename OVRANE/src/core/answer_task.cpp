#include "core/answer_task.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace ovrane::app {

// Shared by the task handle (main thread) and the reading thread. The reading
// thread touches `stream`, `stop` and, under `mutex`, the batch fields; the
// rest is read and written on the main thread only.
struct AnswerTask::Link {
    QPointer<QObject> context;
    OnEvent onEvent;
    OnEnd onEnd;
    bool cancelled = false;
    bool ended = false;  // the end has been handed over
    std::stop_source stop;
    std::shared_ptr<AnswerStream> stream;
    QElapsedTimer lastHandOver;

    std::mutex mutex;
    std::vector<AnswerEvent> pending;             // read, not yet handed over
    std::string tokens;                           // tokens read after the last of `pending`, merged
    std::optional<std::exception_ptr> streamEnd;  // the stream's end (with its error, if any)
    bool handOverScheduled = false;

    // Under `mutex`: the merged tokens become one event.
    void flushTokens() {
        if (tokens.empty()) return;
        pending.push_back(AnswerEvent::token(std::move(tokens)));
        tokens.clear();
    }

    // From the reading thread: one more event, or the end.
    static void add(const std::shared_ptr<Link>& link, std::optional<AnswerEvent> event,
                    std::optional<std::exception_ptr> end) {
        {
            std::lock_guard lock(link->mutex);
            if (const auto* token = event ? event->as<AnswerEvent::Token>() : nullptr) {
                link->tokens += token->text;
            } else if (event) {
                link->flushTokens();
                link->pending.push_back(std::move(*event));
            }
            if (end) link->streamEnd = std::move(end);
            if (link->handOverScheduled) return;
            link->handOverScheduled = true;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        QMetaObject::invokeMethod(app, [link] { handOver(link); }, Qt::QueuedConnection);
    }

    // On the main thread: the batch read so far, no sooner than a frame after
    // the last one.
    static void handOver(const std::shared_ptr<Link>& link) {
        if (link->ended) return;
        if (link->lastHandOver.isValid()) {
            const qint64 wait = frame.count() - link->lastHandOver.elapsed();
            if (wait > 0) {
                QTimer::singleShot(std::chrono::milliseconds(wait), QCoreApplication::instance(),
                                   [link] { handOver(link); });
                return;
            }
        }
        link->lastHandOver.start();
        std::vector<AnswerEvent> batch;
        std::optional<std::exception_ptr> end;
        {
            std::lock_guard lock(link->mutex);
            link->flushTokens();
            batch.swap(link->pending);
            end = link->streamEnd;
            link->handOverScheduled = false;
        }
        for (const auto& event : batch) {
            // A stop wins over what was read before it was seen.
            if (!link->context || link->cancelled) break;
            link->onEvent(event);
        }
        if (end && !link->ended) deliverEnd(*link, *end);
    }

    static void deliverEnd(Link& link, std::exception_ptr error) {
        link.ended = true;
        if (!link.context) return;
        link.onEnd(Ending{link.cancelled ? nullptr : std::move(error), link.cancelled});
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
        Link::add(link, std::nullopt, startError);
        return std::shared_ptr<AnswerTask>(new AnswerTask(link));
    }
    std::thread([link, engine = std::move(engine), stream = link->stream, token = link->stop.get_token()] {
        std::exception_ptr error;
        try {
            while (auto event = stream->next(token)) Link::add(link, std::move(event), std::nullopt);
        } catch (...) {
            error = std::current_exception();
        }
        Link::add(link, std::nullopt, error);
    }).detach();
    return std::shared_ptr<AnswerTask>(new AnswerTask(link));
}

void AnswerTask::cancel() {
    link_->cancelled = true;
    link_->stop.request_stop();
}

bool AnswerTask::cancelled() const { return link_->cancelled; }

bool AnswerTask::endProducer(std::chrono::milliseconds limit) {
    cancel();
    return !link_->stream || link_->stream->endProducer(limit);
}

}  // namespace ovrane::app
