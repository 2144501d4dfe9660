// Runs one checker program and gives back its exit status and its standard
// output followed by its standard error as one text: the policy of checker runs
// on top of ChildProcess (statuses 124 and 127, line ends, UTF-8 repair). Each
// run is started under the reaper (ChildProcess::Request::reapOrphans), so
// nothing the checker starts outlives it.
#pragma once

#include "ovrane/kit/system/child_process.h"

#include <map>
#include <string>
#include <vector>

namespace ovrane::checks {

struct ToolRunner {
    struct Result {
        int status = 0;
        std::string output;
        // How the run ended: a time-out, a signal or a failed start says
        // nothing about the tool's input.
        sys::ChildProcess::Ending ending = sys::ChildProcess::Ending::exited;
        bool operator==(const Result&) const = default;
    };

    // The two streams apart, for tools whose machine-readable report is on
    // standard output while warnings go to standard error.
    struct Streams {
        int status = 0;
        std::string out;  // the runner's own texts (time-out, failed start) come here
        std::string err;
        sys::ChildProcess::Ending ending = sys::ChildProcess::Ending::exited;
    };

    static constexpr int timedOutStatus = 124;
    static constexpr int notStartedStatus = 127;
    // The request's stop token ended the run (or it never started): neither a
    // success nor the tool's verdict.
    static constexpr int cancelledStatus = 130;
    // False for the runner's own endings above: the status says nothing about
    // the tool, so what came of it is not worth keeping.
    static constexpr bool toolAnswered(int status) {
        return status != timedOutStatus && status != notStartedStatus && status != cancelledStatus;
    }

    // argv[0] is the executable's path. `env` is the child's whole environment
    // (on top of Platform::baseEnvironment()). A time-out gives 124 and
    // "timeout after <whole seconds>s"; a failed start 127 and "<argv[0]>: <reason>";
    // a run ended by the runner's stop token (see StoppingRunner) 130 and "cancelled";
    // a child ended by a signal gives the signal's number. Output is repaired to
    // UTF-8 and every CR LF and lone CR becomes LF; a stream past
    // ChildProcess::defaultOutputCap keeps its first and last halves. Never
    // throws on the child's account; blocks the calling thread.
    static Result run(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::map<std::string, std::string>& env, double timeout,
                      const sys::CommandRunner& runner = sys::CommandRunner::system());
    // The same with standard output and standard error kept apart.
    static Streams runStreams(const std::vector<std::string>& argv, const std::string& cwd,
                              const std::map<std::string, std::string>& env, double timeout,
                              const sys::CommandRunner& runner = sys::CommandRunner::system());
};

}  // namespace ovrane::checks
