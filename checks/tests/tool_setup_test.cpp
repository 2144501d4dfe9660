/*
 * Resolves the tool setup against folders and variables that belong to the test alone and compares
 * the outcome with paths built from the same root. A test first arranges files, folders and
 * variables and only then resolves, because the resolution reads them at that moment. The table
 * covers which candidate wins and what is used when none exists. The later tests cover a missing
 * PATH and the search for docker plugins, which looks at the disk again after the setup was made.
 */
#include "ovrane/checks/tool_setup.h"

#include "test_support.h"
#include "checks_printers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace ovrane::checks {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A private world: home, XDG folders, tools folder and the fixed folders all
// inside one temporary folder; every variable of the resolution starts unset.
struct World {
    // Must stay first, with `root` next: members are initialised in the order they are declared,
    // and the variables below take their values from `root`.
    TempDir dir;
    std::string root = dir.path().string();
    ScopedEnv home{"HOME", root + "/home"};
    ScopedEnv data{"XDG_DATA_HOME", root + "/data"};
    ScopedEnv cache{"XDG_CACHE_HOME", root + "/cache"};
    ScopedEnv tools{"OVRANE_TOOLS_DIR", root + "/tools"};
    ScopedEnv path{"PATH", root + "/bin"};
    // No value means the variable is removed, so one set on the developer's machine cannot decide
    // a test. A row that needs it sets it itself after the World is made.
    ScopedEnv tf{"TF_PLUGIN_DIR", std::nullopt};
    ScopedEnv kc{"KUBECONFORM_CACHE", std::nullopt};
    ScopedEnv crd{"CRD_SCHEMAS", std::nullopt};
    ScopedEnv dp{"DOCKER_PLUGINS", std::nullopt};
    ScopedEnv k8s{"K8S_VERSION", std::nullopt};

    // Stands in for the fixed folders of the machine. It names them but creates none, so each
    // counts as missing until a test makes it.
    ToolSetup::Folders folders() const {
        ToolSetup::Folders f;
        f.dockerPluginsBefore = {root + "/brew-plugins", root + "/local-plugins"};
        f.dockerPluginsAfter = {root + "/libexec-plugins"};
        f.resources = root + "/share";
        return f;
    }
    ToolSetup resolve() const { return ToolSetup::resolve(folders()); }
    // Creates the folder with its parents and returns the full path, so that arranging and naming
    // can be one expression.
    std::string folder(const std::string& rel) const {
        fs::create_directories(root + "/" + rel);
        return root + "/" + rel;
    }
    std::string file(const std::string& rel) const { return dir.write(rel, "x").string(); }
    // Unlike `file`, the result is marked executable, so it can be found as a program.
    std::string tool(const std::string& rel) const {
        const std::string p = dir.write(rel, "#!/bin/sh\n").string();
        chmod(p.c_str(), 0755);
        return p;
    }
};

