/*
 * Runs a child process to its end, feeding its input and collecting its output with a size cap and
 * an optional timeout. ChildProcess::run() builds a Run for one request: start() sets up the pipes
 * and spawns the child in its own process group, then collect() drives pump(), the poll loop that
 * calls drain(), feed() and reap(). Result fields are filled along the way, and the Sinks write
 * straight into them. Leftover members of the group are killed before the result is returned.
 */
#include "ovrane/kit/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace ovrane {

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
    // Closes the descriptor held so far before taking the new one; without an argument it only
    // closes. The Fd owns what it is given.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    // O_CLOEXEC keeps these ends out of programs started by other threads meanwhile; a stray copy
    // of a write end would hold back end of file. On failure errno is left for the caller.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// One output pipe: everything is read, at most `cap` bytes are kept.
struct Sink {
    // The pointers below refer to fields of the Run's result_ and must be set before drain() is
    // called.
    Fd fd;
    std::string* into = nullptr;
    bool* cut = nullptr;
    size_t cap = 0;

    // Reads what is there; false once the pipe reached end of file or failed.
    bool drain() {
        char buf[65536];
        // Reads until EAGAIN, so the descriptor must be non-blocking, or the loop would wait here
        // and pass the deadline of pump().
        for (;;) {
            const ssize_t got = ::read(fd.get(), buf, sizeof buf);
            if (got > 0) {
                const size_t n = static_cast<size_t>(got);
                // With cap 10 and 8 bytes kept, a read of 5 has room for 2: these are appended and
                // cut is set. Output of exactly cap bytes is not marked as cut. Reading goes on
                // past the cap so that the child does not block on a full pipe.
                const size_t room = cap > into->size() ? cap - into->size() : 0;
                into->append(buf, std::min(n, room));
                if (n > room) *cut = true;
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
    // Rounded up, since 0.4 ms cut down to 0 would make poll return at once and spin until the
    // deadline. The clamp keeps a far deadline such as time_point::max() within int; pump() simply
    // goes round again after such a wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

Clock::time_point after(ChildProcess::Seconds s) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(s);
}

// On failure gives -1, which Fd treats as closed; pump() then checks for the child's end at short
// intervals instead.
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
    // A SIGPIPE that was already pending belongs to someone else and must not be taken off the
    // queue below.
    sigpending(&pendingBefore);
    const ssize_t put = ::write(fd, data, size);
    // The signal calls below can change errno, and feed() decides by the errno of the write.
    const int saved = errno;
    if (put < 0 && saved == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return put;
}

class Run {
public:
    explicit Run(const ChildProcess::Request& request) : req_(request) {}

    ChildProcess::Result go() {
        if (req_.argv.empty()) {
            // Without arguments there is no program to name; this also keeps args[0] in start()
            // from being null.
            result_.startError = EINVAL;
            return result_;
        }
        if (!start()) return result_;
        collect();
        return result_;
    }

private:
    bool start() {
        // The child's ends are local so that they close in the parent when start() returns. If the
        // parent kept a write end, the output pipes would never reach end of file.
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

        // The child carries these actions out in the order they are added: the pipes go onto 0 to
        // 2 first, and only then is everything from 3 up closed.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (req_.input) posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
        else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
        posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // The directory changes before the program is executed, so a relative path in argv[0] is
        // resolved against cwd.
        if (!req_.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, req_.cwd.c_str());

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        // Blocked and ignored signals would otherwise pass from the parent to the child, and an
        // ignored SIGTERM would defeat the polite end in collect().
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        // Group 0 means a new group whose id is the child's pid, which is what signalGroup()
        // relies on.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // The child gets exactly req_.env, nothing from the parent's environment. The stores must
        // be complete before pointers into them are taken and must live until the spawn call
        // returns.
        std::vector<std::string> envStore;
        envStore.reserve(req_.env.size());
        for (const auto& [name, value] : req_.env) envStore.push_back(name + "=" + value);
        std::vector<char*> envp, args;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argStore(req_.argv);
        for (auto& a : argStore) args.push_back(a.data());
        args.push_back(nullptr);

        const int rc = req_.searchPath ? posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data())
                                       : posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // The spawn functions return the error number itself and do not report it through errno.
        if (rc != 0) {
            pid_ = -1;
            result_.startError = rc;
            return false;
        }
        pidfd_.reset(pidfdOpen(pid_));
        // Only the parent's ends become non-blocking; the child's ends are separate open files and
        // keep blocking as programs expect.
        fcntl(out_.fd.get(), F_SETFL, O_NONBLOCK);
        fcntl(err_.fd.get(), F_SETFL, O_NONBLOCK);
        if (in_.open()) {
            fcntl(in_.get(), F_SETFL, O_NONBLOCK);
            // Nothing to write: closing now gives the child end of file straight away.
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
            pollfd fds[4];
            int n = 0, outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
            if (out_.fd.open()) { fds[n] = {out_.fd.get(), POLLIN, 0}; outIdx = n++; }
            if (err_.fd.open()) { fds[n] = {err_.fd.get(), POLLIN, 0}; errIdx = n++; }
            if (in_.open()) { fds[n] = {in_.get(), POLLOUT, 0}; inIdx = n++; }
            if (!exited_ && pidfd_.open()) { fds[n] = {pidfd_.get(), POLLIN, 0}; pidIdx = n++; }
            // If no descriptor is left to watch, poll merely sleeps for this long.
            int wait = millisUntil(deadline);
            // Without a process descriptor the child's end is polled for.
            if (!exited_ && !pidfd_.open()) wait = std::min(wait, 10);
            const int ready = ::poll(fds, static_cast<nfds_t>(n), wait);
            if (ready < 0 && errno != EINTR) return;
            if (ready > 0) {
                // Any event counts, not just POLLIN: a hang-up alone also has to reach drain(),
                // which then closes the pipe and takes it out of the loop.
                if (outIdx >= 0 && fds[outIdx].revents) out_.drain();
                if (errIdx >= 0 && fds[errIdx].revents) err_.drain();
                if (inIdx >= 0 && fds[inIdx].revents) feed();
            }
            if (!exited_ && (pidIdx < 0 || (ready > 0 && fds[pidIdx].revents))) reap(WNOHANG);
            // Checked after the work, so even a timeout of zero gets one pass over the
            // descriptors.
            if (Clock::now() >= deadline) return;
        }
    }

    void feed() {
        const std::string& input = *req_.input;
        // A pipe may take only part: if 65536 of 100000 bytes go through, written_ remembers that
        // and the next call offers the remaining 34464.
        const ssize_t put = writeNoSigpipe(in_.get(), input.data() + written_, input.size() - written_);
        if (put > 0) written_ += static_cast<size_t>(put);
        else if (put < 0 && errno != EAGAIN && errno != EINTR) written_ = input.size();
        if (written_ >= input.size()) in_.reset();
    }

    void reap(int flags) {
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(pid_, &status, flags)) < 0 && errno == EINTR) {}
        // With WNOHANG, 0 means the child is still running, and nothing changes.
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
        bool timedOut = false;
        if (req_.timeout) {
            // Ends as soon as the child does, so output may still wait in the pipes; the later
            // pump() calls fetch it.
            pump(after(*req_.timeout), true);
            if (!exited_) {
                timedOut = true;
                // SIGTERM gives the group killGrace to finish by itself before SIGKILL follows.
                signalGroup(SIGTERM);
                pump(after(req_.killGrace), true);
                if (!exited_) signalGroup(SIGKILL);
            }
        } else {
            pump(Clock::time_point::max(), true);
        }
        if (!exited_) reap(0);  // after SIGKILL the end is certain
        if (out_.fd.open() || err_.fd.open()) {
            // Something the child started still holds a pipe.
            pump(after(req_.settleTime), false);
            if (out_.fd.open() || err_.fd.open()) {
                signalGroup(SIGKILL);
                pump(after(req_.pipeGrace), false);
            }
        }
        // Also ends group members that had closed their output and so went unnoticed above.
        signalGroup(SIGKILL);
        out_.fd.reset();
        err_.fd.reset();
        // Set last because reap() has written its own ending. A child that answers SIGTERM with
        // exit code 0 thus reports timedOut with status 0.
        if (timedOut) result_.ending = ChildProcess::Ending::timedOut;
    }

    // Held by reference, so the request must outlive the Run.
    const ChildProcess::Request& req_;
    ChildProcess::Result result_;
    Sink out_, err_;
    Fd in_, pidfd_;
    size_t written_ = 0;
    // Stays -1 until a spawn succeeds; signalGroup() and reap() are reached only after that.
    pid_t pid_ = -1;
    bool exited_ = false;
};

class SystemRunner final : public CommandRunner {
public:
    ChildProcess::Result run(const ChildProcess::Request& request) const override { return ChildProcess::run(request); }
};

}  // namespace

ChildProcess::Result ChildProcess::run(const Request& request) { return Run(request).go(); }

const CommandRunner& CommandRunner::system() {
    // One stateless instance shared by all callers, created on first use.
    static const SystemRunner runner;
    return runner;
}

}  // namespace ovrane
