#include "ovrane/checks/tool_runner.h"

#include "ovrane/kit/platform.h"
#include "ovrane/kit/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ovrane::checks {

namespace {

// Longest accepted time-out; a caller's nonsense value must not mean "never".
constexpr double maxTimeout = 24 * 3600.0;

std::string foldLineEnds(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

ToolRunner::Result ToolRunner::run(const std::vector<std::string>& argv, const std::string& cwd,
                                   const std::map<std::string, std::string>& env, double timeout,
                                   const CommandRunner& runner) {
    if (argv.empty()) return {notStartedStatus, ": no executable"};
    if (!std::isfinite(timeout) || timeout <= 0) timeout = std::isnan(timeout) || timeout <= 0 ? 0.001 : maxTimeout;
    timeout = std::min(timeout, maxTimeout);

    ChildProcess::Request request;
    request.argv = argv;
    request.cwd = cwd;
    request.env = Platform::baseEnvironment();
    for (const auto& [name, value] : env) request.env[name] = value;
    request.timeout = ChildProcess::Seconds(timeout);

    const ChildProcess::Result r = runner.run(request);
    switch (r.ending) {
    case ChildProcess::Ending::notStarted:
        return {notStartedStatus, argv[0] + ": " + std::strerror(r.startError)};
    case ChildProcess::Ending::timedOut:
        return {timedOutStatus, "timeout after " + std::to_string(static_cast<long long>(timeout)) + "s"};
    case ChildProcess::Ending::exited:
    case ChildProcess::Ending::signalled:
        break;
    }
    return {r.status, foldLineEnds(text::toValidUtf8(r.out) + text::toValidUtf8(r.err))};
}

}  // namespace ovrane::checks
