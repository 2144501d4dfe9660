// Pieces of outcome text that every workspace tool writes the same way.
#pragma once

#include "ovrane/workspace/workspace.h"
#include "ovrane/workspace/workspace_tools.h"

#include <string>
#include <string_view>

namespace ovrane::workspace::detail {

// A path the workspace refused: "Error: " and the reason; trace "<action> <subject> — 거절".
inline ToolOutcome refused(std::string_view action, std::string_view subject, const Workspace::Failure& failure) {
    return {"Error: " + failure.description(), std::string(action) + " " + std::string(subject) + " — 거절", true};
}

// A line longer than `limit` characters: its first `limit` characters and " …".
std::string cutLine(std::string_view line, int64_t limit, size_t* characters = nullptr);
// The same, appended to `out`.
void appendCutLine(std::string& out, std::string_view line, int64_t limit);

// Test seam: the threads grep searches with; 0 (the default) takes them from
// the process's affinity mask, 1 searches on the caller's thread only.
void setGrepThreads(unsigned threads);

}  // namespace ovrane::workspace::detail
