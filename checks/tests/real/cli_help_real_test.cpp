// Help checks against Debian's real gh and docker (client only: no engine runs).
#include "ovrane/checks/cli_help.h"

#include "../checks_printers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace ovrane::checks {
namespace {

using Line = std::vector<std::string>;

// Puts gh and docker command lines to CLIHelp::check and CLIHelp::outcome and compares each answer
// with an exact expected one. The tests take their ToolSetup from debianTools(), except the last,
// which builds it from an environment and plugin scripts made on the spot. check gives a problem
// text or nullopt; outcome also separates a wrong line (ok false with a message) from one that
// could not be judged (ok false, empty message, a reason in unavailable). Tests that expect a
// plugin to be absent skip themselves when the machine has it. Counting passes requests on to
// ChildProcess::run and counts them, which shows whether a repeated check starts a process.
struct Counting final : sys::CommandRunner {
    // run is const, so the counter has to be mutable to be raised there; atomic keeps the count
    // exact if runs overlap on several threads.
    mutable std::atomic<int> runs{0};
    sys::ChildProcess::Result run(const sys::ChildProcess::Request& r) const override {
        ++runs;
        return sys::ChildProcess::run(r);
    }
};

ToolSetup debianTools() {
    ToolSetup s;
    s.gh = "/usr/bin/gh";
    s.docker = "/usr/bin/docker";
    // A folder that does not exist, so this entry contributes no plugin. A plugin elsewhere on the
    // machine can still be found, which is why the tests below ask the setup before they expect
    // one to be missing.
    s.dockerPlugins = "/nonexistent/plugins";
    return s;
}

TEST(CLIHelpReal, GhAndDockerCommandLines) {
    const ToolSetup setup = debianTools();
    ASSERT_TRUE(sys::Platform::isRunnable(*setup.gh)) << "gh is installed by scripts/setup";
    ASSERT_TRUE(sys::Platform::isRunnable(*setup.docker)) << "docker.io is installed by scripts/setup";
    // problem is nullopt when the line agrees with the help. The passing rows cover a value as its
    // own word (--limit 5), one attached to a short flag (-L10) and bundled short flags (-it,
    // -qa). In the `sh -c` row the words after the image belong to the container's command, not to
    // docker run.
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
        // Indexing word 1 needs a row of at least two words; the shortest here is `gh pr`.
        SCOPED_TRACE(c.line[0] + " " + c.line[1]);
        EXPECT_EQ(CLIHelp::check(c.line, setup), c.problem);
    }
}

TEST(CLIHelpReal, ASecondIdenticalCheckStartsNothing) {
    const ToolSetup setup = debianTools();
    Counting runner;
    const Line line{"docker", "container", "ls", "--all", "--filter", "status=exited"};
    EXPECT_EQ(CLIHelp::check(line, setup, runner), std::nullopt);
    // The first check's count is stored, not asserted: if it took 2 runs, the counter must still
    // read 2 after the second check.
    const int first = runner.runs;
    EXPECT_EQ(CLIHelp::check(line, setup, runner), std::nullopt);
    EXPECT_EQ(runner.runs, first);
}

TEST(CLIHelpReal, ComposeWithoutThePluginIsUnavailable) {
    ToolSetup setup = debianTools();
    if (setup.composePlugin()) GTEST_SKIP() << "this machine has a compose plugin: " << *setup.composePlugin();
    // The plugin form and the standalone docker-compose command must end in the same reason, with
    // options before the subcommand or without.
    EXPECT_EQ(CLIHelp::outcome({"docker", "compose", "up", "-d"}, setup),
              (ToolOutcome{false, "", std::string(CLIHelp::composeUnavailable)}));
    EXPECT_EQ(CLIHelp::outcome({"docker-compose", "--project-directory", "x", "up"}, setup),
              (ToolOutcome{false, "", std::string(CLIHelp::composeUnavailable)}));
    // A missing compose plugin must not spill over to docker's own commands: this line is still
    // judged and passes.
    EXPECT_EQ(CLIHelp::outcome({"docker", "ps", "-a"}, setup), (ToolOutcome{true, "ok", std::nullopt}));
}

