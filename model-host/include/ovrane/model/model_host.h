// The process-wide holder of the one on-device language model kept in memory.
// Every answer asks it for the model of its folder: a folder is loaded once,
// under the model lock shared with the video application, and handed to every
// later answer on it while its files stay as they were (changed files are
// loaded again); another folder is loaded only after the current model is
// dropped; a model no answer used for `idleUnload` seconds is dropped and the
// lock released.
//
// Threads: every operation may be called from any thread. The state sits behind
// one mutex that is never held while the lock is waited for, while a folder
// loads or while progress is reported. One load runs at a time; a second
// request waits for it and then reuses or replaces its model. An unload()
// always wins over a load that is waiting or running: the load ends with
// Stopped, its model is dropped and its lock released, so the model is never
// held without the lock. The idle countdown runs on one thread of the host's
// own, started by the first finished() and ended by the destructor.
#pragma once

#include "ovrane/runtime/chat_session.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace ovrane::model {

class QueryEmbedder;

class ModelHost {
public:
    using Progress = std::function<void(std::string)>;
    // Reads a model folder; throws the runtime's errors.
    using Loader = std::function<std::shared_ptr<const runtime::LanguageModel>(const std::filesystem::path& folder)>;
    // A wait or load ended by the caller's stop token or by an unload().
    struct Stopped {};

    static constexpr std::string_view loadingText = "모델을 불러오고 있어요. 처음 한 번은 1분쯤 걸려요.";
    static constexpr std::string_view waitingText = "영상 작업이 모델을 쓰고 있어서 끝나기를 기다리고 있어요";
    // The runtime's buffer cache is capped at this before each load.
    static constexpr size_t bufferCacheLimit = size_t(512) << 20;

    // `embedder` (may be null) is unloaded with every unload.
    ModelHost(Loader loader, QueryEmbedder* embedder);
    // Ends the idle countdown and unloads, releasing a held lock.
    ~ModelHost();
    ModelHost(const ModelHost&) = delete;
    ModelHost& operator=(const ModelHost&) = delete;

    // Never destroyed: an answer's producer may still use it while the process
    // exits. Its embedder is QueryEmbedder::shared().
    static ModelHost& shared();
    // The language-model runtime of this project.
    static Loader defaultLoader();

    // The model of `folder`, loaded unless it is the one held. `progress`
    // receives the waiting and loading texts before the call returns. Throws
    // ModelError (a lock held too long or that cannot be made, and the
    // loader's failures as ModelError::forUser gives them) and Stopped.
    std::shared_ptr<const runtime::LanguageModel> container(const std::filesystem::path& folder,
                                                            const Progress& progress, std::stop_token stop = {});
    // An answer is over: the model is dropped `idleUnload` seconds from now
    // unless it is handed out again before then.
    void finished();
    bool isLoaded() const;
    // Drops the model, unloads the embedder, releases a held lock. Never fails.
    void unload();

    // Seconds; negative and NaN count as 0.
    double idleUnload() const;
    void setIdleUnload(double seconds);
    double lockWait() const;
    void setLockWait(double seconds);
    // Seconds between attempts at a busy lock (1); tests shorten it.
    double lockPoll() const;
    void setLockPoll(double seconds);

    // Raised by each hand-out of a model.
    int64_t generation() const;
    bool holdsLock() const;

    // The lock folder, the mark, and clearing a lock a crashed process of this
    // application left behind (ModelLock).
    static std::filesystem::path lockURL();
    static std::filesystem::path markURL();
    static void releaseLeftoverLock();

private:
    using Clock = std::chrono::steady_clock;
    using Dropped = std::shared_ptr<const runtime::LanguageModel>;

    Dropped unloadLocked();
    void releaseLockLocked();
    bool acquireLock(std::unique_lock<std::mutex>& lock, const Progress& progress, std::stop_token stop,
                     uint64_t ticket);
    void reap(std::stop_token stop);

    Loader loader_;
    QueryEmbedder* embedder_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;  // loads ending, unloads, idle deadlines
    double idleUnload_ = 180;
    double lockWait_ = 900;
    double lockPoll_ = 1;
    std::shared_ptr<const runtime::LanguageModel> container_;
    std::optional<std::filesystem::path> folder_;
    std::string stamp_;  // the folder's files when its model loaded
    bool holdsLock_ = false;
    int64_t generation_ = 0;
    uint64_t unloads_ = 0;  // raised by every unload: a load begun before it is dropped
    bool loading_ = false;
    std::optional<Clock::time_point> reapAt_;
    int64_t reapGeneration_ = 0;
    std::jthread reaper_;  // last: stopped and joined before the rest goes
};

}  // namespace ovrane::model
