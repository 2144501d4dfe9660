#include "firstrun/prepare_presenter.h"

#include <QtCore/QMetaObject>

#include <charconv>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "ovrane/kit/text/error.h"
#include "firstrun/folder_checks.h"

namespace ovrane::app {

bool PreparePresenter::LoadState::operator==(const LoadState& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::loading:
        case Kind::failed: return message == other.message;
        case Kind::loaded: return seconds == other.seconds;
        case Kind::idle: return true;
    }
    return true;
}

// The way back from a run's thread: posts reach the presenter only while it
// exists, and only for the run that is current when they arrive.
struct PreparePresenter::Mailbox {
    std::mutex mutex;
    PreparePresenter* owner = nullptr;

    void post(std::uint64_t run, std::function<void(PreparePresenter&)> apply) {
        std::lock_guard lock(mutex);
        if (!owner) return;
        PreparePresenter* target = owner;
        QMetaObject::invokeMethod(
            target,
            [target, run, apply = std::move(apply)] {
                if (target->run_ == run) apply(*target);
            },
            Qt::QueuedConnection);
    }
};

PreparePresenter::PreparePresenter(PrepareServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->owner = this;
    // A knowledge check that ends redraws the rows.
    if (services_.checks) connect(services_.checks, &FolderChecks::changed, this, &PreparePresenter::textsChanged);
}

PreparePresenter::~PreparePresenter() {
    {
        std::lock_guard lock(mailbox_->mutex);
        mailbox_->owner = nullptr;
    }
    stop_.request_stop();
}

std::string PreparePresenter::loadedLine(double seconds) {
    // printf's "%.0f", without the locale.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 0);
    const std::string number = r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
    return "모델을 불러왔어요 · " + number + "초. 한동안 질문이 없으면 메모리를 비워 둬요.";
}

void PreparePresenter::setLoading(LoadState state) {
    if (state == loading_) return;
    loading_ = std::move(state);
    emit textsChanged();
}

void PreparePresenter::cancelPreload() {
    if (!running_) return;
    running_ = false;
    ++run_;
    stop_.request_stop();
    setLoading(LoadState::idle());
}

void PreparePresenter::preloadModel() {
    asked_ = true;
    // A run whose model is in already counts as loaded, though its news has
    // not arrived yet: the model is never loaded twice.
    if (running_ && loaded_ && loaded_->done.load(std::memory_order_acquire)) {
        running_ = false;
        setLoading(LoadState::loaded(loaded_->seconds));
        return;
    }
    cancelPreload();
    const auto folder = resolvedModel();
    if (!folder) return;
    if (loading_.kind == LoadState::Kind::loaded) return;

    const std::uint64_t run = ++run_;
    running_ = true;
    stop_ = std::stop_source();
    loaded_ = std::make_shared<Loaded>();
    const double start = services_.clock();
    setLoading(LoadState::loading(std::string(loadingLine)));

    auto finish = [](PreparePresenter& p, LoadState state) {
        p.running_ = false;
        p.setLoading(std::move(state));
    };
    auto work = [services = services_, mailbox = mailbox_, loaded = loaded_, run, folder = *folder, start, finish,
                 stop = stop_.get_token()] {
        const auto progress = [&mailbox, run](std::string line) {
            mailbox->post(run, [line = std::move(line)](PreparePresenter& p) { p.setLoading(LoadState::loading(line)); });
        };
        LoadState outcome;
        try {
            // What the load would fail with that the folder's small files tell
            // (the chat template built too), before the long load and not at
            // the first question.
            if (auto problem = services.checks ? FolderChecks::modelProblem(folder) : std::nullopt) {
                mailbox->post(run, [problem, finish](PreparePresenter& p) { finish(p, LoadState::failed(*problem)); });
                return;
            }
            services.loadModel(folder, progress, stop);
            // The result is kept before the host hears the use is over, so a
            // restart from then on finds the model in and keeps its seconds.
            outcome = LoadState::loaded(services.clock() - start);
            loaded->seconds = outcome.seconds;
            loaded->done.store(true, std::memory_order_release);
            services.modelFinished();
        } catch (const PrepareServices::Cancelled&) {
            outcome = LoadState::idle();
        } catch (...) {
            outcome = LoadState::failed(failureText(std::current_exception(), failedLine));
        }
        mailbox->post(run, [outcome, finish](PreparePresenter& p) { finish(p, outcome); });
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        running_ = false;
        setLoading(LoadState::failed(std::string(failedLine)));
    }
}

}  // namespace ovrane::app
