/*
 * Answers what the rest of the program asks of a Linux system: where its folders lie, which
 * programs can be run, what the environment holds and how much disk space is free. Folder lookups
 * read a variable first and fall back to a path under the home folder. Program search joins a
 * given path list with the extra tool folders and tests each candidate with isRunnable. Shipped
 * files are found from the running program's own location. Failed lookups mostly give nullopt
 * rather than throw.
 */
#include "ovrane/kit/system/platform.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "ovrane/kit/system/relative_path.h"

namespace ovrane::sys {

namespace Platform {

namespace {

// An empty variable counts as unset here, whereas environment() returns it as an empty string.
std::optional<std::string> nonEmptyVariable(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::string homeDirectory() {
    if (auto home = nonEmptyVariable("HOME")) return *home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // A user without an entry gives result 0 with `found` null, so both are tested. pw_dir points
    // into `buffer`; returning it as a string copies it in time.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

namespace {

// An XDG base folder: the variable when it holds an absolute path (the XDG
// rule ignores empty and relative ones), else `fallback` under the home folder.
std::string xdgHome(const char* variable, std::string_view fallback) {
    if (auto xdg = nonEmptyVariable(variable); xdg && xdg->front() == '/') return *xdg;
    std::string home = homeDirectory();
    // Without this, HOME=/home/u/ would give /home/u//.cache. A home of "/" is dropped below,
    // giving /.cache.
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return (home == "/" ? "" : home) + std::string(fallback);
}

std::string dataHome() { return xdgHome("XDG_DATA_HOME", "/.local/share"); }

}  // namespace

const std::vector<std::string>& executableSuffixes() {
    // Allocated and not freed, so the reference stays valid even during static destruction. The
    // one empty suffix makes find try each name as it stands.
    static const auto& suffixes = *new std::vector<std::string>{""};
    return suffixes;
}

std::optional<std::string> searchPath() { return environment("PATH"); }

// The view need not end in a NUL, which getenv requires, hence the copy.
std::optional<std::string> environment(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> appDataDirectory() {
    if (auto dir = nonEmptyVariable("OVRANE_DATA_DIR")) return dir;
    return dataHome() + "/OVRANE";
}

// Does not follow OVRANE_DATA_DIR: setting that variable alone leaves the tools folder under the
// XDG data folder.
std::optional<std::string> appToolsDirectory() {
    if (auto dir = nonEmptyVariable("OVRANE_TOOLS_DIR")) return dir;
    return dataHome() + "/OVRANE/tools";
}

std::string appCacheDirectory() { return xdgHome("XDG_CACHE_HOME", "/.cache") + "/OVRANE"; }

std::string appStateDirectory() { return xdgHome("XDG_STATE_HOME", "/.local/state") + "/OVRANE"; }

namespace {

// The fixed extra tool folders, before the tools folder's bin.
constexpr std::string_view fixedToolDirectories[] = {"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"};

}  // namespace

std::vector<std::string> extraToolDirectories() {
    std::vector<std::string> dirs(std::begin(fixedToolDirectories), std::end(fixedToolDirectories));
    if (auto tools = appToolsDirectory()) dirs.push_back(*tools + "/bin");
    return dirs;
}

std::string defaultToolPath() {
    // The extra folders with the system's own folders before the tools folder.
    std::string path;
    // Each folder leaves a separator behind it, which the system folders appended next rely on.
    for (auto dir : fixedToolDirectories) (path += dir) += pathSeparator;
    path += "/usr/bin:/bin";
    if (auto tools = appToolsDirectory()) path += pathSeparator + *tools + "/bin";
    return path;
}

bool isRunnable(std::string_view path) {
    // A NUL byte would silently cut the path short and name another file.
    if (path.empty() || path.find('\0') != std::string_view::npos) return false;
    const std::string p(path);
    struct stat st;
    // On a folder the execute bit means permission to search it, so folders are ruled out before
    // the access test. stat follows links, so a link to a program passes.
    if (stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    // AT_EACCESS tests the effective ids, the ones that running the file would use.
    return faccessat(AT_FDCWD, p.c_str(), X_OK, AT_EACCESS) == 0;
}

// Folders of `searchPath` come first, in their order, then the extra ones; the first runnable
// candidate wins. A missing and an empty search path both leave just the extra folders.
std::optional<std::string> find(std::string_view name, const std::optional<std::string>& searchPath) {
    std::vector<std::string> folders;
    std::string_view rest = searchPath ? std::string_view(*searchPath) : std::string_view();
    while (!rest.empty()) {
        size_t cut = rest.find(pathSeparator);
        std::string_view entry = rest.substr(0, cut);
        // An empty entry, as in "/a::/b", conventionally means the current folder; it is dropped
        // so that nothing is picked up from there.
        if (!entry.empty()) folders.emplace_back(entry);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    for (auto& extra : extraToolDirectories()) folders.push_back(std::move(extra));
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        for (const auto& suffix : executableSuffixes()) {
            std::string candidate = folder + "/" + std::string(name) + suffix;
            if (isRunnable(candidate)) return candidate;
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string> baseEnvironment() { return {}; }

// Splits at the first '=', so "A=b=c" gives A the value "b=c". Entries without '=' are skipped,
// and of duplicate names the first stays. No other thread may change the environment meanwhile.
std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const size_t eq = entry.find('=');
        if (eq != std::string_view::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

namespace {

// The program's shipped files, below its installation prefix.
constexpr const char* resourcesFolder = "share/ovrane";

// The running program's file.
std::optional<std::filesystem::path> programFile() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self;
}

}  // namespace

// Goes by the path's text alone: /usr/bin/ovrane and /usr/libexec/ovrane/tool both give /usr.
std::string installPrefix(std::string_view program) {
    const std::filesystem::path folder = std::filesystem::path(program).parent_path();
    if (folder.filename() == "ovrane" && folder.parent_path().filename() == "libexec")
        return folder.parent_path().parent_path().string();
    return folder.parent_path().string();
}

// The folder is not checked for existence; resourceFile does test the file it returns.
std::optional<std::string> bundledResources() {
    const auto self = programFile();
    if (!self) return std::nullopt;
    return (std::filesystem::path(installPrefix(self->string())) / resourcesFolder).string();
}

namespace {

// The first file `name` in `folder` below the installed program's prefix
// (installPrefix) that `fits`, then, for a program that runs from the
// build folder (not installed), in the build folder's copy of that folder,
// where files are put as they are built.
std::optional<std::string> installedFile(const char* folder, std::string_view name,
                                         bool (*fits)(const std::filesystem::path&)) {
    // A plain name has no slash and is not "..", so joining it cannot lead out of the folder.
    if (!RelativePath::isName(name)) return std::nullopt;
    const auto program = programFile();
    if (!program) return std::nullopt;
    const std::filesystem::path& self = *program;
    std::vector<std::filesystem::path> folders;
    folders.push_back(std::filesystem::path(installPrefix(self.string())) / folder);
    const std::filesystem::path build = OVRANE_BUILD_DIR;
    // Compares whole components: a program in /src/build2 does not count as inside /src/build.
    auto [b, s] = std::mismatch(build.begin(), build.end(), self.begin(), self.end());
    if (b == build.end()) folders.push_back(build / folder);
    for (const auto& f : folders) {
        const auto file = f / name;
        if (fits(file)) return file.string();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> resourceFile(std::string_view name) {
    return installedFile(resourcesFolder, name, [](const std::filesystem::path& file) {
        std::error_code ec;
        return std::filesystem::is_regular_file(file, ec);
    });
}

std::optional<std::string> helperProgram(std::string_view name) {
    return installedFile("libexec/ovrane", name, [](const std::filesystem::path& file) {
        std::error_code ec;
        // access tests the real ids, unlike isRunnable.
        return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
    });
}

std::optional<std::int64_t> availableBytes(std::string_view folder) {
    struct statvfs st {};
    // A NUL would cut the path short and measure another folder.
    if (folder.find('\0') != std::string_view::npos || ::statvfs(std::string(folder).c_str(), &st) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The clamp below
    // keeps the signed result from turning negative.
    const unsigned long long bytes = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize;
    return static_cast<std::int64_t>(std::min<unsigned long long>(bytes, INT64_MAX));
}

std::string temporaryDirectory() {
    // Unset and empty both end as /tmp; "/var/tmp//" becomes "/var/tmp", and "/" stays.
    std::string dir = environment("TMPDIR").value_or("");
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir.empty() ? "/tmp" : dir;
}

std::optional<std::string> makePrivateDirectory(std::string_view prefix) {
    std::string templ = temporaryDirectory() + "/" + std::string(prefix) + "XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place and creates the folder for its
    // owner only. Removing it is left to the caller.
    if (!mkdtemp(templ.data())) return std::nullopt;
    return templ;
}

void forceKill(pid_t pid) {
    // 0 and negative ids name process groups (-1: every process we may signal).
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
}

}  // namespace Platform

}  // namespace ovrane::sys