// Without buildx docker builds with its legacy builder: BuildKit's options and
// `docker bake` are missing from its help, which says nothing about the line.
TEST(CLIHelpReal, BuildKitOptionsAndBakeWithoutBuildxAreUnavailable) {
    const ToolSetup setup = debianTools();
    if (setup.dockerPlugin("buildx")) GTEST_SKIP() << "this machine has buildx: " << *setup.dockerPlugin("buildx");
    // The message stays empty because nothing is said against the line; only the reason is given.
    const ToolOutcome noBuildx{false, "", "docker buildx 플러그인이 설치돼 있지 않아요"};
    // The rows write the output option as a separate word, joined with = and inside the bundle
    // -qo, and reach the builder through `docker build`, `docker image build` and `docker builder
    // build`. --push is excused only for a build: on `docker run` it remains an unknown flag.
    struct Case {
        Line line;
        ToolOutcome outcome;
    } cases[] = {
        {{"docker", "build", "--secret", "id=npmrc,src=.npmrc", "-t", "web:1.0", "."}, noBuildx},
        {{"docker", "build", "--push", "-t", "registry.example.com/web:1.0", "."}, noBuildx},
        {{"docker", "build", "--ssh", "default", "."}, noBuildx},
        {{"docker", "build", "-o", "type=local,dest=out", "."}, noBuildx},
        {{"docker", "build", "-qo", "out", "."}, noBuildx},
        {{"docker", "image", "build", "--output=type=tar,dest=web.tar", "."}, noBuildx},
        {{"docker", "builder", "build", "--progress", "plain", "."}, noBuildx},
        {{"docker", "bake", "--print"}, noBuildx},
        {{"docker", "bake"}, noBuildx},
        {{"docker", "--debug", "bake", "web"}, noBuildx},
        // What the legacy builder has is still checked against its help.
        {{"docker", "build", "-t", "web:1.0", "--build-arg", "V=1", "-f", "Dockerfile", "."}, {true, "ok", std::nullopt}},
        {{"docker", "build", "--tagg", "web:1.0", "."}, {false, "unknown flag --tagg for `docker build`", std::nullopt}},
        {{"docker", "run", "--push", "alpine"}, {false, "unknown flag --push for `docker run`", std::nullopt}},
    };
    for (const auto& c : cases) {
        std::string shown;  // some lines have only two words
        for (const auto& word : c.line) shown += (shown.empty() ? "" : " ") + word;
        SCOPED_TRACE(shown);
        EXPECT_EQ(CLIHelp::outcome(c.line, setup), c.outcome);
    }
}

// A stand-in buildx: the metadata docker asks a plugin for, and help texts.
constexpr const char* buildxStandIn = R"(#!/bin/sh
case "$*" in
docker-cli-plugin-metadata) echo '{"SchemaVersion":"0.1.0","Vendor":"Test","Version":"v0.1.0","ShortDescription":"Docker Buildx"}' ;;
"buildx build --help") printf 'Usage:  docker buildx build [OPTIONS] PATH\n\nOptions:\n      --platform stringArray   Set target platform\n      --push                   Push the image\n' ;;
"buildx --help") printf 'Usage:  docker buildx [OPTIONS] COMMAND\n\nCommands:\n  build       Start a build\n' ;;
esac
)";

TEST(CLIHelpReal, APluginInTheHomeFolderIsSeenByDockerAndABrokenOneIsNoVerdict) {
    testing::TempDir dir;
    const std::string home = dir.path().string() + "/home";
    // Writes a script below the temporary folder and gives its owner all permissions, since
    // without the execute bit it could not be started as a plugin.
    const auto make = [&](const std::string& rel, const std::string& text) {
        const auto p = dir.write(rel, text);
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    };
    make("home/.docker/cli-plugins/docker-buildx", buildxStandIn);
    make("home/.docker/cli-plugins/docker-scout", "#!/bin/sh\nexit 3\n");  // no metadata: docker refuses it
    std::filesystem::create_directories(dir.path() / "first");
    // Another plugin folder comes first, so the home folder's is not the one
    // named in ToolSetup.dockerPlugins.
    testing::ScopedEnv homeVar{"HOME", home};
    // Both variables are set before ToolSetup::current() is called and stay set until the test
    // ends, so the setup and the docker processes started later see the same environment.
    testing::ScopedEnv first{"DOCKER_PLUGINS", (dir.path() / "first").string()};
    ToolSetup setup = ToolSetup::current();
    setup.docker = debianTools().docker;
    // These two assertions hold the premise of the test: dockerPlugins names another folder, yet
    // the lookup by plugin name still reaches the one in the home folder.
    ASSERT_NE(setup.dockerPlugins, home + "/.docker/cli-plugins");
    ASSERT_EQ(setup.dockerPlugin("buildx"), home + "/.docker/cli-plugins/docker-buildx");

    EXPECT_EQ(CLIHelp::outcome({"docker", "buildx", "build", "--platform", "linux/amd64", "--push", "."}, setup),
              (ToolOutcome{true, "ok", std::nullopt}));
    EXPECT_EQ(CLIHelp::outcome({"docker", "buildx", "build", "--pish", "."}, setup),
              (ToolOutcome{false, "unknown flag --pish for `docker buildx build`", std::nullopt}));
    // The scout file exists and is executable but exits with 3 when asked for metadata, so it
    // counts as not installed.
    EXPECT_EQ(CLIHelp::outcome({"docker", "scout", "cves", "app:1"}, setup),
              (ToolOutcome{false, "", "docker scout 플러그인이 설치돼 있지 않아요"}));
    // check reports only problems of the line itself, so the same unavailable plugin gives nullopt
    // here.
    EXPECT_EQ(CLIHelp::check({"docker", "scout", "cves", "app:1"}, setup), std::nullopt);
}

}  // namespace
}  // namespace ovrane::checks
