// The label of a checker as the verification report names it: the tool's
// display name and installed version ("Terraform 1.11.4"). Each label costs one
// version run the first time and is then kept for the process.
//
// Thread sharing: calls may come from several threads; the lock is held only
// to look up, store and reset, never while a probe runs.
#pragma once

#include "ovrane/checks/tool_setup.h"
#include "ovrane/kit/system/child_process.h"

#include <optional>
#include <string>

namespace ovrane::checks {

struct ToolVersions {
    static constexpr double probeTimeout = 20;

    // None for an unknown checker name or a checker that is not installed. A
    // probe that timed out, could not start or was stopped gives the bare label and is not
    // kept, so the next call probes again.
    static std::optional<std::string> describe(const std::string& name, const ToolSetup& setup,
                                               const sys::CommandRunner& runner = sys::CommandRunner::system());
    static void reset();
};

}  // namespace ovrane::checks
