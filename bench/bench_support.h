// Running the reference programs of a benchmark: a shell command line with the
// benchmark's own environment, a deadline so that a hung reference ends the
// measurement instead of the machine's patience, and its whole output.
#pragma once

#include "ovrane/kit/system/child_process.h"

#include <unistd.h>  // environ

#include <cstdio>
#include <string>
#include <string_view>

namespace ovrane::bench {

struct ShellResult {
    bool ok = false;  // exited with status 0
    std::string out;
};

// A word for a shell command line: in single quotes, each single quote in it
// written as '\''.
inline std::string shellQuoted(std::string_view word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline ShellResult shell(const std::string& command) {
    sys::ChildProcess::Request request;
    request.argv = {"/bin/sh", "-c", command};
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) request.env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    request.timeout = sys::ChildProcess::Seconds(1800);
    request.outputCap = size_t{1} << 30;
    sys::ChildProcess::Result r = sys::ChildProcess::run(request);
    // Progress and errors of the reference stay visible.
    if (!r.err.empty()) std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    return {r.ending == sys::ChildProcess::Ending::exited && r.status == 0, std::move(r.out)};
}

}  // namespace ovrane::bench
