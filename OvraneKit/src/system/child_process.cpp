#include "ovrane/kit/system/child_process.h"

#include "ovrane/kit/system/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <system_error>
#include <utility>

namespace ovrane::sys {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor closed on every path out of the run.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// One output pipe: everything is read, at most `cap` bytes are kept: the first
// half and the last half, since a tool's verdict usually stands at its end.
struct Sink {
    Fd fd;
    std::string* into = nullptr;
    bool* cut = nullptr;
    size_t cap = 0;
    // The latest bytes once the head is full; trimmed to the tail's share when
    // it has grown to twice that, so trimming costs little per byte.
    std::string tail;

    size_t headCap() const { return cap - cap / 2; }
    size_t tailCap() const { return cap / 2; }

    void keep(const char* data, size_t n) {
        const size_t room = headCap() > into->size() ? headCap() - into->size() : 0;
        const size_t toHead = std::min(n, room);
        into->append(data, toHead);
        data += toHead;
        n -= toHead;
        if (n == 0) return;
        tail.append(data, n);
        if (tail.size() > 2 * tailCap()) {
            tail.erase(0, tail.size() - tailCap());
            *cut = true;
        }
    }

    // Joins the head and the tail once reading is over. Where the middle was
    // dropped, a character cut in two at either side goes whole, so that text
    // output stays text.
    void finish() {
        if (tail.size() > tailCap()) {
            tail.erase(0, tail.size() - tailCap());
            *cut = true;
        }
        if (*cut) {
            const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
            size_t lead = into->size();
            while (lead > 0 && into->size() - lead < 4 && continuation((*into)[lead - 1])) --lead;
            if (lead > 0) {
                const auto b = static_cast<unsigned char>((*into)[lead - 1]);
                const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
                if (length > 1 && into->size() - (lead - 1) < length) into->resize(lead - 1);
            }
            size_t skip = 0;
            while (skip < tail.size() && skip < 3 && continuation(tail[skip])) ++skip;
            tail.erase(0, skip);
        }
        into->append(tail);
        tail.clear();
        tail.shrink_to_fit();
    }

    // Reads what is there; false once the pipe reached end of file or failed.
    bool drain() {
        char buf[65536];
        for (;;) {
            const ssize_t got = ::read(fd.get(), buf, sizeof buf);
            if (got > 0) {
                keep(buf, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) return true;
            fd.reset();
            return false;
        }
    }
};

int millisUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

Clock::time_point after(ChildProcess::Seconds s) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(s);
}

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Writes to a closed pipe must not end the parent: SIGPIPE is blocked in this
// thread around the write and a signal it raised is taken off the queue.
ssize_t writeNoSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const ssize_t put = ::write(fd, data, size);
    const int saved = errno;
    if (put < 0 && saved == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return put;
}

// Starts argv in a process group of its own with exactly `env`, an empty
// signal mask and every signal at its default disposition (a parent that blocks
// or ignores signals, to read them through a signalfd say, must not pass that
// on), descriptors from `keep` up closed. `actions` set up descriptors 0 to 2
// (and those below `keep`). Returns 0 or the errno of the failed start.
int spawnInGroup(pid_t& pid, const std::vector<std::string>& argv, const std::string& cwd,
                 const std::map<std::string, std::string>& env, bool searchPath,
                 posix_spawn_file_actions_t& actions, int keep = 3) {
    posix_spawn_file_actions_addclosefrom_np(&actions, keep);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> envStore;
    envStore.reserve(env.size());
    for (const auto& [name, value] : env) envStore.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore(argv);
    for (auto& a : argStore) args.push_back(a.data());
    args.push_back(nullptr);

    const int rc = searchPath ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data())
                              : posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    return rc;
}

// The reaper helper, looked up once.
const std::optional<std::string>& reaperProgram() {
    static const std::optional<std::string> path = Platform::helperProgram("ovrane-reaper");
    return path;
}

// What the reaper wrote on its start descriptor: the errno of a failed start,
// or 0 when it closed the descriptor (the child runs) or ended without a word.
int startError(int fd) {
    int error = 0;
    size_t got = 0;
    while (got < sizeof error) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(&error) + got, sizeof error - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
    }
    return error;
}

// Wakes the run's poll when its stop token is triggered.
struct WakeOnStop {
    int fd;
    void operator()() const noexcept {
        const std::uint64_t one = 1;
        while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {}
    }
};

class Run {
public:
    explicit Run(const ChildProcess::Request& request) : req_(request) {}

    ChildProcess::Result go() {
        if (req_.argv.empty()) {
            result_.startError = EINVAL;
            return result_;
        }
        if (req_.stop.stop_possible()) {
            stopFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!stopFd_.open()) {
                result_.startError = errno;
                return result_;
            }
            // Runs at once when the token is already stopped.
            onStop_.emplace(req_.stop, WakeOnStop{stopFd_.get()});
            if (req_.stop.stop_requested()) {
                result_.ending = ChildProcess::Ending::cancelled;
                return result_;
            }
        }
        if (!start()) return result_;
        collect();
        return result_;
    }

