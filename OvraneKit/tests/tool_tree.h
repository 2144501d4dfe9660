// A temporary folder of programs for the lookup tests: runnable files, files
// without execute permission, folders and links named like tools, and the tools
// folder (OVRANE_TOOLS_DIR) with a program of its own.
#pragma once

#include "test_support.h"

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace ovrane::testing {

struct ToolTree {
    TempDir dir;
    ScopedEnv tools{"OVRANE_TOOLS_DIR", (dir.path() / "tools").string()};

    std::string at(const std::string& rel) const { return (dir.path() / rel).string(); }
    void program(const std::string& rel, mode_t mode = 0755) const {
        dir.write(rel, "#!/bin/sh\n");
        std::filesystem::permissions(at(rel), static_cast<std::filesystem::perms>(mode));
    }
    ToolTree() {
        program("a/plain", 0644);
        program("a/both", 0644);
        program("b/both");
        std::filesystem::create_directories(at("a/folder"));
        program("b/folder");
        program("c/real");
        std::filesystem::create_symlink(at("c/real"), at("b/linked"));
        std::filesystem::create_symlink(at("c/missing"), at("a/dangling"));
        program("c/dangling");
        program("tools/bin/installed");
        program("b/installed");
        program("a/onlyGroup", 0010);
    }
};

}  // namespace ovrane::testing
