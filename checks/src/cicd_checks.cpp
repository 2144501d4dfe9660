// CI/CD files and command lines: actionlint over workflows, docker compose
// config over Compose files, hadolint over Dockerfiles, and help checks of
// helm, gh and docker command lines.
#include "ovrane/checks/graders.h"

#include "ovrane/checks/cli_help.h"
#include "checker_support.h"
#include "ovrane/checks/tool_runner.h"
#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "write_file.h"

#include <algorithm>
#include <filesystem>

namespace ovrane::checks {

namespace {

// Captures the name after `$` or `${` and nothing behind it, so `${TAG:-latest}` and `$TAG` both
// give TAG.
const text::Rx& variableReference() {
    static const text::Rx& rx = *new text::Rx(R"(\$\{?([A-Za-z_][A-Za-z0-9_]*))", 0);
    return rx;
}

// What docker prints when it has no compose plugin (older and newer clients).
const text::Rx& noComposePlugin() {
    static const text::Rx& rx = *new text::Rx("'compose' is not a docker command|unknown flag: --project-directory", 0);
    return rx;
}


// Looks at the entry itself and does not follow a link, so a dangling link counts as present. An
// entry that cannot be examined counts as absent.
bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

// Makes the docker configuration on first use, in the same private work folder that subdirectory()
// uses, whichever of the two runs first. When that folder cannot be made, the path points to a
// place where nothing was written, and later calls return the same path.
const std::string& Graders::dockerConfig() {
    if (!dockerConfig_) {
        if (!work_) work_ = sys::Platform::makePrivateDirectory("ovrane-verify-");
        dockerConfig_ = work_.value_or(sys::Platform::temporaryDirectory() + "/ovrane-verify-unavailable") + "/docker-config";
        if (work_) CLIHelp::writeDockerConfig(*dockerConfig_, setup_);
    }
    return *dockerConfig_;
}

// The three parts of an outcome are the verdict, its message and the reason there is no verdict. A
// missing workflow is a failure of the answer, while a missing actionlint fills the third part and
// leaves the answer unjudged.
ToolOutcome Graders::computeActionlint() {
    const auto& flows = workflows();
    if (flows.empty()) return {false, "no GitHub Actions workflow YAML block (top-level jobs:)", std::nullopt};
    if (!setup_.actionlint) return {false, "", "actionlint가 설치돼 있지 않아요"};
    const std::string folder = subdirectory("gha");
    std::error_code ec;
    // actionlint gets no file arguments below, so it searches for a project by itself; the empty
    // .git folder marks this folder as the project root.
    std::filesystem::create_directories(folder + "/.git", ec);
    for (const auto& w : flows) writeFile(folder + "/.github/workflows/" + w.file, w.text);
    const double timeout = budgeted(cicdTimeout);
    // The empty -shellcheck= and -pyflakes= switch off those helpers, so the verdict does not
    // depend on whether they are installed.
    const auto run = ToolRunner::run({*setup_.actionlint, "-no-color", "-oneline", "-shellcheck=", "-pyflakes="}, folder,
                                     {{"PATH", setup_.toolPath}, {"HOME", folder}}, timeout, runner_);
    return {run.status == 0, text::py(text::pyStrip(run.output), 1500), runFault("actionlint", run, timeout)};
}

ToolOutcome Graders::computeComposeConfig() {
    const auto& files = composeFiles();
    if (files.empty()) return {false, "no Compose YAML block (top-level services:)", std::nullopt};
    if (!setup_.docker) return {false, "", "Docker CLI가 설치돼 있지 않아요"};
    // Without the plugin docker rejects every compose command line; that says
    // nothing about the answer's file.
    if (!setup_.composePlugin()) return {false, "", std::string(CLIHelp::composeUnavailable)};

    const std::string folder = subdirectory("compose");
    // HOME and DOCKER_CONFIG keep the user's own docker settings out, and the socket path that
    // does not exist keeps the run away from a docker daemon.
    std::map<std::string, std::string> env{
        {"PATH", setup_.toolPath},
        {"HOME", folder},
        {"DOCKER_CONFIG", dockerConfig()},
        {"DOCKER_HOST", "unix:///nonexistent/ovrane-eval-docker.sock"},
        {"DOCKER_CLI_HINTS", "false"},
        {"COMPOSE_PROJECT_NAME", "evalcheck"},
    };
    std::vector<std::string> argv{*setup_.docker, "compose", "--project-directory", folder};
    std::vector<std::string> names;
    for (size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        // A path with a YAML ending keeps only its last part; otherwise the first file becomes
        // compose.yaml and the third compose.2.yaml. A name already taken gets x in front until it
        // is free, so a/compose.yml and b/compose.yml become compose.yml and xcompose.yml.
        std::string name;
        if (f.path.ends_with(".yml") || f.path.ends_with(".yaml")) name = std::filesystem::path(f.path).filename().string();
        else if (i == 0) name = "compose.yaml";
        else name = "compose." + std::to_string(i) + ".yaml";
        if (name == ".." || name == ".") name = "_";
        while (std::find(names.begin(), names.end(), name) != names.end()) name.insert(0, 1, 'x');
        names.push_back(name);
        writeFile(folder + "/" + name, f.text);
        // Files that the Compose text refers to are created empty, so that their absence is not
        // held against it. Absolute paths, home paths and paths with variables are passed over.
        for (std::string need : f.needs()) {
            if (need.empty() || need.starts_with("/") || need.find('$') != std::string::npos ||
                need.starts_with("~"))
                continue;
            // Keeps the file under the scratch folder: ../app.env is written as _/app.env.
            for (size_t at; (at = need.find("..")) != std::string::npos;) need.replace(at, 2, "_");
            const std::string target = folder + "/" + need;
            // Without this test an empty file could replace a Compose file written in an earlier
            // round.
            if (!exists(target)) writeFile(target, "");
        }
        // Gives each variable named in the text a value. emplace leaves existing entries alone, so
        // a mention of $PATH or $HOME does not change the values set above.
        for (const auto& var : variableReference().findAll(f.text)) env.emplace(var, "1");
        argv.push_back("-f");
        argv.push_back(name);
    }
    // The profile `*` brings in services that sit behind a profile, which config would otherwise
    // leave out.
    for (const char* a : {"--profile", "*", "config", "-q"}) argv.emplace_back(a);
    const double timeout = budgeted(cicdTimeout);
    const auto run = ToolRunner::run(argv, folder, env, timeout, runner_);
    const std::string message = text::py(text::pyStrip(run.output), 1500);
    // This comes before the status test, because a run that broke down has no status worth reading
    // as a verdict.
    if (auto fault = runFault("docker compose", run, timeout)) return {false, message, std::move(fault)};
    if (run.status == 0) return {true, message, std::nullopt};
    // The plugin was found before the run, yet docker may still refuse to load it; that is no
    // verdict on the files.
    if (noComposePlugin().search(run.output)) return {false, message, std::string(CLIHelp::composeUnavailable)};
    return {false, message, std::nullopt};
}

ToolOutcome Graders::computeHadolint() {
    const auto& files = dockerfiles();
    if (files.empty()) return {false, "no Dockerfile code block", std::nullopt};
    if (!setup_.hadolint) return {false, "", "hadolint가 설치돼 있지 않아요"};
    bool ok = true, rejected = false;
    std::optional<std::string> fault;
    std::vector<std::string> outputs;
    for (const auto& body : files) {
        // A new numbered folder for each body, since they are all written under the name
        // Dockerfile.
        const std::string folder = subdirectory("docker");
        writeFile(folder + "/Dockerfile", body);
        const double timeout = budgeted(cicdTimeout);
        // Only findings of level error make the exit status nonzero; warnings still appear in the
        // output.
        const auto run = ToolRunner::run({*setup_.hadolint, "--no-color", "--failure-threshold", "error", "Dockerfile"},
                                         folder, {{"PATH", setup_.toolPath}, {"HOME", folder}, {"XDG_CONFIG_HOME", folder}},
                                         timeout, runner_);
        if (std::string out = text::pyStrip(run.output); !out.empty()) outputs.push_back(std::move(out));
        ok = ok && run.status == 0;
        if (auto f = runFault("hadolint", run, timeout)) {
            if (!fault) fault = std::move(f);
        } else {
            rejected = rejected || run.status != 0;
        }
    }
    // A Dockerfile that hadolint did reject is a verdict even when another run
    // of it broke down; without one, the breakdown leaves no verdict.
    return {ok, text::py(join(outputs, "\n"), 1500), rejected ? std::nullopt : fault};
}

// Checks each distinct helm command line of the answer's shell text once, in order of first
// appearance. Lines count as equal only when all their words match, and a bare `helm` is left out.
std::vector<Graders::HelmChecked> Graders::computeHelmChecked() {
    std::vector<HelmChecked> out;
    const std::string sh = answer_.sh();
    if (sh.empty()) return out;
    std::vector<Argv> seen;
    for (const auto& argv : verify::Shell::commands(sh)) {
        if (argv.size() < 2 || argv[0] != "helm" || std::find(seen.begin(), seen.end(), argv) != seen.end()) continue;
        seen.push_back(argv);
        out.push_back({argv, CLIHelp::outcome(argv, setup_, runner_)});
    }
    return out;
}

// Works like computeHelmChecked() for gh and docker lines, but puts the command, cut to 160, in
// front of the message so that a reader can tell which line it concerns.
std::vector<Graders::CicdChecked> Graders::computeCicdChecked() {
    std::vector<CicdChecked> out;
    std::vector<Argv> seen;
    for (const auto& argv : cicdCommands()) {
        if (argv.empty() || (argv[0] != "gh" && argv[0] != "docker" && argv[0] != "docker-compose")) continue;
        if (std::find(seen.begin(), seen.end(), argv) != seen.end()) continue;
        seen.push_back(argv);
        const ToolOutcome r = CLIHelp::outcome(argv, setup_, runner_);
        std::string message = "`";
        message += text::py(join(argv, " "), 160);
        message += "`: ";
        message += r.message;
        // docker-compose lines are filed under docker too; the third part keeps the words as they
        // were written.
        out.push_back({argv[0] == "gh" ? "gh" : "docker", {r.ok, std::move(message), r.unavailable}, argv});
    }
    return out;
}

}  // namespace ovrane::checks
