#include "ovrane/model/model_host.h"

#include "ovrane/model/model_error.h"
#include "ovrane/model/model_lock.h"
#include "ovrane/model/query_embedder.h"
#include "ovrane/runtime/work_buffers.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace ovrane::model {
namespace {

// Seconds as a duration; a century stands for longer waits, which would
// overflow a deadline.
std::chrono::nanoseconds span(double seconds) {
    constexpr double century = 100.0 * 365 * 24 * 3600;
    return std::chrono::nanoseconds(int64_t(std::clamp(seconds, 0.0, century) * 1e9));
}

double checkedSeconds(double seconds) { return seconds >= 0 ? seconds : 0; }

void report(const ModelHost::Progress& progress, std::string_view text) {
    if (progress) progress(std::string(text));
}

// What the folder's files are now: name, identity, size and times of each
// (a bounded number; model folders hold a few dozen). A file rewritten, cut
// or put back changes it, even with its old modification time restored.
std::string folderStamp(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (size_t n = 0; !ec && it != end && n < 4096; it.increment(ec), ++n) {
        struct stat st{};
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string e = it->path().filename().string();
        for (long long v : {(long long)st.st_dev, (long long)st.st_ino, (long long)st.st_size,
                            (long long)st.st_mtim.tv_sec, (long long)st.st_mtim.tv_nsec, (long long)st.st_ctim.tv_sec,
                            (long long)st.st_ctim.tv_nsec})
            e += ' ' + std::to_string(v);
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const auto& e : entries) out += e + '\n';
    return out;
}

}  // namespace

ModelHost::ModelHost(Loader loader, QueryEmbedder* embedder) : loader_(std::move(loader)), embedder_(embedder) {}

ModelHost::~ModelHost() {
    if (reaper_.joinable()) {
        reaper_.request_stop();
        reaper_.join();
    }
    unload();
}

ModelHost& ModelHost::shared() {
    // The buffer cache is used by every unload; made first, it outlives the host.
    runtime::workBuffers::prepare();
    static ModelHost* const host = new ModelHost(defaultLoader(), &QueryEmbedder::shared());
    return *host;
}

std::shared_ptr<const runtime::LanguageModel> ModelHost::container(const std::filesystem::path& folder,
                                                                   const Progress& progress, std::stop_token stop) {
    // A model whose files changed since it loaded (cut, rewritten, put back)
    // is loaded again: its mapped weights no longer answer, or not as they were.
    const std::string stamp = folderStamp(folder);
    std::unique_lock lock(mutex_);
    while (loading_) {
        if (!changed_.wait(lock, stop, [&] { return !loading_; })) throw Stopped{};
    }
    if (container_ && folder_ == folder && stamp == stamp_) {
        ++generation_;
        return container_;
    }
    loading_ = true;
    // Whatever ends this call, and wherever, the next request may load.
    struct LoadingFlag {
        ModelHost& host;
        std::unique_lock<std::mutex>& lock;
        ~LoadingFlag() {
            if (!lock.owns_lock()) lock.lock();
            host.loading_ = false;
            host.changed_.notify_all();
        }
    } flag{*this, lock};

    Dropped dropped = unloadLocked();
    const uint64_t ticket = unloads_;
    lock.unlock();
    dropped.reset();
    lock.lock();

    if (!ModelError::translating(ModelError::Step::lock, [&] { return acquireLock(lock, progress, stop, ticket); }))
        throw Stopped{};
    lock.unlock();
    std::shared_ptr<const runtime::LanguageModel> loaded;
    try {
        report(progress, loadingText);
        runtime::workBuffers::setLimit(bufferCacheLimit);
        try {
            loaded = ModelError::translating(ModelError::Step::load, [&] { return loader_(folder); });
        } catch (const ModelError& e) {
            // The runtime does not tell an unsupported model type from damaged
            // files; the folder check does, and the user reads its text.
            if (e.kind() != ModelError::Kind::folderUnusable) throw;
            if (auto specific = ModelError::checkFolder(folder);
                specific && specific->kind() == ModelError::Kind::modelUnsupported)
                throw *specific;
            throw;
        }
    } catch (...) {
        lock.lock();
        releaseLockLocked();
        throw;
    }
    lock.lock();
    if (unloads_ != ticket) {
        // An unload came while this folder loaded: it wins.
        releaseLockLocked();
        lock.unlock();
        loaded.reset();
        lock.lock();
        throw Stopped{};
    }
    container_ = loaded;
    folder_ = folder;
    stamp_ = stamp;
    ++generation_;
    return loaded;
}

