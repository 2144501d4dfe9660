// Starting one child process and collecting what it prints, with nothing of the
// parent leaking in and nothing of the child outliving the run. Every program
// this system starts goes through `ChildProcess::run`, directly or through a
// `CommandRunner` (the seam that lets callers be tested over recorded output).
//
// Contract of one run:
// - The child is started with posix_spawn in a process group of its own, with
//   exactly the environment given (nothing of the parent's), an empty signal
//   mask and default dispositions for every signal, descriptors 3 and up
//   closed, and standard input at end of file (the null device) unless an
//   input text is given.
// - Standard output and standard error are drained at the same time by the
//   calling thread; each keeps at most `outputCap` bytes, its first half and
//   its last half (a tool's verdict stands at its end), the middle is read and
//   dropped (with any UTF-8 character cut at its edges), so a child that prints without end neither blocks nor exhausts
//   memory.
// - At the deadline, or when the request's stop token is triggered, the whole
//   group gets SIGTERM, and SIGKILL `killGrace` later. A stop ends the run as
//   `cancelled` (a stop already triggered starts nothing). After the child has ended, pipes still held open by something it
//   left behind get `settleTime` to reach end of file; then the group is
//   killed and reading stops at most `pipeGrace` later, keeping what was read.
// - When `run` returns, every process of the group has been sent SIGKILL, the
//   child has been reaped and every descriptor of the run is closed.
// - A process that left the group (setsid, a daemon) escapes the group's
//   signals. With `reapOrphans`, the child is started under the reaper helper
//   (`ovrane-reaper`, see `Platform::helperProgram`), a subreaper that adopts
//   whatever the child leaves behind and kills all of it as soon as the child
//   ends or the run is stopped; `run` returns after it did.
// Runs share nothing: any number may proceed at once from different threads;
// the stop token may be triggered from any thread.
//
// `ChildProcess::Background` starts a child the same way that runs on after the
// call (a server), its output going to a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ovrane::sys {

struct ChildProcess {
    using Seconds = std::chrono::duration<double>;

    // Per-pipe cap: far above any checker's or reference program's real output,
    // small enough that two runaway pipes of several runs fit in memory.
    static constexpr size_t defaultOutputCap = 16u << 20;

    struct Request {
        // argv[0] is the executable: a path used as given (relative to `cwd`
        // when relative), or, with `searchPath`, a bare name looked up in the
        // parent's PATH. Never empty.
        std::vector<std::string> argv;
        // Working folder of the child; empty keeps the parent's.
        std::string cwd;
        // The child's whole environment.
        std::map<std::string, std::string> env;
        // Fed to standard input, which is then closed; none gives the null device.
        std::optional<std::string> input;
        // None runs without a deadline.
        std::optional<Seconds> timeout;
        size_t outputCap = defaultOutputCap;
        bool searchPath = false;
        // SIGTERM to SIGKILL after a time-out.
        Seconds killGrace{2.0};
        // After the child ended: how long its pipes may take to reach end of
        // file before the group is killed, and how long they are read after that.
        Seconds settleTime{0.2};
        Seconds pipeGrace{2.0};
        // Triggered: the run is abandoned, its group ended as at a time-out.
        std::stop_token stop;
        // Started under the reaper, so that no process of the run outlives it
        // (see above); where the helper is not installed, the child is
        // started directly. Not with `searchPath`.
        bool reapOrphans = false;
    };

    enum class Ending {
        exited,      // `status` is the exit status
        signalled,   // `status` is the signal number
        timedOut,    // the deadline struck; the group was ended
        notStarted,  // `startError` is the errno of the failed start
        cancelled,   // the stop token ended the run (or was triggered before it)
    };

    struct Result {
        Ending ending = Ending::notStarted;
        int status = 0;
        int startError = 0;
        std::string out;
        std::string err;
        // Output beyond the cap was dropped from the middle.
        bool outCut = false;
        bool errCut = false;
    };

    // Blocks the calling thread for the run; never throws on the child's account
    // (std::bad_alloc aside).
    static Result run(const Request& request);

    class Background;
};

// A child that runs on after the call that started it, such as a server. It is
// started as `run` starts its children (own group, exactly the given
// environment, signals reset, descriptors 3 and up closed, standard input the
// null device), with standard output and standard error both written to one
// file. Ending it ends its whole group; the destructor ends it too, so nothing
// outlives the object.
//
// Threads: one owner at a time (no lock); the object may move between threads.
class ChildProcess::Background {
public:
    struct Request {
        std::vector<std::string> argv;  // argv[0]: the executable's path
        std::string cwd;                // empty keeps the parent's
        std::map<std::string, std::string> env;
        std::string outputFile;         // made anew (an old file is replaced), mode 0600
    };

    // Opens the output file and starts the child; throws std::system_error with
    // the errno of the file or of the start.
    explicit Background(const Request& request);
    Background(Background&& other) noexcept;
    Background& operator=(Background&& other) noexcept;
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background();

    pid_t pid() const { return pid_; }
    // True until the child has exited. Reaps it once it has, and then ends
    // whatever is left of its group.
    bool running();
    // SIGTERM to the whole group; does not wait.
    void terminate();
    // SIGTERM to the group, SIGKILL `grace` later if the child still runs, then
    // reaps it and ends the rest of the group. Returns at once when already ended.
    void end(Seconds grace = Seconds(2.0));

private:
    void reaped();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool ended_ = true;
};

// The seam through which a caller runs commands, so that what it makes of the
// output can be tested over recorded results.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual ChildProcess::Result run(const ChildProcess::Request& request) const = 0;
    // Starts real processes with ChildProcess::run; shared, stateless.
    static const CommandRunner& system();
};

// Runs every request through another runner with `stop` as its stop token: how
// a caller's stop reaches code that only takes a runner.
class StoppingRunner final : public CommandRunner {
public:
    StoppingRunner(const CommandRunner& inner, std::stop_token stop) : inner_(inner), stop_(std::move(stop)) {}
    ChildProcess::Result run(const ChildProcess::Request& request) const override;

private:
    const CommandRunner& inner_;
    std::stop_token stop_;
};

}  // namespace ovrane::sys
