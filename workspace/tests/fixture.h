// Small helpers for the workspace tests: trees built in a private temporary
// folder, links, and tool calls written as JSON.
#pragma once

#include "ovrane/kit/answer/tool_invocation.h"
#include "ovrane/workspace/workspace.h"
#include "ovrane/workspace/workspace_tools.h"
#include "test_support.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ovrane::workspace::testing {

namespace fs = std::filesystem;

// HOME pointed at a folder for the test's duration.
class ScopedEnvHome {
public:
    explicit ScopedEnvHome(const fs::path& home) : env_("HOME", home.string()) {}

private:
    ovrane::testing::ScopedEnv env_;
};

inline void mkdirs(const fs::path& p) { fs::create_directories(p); }

inline void symlinkTo(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
}

// Sets a file's modification time (seconds since the epoch) without following links.
inline void setTime(const fs::path& p, long seconds) {
    timeval times[2] = {{seconds, 0}, {seconds, 0}};
    lutimes(p.c_str(), times);
}

inline Workspace workspaceOf(const std::vector<fs::path>& roots, const DenyRules& deny = DenyRules::defaults()) {
    std::vector<std::string> items;
    for (const auto& r : roots) items.push_back(r.string());
    return Workspace(items, deny);
}

inline ToolOutcome call(const WorkspaceTools& tools, const std::string& name, const std::string& json = "{}") {
    return tools.run(ToolInvocation::fromJSON(name, json));
}

// A JSON string literal of a text (quotes, backslashes and control characters
// escaped).
inline std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace ovrane::workspace::testing
