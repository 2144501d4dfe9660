// The host's conventions in one place: the application's data and tools folders,
// the program's bundled resources, the folders searched for command-line tools, executable lookup, environment
// access, the child-process environment and force-kill. The environment is read
// afresh at every call.
//
// Threads: every function may run on any thread, as long as no thread changes
// the process environment meanwhile (setenv races with every getenv). Lookups
// only stat files; nothing here throws.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace ovrane::sys::Platform {

inline constexpr char pathSeparator = ':';
inline constexpr std::string_view nullDevice = "/dev/null";
// A tool is looked up under its bare name.
const std::vector<std::string>& executableSuffixes();

// PATH; none when unset, empty when set empty.
std::optional<std::string> searchPath();
// The variable's value, possibly empty; none when unset.
std::optional<std::string> environment(std::string_view name);

// The user's home folder: $HOME when set and not empty, else the password entry's.
std::string homeDirectory();

// $OVRANE_DATA_DIR when set and not empty, else OVRANE under the XDG data folder.
std::optional<std::string> appDataDirectory();
// $OVRANE_TOOLS_DIR when set and not empty, else OVRANE/tools under the XDG data
// folder, whatever OVRANE_DATA_DIR says.
std::optional<std::string> appToolsDirectory();
// OVRANE under the XDG cache folder. The XDG folders are $XDG_DATA_HOME and
// $XDG_CACHE_HOME when they hold absolute paths (empty and relative ones are
// ignored), else ~/.local/share and ~/.cache.
std::string appCacheDirectory();
// OVRANE under the XDG state folder ($XDG_STATE_HOME by the same rule, else
// ~/.local/state): the program's log.
std::string appStateDirectory();

// The installation prefix of the program file `program`: the folder above the
// one that holds it (<prefix>/bin/ovrane), except for a program in the private
// folder <prefix>/libexec/ovrane, where the installed command starts it from.
std::string installPrefix(std::string_view program);
// The resources installed with the program (catalogs, notices):
// <prefix>/share/ovrane; none when the program's own path cannot be read.
std::optional<std::string> bundledResources();
// A file the program ships (a catalog, the licence list, a font), by name: the
// one in `bundledResources`; for a program that runs from the build folder
// (not installed), the build folder's share/ovrane. None when it is in neither.
// The one lookup of every shipped file.
std::optional<std::string> resourceFile(std::string_view name);
// A helper program installed with the program, by name: in
// <prefix>/libexec/ovrane; for a program that runs from the build
// folder, the build folder's libexec/ovrane. None when it is in neither or may
// not be run.
std::optional<std::string> helperProgram(std::string_view name);

// Searched after the caller's search path: Homebrew's Linux folder,
// /usr/local/bin, then the tools folder's bin.
std::vector<std::string> extraToolDirectories();
// The search path verification gives its child processes.
std::string defaultToolPath();

// A file (links followed), not a folder, that the current user may run.
bool isRunnable(std::string_view path);
// The first runnable `name` in the search path's non-empty entries, then in the
// extra tool folders.
std::optional<std::string> find(std::string_view name, const std::optional<std::string>& searchPath);

// What child processes start from before their callers add variables: nothing.
std::map<std::string, std::string> baseEnvironment();
// This process's whole environment, for a child that must see it unchanged.
std::map<std::string, std::string> processEnvironment();

// Bytes the current user may still write on the file system holding `folder`
// (capped at the signed 64-bit range); none when it cannot be asked.
std::optional<std::int64_t> availableBytes(std::string_view folder);

// $TMPDIR when set and not empty, else /tmp; without a trailing slash.
std::string temporaryDirectory();
// A new folder "<temporary directory>/<prefix>XXXXXX", mode 0700 (mkdtemp), so
// no other user can plant or read files in it; none on failure.
std::optional<std::string> makePrivateDirectory(std::string_view prefix);
// SIGKILL to the process; ids of 0 or below are ignored, as is any failure.
void forceKill(pid_t pid);

}  // namespace ovrane::sys::Platform