// Each row states one rule of precedence or fallback.
TEST(ToolSetup, Resolution) {
    struct Case {
        const char* name;
        // `arrange` changes the World before the resolution. `expect` gets the same World because
        // the expected paths start with its root, which is known only at run time.
        std::function<void(World&)> arrange;
        std::function<void(const World&, const ToolSetup&)> expect;
    } cases[] = {
        {"nothing anywhere",
         [](World&) {},
         [](const World& w, const ToolSetup& s) {
             // The two kinds of result differ here: programs and schemas stay empty when nothing
             // is found, while the plugin and cache folders get a default path even though it does
             // not exist yet.
             EXPECT_FALSE(s.gh);
             EXPECT_EQ(s.pluginDir, w.root + "/home/.terraform.d/plugin-cache");
             EXPECT_EQ(s.kubeconformCache, w.root + "/cache/OVRANE/kubeconform");
             EXPECT_FALSE(s.crdSchemas);
             EXPECT_EQ(s.dockerPlugins, w.root + "/brew-plugins");
             EXPECT_EQ(s.k8sVersion, "1.34.0");
             EXPECT_EQ(s.toolPath, sys::Platform::defaultToolPath());
         }},
        {"executables from PATH, then the tools folder; a folder of the name does not count",
         [](World& w) {
             // Only one place holds each name: terraform lies on PATH and gh in the tools folder's
             // "bin". The aws on PATH is a folder, and a search that asked merely whether the path
             // exists would take it.
             w.tool("bin/terraform");
             w.tool("tools/bin/gh");
             w.folder("bin/aws");
         },
         [](const World& w, const ToolSetup& s) {
             EXPECT_EQ(s.terraform, w.root + "/bin/terraform");
             EXPECT_EQ(s.gh, w.root + "/tools/bin/gh");
             EXPECT_FALSE(s.aws);
         }},
        {"empty values are ignored",
         [](World&) {
             // Set but empty has to act like unset; taken literally, it would give an empty path
             // or version.
             setenv("TF_PLUGIN_DIR", "", 1);
             setenv("KUBECONFORM_CACHE", "", 1);
             setenv("K8S_VERSION", "", 1);
             setenv("CRD_SCHEMAS", "", 1);
             setenv("DOCKER_PLUGINS", "", 1);
         },
         [](const World& w, const ToolSetup& s) {
             EXPECT_EQ(s.pluginDir, w.root + "/home/.terraform.d/plugin-cache");
             EXPECT_EQ(s.kubeconformCache, w.root + "/cache/OVRANE/kubeconform");
             EXPECT_EQ(s.k8sVersion, "1.34.0");
             EXPECT_FALSE(s.crdSchemas);
         }},
        {"set values are used unchanged, existing or not",
         [](World&) {
             // The tilde and the trailing space must come through as they are: the value is
             // neither expanded nor trimmed, nor checked for existence.
             setenv("TF_PLUGIN_DIR", "~/not-there ", 1);
             setenv("KUBECONFORM_CACHE", "/nowhere/kc", 1);
             setenv("K8S_VERSION", "1.30", 1);
         },
         [](const World&, const ToolSetup& s) {
             EXPECT_EQ(s.pluginDir, "~/not-there ");
             EXPECT_EQ(s.kubeconformCache, "/nowhere/kc");
             EXPECT_EQ(s.k8sVersion, "1.30");
         }},
        {"plugin folder: the tools folder's when the home cache is only a file",
         [](World& w) {
             // A plain file stands where the home cache would be, so the check has to ask for a
             // folder and not just for something of that name.
             w.file("home/.terraform.d/plugin-cache");
             w.folder("tools/terraform-plugins");
         },
         [](const World& w, const ToolSetup& s) { EXPECT_EQ(s.pluginDir, w.root + "/tools/terraform-plugins"); }},
        {"plugin folder: the home cache first",
         [](World& w) {
             w.folder("home/.terraform.d/plugin-cache");
             w.folder("tools/terraform-plugins");
         },
         [](const World& w, const ToolSetup& s) {
             EXPECT_EQ(s.pluginDir, w.root + "/home/.terraform.d/plugin-cache");
         }},
        {"schemas: a CRD_SCHEMAS file is skipped for the resources' folder",
         [](World& w) {
             // Three candidates exist at once. The variable names a plain file and drops out, and
             // of the two folders the one in the resources wins over the one in the cache.
             setenv("CRD_SCHEMAS", w.file("crd-file").c_str(), 1);
             w.folder("share/kubeconform-crds");
             w.folder("cache/OVRANE/kubeconform-crds");
         },
         [](const World& w, const ToolSetup& s) { EXPECT_EQ(s.crdSchemas, w.root + "/share/kubeconform-crds"); }},
        {"schemas: the cache's folder last; without XDG_CACHE_HOME under ~/.cache",
         [](World& w) {
             // Both the schemas and the kubeconform cache are derived from the cache folder, so
             // both must move to ".cache" in the home folder.
             unsetenv("XDG_CACHE_HOME");
             w.folder("home/.cache/OVRANE/kubeconform-crds");
         },
         [](const World& w, const ToolSetup& s) {
             EXPECT_EQ(s.crdSchemas, w.root + "/home/.cache/OVRANE/kubeconform-crds");
             EXPECT_EQ(s.kubeconformCache, w.root + "/home/.cache/OVRANE/kubeconform");
         }},
        {"cache: a relative XDG_CACHE_HOME is ignored",
         [](World&) { setenv("XDG_CACHE_HOME", "cache", 1); },
         [](const World& w, const ToolSetup& s) {
             EXPECT_EQ(s.kubeconformCache, w.root + "/home/.cache/OVRANE/kubeconform");
         }},
        {"docker plugins: a missing DOCKER_PLUGINS gives way to the home folder's",
         [](World& w) {
             // Unlike TF_PLUGIN_DIR, this variable counts only when its folder exists. The two
             // folders before home were never made either, so home comes first and
             // "libexec-plugins" second, and the list holds just these two.
             setenv("DOCKER_PLUGINS", (w.root + "/missing").c_str(), 1);
             w.folder("home/.docker/cli-plugins");
             w.folder("libexec-plugins");
         },
         [](const World& w, const ToolSetup& s) {
             EXPECT_EQ(s.dockerPlugins, w.root + "/home/.docker/cli-plugins");
             EXPECT_EQ(s.dockerPluginFolders,
                       (std::vector<std::string>{w.root + "/home/.docker/cli-plugins", w.root + "/libexec-plugins"}));
         }},
        {"docker plugins: the tools folder's last",
         [](World& w) { w.folder("tools/docker-cli-plugins"); },
         [](const World& w, const ToolSetup& s) { EXPECT_EQ(s.dockerPlugins, w.root + "/tools/docker-cli-plugins"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new World for each row sets the variables again and starts from an empty folder, so
        // nothing arranged by one row reaches the next.
        World w;
        c.arrange(w);
        const ToolSetup s = w.resolve();
        c.expect(w, s);
        EXPECT_EQ(w.resolve(), s);  // nothing changed, nothing differs
    }
}

TEST(ToolSetup, WithoutPathTheExtraFoldersAreSearched) {
    World w;
    // Has to follow the World, which sets PATH itself. With no PATH left, the tools folder's "bin"
    // must still be searched.
    unsetenv("PATH");
    w.tool("tools/bin/helm");
    EXPECT_EQ(w.resolve().helm, w.root + "/tools/bin/helm");
}

// The same setup value first finds nothing and then the plugin, with no new resolution in between,
// so the search looks at the disk on each call.
TEST(ToolSetup, ComposePluginIsLookedForBeforeUse) {
    World w;
    ToolSetup s;
    s.dockerPlugins = w.folder("plugins");
    // This machine may carry a system plugin; only a folder's own plugin is asserted.
    const bool systemPlugin = ToolSetup{}.composePlugin().has_value();
    // A setup with no folders of its own shows whether the machine has a plugin; if it has, an
    // empty answer cannot be expected here.
    if (!systemPlugin) {
        EXPECT_FALSE(s.composePlugin());
    }
    const std::string plugin = w.tool("plugins/docker-compose");
    // Expected with or without a system plugin, so the setup's own folder has to come first.
    EXPECT_EQ(s.composePlugin(), plugin);
}

TEST(ToolSetup, APluginInALaterFolderIsFoundAndGivenToDocker) {
    // buildx kept in the home folder while a system folder comes first.
    World w;
    // Exists but holds no plugin. It becomes `dockerPlugins` as the first folder found, yet the
    // search for buildx must go on to the home folder and not stop here.
    w.folder("local-plugins");
    const std::string buildx = w.tool("home/.docker/cli-plugins/docker-buildx");
    const ToolSetup s = w.resolve();
    EXPECT_EQ(s.dockerPlugins, w.root + "/local-plugins");
    EXPECT_EQ(s.dockerPlugin("buildx"), buildx);
    // Both folders are listed, in search order, and not only the one that held the plugin.
    EXPECT_EQ(s.dockerExtraPluginFolders(),
              (std::vector<std::string>{w.root + "/local-plugins", w.root + "/home/.docker/cli-plugins"}));
}

}  // namespace
}  // namespace ovrane::checks
