/*
 * Runs one install at a time on a worker thread and publishes its progress. start claims the run
 * and launches the thread, which goes through run, installPack for one pack after another, and
 * endRun. A file is written as a part, checked for size and digest and renamed to its own name;
 * the finished staging folder is then renamed into place as a whole. Failures travel up to run as
 * exceptions, a cancel as a false return. Where both mutexes are needed, workerMutex_ is taken
 * before mutex_, and the observer is called with neither held.
 */
#include "ovrane/kit/text/text.h"
#include "ovrane/content/content_installer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "ovrane/content/content_install_error.h"
#include "ovrane/kit/system/failure_text.h"
#include "ovrane/kit/system/http_transfer.h"
#include "ovrane/kit/system/physical_memory.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/system/sha256.h"
#include "ovrane/kit/system/uuid.h"

namespace ovrane::content {

namespace fs = std::filesystem;

namespace {

// Stops at the maximum instead of overflowing. Only a positive b is guarded: b may be negative
// when progress is corrected for bytes already present, but a is never negative here, so that sum
// cannot underflow.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

// The user's sentence for what ended a run; the system's words go to the log.
std::string describe(const std::exception& e) {
    // The most specific type comes first: ContentInstallError is itself a text::Error, and testing
    // for that one first would lose the detail meant for the log.
    if (auto* error = dynamic_cast<const ContentInstallError*>(&e)) {
        if (!error->text().empty()) sys::FailureText::logDetail("content install", error->text());
        return error->description();
    }
    if (auto* error = dynamic_cast<const text::Error*>(&e)) return error->description();
    sys::FailureText::logDetail("content install", e.what());
    if (auto* fsError = dynamic_cast<const fs::filesystem_error*>(&e)) return sys::FailureText::system(fsError->code());
    // An exception that carries no system code is shown to the user as a general input/output
    // error.
    return sys::FailureText::system(EIO);
}

// The folder itself when it exists, else its nearest existing ancestor: the
// volume that will hold what is written under `folder`, even when `folder` is a
// mount point of its own.
fs::path nearestExisting(fs::path folder) {
    // With only /data present, /data/app/new gives /data. The walk ends at the root, which has no
    // relative part left, so it cannot loop forever.
    std::error_code ec;
    while (!fs::exists(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

// The data folder's downloads, held by one run at a time across processes: an
// advisory lock on a file in ".downloads", which the kernel lets go when the
// process ends however it ends.
class DownloadsLock {
public:
    // Creates the data folder and ".downloads" when needed, then takes the lock without waiting.
    // It throws when any step fails, so an object that exists holds the lock.
    explicit DownloadsLock(const fs::path& root) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec || !fs::is_directory(root)) throw ContentInstallError::noFolder();
        fs::path downloads = root / ".downloads";
        fs::create_directories(downloads, ec);
        if (ec) throw ContentInstallError::system(ec.value(), downloads.string() + ": " + ec.message());
        // Each open has a lock of its own, which is why a second run in the same process is
        // refused just like one in another process. The close-on-exec flag keeps a program started
        // meanwhile from inheriting the descriptor and holding the lock on.
        fd_ = ::open((downloads / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) throw ContentInstallError::system(errno, "open .downloads/.lock");
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // A signal interrupted the call; that says nothing about the lock, so it is tried
            // again.
            if (errno == EINTR) continue;
            // Saved before the close, which may change errno. The close is done by hand because a
            // constructor that throws never gets its destructor run.
            int error = errno;
            ::close(fd_);
            if (error == EWOULDBLOCK) throw ContentInstallError::busy();
            throw ContentInstallError::system(error, "lock .downloads/.lock");
        }
    }
    // Closing the descriptor lets the lock go. The lock file itself stays in place for the next
    // run.
    ~DownloadsLock() { ::close(fd_); }
    DownloadsLock(const DownloadsLock&) = delete;
    DownloadsLock& operator=(const DownloadsLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

ContentInstaller::State ContentInstaller::State::running(std::int64_t done, std::int64_t total, std::string title,
                                                         bool checking) {
    State s;
    s.kind = Kind::running;
    s.done = done;
    s.total = total;
    s.title = std::move(title);
    s.checking = checking;
    return s;
}

ContentInstaller::State ContentInstaller::State::failed(std::string message) {
    State s;
    s.kind = Kind::failed;
    s.message = std::move(message);
    return s;
}

ContentInstaller::State ContentInstaller::State::finished() {
    State s;
    s.kind = Kind::finished;
    return s;
}

// Fields that do not belong to the case are ignored, so two failures with the same message are
// equal whatever their byte counts.
bool ContentInstaller::State::operator==(const State& other) const {
    if (kind != other.kind) return false;
    if (kind == Kind::running)
        return done == other.done && total == other.total && title == other.title && checking == other.checking;
    if (kind == Kind::failed) return message == other.message;
    return true;
}

ContentInstaller::ContentInstaller(std::optional<ContentCatalog> catalog, Environment environment)
    : catalog_(std::move(catalog)), environment_(std::move(environment)) {}

// The thread uses the members until its last notification, so it has to be joined before they are
// destroyed. A digest under way delays this until it is done.
ContentInstaller::~ContentInstaller() {
    cancel();
    joinWorker();
}

void ContentInstaller::joinWorker() {
    std::thread worker;
    {
        // The handle is taken out under the mutex but joined outside it: the run's last
        // notification may call start, which needs the same mutex and would otherwise wait
        // forever.
        std::lock_guard guard(workerMutex_);
        worker = std::move(worker_);
    }
    if (worker.joinable()) {
        // A thread cannot join itself. This happens when the observer, called on the run's thread,
        // asks to wait.
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
        else worker.join();
    }
}

ContentInstaller::State ContentInstaller::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

int ContentInstaller::revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
}

bool ContentInstaller::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void ContentInstaller::setObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void ContentInstaller::notify() {
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex_);
        // The observer is called through a copy, so it may read the state or set another observer
        // without locking up. One just replaced can therefore still be called once more.
        observer = observer_;
    }
    if (observer) observer();
}

std::string ContentInstaller::tierKey() { return tierKeyFor(sys::physicalMemory()); }

std::string ContentInstaller::tierKeyFor(std::uint64_t memory) {
    return sys::takesLightModel(memory) ? "light" : "standard";
}

std::optional<fs::path> ContentInstaller::root() {
    auto dir = sys::Platform::appDataDirectory();
    if (!dir) return std::nullopt;
    return fs::path(*dir);
}

std::optional<std::int64_t> ContentInstaller::fileSize(const fs::path& path) {
    struct stat st {};
    // Follows links, so a linked model file counts with the size of its target.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

fs::path ContentInstaller::finalFolder(const Pack& pack, const fs::path& root) {
    // The model and embedder packs share "models" and are told apart by their folder.
    return pack.kind == "knowledge" ? root / "knowledge" : root / "models" / pack.folder;
}

fs::path ContentInstaller::stagingFolder(const Pack& pack, const fs::path& root) {
    // The revision is part of the name, so leftovers of an older revision are never resumed as
    // parts of a newer one.
    return root / ".downloads" / (pack.id + "-" + pack.revision);
}

bool ContentInstaller::isInstalled(const Pack& pack, const fs::path& root) {
    fs::path folder = finalFolder(pack, root);
    // A missing file has no size, which equals no number, so even a file of 0 bytes must exist.
    // Digests are not computed again here; they were checked before the move.
    for (const auto& file : pack.files)
        if (fileSize(folder / file.name) != file.bytes) return false;
    return true;
}

std::int64_t ContentInstaller::missingBytes(const Pack& pack, const fs::path& root) {
    if (isInstalled(pack, root)) return 0;
    fs::path staging = stagingFolder(pack, root);
    std::int64_t sum = 0;
    for (const auto& file : pack.files) {
        // A file under its own name takes precedence over its part.
        auto have = fileSize(staging / file.name);
        if (!have) have = fileSize(staging / (file.name + ".part"));
        // What is present is capped at the file's size, so an oversized part cannot make the sum
        // negative. A file of 100 bytes with a part of 30 adds 70; with a part of 120 it adds 0.
        sum = addSaturating(sum, file.bytes - std::min(file.bytes, std::max<std::int64_t>(have.value_or(0), 0)));
    }
    return sum;
}

std::int64_t ContentInstaller::remainingBytes(const std::vector<Pack>& packs) {
    auto dir = root();
    std::int64_t sum = 0;
    for (const auto& pack : packs) sum = addSaturating(sum, dir ? missingBytes(pack, *dir) : pack.bytes);
    return sum;
}

std::vector<ContentInstaller::Pack> ContentInstaller::packsNeeded(const std::string& tierKey,
                                                                  const std::string& modelFolderSetting,
                                                                  const std::string& knowledgeFolderSetting) const {
    std::vector<Pack> needed;
    if (!catalog_) return needed;
    auto dir = root();
    // A pack already complete in its final folder is not offered again, even
    // when a setting points elsewhere: downloading it would change nothing.
    auto add = [&](const std::optional<Pack>& pack) {
        // Without a data folder nothing can be shown to be installed, so the pack is listed. A
        // catalog that has no such pack adds nothing.
        if (pack && !(dir && isInstalled(*pack, *dir))) needed.push_back(*pack);
    };
    const Environment& env = environment_;
    if (!(env.modelFolderResolves && env.modelFolderResolves(modelFolderSetting))) add(catalog_->modelPack(tierKey));
    if (!(env.embedderResolves && env.embedderResolves())) add(catalog_->embedderPack());
    if (!(env.knowledgeFolderResolves && env.knowledgeFolderResolves(knowledgeFolderSetting)))
        add(catalog_->knowledgePack());
    return needed;
}

void ContentInstaller::start(const std::vector<Pack>& packs) {
    bool changed = false;
    {
        // Held until the new thread is stored, so two callers cannot both find the installer free
        // and start a run each.
        std::lock_guard guard(workerMutex_);
        {
            std::lock_guard lock(mutex_);
            if (state_.kind == State::Kind::running || running_ || !catalog_) return;
        }
        auto dir = root();
        if (!dir || packs.empty()) return;
        // Drops a trailing separator: /data/app/ becomes /data/app.
        fs::path rootPath = dir->has_filename() ? *dir : dir->parent_path();
        // Counts only what is still missing, so a resumed run asks for less space than the first
        // one did.
        std::int64_t total = remainingBytes(packs);

        // The volume the files will be written to: the data folder's own, or
        // before it exists, that of the folder that will hold it.
        const fs::path volume = nearestExisting(rootPath);
        auto available = environment_.freeSpace ? environment_.freeSpace(volume) : sys::Platform::availableBytes(volume.string());
        std::int64_t need = addSaturating(total, spaceMargin);
        // With 5 GB missing the need is 7 GB, margin included; 6.5 GB available fails and is shown
        // as 7.0 and 6.5. When the free space is unknown the run goes ahead.
        if (available && *available < need) {
            State failed = State::failed(ContentInstallError::notEnoughSpace(static_cast<double>(need) / 1e9,
                                                                             static_cast<double>(*available) / 1e9)
                                             .description());
            std::lock_guard lock(mutex_);
            // Compared before the state is replaced: the same failure again changes nothing, so
            // the observer is not called.
            changed = !(state_ == failed);
            state_ = std::move(failed);
        } else {
            // The last run has already been marked as ended, but its thread may still be in its
            // final notification. A joinable thread must be joined or detached before another is
            // assigned to it, or the program is terminated.
            if (worker_.joinable()) {
                if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
                else worker_.join();
            }
            std::stop_token token;
            {
                std::lock_guard lock(mutex_);
                // Set before the thread exists, so isRunning is true as soon as start returns and
                // progress from the thread is not dropped as belonging to no run.
                state_ = State::running(0, total, packs.front().title, false);
                running_ = true;
                // A stop once requested cannot be taken back, so each run gets a new source. This
                // also means that a cancel made between runs has no effect on the next one.
                stop_ = std::stop_source();
                token = stop_.get_token();
            }
            changed = true;
            // Everything the run needs is copied into the thread, so the caller's list may go away
            // as soon as start returns.
            worker_ = std::thread([this, packs, base = catalog_->base, rootPath, total, token] {
                run(packs, base, rootPath, total, token);
            });
        }
    }
    if (changed) notify();
}

void ContentInstaller::cancel() {
    // Only asks for the stop and returns; the state changes later, when the run reaches endRun.
    std::lock_guard lock(mutex_);
    stop_.request_stop();
}

void ContentInstaller::wait() {
    {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return !running_; });
    }
    // The run notifies once more after it ended; its thread outlasts that call.
    joinWorker();
}

bool ContentInstaller::waitFor(std::chrono::milliseconds limit) {
    {
        std::unique_lock lock(mutex_);
        // When the limit passes, the thread is left alone and may be waited for again. The limit
        // covers the run only, not the join that follows.
        if (!ended_.wait_for(lock, limit, [this] { return !running_; })) return false;
    }
    // The run notifies once more after it ended; its thread outlasts that call.
    joinWorker();
    return true;
}

void ContentInstaller::endRun(State state) {
    {
        std::lock_guard lock(mutex_);
        // State, revision and flag change under one lock, so no reader sees a finished state with
        // the run still marked as under way.
        state_ = std::move(state);
        ++revision_;
        running_ = false;
    }
    ended_.notify_all();
    notify();
}

void ContentInstaller::run(std::vector<Pack> packs, std::string base, fs::path root, std::int64_t total,
                           std::stop_token stop) {
    // The downloads lock is let go before the run is reported ended, so a run
    // started by whoever waited for this one never finds it still held.
    State end = State::finished();
    try {
        // Lives inside the try block and so is released before endRun on each way out, by success,
        // cancel or exception.
        DownloadsLock lock(root);
        std::int64_t doneBefore = 0;
        for (const auto& pack : packs) {
            std::int64_t missingAtStart = missingBytes(pack, root);
            // The bytes present before this run touched the pack. They are taken off the progress
            // later, because the total counts only what was missing.
            std::int64_t already = pack.bytes - missingAtStart;
            if (!installPack(pack, base, root, doneBefore, already, total, stop)) {
                // A default state is idle, which is how a cancel ends. Packs finished earlier in
                // the run stay installed.
                end = State{};
                break;
            }
            // Carries the pack's share into the base for the next one. It is the amount missing at
            // the start, not the whole pack: a pack of 100 with 30 present adds 70.
            if (missingBytes(pack, root) == 0) doneBefore = addSaturating(doneBefore, missingAtStart);
            {
                std::lock_guard lock(mutex_);
                ++revision_;
            }
            notify();
        }
    } catch (const std::exception& e) {
        end = State::failed(describe(e));
    }
    endRun(std::move(end));
}

bool ContentInstaller::installPack(const Pack& pack, const std::string& base, const fs::path& root,
                                   std::int64_t doneBefore, std::int64_t already, std::int64_t total,
                                   std::stop_token stop) {
    std::error_code ec;
    fs::path staging = stagingFolder(pack, root);
    // This form throws on failure, and run turns that into the failed state.
    fs::create_directories(staging);

    auto report = [&](std::int64_t completed, bool checking) {
        // With 30 of 100 bytes present at the start, a resumed file reported at 30 gives 0 and at
        // 100 gives 70. The lower bound matters when a later file holds the 30: the first file at
        // 10 would give minus 20, and the bar would fall behind the packs already done.
        std::int64_t done = std::max(doneBefore, addSaturating(doneBefore, completed - already));
        applyProgress(done, total, pack.title, checking);
    };
    std::int64_t completed = 0;
    for (const auto& file : pack.files) {
        if (stop.stop_requested()) return false;
        fs::path staged = staging / file.name;
        // A file under its own name and at its size passed its digest in an earlier run, so it is
        // neither downloaded nor hashed again.
        if (fileSize(staged) != file.bytes) {
            fs::path part = staging / (file.name + ".part");
            std::string url = sys::http::joinUrl(base, pack.path + "/" + file.name);
            bool finished = download(url, part, file.bytes, [&](std::int64_t written) {
                report(addSaturating(completed, written), false);
            }, stop, environment_.download);
            // The part stays where it is, and the next run continues from it.
            if (!finished) return false;
            if (fileSize(part) != file.bytes) {
                // A part of the wrong size is deleted, since resuming from it would lead to the
                // same failure. The error code is ignored so that a failed removal does not hide
                // the real error.
                fs::remove(part, ec);
                throw ContentInstallError::size(file.name);
            }
            report(addSaturating(completed, file.bytes), true);
            // The digest is not interrupted by a cancel: the run notices it at
            // the next file or pack.
            auto digest = environment_.digest ? environment_.digest(part) : sys::Sha256::hashFile(part);
            // The catalog may write its digest in capitals, while the computed one is in lower
            // case. A file that cannot be read is treated like a wrong one.
            if (!digest || *digest != text::lower(file.sha256)) {
                fs::remove(part, ec);
                throw ContentInstallError::checksum(file.name);
            }
            fs::remove(staged, ec);
            // The name without ".part" is given only after the digest matched; a later run relies
            // on this when it skips a file.
            fs::rename(part, staged);
        }
        // Clears the checking mark, and moves the progress past files that were already staged and
        // so reported nothing.
        report(addSaturating(completed, file.bytes), false);
        completed = addSaturating(completed, file.bytes);
    }

    // A staging folder that lost a file never replaces the final folder.
    for (const auto& file : pack.files)
        if (fileSize(staging / file.name) != file.bytes) throw ContentInstallError::misplaced(file.name);
    fs::path final = finalFolder(pack, root);
    fs::create_directories(final.parent_path());
    // Looks at the link itself, so a link that points nowhere counts as present too and is moved
    // aside rather than followed.
    if (fs::exists(fs::symlink_status(final))) {
        // The old folder is renamed first and deleted afterwards, as a rename cannot replace a
        // folder that has files in it. The random name keeps it apart from leftovers of earlier
        // runs, and a failed deletion does not stop the install.
        fs::path old = root / ".downloads" / ("old-" + sys::newUUID());
        fs::rename(final, old);
        fs::remove_all(old, ec);
    }
    fs::rename(staging, final);
    // Installed only when every file lies in the final folder at its size.
    for (const auto& file : pack.files)
        if (fileSize(final / file.name) != file.bytes) throw ContentInstallError::misplaced(file.name);
    return true;
}

void ContentInstaller::applyProgress(std::int64_t done, std::int64_t total, const std::string& title, bool checking) {
    {
        std::lock_guard lock(mutex_);
        if (state_.kind != State::Kind::running) return;
        // A new title or a change of the checking mark is published at once, however few bytes
        // have moved.
        if (state_.title == title && state_.checking == checking) {
            // Writes come far more often than a display needs, so steps below a thousandth of the
            // total are dropped: for 5,000,000 bytes, below 5000. Under 2000 bytes the step is 1,
            // which drops only repeats.
            std::int64_t threshold = total >= 2000 ? total / 1000 : 1;
            // Measured in both directions, so a count that falls back is published too once the
            // step is large enough.
            std::int64_t change = done >= state_.done ? done - state_.done : state_.done - done;
            if (change < threshold) return;
        }
        state_ = State::running(done, total, title, checking);
    }
    notify();
}

}  // namespace ovrane::content
