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
//   calling thread; each keeps at most `outputCap` bytes, the rest is read and
//   dropped, so a child that prints without end neither blocks nor exhausts
//   memory.
// - At the deadline the whole group gets SIGTERM, and SIGKILL `killGrace`
//   later. After the child has ended, pipes still held open by something it
//   left behind get `settleTime` to reach end of file; then the group is
//   killed and reading stops at most `pipeGrace` later, keeping what was read.
// - When `run` returns, every process of the group has been sent SIGKILL, the
//   child has been reaped and every descriptor of the run is closed.
// Runs share nothing: any number may proceed at once from different threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovrane {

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
    };

    enum class Ending {
        exited,      // `status` is the exit status
        signalled,   // `status` is the signal number
        timedOut,    // the deadline struck; the group was ended
        notStarted,  // `startError` is the errno of the failed start
    };

    struct Result {
        Ending ending = Ending::notStarted;
        int status = 0;
        int startError = 0;
        std::string out;
        std::string err;
        // Output beyond the cap was dropped.
        bool outCut = false;
        bool errCut = false;
    };

    // Blocks the calling thread for the run; never throws on the child's account
    // (std::bad_alloc aside).
    static Result run(const Request& request);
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

}  // namespace ovrane
