// Where each checker program lives on this computer and which folders and
// settings the checkers use: provider plugins, kubeconform's schema cache,
// custom-resource schemas, docker plugins, the Kubernetes version and the PATH
// of checker processes. Resolved afresh at each `current()`; passed by value.
#pragma once

#include "ovrane/kit/system/platform.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::checks {

struct ToolSetup {
    std::optional<std::string> terraform;
    std::optional<std::string> kubeconform;
    std::optional<std::string> aws;
    std::optional<std::string> actionlint;
    std::optional<std::string> hadolint;
    std::optional<std::string> docker;
    std::optional<std::string> gh;
    std::optional<std::string> helm;
    std::string pluginDir;
    std::string kubeconformCache;
    std::optional<std::string> crdSchemas;
    std::string dockerPlugins;
    // Every existing folder of the plugin search, in its order: a plugin the
    // user keeps in one (the home folder's, say) while another comes first is
    // still found, and docker is given them all.
    std::vector<std::string> dockerPluginFolders;
    std::string k8sVersion = "1.34.0";
    std::string toolPath = sys::Platform::defaultToolPath();

    bool operator==(const ToolSetup&) const = default;

    // The fixed folders of the resolution, apart from what the environment and
    // the home folder decide; tests give their own.
    struct Folders {
        // Searched for docker plugins after DOCKER_PLUGINS and before the tools
        // folder's docker-cli-plugins; the first is also the fallback.
        std::vector<std::string> dockerPluginsBefore;  // before the home folder's
        std::vector<std::string> dockerPluginsAfter;   // after it
        // The program's resource folder (share/ovrane beside the executable).
        std::optional<std::string> resources;
        static Folders system();
    };

    // Resolution from the process environment and the file system.
    static ToolSetup current() { return resolve(Folders::system()); }
    // The same with other fixed folders.
    static ToolSetup resolve(const Folders& folders);

    // The Kubernetes release of k8sVersion: its first two non-empty parts
    // ("1.34.0" gives "1.34").
    std::string k8sRelease() const;

    // The docker command-line plugin `name`: `docker-<name>` runnable in
    // `dockerPlugins`, `dockerPluginFolders` or one of the folders the docker
    // client searches by itself; none when absent (then its command lines are
    // not checked).
    std::optional<std::string> dockerPlugin(std::string_view name) const;
    std::optional<std::string> composePlugin() const { return dockerPlugin("compose"); }
    // The folders docker is told to look in for plugins besides its own:
    // `dockerPlugins`, then the rest of `dockerPluginFolders`.
    std::vector<std::string> dockerExtraPluginFolders() const;
};

}  // namespace ovrane::checks
