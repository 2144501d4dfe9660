#include "ovrane/checks/aws_cli.h"

#include "ovrane/checks/tool_runner.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/rx.h"
#include "write_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace ovrane::checks {

namespace {

const text::Rx& versionLine() {
    static const text::Rx& rx = *new text::Rx(R"(aws-cli/(\d{1,4})\.)", 0);
    return rx;
}

// A file as it is on disk now: a CLI replaced in place is asked again.
using Identity = std::tuple<dev_t, ino_t, off_t, long long, long long>;

std::optional<Identity> identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec),
                    static_cast<long long>(st.st_mtim.tv_nsec)};
}

struct Cache {
    std::mutex lock;
    std::map<std::string, std::pair<Identity, std::optional<int>>> versions;
};

Cache& cache() {
    static Cache c;
    return c;
}

// Where AWS's installer puts version 2 by default, for everyone and for one user.
std::vector<std::string> installerPlaces() {
    return {"/usr/local/aws-cli/v2/current/bin/aws", sys::Platform::homeDirectory() + "/.local/aws-cli/v2/current/bin/aws"};
}

}  // namespace

std::optional<int> AwsCli::majorVersion(const std::string& path, const sys::CommandRunner& runner) {
    const auto id = identity(path);
    if (!id) return std::nullopt;
    Cache& c = cache();
    {
        std::lock_guard guard(c.lock);
        if (auto it = c.versions.find(path); it != c.versions.end() && it->second.first == *id) return it->second.second;
    }
    // A home of its own, so that nothing the CLI writes reaches the user's.
    const std::optional<std::string> home = sys::Platform::makePrivateDirectory("ovrane-aws-version-");
    if (!home) return std::nullopt;
    const auto run = ToolRunner::run({path, "--version"}, *home, {{"PATH", sys::Platform::defaultToolPath()}, {"HOME", *home}},
                                     probeTimeout, runner);
    std::error_code ec;
    std::filesystem::remove_all(*home, ec);
    std::optional<int> major;
    if (auto m = versionLine().find(run.output)) {
        int value = 0;
        const std::string digits = m->group(1).value_or("");
        if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc()) major = value;
    }
    // A probe that hung, crashed or could not start is remembered too, so that
    // a broken CLI costs one probe and not one per command; a stopped one
    // proves nothing.
    if (run.ending != sys::ChildProcess::Ending::cancelled && run.status != ToolRunner::cancelledStatus) {
        std::lock_guard guard(c.lock);
        c.versions[path] = {*id, major};
    }
    return major;
}

std::optional<std::string> AwsCli::locate(const std::optional<std::string>& searchPath, const sys::CommandRunner& runner) {
    std::vector<std::string> folders;
    if (searchPath) {
        size_t start = 0;
        for (;;) {
            const size_t sep = searchPath->find(sys::Platform::pathSeparator, start);
            folders.push_back(searchPath->substr(start, sep == std::string::npos ? std::string::npos : sep - start));
            if (sep == std::string::npos) break;
            start = sep + 1;
        }
    }
    for (auto& extra : sys::Platform::extraToolDirectories()) folders.push_back(std::move(extra));
    std::vector<std::string> candidates;
    for (const auto& folder : folders)
        if (!folder.empty()) candidates.push_back(folder + "/aws");
    for (auto& place : installerPlaces()) candidates.push_back(std::move(place));

    // A CLI that does not say its version (broken, hanging) yields to one that
    // says version 2 or later; version 1 comes last.
    std::optional<std::string> first, unknown;
    std::vector<std::string> tried;
    for (const auto& candidate : candidates) {
        if (std::find(tried.begin(), tried.end(), candidate) != tried.end() || !sys::Platform::isRunnable(candidate)) continue;
        tried.push_back(candidate);
        if (!first) first = candidate;
        const auto major = majorVersion(candidate, runner);
        if (major && *major >= 2) return candidate;
        if (!major && !unknown) unknown = candidate;
    }
    return unknown ? unknown : first;
}

}  // namespace ovrane::checks
