// Installs content packs into the application data folder: checks the free
// space, downloads every file of every pack into the pack's staging folder
// (".downloads/<id>-<revision>") with resume, checks each file's size and
// SHA-256 digest, and moves each finished pack into its final folder
// ("models/<folder>", or "knowledge"). Only files that passed their digest ever
// carry their own name in the staging folder, and a pack counts as installed
// only when every file lies in its final folder at its size. A run holds an
// advisory lock on ".downloads/.lock" from start to end, so a second run on the
// same data folder, from this process or another, fails at once as `busy`.
//
// Threads: the application makes the process's one installer; its state sits
// behind one mutex and may be read from any thread. A run happens on a thread
// of its own, started by `start` and stopped by `cancel`; the observer is
// called on the thread that made the change (the run's thread, or the caller
// of `start`), with no lock held, after every change of `state`, `revision` or
// `isRunning`. The interface hands those calls on to its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "ovrane/content/content_catalog.h"
#include "ovrane/content/content_download.h"

namespace ovrane::content {

class ContentInstaller {
public:
    using Pack = ContentCatalog::Pack;

    struct State {
        enum class Kind { idle, running, failed, finished };
        Kind kind = Kind::idle;
        // running: `done` of `total` bytes newly obtained in this run, the title
        // of the pack being installed, and whether a digest is being computed.
        std::int64_t done = 0;
        std::int64_t total = 0;
        std::string title;
        bool checking = false;
        // failed: the text shown to the user.
        std::string message;

        static State running(std::int64_t done, std::int64_t total, std::string title, bool checking);
        static State failed(std::string message);
        static State finished();
        bool operator==(const State& other) const;  // only the fields of the case
    };

    // What the installer needs from the rest of the system. The folder tests
    // are the program's own resolvers (the model host's, the embedder's and the
    // knowledge base's), which the application hands in; the installer keeps
    // no list of places of its own. A test left empty finds nothing.
    struct Environment {
        // Whether the model folder resolves from the "modelFolder" setting text.
        std::function<bool(const std::string& setting)> modelFolderResolves;
        // Whether a sentence-embedding model folder resolves.
        std::function<bool()> embedderResolves;
        // Whether the knowledge folder resolves from the "knowledgeFolder" setting text.
        std::function<bool(const std::string& setting)> knowledgeFolderResolves;
        // Bytes available on the volume of that folder; none when unknown.
        // `Platform::availableBytes` when empty.
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeSpace;
        DownloadOptions download;
        // The SHA-256 of a downloaded file (lower-case hex), none when it cannot be
        // read; `Sha256::hashFile` when empty. Tests hold a digest here to act
        // while one is under way.
        std::function<std::optional<std::string>(const std::filesystem::path&)> digest;
    };

    // Free space kept beyond the download itself.
    static constexpr std::int64_t spaceMargin = 2'000'000'000;

    ContentInstaller(std::optional<ContentCatalog> catalog, Environment environment);
    ~ContentInstaller();  // cancels a run and waits for it
    ContentInstaller(const ContentInstaller&) = delete;
    ContentInstaller& operator=(const ContentInstaller&) = delete;

    State state() const;
    int revision() const;
    bool isRunning() const;  // a run's thread is under way
    const std::optional<ContentCatalog>& catalog() const { return catalog_; }
    void setObserver(std::function<void()> observer);

    // The packs this computer still needs, in the order model, embedder,
    // knowledge, given the tier key and the two folder settings (empty when
    // unset). A pack whose final folder is already complete is never listed.
    std::vector<Pack> packsNeeded(const std::string& tierKey, const std::string& modelFolderSetting,
                                  const std::string& knowledgeFolderSetting) const;

    // Starts a run over the packs and returns at once. Does nothing while a run
    // is under way, without a catalog or data folder, or for an empty list; fails
    // at once (state `failed`) when the volume that will hold the data folder
    // (the data folder's own when it exists) has too little space.
    void start(const std::vector<Pack>& packs);
    // Ends a run; it finishes as `idle`. A digest in progress completes first.
    void cancel();
    // Blocks until no run is under way and the run's thread, last
    // notification included, has ended.
    void wait();
    // As `wait`, for at most `limit`; true when no run is under way, and then
    // the run's thread, last notification included, has ended too.
    bool waitFor(std::chrono::milliseconds limit);

    // This computer's model size by the memory rule of `sys::takesLightModel`:
    // "light" or "standard".
    static std::string tierKey();
    // The same for a computer with `memory` bytes (0: unknown).
    static std::string tierKeyFor(std::uint64_t memory);
    // The application data folder, when there is one.
    static std::optional<std::filesystem::path> root();
    // The size of the item at the path (links followed); none when it has none.
    static std::optional<std::int64_t> fileSize(const std::filesystem::path& path);
    static std::filesystem::path finalFolder(const Pack& pack, const std::filesystem::path& root);
    static std::filesystem::path stagingFolder(const Pack& pack, const std::filesystem::path& root);
    // Every file of the pack lies in its final folder at its catalog size.
    static bool isInstalled(const Pack& pack, const std::filesystem::path& root);
    // What is left to download of the pack: staged files and ".part" files count
    // as present; 0 when installed.
    static std::int64_t missingBytes(const Pack& pack, const std::filesystem::path& root);
    // The sum of `missingBytes`, or of the declared sizes without a data folder.
    static std::int64_t remainingBytes(const std::vector<Pack>& packs);

private:
    void run(std::vector<Pack> packs, std::string base, std::filesystem::path root, std::int64_t total,
             std::stop_token stop);
    // False when cancelled.
    bool installPack(const Pack& pack, const std::string& base, const std::filesystem::path& root,
                     std::int64_t doneBefore, std::int64_t already, std::int64_t total, std::stop_token stop);
    void applyProgress(std::int64_t done, std::int64_t total, const std::string& title, bool checking);
    void endRun(State state);
    // Joins the run's thread (detaches it when called on it).
    void joinWorker();
    void notify();

    const std::optional<ContentCatalog> catalog_;
    const Environment environment_;
    mutable std::mutex mutex_;
    State state_;
    int revision_ = 0;
    bool running_ = false;
    std::function<void()> observer_;
    std::stop_source stop_;          // of the current run
    std::condition_variable ended_;  // `running_` became false
    std::mutex workerMutex_;         // orders start and destruction on `worker_`; never held while notifying
    std::thread worker_;
};

}  // namespace ovrane::content
