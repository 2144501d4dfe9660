/*
 * Runs a checker's command line through the given runner and turns whatever happened into a
 * status, a text and an ending. Both entry points go through start(), which builds the request and
 * settles a failed start, a time-out or a stop as a ready-made result. A child that exited or was
 * signalled leaves that result empty, and its own output is then cleaned up. The two entry points
 * differ in joining stdout and stderr or keeping them apart.
 */
#include "ovrane/checks/tool_runner.h"

#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace ovrane::checks {

namespace {

// Longest accepted time-out; a caller's nonsense value must not mean "never".
constexpr double maxTimeout = 24 * 3600.0;

// Turns "\r\n" and a lone "\r" into "\n", so "a\r\nb\rc" becomes "a\nb\nc".
std::string foldLineEnds(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            // Skips the second half of a pair; without this one line end would count as two.
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

namespace {

struct Raw {
    // When set, it replaces the child's own status and output.
    std::optional<ToolRunner::Result> policy;  // a time-out, failed start or stop
    sys::ChildProcess::Result child;
};

Raw start(const std::vector<std::string>& argv, const std::string& cwd, const std::map<std::string, std::string>& env,
          double timeout, const sys::CommandRunner& runner) {
    // Must come first, because the error text below reads argv[0].
    if (argv.empty())
        return {ToolRunner::Result{ToolRunner::notStartedStatus, ": no executable", sys::ChildProcess::Ending::notStarted}, {}};
    // NaN needs its own test: it fails the <= comparison and would pass through std::min
    // unchanged.
    if (std::isnan(timeout) || timeout <= 0) timeout = 0.001;
    timeout = std::min(timeout, maxTimeout);

    sys::ChildProcess::Request request;
    request.argv = argv;
    request.cwd = cwd;
    request.env = sys::Platform::baseEnvironment();
    // Assigned after the base environment, so the caller's value wins for a name in both.
    for (const auto& [name, value] : env) request.env[name] = value;
    request.timeout = sys::ChildProcess::Seconds(timeout);
    // Nothing a checker starts outlives its run, not even a process that left
    // its group.
    request.reapOrphans = true;

    Raw raw;
    raw.child = runner.run(request);
    switch (raw.child.ending) {
    case sys::ChildProcess::Ending::notStarted:
        raw.policy = ToolRunner::Result{ToolRunner::notStartedStatus, argv[0] + ": " + std::strerror(raw.child.startError),
                                        raw.child.ending};
        break;
    case sys::ChildProcess::Ending::timedOut:
        // Reports the limit after clamping, without its fraction: 1.5 prints "1s" and 100000
        // prints "86400s".
        raw.policy = ToolRunner::Result{ToolRunner::timedOutStatus,
                                        "timeout after " + std::to_string(static_cast<long long>(timeout)) + "s",
                                        raw.child.ending};
        break;
    case sys::ChildProcess::Ending::cancelled:
        raw.policy = ToolRunner::Result{ToolRunner::cancelledStatus, "cancelled", raw.child.ending};
        break;
    case sys::ChildProcess::Ending::exited:
    case sys::ChildProcess::Ending::signalled:
        break;
    }
    return raw;
}

}  // namespace

ToolRunner::Result ToolRunner::run(const std::vector<std::string>& argv, const std::string& cwd,
                                   const std::map<std::string, std::string>& env, double timeout,
                                   const sys::CommandRunner& runner) {
    Raw raw = start(argv, cwd, env, timeout, runner);
    if (raw.policy) return *raw.policy;
    // Stdout comes before stderr, whatever order the tool wrote in. Converting them apart keeps a
    // sequence cut off at the end of one from merging with the start of the other.
    return {raw.child.status, foldLineEnds(text::toValidUtf8(raw.child.out) + text::toValidUtf8(raw.child.err)),
            raw.child.ending};
}

ToolRunner::Streams ToolRunner::runStreams(const std::vector<std::string>& argv, const std::string& cwd,
                                           const std::map<std::string, std::string>& env, double timeout,
                                           const sys::CommandRunner& runner) {
    Raw raw = start(argv, cwd, env, timeout, runner);
    // The policy text takes the place of stdout, and stderr stays empty.
    if (raw.policy) return {raw.policy->status, raw.policy->output, "", raw.policy->ending};
    return {raw.child.status, foldLineEnds(text::toValidUtf8(raw.child.out)), foldLineEnds(text::toValidUtf8(raw.child.err)),
            raw.child.ending};
}

}  // namespace ovrane::checks
