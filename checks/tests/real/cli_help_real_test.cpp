// Help checks against Debian's real gh and docker (client only: no engine runs).
#include "ovrane/checks/cli_help.h"

#include "../checks_printers.h"

#include <gtest/gtest.h>

#include <atomic>

namespace ovrane::checks {
namespace {

using Line = std::vector<std::string>;

struct Counting final : CommandRunner {
    mutable std::atomic<int> runs{0};
    ChildProcess::Result run(const ChildProcess::Request& r) const override {
        ++runs;
        return ChildProcess::run(r);
    }
};

ToolSetup debianTools() {
    ToolSetup s;
    s.gh = "/usr/bin/gh";
    s.docker = "/usr/bin/docker";
    s.dockerPlugins = "/nonexistent/plugins";
    return s;
}

TEST(CLIHelpReal, GhAndDockerCommandLines) {
    const ToolSetup setup = debianTools();
    ASSERT_TRUE(Platform::isRunnable(*setup.gh)) << "gh is installed by scripts/setup";
    ASSERT_TRUE(Platform::isRunnable(*setup.docker)) << "docker.io is installed by scripts/setup";
    struct Case {
        Line line;
        std::optional<std::string> problem;
    } cases[] = {
        {{"gh", "pr", "list", "--state", "merged", "--limit", "5", "-L10"}, std::nullopt},
        {{"gh", "pr", "list", "--state", "bogus"}, "--state bogus: `gh pr list` accepts only {all|closed|merged|open}"},
        {{"gh", "pr", "lst"}, "`gh pr` has no subcommand `lst`"},
        {{"gh", "pr"}, "`gh pr` needs a subcommand"},
        {{"gh", "pr", "list", "--bogus"}, "unknown flag --bogus for `gh pr list`"},
        {{"gh", "pr", "list", "--limit"}, "flag --limit of `gh pr list` needs a value"},
        {{"gh", "pr", "create", "--fill", "-d", "-B", "main"}, std::nullopt},
        {{"gh", "workflow", "run", "ci.yml", "--ref", "main"}, std::nullopt},
        {{"docker", "run", "--rm", "-it", "alpine", "sh", "-c", "ls -la"}, std::nullopt},
        {{"docker", "run", "-d", "-p", "8080:80", "--name", "web", "nginx:1.27"}, std::nullopt},
        {{"docker", "run", "--bogus", "alpine"}, "unknown flag --bogus for `docker run`"},
        {{"docker", "ps", "--format"}, "flag --format of `docker ps` needs a value"},
        {{"docker", "image", "ls", "-qa"}, std::nullopt},
        {{"docker", "imagez", "ls"}, "`docker` has no subcommand `imagez`"},
        {{"docker", "build", "-t", "app:1", "."}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line[0] + " " + c.line[1]);
        EXPECT_EQ(CLIHelp::check(c.line, setup), c.problem);
    }
}

TEST(CLIHelpReal, ASecondIdenticalCheckStartsNothing) {
    const ToolSetup setup = debianTools();
    Counting runner;
    const Line line{"docker", "container", "ls", "--all", "--filter", "status=exited"};
    EXPECT_EQ(CLIHelp::check(line, setup, runner), std::nullopt);
    const int first = runner.runs;
    EXPECT_EQ(CLIHelp::check(line, setup, runner), std::nullopt);
    EXPECT_EQ(runner.runs, first);
}

TEST(CLIHelpReal, ComposeWithoutThePluginIsUnavailable) {
    ToolSetup setup = debianTools();
    if (setup.composePlugin()) GTEST_SKIP() << "this machine has a compose plugin: " << *setup.composePlugin();
    EXPECT_EQ(CLIHelp::outcome({"docker", "compose", "up", "-d"}, setup),
              (ToolOutcome{false, "", std::string(CLIHelp::composeUnavailable)}));
    EXPECT_EQ(CLIHelp::outcome({"docker-compose", "--project-directory", "x", "up"}, setup),
              (ToolOutcome{false, "", std::string(CLIHelp::composeUnavailable)}));
    EXPECT_EQ(CLIHelp::outcome({"docker", "ps", "-a"}, setup), (ToolOutcome{true, "ok", std::nullopt}));
}

}  // namespace
}  // namespace ovrane::checks
