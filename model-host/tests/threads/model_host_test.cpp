/*
 * Checks how the host loads, shares and drops one model while it keeps the lock folder that other
 * processes respect. The fixture points HOME at a temporary folder, and the loader counts its
 * calls and can be held or made to fail, so a test can act in the middle of a load. A request
 * takes the lock first, then reports the loading text and loads; finished() starts a countdown
 * that unloads, and unload() gives back model, embedder and lock together. Waiting is tested
 * against a second process and against a bare lock folder.
 */
#include "ovrane/model/model_error.h"
#include "ovrane/model/model_host.h"
#include "ovrane/model/query_embedder.h"
#include "ovrane/runtime/work_buffers.h"
#include "test_support.h"

#include "../support/lock_holder_process.h"
#include "../support/scripted_runtime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

namespace ovrane::model {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovrane::testing::ScopedEnv;
using ovrane::testing::TempDir;

// Waits up to five seconds for `done`.
template <class F>
bool eventually(F done) {
    // 500 rounds of 10 ms; the check after the loop catches a change during the last sleep.
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// A runtime that counts its loads per folder; a load may be held until let go,
// or fail.
struct CountingRuntime {
    // Builds a new model for each load, so two equal pointers prove that the model was reused.
    testing::ScriptedRuntime runtime;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<fs::path, int> loads;
    bool hold = false;     // loads wait until hold is cleared
    bool holding = false;  // a load is waiting
    std::exception_ptr fail;  // thrown by each load when set

    ModelHost::Loader loader() {
        return [this](const fs::path& folder) {
            std::unique_lock lock(mutex);
            // Counted before the hold and the failure, so a load that fails or is abandoned counts
            // too.
            ++loads[folder];
            holding = true;
            changed.notify_all();
            // The wait gives up the mutex, which lets release(), waitHolding() and count() run
            // while the load is held.
            changed.wait(lock, [&] { return !hold; });
            holding = false;
            if (fail) std::rethrow_exception(fail);
            return runtime.model();
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    // Set hold before the load starts. Otherwise holding is true just for a moment, this can miss
    // it, and the wait has no time limit.
    void waitHolding() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    int count(const fs::path& folder) {
        std::lock_guard lock(mutex);
        // A folder that was not loaded gives 0, as the map adds a zero entry for it.
        return loads[folder];
    }
};

// The smallest encoder that gives a vector: one token, one number. The tests look at whether the
// embedder is loaded, not at its values.
struct EmbedderStub : QueryEmbedder::Encoder {
    std::vector<int32_t> encode(const std::string&) const override { return {1}; }
    size_t hiddenSize() const override { return 1; }
    std::vector<float> lastHiddenStates(std::span<const int32_t>) const override { return {1}; }
};

// Texts the host reported, in order.
struct Reported {
    std::mutex mutex;
    std::vector<std::string> texts;
    ModelHost::Progress progress() {
        return [this](std::string t) {
            std::lock_guard lock(mutex);
            texts.push_back(std::move(t));
        };
    }
    size_t count(std::string_view text) {
        std::lock_guard lock(mutex);
        return size_t(std::count(texts.begin(), texts.end(), text));
    }
};

// The order of the members matters: the host is destroyed before the embedder and the runtime it
// points to, and before the folder that holds its lock.
struct Host : ::testing::Test {
    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    // Cleared, so a value from the surrounding environment cannot move the lock out of the
    // temporary home.
    ScopedEnv lockEnv{"OVRANE_LOCK", std::nullopt};
    CountingRuntime runtime;
    QueryEmbedder embedder{[](const fs::path&) { return std::make_shared<EmbedderStub>(); }};
    std::unique_ptr<ModelHost> host;
    Reported reported;

    void SetUp() override {
        // The lock's parent has to exist, as the host does not create it and would load unguarded.
        fs::create_directories(home.path() / "brindle-reel");
        host = std::make_unique<ModelHost>(runtime.loader(), &embedder);
        // Looks for the lock every 20 ms, which keeps the waiting tests short.
        host->setLockPoll(0.02);
    }
    fs::path lock() const { return home.path() / "brindle-reel/.model.lock"; }
    // The file inside the lock folder that names the holder by its process id.
    std::string mark() const { return ovrane::testing::readFile(lock() / "holding-model-lock"); }
    std::shared_ptr<const runtime::LanguageModel> get(const fs::path& folder, std::stop_token stop = {}) {
        return host->container(folder, reported.progress(), stop);
    }
};

TEST_F(Host, ManyAnswersOnOneFolderLoadItOnce) {
    auto first = get("/m/a");
    EXPECT_TRUE(host->holdsLock());
    EXPECT_EQ(mark(), std::to_string(::getpid()));
    host->finished();
    auto second = get("/m/a");
    host->finished();
    EXPECT_EQ(first, second);
    EXPECT_EQ(runtime.count("/m/a"), 1);
    // The generation counts requests, not loads: two answers, one load.
    EXPECT_EQ(host->generation(), 2);
    EXPECT_EQ(reported.texts, std::vector<std::string>{std::string(ModelHost::loadingText)});
    EXPECT_EQ(runtime::workBuffers::limit(), ModelHost::bufferCacheLimit);
}

TEST_F(Host, IdleUnloadDropsTheModelTheEmbedderAndTheLock) {
    host->setIdleUnload(0.05);
    // Held weakly, since a shared pointer in the test would itself keep the model alive and hide a
    // leak.
    std::weak_ptr<const runtime::LanguageModel> model = get("/m/a");
    embedder.vector("q", "/e");  // loaded after the model
    // Puts something into the buffer cache, so that the zero checked at the end means it was
    // cleared.
    runtime::workBuffers::keep(std::vector<float>(16));
    host->finished();
    ASSERT_TRUE(eventually([&] { return !host->isLoaded(); }));
    // The idle thread lets go of the model just after the host has.
    EXPECT_TRUE(eventually([&] { return model.expired(); }));
    EXPECT_FALSE(embedder.isLoaded());
    EXPECT_FALSE(fs::exists(lock()));
    EXPECT_FALSE(host->holdsLock());
    EXPECT_EQ(runtime::workBuffers::cachedBytes(), 0u);
}

TEST_F(Host, AnAnswerBeforeTheIdleTimeKeepsTheModel) {
    host->setIdleUnload(0.15);
    get("/m/a");
    host->finished();
    get("/m/a");  // the pending countdown finds a new generation
    // Twice the idle time since finished(), so the old countdown has run out and must have found
    // itself outdated.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(host->isLoaded());
    // finished() twice: only the second countdown counts.
    host->setIdleUnload(0.3);
    host->finished();
    std::this_thread::sleep_for(100ms);
    host->finished();
    // Now about 350 ms after the first finished() and 250 ms after the second: past the first
    // one's end at 300 ms, short of the second one's at 400 ms.
    std::this_thread::sleep_for(250ms);
    EXPECT_TRUE(host->isLoaded()) << "the first countdown would have ended by now";
    EXPECT_TRUE(eventually([&] { return !host->isLoaded(); }));
    EXPECT_EQ(runtime.count("/m/a"), 1);
}

TEST_F(Host, AnotherFolderReplacesTheModelAndRetakesTheLock) {
    std::weak_ptr<const runtime::LanguageModel> first = get("/m/a");
    embedder.vector("q", "/e");
    get("/m/b");
    // The old model is gone by the time the new one is returned, so the host does not keep two in
    // memory.
    EXPECT_TRUE(first.expired());
    EXPECT_FALSE(embedder.isLoaded()) << "every load goes through unload";
    EXPECT_EQ(runtime.count("/m/b"), 1);
    EXPECT_TRUE(host->holdsLock());
    EXPECT_TRUE(fs::exists(lock()));
    get("/m/a");
    // Going back to the first folder loads it again; the host remembers one model, not one per
    // folder.
    EXPECT_EQ(runtime.count("/m/a"), 2);
    EXPECT_EQ(reported.count(ModelHost::loadingText), 3u);
}

// A failed load releases the lock and ends with the error a user reads; the
// runtime's typed failures are read on real folders by the engine's tests.
TEST_F(Host, AFailedLoadReleasesTheLock) {
    const std::pair<std::exception_ptr, ModelError::Kind> failures[] = {
        {std::make_exception_ptr(text::Error("cannot read /m/a")), ModelError::Kind::loadFailed},
        {std::make_exception_ptr(std::runtime_error("cannot load OpenBLAS")), ModelError::Kind::loadFailed},
        {std::make_exception_ptr(std::bad_alloc()), ModelError::Kind::outOfMemory},
    };
    // The loader throws after the lock was taken, so each round shows that the lock is given back
    // and that the next attempt can take it again.
    for (const auto& [failure, kind] : failures) {
        runtime.fail = failure;
        try {
            get("/m/a");
            ADD_FAILURE() << "no error";
        } catch (const ModelError& e) {
            // The runtime's own text is replaced: two different exceptions end as the same
            // loadFailed error, while running out of memory keeps its own kind.
            EXPECT_EQ(e, ModelError::of(kind));
        }
        EXPECT_FALSE(host->isLoaded());
        EXPECT_FALSE(host->holdsLock());
        EXPECT_FALSE(fs::exists(lock()));
    }
    // The same host has to work again after three failures.
    runtime.fail = nullptr;
    get("/m/a");
    EXPECT_TRUE(host->isLoaded());
}

// A lock folder that cannot be made (its parent is a file) names the path.
TEST_F(Host, ALockThatCannotBeMadeIsTheUsersError) {
    const fs::path file = home.write("plain", "x");
    ScopedEnv elsewhere{"OVRANE_LOCK", (file / "x.lock").string()};
    try {
        get("/m/a");
        ADD_FAILURE() << "no error";
    } catch (const ModelError& e) {
        EXPECT_EQ(e, ModelError::lockUnavailable((file / "x.lock").string()));
    }
    // The lock comes before the load, so without it the loader is not called.
    EXPECT_EQ(runtime.count("/m/a"), 0);
    EXPECT_FALSE(host->holdsLock());
}

TEST_F(Host, AnUnloadDuringALoadWins) {
    runtime.hold = true;
    auto pending = std::async(std::launch::async, [&] { return get("/m/a"); });
    // From here the load is known to be inside the loader, with the lock already taken.
    runtime.waitHolding();
    EXPECT_TRUE(fs::exists(lock()));
    // Returns while the loader is still blocked, so unload() must not wait for a load in progress.
    host->unload();
    EXPECT_FALSE(fs::exists(lock())) << "released at once";
    runtime.release();
    // The loader did return a model, but the request belongs to a time before the unload, so the
    // model is thrown away and the caller gets Stopped.
    EXPECT_THROW(pending.get(), ModelHost::Stopped);
    EXPECT_FALSE(host->isLoaded());
    EXPECT_FALSE(host->holdsLock());
    // Checked again after the abandoned load has ended, as its ending must not bring the lock
    // back.
    EXPECT_FALSE(fs::exists(lock()));
    // The next request loads normally.
    get("/m/a");
    EXPECT_TRUE(host->isLoaded());
}

TEST_F(Host, ASecondRequestWaitsForTheRunningLoad) {
    runtime.hold = true;
    auto first = std::async(std::launch::async, [&] { return get("/m/a"); });
    runtime.waitHolding();
    auto second = std::async(std::launch::async, [&] { return get("/m/a"); });
    // Gives the second request time to arrive while the first load is held. If it came later it
    // would find the loaded model, and the checks would still hold.
    std::this_thread::sleep_for(50ms);
    runtime.release();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(runtime.count("/m/a"), 1);
    EXPECT_EQ(host->generation(), 2);
}

TEST_F(Host, UnloadWithNothingLoaded) {
    embedder.vector("q", "/e");
    host->unload();
    EXPECT_FALSE(embedder.isLoaded()) << "the embedder is unloaded all the same";
    // A limit above zero is needed for the cache to keep the buffer.
    runtime::workBuffers::setLimit(1 << 20);
    runtime::workBuffers::keep(std::vector<float>(16));
    const size_t cached = runtime::workBuffers::cachedBytes();
    host->unload();
    EXPECT_EQ(runtime::workBuffers::cachedBytes(), cached) << "no model, no cache clearing";
    // Emptied by hand, as the unload left the buffer in place and later tests should not find it.
    runtime::workBuffers::clear();
}

TEST_F(Host, WaitsForALockHeldByAnotherProcess) {
    testing::HolderProcess holder("300", "release");
    // The holder's first line is read in its constructor, so the lock is taken before the host
    // asks for it.
    ASSERT_EQ(holder.line(), "held");
    get("/m/a");
    // 300 ms at one look every 20 ms would give about fifteen reports; three leaves room for a
    // slow machine.
    EXPECT_GE(reported.count(ModelHost::waitingText), 3u);
    EXPECT_EQ(reported.texts.back(), ModelHost::loadingText);
    EXPECT_EQ(mark(), std::to_string(::getpid()));
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(Host, ALockNeverReleasedTimesOut) {
    // A lock folder without a mark names no process, so the host cannot tell that its holder is
    // gone and has to wait.
    fs::create_directory(lock());  // the video application's lock
    host->setLockWait(0.1);
    try {
        get("/m/a");
        ADD_FAILURE() << "no time-out";
    } catch (const ModelError& e) {
        EXPECT_EQ(e, ModelError::lockTimeout());
    }
    EXPECT_GE(reported.count(ModelHost::waitingText), 2u);
    EXPECT_EQ(reported.count(ModelHost::loadingText), 0u);
    // The host writes its mark only into a lock it has taken itself.
    EXPECT_FALSE(fs::exists(lock() / "holding-model-lock"));
    EXPECT_EQ(runtime.count("/m/a"), 0);
}

TEST_F(Host, AWaitEndsWithTheStopOrAnUnload) {
    fs::create_directory(lock());
    host->setLockWait(20);  // a wait that never ends fails the test instead of hanging it
    for (bool byUnload : {false, true}) {
        SCOPED_TRACE(byUnload ? "unload" : "stop");
        // Without this the second pass would find the first pass's waiting text and go on before
        // its own wait had begun.
        reported.texts.clear();
        std::stop_source stop;
        auto pending = std::async(std::launch::async, [&] { return get("/m/a", stop.get_token()); });
        ASSERT_TRUE(eventually([&] { return reported.count(ModelHost::waitingText) > 0; }));
        if (byUnload)
            host->unload();
        else
            stop.request_stop();
        EXPECT_THROW(pending.get(), ModelHost::Stopped);
        // Giving up a wait must not remove a lock that the host does not hold.
        EXPECT_TRUE(fs::exists(lock())) << "the other program's lock stays";
    }
    EXPECT_EQ(runtime.count("/m/a"), 0);
}

TEST_F(Host, WithoutTheLocksParentFolderTheModelLoadsUnguarded) {
    ScopedEnv elsewhere{"OVRANE_LOCK", (home.path() / "missing/x.lock").string()};
    get("/m/a");
    EXPECT_TRUE(host->isLoaded());
    EXPECT_FALSE(host->holdsLock());
    // The missing parent is not created on the way.
    EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

TEST_F(Host, DestroyingAHostReleasesItsLock) {
    // Long enough that the countdown cannot be what releases the lock; destroying the host also
    // has to end that countdown without sitting it out.
    host->setIdleUnload(1000);
    get("/m/a");
    host->finished();
    host.reset();
    EXPECT_FALSE(fs::exists(lock()));
}

}  // namespace
}  // namespace ovrane::model
