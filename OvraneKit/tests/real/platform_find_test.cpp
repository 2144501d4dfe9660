// Platform::find against bash's `command -v` with the same search path: the
// caller's entries followed by the extra tool folders. Entries are never empty
// (the shell reads an empty entry as the current folder, find drops it).
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/py_text.h"

#include "../tool_tree.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ovrane {
namespace {

namespace fs = std::filesystem;

TEST(PlatformAgainstBash, FindMatchesCommandV) {
    testing::ToolTree tree;
    auto at = [&](const std::string& rel) { return tree.at(rel); };

    const std::vector<std::string> searchPaths = {
        at("a") + ":" + at("b") + ":" + at("c"),
        at("c") + ":" + at("b") + ":" + at("a"),
        at("b") + "/:" + at("a"),
        at("a"),
    };
    const char* names[] = {"both",      "folder",  "real", "linked", "dangling",
                           "installed", "missing", "sh",   "plain",  "onlyGroup"};

    for (const auto& searchPath : searchPaths) {
        std::string full = searchPath;
        for (const auto& extra : sys::Platform::extraToolDirectories()) full += ":" + extra;
        for (const char* name : names) {
            SCOPED_TRACE(std::string(name) + " in " + searchPath);
            auto shell = testing::run({"/bin/bash", "-c", "command -v -- \"$0\"", name}, "", {"PATH=" + full});
            auto found = sys::Platform::find(name, searchPath);
            if (shell.exitCode != 0) {
                EXPECT_EQ(found, std::nullopt) << shell.out << shell.err;
                continue;
            }
            std::string shellPath = text::pyRStrip(shell.out, "\n");
            if (!sys::Platform::isRunnable(shellPath)) {
                // Known difference: with no runnable candidate bash still names a
                // file it cannot run (to report the permission error later); find
                // reports nothing.
                EXPECT_EQ(found, std::nullopt);
                continue;
            }
            ASSERT_TRUE(found);
            // bash tidies a doubled slash away; compare the files named.
            EXPECT_EQ(fs::path(*found).lexically_normal(), fs::path(shellPath).lexically_normal());
        }
    }
}

}  // namespace
}  // namespace ovrane
