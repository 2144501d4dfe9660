/*
 * Reads the environment first and falls back on the system's user database for the home directory,
 * so a process started without HOME can still get a data folder. Paths are only composed, never
 * created or checked.
 */
#include "app_data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ovrane::knowledge::detail {

namespace {

std::optional<std::string> nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::string> homeDirectory() {
    if (auto home = nonEmptyEnv("HOME")) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry gives 0 with a null result; pw_dir points into buffer, hence the
    // copy.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return std::string(result->pw_dir);
    return std::nullopt;
}

std::optional<std::string> appDataDirectory() {
    if (auto dir = nonEmptyEnv("OVRANE_DATA_DIR")) return dir;
    if (auto xdg = nonEmptyEnv("XDG_DATA_HOME")) return *xdg + "/OVRANE";
    if (auto home = homeDirectory()) return *home + "/.local/share/OVRANE";
    return std::nullopt;
}

}  // namespace ovrane::knowledge::detail