bool ModelHost::acquireLock(std::unique_lock<std::mutex>& lock, const Progress& progress, std::stop_token stop,
                            uint64_t ticket) {
    const auto start = Clock::now();
    for (;;) {
        lock.unlock();
        ModelLock::Attempt attempt = ModelLock::tryTake();
        lock.lock();
        if (attempt == ModelLock::Attempt::taken) holdsLock_ = true;
        if (unloads_ != ticket) {
            releaseLockLocked();
            return false;
        }
        if (attempt != ModelLock::Attempt::busy) return true;

        lock.unlock();
        report(progress, waitingText);
        lock.lock();
        if (Clock::now() - start > span(lockWait_)) throw ModelError::lockTimeout();
        const auto until = Clock::now() + span(lockPoll_);
        changed_.wait_until(lock, stop, until, [&] { return unloads_ != ticket; });
        if (stop.stop_requested() || unloads_ != ticket) return false;
    }
}

void ModelHost::releaseLockLocked() {
    if (!holdsLock_) return;
    ModelLock::releaseLeftover();
    holdsLock_ = false;
}

ModelHost::Dropped ModelHost::unloadLocked() {
    ++unloads_;
    reapAt_.reset();
    if (embedder_) embedder_->unload();
    Dropped dropped = std::move(container_);
    container_.reset();
    if (dropped) {
        folder_.reset();
        runtime::workBuffers::clear();
    }
    releaseLockLocked();
    changed_.notify_all();
    return dropped;
}

void ModelHost::unload() {
    std::unique_lock lock(mutex_);
    Dropped dropped = unloadLocked();
    lock.unlock();
}

void ModelHost::finished() {
    std::lock_guard lock(mutex_);
    reapAt_ = Clock::now() + span(idleUnload_);
    reapGeneration_ = generation_;
    if (!reaper_.joinable()) {
        try {
            reaper_ = std::jthread([this](std::stop_token stop) { reap(stop); });
        } catch (const std::system_error&) {
            // No thread to spare: the model stays until the next unload.
        }
    }
    changed_.notify_all();
}

void ModelHost::reap(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!reapAt_) {
            changed_.wait(lock, stop, [&] { return reapAt_.has_value(); });
            continue;
        }
        const auto at = *reapAt_;
        // A new deadline or a cleared one starts the round again.
        if (changed_.wait_until(lock, stop, at, [&] { return reapAt_ != at; })) continue;
        if (stop.stop_requested()) return;
        reapAt_.reset();
        if (generation_ != reapGeneration_) continue;
        Dropped dropped = unloadLocked();
        lock.unlock();
        dropped.reset();
        lock.lock();
    }
}

bool ModelHost::isLoaded() const {
    std::lock_guard lock(mutex_);
    return container_ != nullptr;
}

double ModelHost::idleUnload() const {
    std::lock_guard lock(mutex_);
    return idleUnload_;
}
void ModelHost::setIdleUnload(double seconds) {
    std::lock_guard lock(mutex_);
    idleUnload_ = checkedSeconds(seconds);
}
double ModelHost::lockWait() const {
    std::lock_guard lock(mutex_);
    return lockWait_;
}
void ModelHost::setLockWait(double seconds) {
    std::lock_guard lock(mutex_);
    lockWait_ = checkedSeconds(seconds);
}
double ModelHost::lockPoll() const {
    std::lock_guard lock(mutex_);
    return lockPoll_;
}
void ModelHost::setLockPoll(double seconds) {
    std::lock_guard lock(mutex_);
    lockPoll_ = checkedSeconds(seconds);
}
int64_t ModelHost::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}
bool ModelHost::holdsLock() const {
    std::lock_guard lock(mutex_);
    return holdsLock_;
}

std::filesystem::path ModelHost::lockURL() { return ModelLock::lockPath(); }
std::filesystem::path ModelHost::markURL() { return ModelLock::markPath(); }
void ModelHost::releaseLeftoverLock() { ModelLock::releaseLeftover(); }

}  // namespace ovrane::model
