// Stand-in checker programs for the engine's tests: small shell scripts put in
// a folder that heads PATH, so the checks library finds them as it finds the
// real tools, with a private home and data folders around them.
#pragma once

#include "test_support.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace ovrane::engine::testing {

// A private folder whose bin/ heads PATH, with HOME, TMPDIR and the XDG and
// tool folders inside it, until destruction.
class FakeToolFolder {
public:
    FakeToolFolder()
        : path_{"PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin"},
          home_{"HOME", dir_.path().string()},
          tmp_{"TMPDIR", dir_.path().string()},
          data_{"XDG_DATA_HOME", (dir_.path() / "data").string()},
          tools_{"OVRANE_TOOLS_DIR", (dir_.path() / "tools").string()},
          plugins_{"TF_PLUGIN_DIR", (dir_.path() / "plugins").string()} {
        std::filesystem::create_directories(dir_.path() / "bin");
        std::filesystem::create_directories(dir_.path() / "plugins");
    }

    const std::filesystem::path& path() const { return dir_.path(); }

    // bin/<name>: a shell script with this body.
    void tool(const std::string& name, const std::string& body) const {
        const auto file = dir_.write("bin/" + name, "#!/bin/sh\n" + body);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

private:
    ovrane::testing::TempDir dir_;
    ovrane::testing::ScopedEnv path_, home_, tmp_, data_, tools_, plugins_;
};

// A terraform whose init writes its process group to `pidFile`, then sleeps
// with a second sleeper in the background. The group is read from /proc: the
// checker need not lead its group (a helper that starts it may).
inline void hangingTerraform(const FakeToolFolder& tools, const std::filesystem::path& pidFile) {
    tools.tool("terraform", "read -r _ _ _ _ group _ < /proc/$$/stat; echo $group > '" + pidFile.string() +
                                ".new'; mv '" + pidFile.string() + ".new' '" + pidFile.string() +
                                "'\nsleep 30 & sleep 30\n");
}

// The group in `pidFile` once the stand-in has written it; 0 after 30 s (a
// loaded machine can take long to reach the checker).
inline int waitForGroup(const std::filesystem::path& pidFile) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        if (std::filesystem::exists(pidFile)) {
            const std::string text = ovrane::testing::readFile(pidFile);
            int pid = 0;
            std::from_chars(text.data(), text.data() + text.size(), pid);
            if (pid > 0) return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

}  // namespace ovrane::engine::testing
