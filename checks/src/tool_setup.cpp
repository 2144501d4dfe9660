/*
 * Works out which executables and folders the checks use. resolve() reads the search path, the
 * environment variables and the home, cache and tools folders once and stores the answers in a
 * ToolSetup value. The later lookups work from that value, but dockerPlugin() tests the disk when
 * called, so a plugin added afterwards to a known folder is still found.
 */
#include "ovrane/checks/tool_setup.h"

#include "ovrane/checks/aws_cli.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ovrane::checks {

namespace {

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset, so the caller's default applies instead of an
// empty path.
std::optional<std::string> nonEmpty(const char* name) {
    auto value = sys::Platform::environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

bool isFolder(const std::string& path) {
    // With the error code, a path that can't be examined counts as no folder instead of throwing.
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// The order of the candidates is their priority; absent ones and those that are no folder are
// passed over.
std::optional<std::string> firstFolder(const std::vector<std::optional<std::string>>& candidates) {
    for (const auto& c : candidates)
        if (c && isFolder(*c)) return c;
    return std::nullopt;
}

// Folders the docker client searches for plugins by itself on Linux.
const std::vector<std::string>& dockerClientPluginFolders() {
    // Not freed, so the list stays usable while other statics are destroyed at exit.
    static const auto& folders = *new std::vector<std::string>{
        "/usr/local/lib/docker/cli-plugins", "/usr/local/libexec/docker/cli-plugins",
        "/usr/lib/docker/cli-plugins", "/usr/libexec/docker/cli-plugins"};
    return folders;
}

}  // namespace

// The "before" folders outrank the one in the user's home and the "after" folders come behind it.
// The first "before" entry is also the fallback when no candidate exists.
ToolSetup::Folders ToolSetup::Folders::system() {
    Folders f;
    f.dockerPluginsBefore = {"/home/linuxbrew/.linuxbrew/lib/docker/cli-plugins", "/usr/local/lib/docker/cli-plugins"};
    f.dockerPluginsAfter = {"/usr/libexec/docker/cli-plugins", "/usr/lib/docker/cli-plugins"};
    f.resources = sys::Platform::bundledResources();
    return f;
}

ToolSetup ToolSetup::resolve(const Folders& folders) {
    ToolSetup s;
    const std::string home = sys::Platform::homeDirectory();
    const std::string cache = sys::Platform::appCacheDirectory();
    const std::optional<std::string> tools = sys::Platform::appToolsDirectory();
    const auto path = sys::Platform::searchPath();

    s.terraform = sys::Platform::find("terraform", path);
    s.kubeconform = sys::Platform::find("kubeconform", path);
    s.aws = AwsCli::locate(path);  // version 2 before a version 1 found first
    s.actionlint = sys::Platform::find("actionlint", path);
    s.hadolint = sys::Platform::find("hadolint", path);
    s.docker = sys::Platform::find("docker", path);
    s.gh = sys::Platform::find("gh", path);
    s.helm = sys::Platform::find("helm", path);

    const std::string homePlugins = home + "/.terraform.d/plugin-cache";
    // The variable is taken as it stands, even if the folder doesn't exist yet. The other
    // candidates must exist, and if none does the home path is used anyway.
    if (auto dir = nonEmpty("TF_PLUGIN_DIR")) s.pluginDir = *dir;
    else if (auto found = firstFolder({homePlugins, tools ? std::optional(*tools + "/terraform-plugins") : std::nullopt}))
        s.pluginDir = *found;
    else s.pluginDir = homePlugins;

    s.kubeconformCache = nonEmpty("KUBECONFORM_CACHE").value_or(cache + "/kubeconform");

    // Here even the variable must name an existing folder, or the search moves on. With no match
    // the value stays empty, as there is no fallback path.
    s.crdSchemas = firstFolder({sys::Platform::environment("CRD_SCHEMAS"),
                                folders.resources ? std::optional(*folders.resources + "/kubeconform-crds")
                                                  : std::nullopt,
                                cache + "/kubeconform-crds"});

    // Built in order of priority: the variable, the "before" folders, home, the "after" folders,
    // then the app's tools folder.
    std::vector<std::optional<std::string>> plugins{sys::Platform::environment("DOCKER_PLUGINS")};
    for (const auto& f : folders.dockerPluginsBefore) plugins.emplace_back(f);
    plugins.emplace_back(home + "/.docker/cli-plugins");
    for (const auto& f : folders.dockerPluginsAfter) plugins.emplace_back(f);
    if (tools) plugins.emplace_back(*tools + "/docker-cli-plugins");
    const std::string fallback = folders.dockerPluginsBefore.empty() ? home + "/.docker/cli-plugins"
                                                                      : folders.dockerPluginsBefore.front();
    s.dockerPlugins = firstFolder(plugins).value_or(fallback);
    // Keeps the existing folders in the same order, each once. If there are some, the first equals
    // dockerPlugins.
    for (const auto& f : plugins)
        if (f && isFolder(*f) && std::find(s.dockerPluginFolders.begin(), s.dockerPluginFolders.end(), *f) ==
                                     s.dockerPluginFolders.end())
            s.dockerPluginFolders.push_back(*f);

    s.k8sVersion = nonEmpty("K8S_VERSION").value_or("1.34.0");
    s.toolPath = sys::Platform::defaultToolPath();
    return s;
}

// Gives the first two non-empty parts of the version: "1.34.0" yields "1", then "34", so "1.34".
// "1..34" gives the same and "1" stays "1".
std::string ToolSetup::k8sRelease() const {
    std::string out;
    int parts = 0;
    size_t start = 0;
    while (parts < 2 && start <= k8sVersion.size()) {
        // Without another dot find() returns npos; clamping it to the size lets the last part be
        // cut like the others and ends the loop.
        const size_t dot = std::min(k8sVersion.find('.', start), k8sVersion.size());
        if (dot > start) {
            if (parts++) out += '.';
            out.append(k8sVersion, start, dot - start);
        }
        start = dot + 1;
    }
    return out;
}

// A slash in the name would lead out of the plugin folders, so such a name finds nothing. The
// configured folders are tried before those the docker client knows by itself.
std::optional<std::string> ToolSetup::dockerPlugin(std::string_view name) const {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> folders = dockerExtraPluginFolders();
    for (const auto& f : dockerClientPluginFolders()) folders.push_back(f);
    for (const auto& f : folders) {
        const std::string candidate = f + "/docker-" + std::string(name);
        // An empty folder would turn the candidate into a path at the file system root.
        if (!f.empty() && sys::Platform::isRunnable(candidate)) return candidate;
    }
    return std::nullopt;
}

// dockerPlugins leads even if it doesn't exist; the others follow without repeating it.
std::vector<std::string> ToolSetup::dockerExtraPluginFolders() const {
    std::vector<std::string> out{dockerPlugins};
    for (const auto& f : dockerPluginFolders)
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    return out;
}

}  // namespace ovrane::checks
