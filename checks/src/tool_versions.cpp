/*
 * Finds the version label shown for a checker, such as "Terraform 1.9.2". describe() looks in a
 * process-wide cache, then takes the matching row of the probe table, runs its version command and
 * puts the first version number found behind the label. Labels from tools that answered are kept
 * until reset().
 */
#include "ovrane/checks/tool_versions.h"

#include "ovrane/checks/cli_help.h"
#include "ovrane/checks/tool_runner.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/rx.h"
#include "write_file.h"

#include <map>
#include <mutex>
#include <vector>

namespace ovrane::checks {

namespace {

struct Probe {
    const char* name;
    // A pointer to member lets one fixed table serve whichever setup the caller passes.
    std::optional<std::string> ToolSetup::*executable;
    std::vector<std::string> args;
    const char* label;
    // Also makes describe() require the compose plugin before it runs the probe.
    bool dockerEnvironment;
};

const std::vector<Probe>& probes() {
    static const auto& table = *new std::vector<Probe>{
        {"terraform validate", &ToolSetup::terraform, {"version"}, "Terraform", false},
        {"kubeconform", &ToolSetup::kubeconform, {"-v"}, "kubeconform", false},
        {"AWS CLI", &ToolSetup::aws, {"--version"}, "AWS CLI", false},
        {"actionlint", &ToolSetup::actionlint, {"-version"}, "actionlint", false},
        {"hadolint", &ToolSetup::hadolint, {"--version"}, "hadolint", false},
        {"docker compose config", &ToolSetup::docker, {"compose", "version", "--short"}, "Compose", true},
        {"gh", &ToolSetup::gh, {"--version"}, "gh", false},
        {"docker", &ToolSetup::docker, {"--version"}, "Docker", false},
    };
    return table;
}

const text::Rx& versionPattern() {
    // The third part is optional: "v2.29.1" gives "2.29.1" and "1.7" matches whole.
    static const text::Rx& rx = *new text::Rx(R"(\d+\.\d+(?:\.\d+)?)", 0);
    return rx;
}

struct Cache {
    // Guards labels; hold it for each access to the map.
    std::mutex lock;
    std::map<std::string, std::string> labels;
};

Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

std::optional<std::string> ToolVersions::describe(const std::string& name, const ToolSetup& setup,
                                                  const sys::CommandRunner& runner) {
    Cache& c = cache();
    {
        // Held only for the lookup, so a slow tool doesn't block other callers. Two threads may
        // therefore probe the same name at once, and the later label is kept.
        std::lock_guard guard(c.lock);
        if (auto it = c.labels.find(name); it != c.labels.end()) return it->second;
    }
    const Probe* probe = nullptr;
    for (const auto& p : probes())
        if (name == p.name) probe = &p;
    if (!probe) return std::nullopt;
    const auto& exe = setup.*(probe->executable);
    if (!exe) return std::nullopt;
    // The compose version needs the compose plugin; without it there is no
    // compose to name.
    if (probe->dockerEnvironment && !setup.composePlugin()) return std::nullopt;

    const std::string tmp = sys::Platform::temporaryDirectory();
    std::map<std::string, std::string> env;
    if (probe->dockerEnvironment) env = CLIHelp::environment("docker", setup, CLIHelp::homeFolder());
    else env = {{"PATH", setup.toolPath}, {"HOME", tmp}, {"CHECKPOINT_DISABLE", "1"}};
    std::vector<std::string> argv{*exe};
    argv.insert(argv.end(), probe->args.begin(), probe->args.end());
    const auto run = ToolRunner::run(argv, tmp, env, probeTimeout, runner);

    std::string label = probe->label;
    const auto version = versionPattern().first(run.output);
    if (version) label += " " + *version;
    if (version && name == "kubeconform") label += " \u00b7 Kubernetes " + setup.k8sRelease();
    // Without an answer the label is returned but not stored, so the next call asks the tool
    // again.
    if (!ToolRunner::toolAnswered(run.status)) return label;
    std::lock_guard guard(c.lock);
    // The key is the name alone, so a changed setup shows up only after reset().
    c.labels[name] = label;
    return label;
}

void ToolVersions::reset() {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.labels.clear();
}

}  // namespace ovrane::checks
