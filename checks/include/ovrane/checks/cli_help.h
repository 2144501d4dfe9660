// Checks gh, docker (docker-compose included) and helm command lines from an
// answer without running them: the tool's own help text, fetched offline in an
// isolated environment and kept for the life of the process, says which
// subcommands, flags, flag values and JSON fields exist.
//
// Thread sharing: every function may be called from several threads at once.
// One lock guards the caches and is held only to look up and to store, never
// while a tool runs; two threads may fetch the same help and the later store wins.
#pragma once

#include "ovrane/checks/tool_outcome.h"
#include "ovrane/checks/tool_setup.h"
#include "ovrane/kit/system/child_process.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::checks {

struct CLIHelp {
    // The parsed help of one command path.
    struct Help {
        std::string text;
        std::set<std::string> commands;
        // Flag form ("-x", "--name") to whether it takes a value.
        std::map<std::string, bool> flags{{"--help", false}, {"-h", false}};
        std::map<std::string, std::set<std::string>> enums;
        std::set<std::string> fields;
        // Short form to long form (not consulted by the check).
        std::map<std::string, std::string> longForms;
        // Why the tool gave no help (its run timed out, was ended by a signal
        // or could not start): such a help proves nothing and is not kept.
        std::optional<std::string> fault;
    };

    // Why compose command lines are not checked when docker has no compose
    // plugin; another docker plugin that is absent gives
    // "docker <name> 플러그인이 설치돼 있지 않아요".
    static constexpr std::string_view composeUnavailable = "Docker Compose가 설치돼 있지 않아요";

    // Time-out of one help run or flag probe.
    static constexpr double helpTimeout = 30;

    static Help parse(std::string_view text);

    // The isolated environment of a help run of `tool` with home folder `home`;
    // for docker it also writes the client configuration under `home`.
    static std::map<std::string, std::string> environment(std::string_view tool, const ToolSetup& setup,
                                                          const std::string& home);
    // Writes `<folder>/config.json` naming setup.dockerExtraPluginFolders()
    // as the extra plugin folders; failures are ignored.
    static void writeDockerConfig(const std::string& folder, const ToolSetup& setup);
    // The process's private home folder of help runs (made on first use).
    static std::string homeFolder();

    // The help of `tool words... --help`, cached per executable and words (and,
    // for docker, plugin folder, which decides the plugins its help lists). A
    // run that timed out, crashed, could not start or was stopped is parsed but
    // not kept.
    static Help help(const std::string& tool, const std::vector<std::string>& words, const ToolSetup& setup,
                     const sys::CommandRunner& runner = sys::CommandRunner::system());
    // Whether `helm words... flag --help` exits with status 0; cached likewise.
    static bool helmAccepts(const std::vector<std::string>& words, const std::string& flag, const ToolSetup& setup,
                            const sys::CommandRunner& runner = sys::CommandRunner::system());
    // The problem of a command line (tool first, never empty), or none; none
    // also when a help run said nothing or docker lacks the plugin the line
    // needs (see `outcome`).
    static std::optional<std::string> check(const std::vector<std::string>& line, const ToolSetup& setup,
                                            const sys::CommandRunner& runner = sys::CommandRunner::system());
    // The checker outcome of a command line: unavailable when the tool is not
    // installed, a docker plugin the line needs is absent, or a help run timed
    // out, crashed or could not start.
    static ToolOutcome outcome(const std::vector<std::string>& line, const ToolSetup& setup,
                               const sys::CommandRunner& runner = sys::CommandRunner::system());
};

}  // namespace ovrane::checks