private:
    bool start() {
        Fd outWrite, errWrite, inRead;
        out_.into = &result_.out;
        out_.cut = &result_.outCut;
        out_.cap = req_.outputCap;
        err_.into = &result_.err;
        err_.cut = &result_.errCut;
        err_.cap = req_.outputCap;
        if (!makePipe(out_.fd, outWrite) || !makePipe(err_.fd, errWrite) ||
            (req_.input && !makePipe(inRead, in_))) {
            result_.startError = errno;
            return false;
        }

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (req_.input) posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
        else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
        posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
        // Under the reaper, descriptor 3 tells whether the child started.
        std::vector<std::string> argv = req_.argv;
        Fd startRead, startWrite;
        const auto& reaper = reaperProgram();
        if (req_.reapOrphans && !req_.searchPath && reaper) {
            if (!makePipe(startRead, startWrite)) {
                result_.startError = errno;
                posix_spawn_file_actions_destroy(&actions);
                return false;
            }
            argv.insert(argv.begin(), {*reaper, std::to_string(::getpid()), "--"});
            posix_spawn_file_actions_adddup2(&actions, startWrite.get(), 3);
        }
        const int rc = spawnInGroup(pid_, argv, req_.cwd, req_.env, req_.searchPath, actions,
                                    startWrite.open() ? 4 : 3);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = -1;
            result_.startError = rc;
            return false;
        }
        if (startRead.open()) {
            startWrite.reset();
            if (const int error = startError(startRead.get())) {
                int status = 0;
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
                pid_ = -1;
                result_.startError = error;
                return false;
            }
        }
        pidfd_.reset(pidfdOpen(pid_));
        fcntl(out_.fd.get(), F_SETFL, O_NONBLOCK);
        fcntl(err_.fd.get(), F_SETFL, O_NONBLOCK);
        if (in_.open()) {
            fcntl(in_.get(), F_SETFL, O_NONBLOCK);
            if (req_.input->empty()) in_.reset();
        }
        return true;
    }

    // Waits until `deadline` for the pipes and the child, handling what comes.
    // Returns when the child has ended and both pipes are closed, or at the
    // deadline. With `untilExit`, returns as soon as the child has ended.
    void pump(Clock::time_point deadline, bool untilExit) {
        for (;;) {
            if (exited_ && (untilExit || (!out_.fd.open() && !err_.fd.open()))) return;
            pollfd fds[5];
            int n = 0, outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1, stopIdx = -1;
            if (out_.fd.open()) { fds[n] = {out_.fd.get(), POLLIN, 0}; outIdx = n++; }
            if (err_.fd.open()) { fds[n] = {err_.fd.get(), POLLIN, 0}; errIdx = n++; }
            if (in_.open()) { fds[n] = {in_.get(), POLLOUT, 0}; inIdx = n++; }
            if (!exited_ && pidfd_.open()) { fds[n] = {pidfd_.get(), POLLIN, 0}; pidIdx = n++; }
            if (!stopped_ && stopFd_.open()) { fds[n] = {stopFd_.get(), POLLIN, 0}; stopIdx = n++; }
            int wait = millisUntil(deadline);
            // Without a process descriptor the child's end is polled for.
            if (!exited_ && !pidfd_.open()) wait = std::min(wait, 10);
            const int ready = ::poll(fds, static_cast<nfds_t>(n), wait);
            if (ready < 0 && errno != EINTR) return;
            if (ready > 0) {
                if (outIdx >= 0 && fds[outIdx].revents) out_.drain();
                if (errIdx >= 0 && fds[errIdx].revents) err_.drain();
                if (inIdx >= 0 && fds[inIdx].revents) feed();
            }
            if (!exited_ && (pidIdx < 0 || (ready > 0 && fds[pidIdx].revents))) reap(WNOHANG);
            if (stopIdx >= 0 && ready > 0 && fds[stopIdx].revents) {
                stopped_ = true;
                return;
            }
            if (Clock::now() >= deadline) return;
        }
    }

    void feed() {
        const std::string& input = *req_.input;
        const ssize_t put = writeNoSigpipe(in_.get(), input.data() + written_, input.size() - written_);
        if (put > 0) written_ += static_cast<size_t>(put);
        else if (put < 0 && errno != EAGAIN && errno != EINTR) written_ = input.size();
        if (written_ >= input.size()) in_.reset();
    }

    void reap(int flags) {
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(pid_, &status, flags)) < 0 && errno == EINTR) {}
        if (got != pid_) return;
        exited_ = true;
        in_.reset();
        if (WIFSIGNALED(status)) {
            result_.ending = ChildProcess::Ending::signalled;
            result_.status = WTERMSIG(status);
        } else {
            result_.ending = ChildProcess::Ending::exited;
            result_.status = WEXITSTATUS(status);
        }
    }

    // The group keeps its id while any member lives, even after the child was
    // reaped, so this never reaches an unrelated process.
    void signalGroup(int sig) const { ::kill(-pid_, sig); }

    void collect() {
        // Until the child ends, the deadline strikes or the stop comes.
        pump(req_.timeout ? after(*req_.timeout) : Clock::time_point::max(), true);
        bool timedOut = false, cancelled = false;
        if (!exited_) {
            (stopped_ ? cancelled : timedOut) = true;
            signalGroup(SIGTERM);
            pump(after(req_.killGrace), true);
            if (!exited_) signalGroup(SIGKILL);
        }
        if (!exited_) reap(0);  // after SIGKILL the end is certain
        if (out_.fd.open() || err_.fd.open()) {
            // Something the child started still holds a pipe; a stopped run
            // does not wait for it.
            if (!stopped_) pump(after(req_.settleTime), false);
            if (out_.fd.open() || err_.fd.open()) {
                signalGroup(SIGKILL);
                pump(after(req_.pipeGrace), false);
            }
        }
        signalGroup(SIGKILL);
        out_.fd.reset();
        err_.fd.reset();
        out_.finish();
        err_.finish();
        if (timedOut) result_.ending = ChildProcess::Ending::timedOut;
        if (cancelled) result_.ending = ChildProcess::Ending::cancelled;
    }

    const ChildProcess::Request& req_;
    ChildProcess::Result result_;
    Sink out_, err_;
    Fd in_, pidfd_;
    size_t written_ = 0;
    pid_t pid_ = -1;
    bool exited_ = false;
    bool stopped_ = false;
    // Declared after the descriptor it writes to, so it is gone first.
    Fd stopFd_;
    std::optional<std::stop_callback<WakeOnStop>> onStop_;
};

