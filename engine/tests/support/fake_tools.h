// Stand-in checker programs for the engine's tests: small shell scripts put in
// a folder that heads PATH, so the checks library finds them as it finds the
// real tools, with a private home and data folders around them.
#pragma once

#include "test_support.h"

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace ovrane::engine::testing
