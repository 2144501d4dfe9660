// The four read-only file tools a language model uses to read a workspace
// (list_dir, glob, grep, read_file) under fixed limits, with their definitions
// for the model and the outcome of one call. WorkspaceTools is an immutable
// value: one value may serve calls from several threads at once. Each call
// blocks on the file system until it has its answer (grep may search on a pool
// of threads of its own, all joined before it returns) and never throws: a
// refusal or a failure is an outcome with `failed` set. Every file and folder
// is opened without following a link anywhere on its path, so what is read is
// what was checked.
#pragma once

#include "ovrane/kit/answer/tool_definition.h"
#include "ovrane/kit/answer/tool_invocation.h"
#include "ovrane/workspace/workspace.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::workspace {

struct WorkspaceLimits {
    int64_t readCharacters = 12000;  // characters of numbered lines one read_file call returns
    int64_t lineCharacters = 400;    // characters shown of one line (read_file, grep)
    int64_t listEntries = 200;       // entries one list_dir call shows
    int64_t globResults = 100;       // paths one glob call shows
    int64_t grepLines = 200;         // matching lines grep shows in content mode
    int64_t grepFiles = 100;         // files with matches after which grep stops
    int64_t grepFileBytes = 2000000;  // file size above which grep skips a file
    int64_t walkFiles = 50000;       // files glob and grep visit in one walk
    friend bool operator==(const WorkspaceLimits&, const WorkspaceLimits&) = default;
};

// The result of one workspace tool call. (The verification library has an
// unrelated type of the same name.)
struct ToolOutcome {
    std::string text;   // what the model reads (English)
    std::string trace;  // one short Korean line for the user
    bool failed = false;
    friend bool operator==(const ToolOutcome&, const ToolOutcome&) = default;
};

class WorkspaceTools {
public:
    using Time = std::chrono::system_clock::time_point;

    explicit WorkspaceTools(Workspace workspace, WorkspaceLimits limits = {})
        : workspace_(std::move(workspace)), limits_(limits) {}

    const Workspace& workspace() const { return workspace_; }
    const WorkspaceLimits& limits() const { return limits_; }

    // list_dir, glob, grep, read_file, built once.
    static const std::vector<ToolDefinition>& definitions();

    // Runs one tool call; never throws.
    ToolOutcome run(const ToolInvocation& call) const;

    ToolOutcome listDir(std::string_view path) const;
    ToolOutcome glob(std::string_view pattern, const std::optional<std::string>& path) const;
    ToolOutcome grep(std::string_view pattern, const std::optional<std::string>& path,
                     const std::optional<std::string>& glob, std::string_view mode, bool ignoreCase) const;
    ToolOutcome readFile(std::string_view path, std::optional<int64_t> offset, std::optional<int64_t> limit) const;

    // True when a zero byte occurs among the first 8192 bytes.
    static bool looksBinary(std::string_view bytes);
    // The file's modification time without following a link; the earliest
    // representable time when it cannot be read.
    static Time modificationDate(const std::string& path);
    // The text grep searches: a regular file of at most maxBytes bytes that does
    // not look binary and is valid UTF-8; none otherwise.
    static std::optional<std::string> searchableText(const std::string& path, int64_t maxBytes);

    // read_file streams a file once per call to count its lines and check its
    // text, keeping only the window it shows; this bounds the bytes one call
    // scans (about a second's reading). Larger files are refused.
    static constexpr uint64_t readFileBytes = uint64_t(1) << 30;
    // Time limit of one line search of grep's expression (ICU time-limit units),
    // and the most time the matching of one grep call may take in all.
    static constexpr int32_t grepTimeLimit = 500;
    static constexpr std::chrono::seconds grepTimeBudget{20};

private:
    Workspace workspace_;
    WorkspaceLimits limits_;
};

}  // namespace ovrane::workspace