class SystemRunner final : public CommandRunner {
public:
    ChildProcess::Result run(const ChildProcess::Request& request) const override { return ChildProcess::run(request); }
};

}  // namespace

ChildProcess::Result ChildProcess::run(const Request& request) { return Run(request).go(); }

const CommandRunner& CommandRunner::system() {
    static const SystemRunner runner;
    return runner;
}

ChildProcess::Result StoppingRunner::run(const ChildProcess::Request& request) const {
    ChildProcess::Request stoppable = request;
    stoppable.stop = stop_;
    return inner_.run(stoppable);
}

ChildProcess::Background::Background(const Request& request) {
    if (request.argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "no executable");
    // A new file replaces an old one, so the mode is always 0600 and a link
    // planted under the name is never written through.
    if (::unlink(request.outputFile.c_str()) != 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), request.outputFile);
    Fd output(::open(request.outputFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!output.open()) throw std::system_error(errno, std::generic_category(), request.outputFile);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, output.get(), 2);
    const int rc = spawnInGroup(pid_, request.argv, request.cwd, request.env, false, actions);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::system_error(rc, std::generic_category(), request.argv[0]);
    }
    pidfd_ = pidfdOpen(pid_);
    ended_ = false;
}

ChildProcess::Background::Background(Background&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)),
      ended_(std::exchange(other.ended_, true)) {}

ChildProcess::Background& ChildProcess::Background::operator=(Background&& other) noexcept {
    if (this != &other) {
        end();
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        ended_ = std::exchange(other.ended_, true);
    }
    return *this;
}

ChildProcess::Background::~Background() {
    end();
    if (pidfd_ >= 0) ::close(pidfd_);
}

void ChildProcess::Background::reaped() {
    ended_ = true;
    // The group keeps its id while any member lives, so this reaches only what
    // the child left behind; afterwards the group is never signalled again.
    ::kill(-pid_, SIGKILL);
}

bool ChildProcess::Background::running() {
    if (ended_) return false;
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (got == pid_) reaped();
    else if (got < 0 && errno == ECHILD) ended_ = true;  // reaped elsewhere: its id may be reused
    return !ended_;
}

void ChildProcess::Background::terminate() {
    if (running()) ::kill(-pid_, SIGTERM);
}

void ChildProcess::Background::end(Seconds grace) {
    if (!running()) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = after(grace);
    while (running()) {
        const int wait = std::min(millisUntil(deadline), 10);
        if (pidfd_ >= 0) {
            pollfd fd{pidfd_, POLLIN, 0};
            ::poll(&fd, 1, millisUntil(deadline));
        } else {
            ::usleep(static_cast<useconds_t>(wait) * 1000);
        }
        if (Clock::now() >= deadline) break;
    }
    if (!running()) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped();
}

}  // namespace ovrane::sys
