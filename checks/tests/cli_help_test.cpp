/*
 * Tests how CLIHelp reads help texts, judges command lines against them, reports tools that can't
 * answer and builds isolated environments. A fake runner serves canned help by subcommand path and
 * counts its runs, so the tests can tell a kept help from a fetched one. The process-wide caches
 * outlive a single test, so setups used with a fake runner take their executable paths from a tag
 * of their own. Outcomes are compared whole: a wrong line carries a message, while a tool that
 * can't judge carries a reason.
 */
#include "ovrane/checks/cli_help.h"

#include "ovrane/verify/shell.h"

#include "checks_printers.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace ovrane::checks {
namespace {

using Line = std::vector<std::string>;

// Help texts by command path, in the tools' own formats; counts the runs.
struct HelpTexts final : sys::CommandRunner {
    // The key holds the words between the tool and the final --help, so the empty key is the root
    // help.
    std::map<std::vector<std::string>, std::string> texts;
    // Ending and status apply to each run, whichever path is asked for, and can be changed between
    // checks.
    sys::ChildProcess::Ending ending = sys::ChildProcess::Ending::exited;
    int status = 0;
    // Mutable because run() is const, and atomic so that the count holds even if runs overlap.
    mutable std::atomic<int> runs{0};
    sys::ChildProcess::Result run(const sys::ChildProcess::Request& r) const override {
        ++runs;
        sys::ChildProcess::Result result;
        result.ending = ending;
        result.status = status;
        // Needs at least the tool and one last word. {"/fake/lines/gh", "pr", "--help"} gives
        // {"pr"}, and with only those two words the range is empty, which is the root.
        std::vector<std::string> words(r.argv.begin() + 1, r.argv.end() - 1);  // without the tool and --help
        // An unlisted path gets empty output with the same ending and status, like a tool that ran
        // but printed no help.
        if (auto it = texts.find(words); it != texts.end()) result.out = it->second;
        return result;
    }
};

const char* ghRoot = R"(Work seamlessly with GitHub from the command line.

USAGE
  gh <command> <subcommand> [flags]

CORE COMMANDS
  issue:       Manage issues
  pr:          Manage pull requests

FLAGS
  --help      Show help for command
  --version   Show gh version
)";

// Leaves out `hidden`, which the tests use as a subcommand missing from its parent's list. The
// value word of --repo starts with a bracket, to tell it apart from an optional value.
const char* ghPr = R"(Work with GitHub pull requests.

USAGE
  gh pr <command> [flags]

GENERAL COMMANDS
  create:      Create a pull request
  list:        List pull requests in a repository

FLAGS
  -R, --repo [HOST/]OWNER/REPO   Select another repository using the [HOST/]OWNER/REPO format
)";

// Has one example of each form the parser must tell apart: a switch (-d), a flag without a short
// form (--json), a braced choice list (--state) and field names spread over two lines.
const char* ghPrList = R"(List pull requests in a GitHub repository.

USAGE
  gh pr list [flags]

FLAGS
  -d, --draft             Filter by draft state
      --json fields       Output JSON with the specified fields
  -L, --limit int         Maximum number of items to fetch (default 30)
  -s, --state string      Filter by state: {open|closed|merged|all} (default "open")
  -m, --max int           A value flag with a single letter

JSON FIELDS
  number, title
  headRefName

LEARN MORE
  Use 'gh <command> <subcommand> --help' for more information about a command.
)";

// Lists commands under two headings, and the parser must collect both: `container` from the first,
// `run` and `ps` from the second.
const char* dockerRoot = R"(
Usage:  docker [OPTIONS] COMMAND

Management Commands:
  container   Manage containers

Commands:
  run         Run a command in a new container
  ps          List containers

Options:
  -D, --debug              Enable debug mode
)";

// The usage line puts a command after IMAGE, so words behind the image belong to the container and
// are not docker's flags.
const char* dockerRun = R"(
Usage:  docker run [OPTIONS] IMAGE [COMMAND] [ARG...]

Options:
      --rm                             Automatically remove the container
  -i, --interactive                    Keep STDIN open even if not attached
  -t, --tty                            Allocate a pseudo-TTY
  -m, --memory bytes                   Memory limit
      --pull string                    Pull image before running ("always"|"missing"|"never")
)";

// A subcommand that the parent's list leaves out but whose own help names it.
const char* ghPrHidden = "Usage: gh pr hidden [flags]\n";

// `issue` is in the root list but has no text of its own here.
const std::map<std::vector<std::string>, std::string>& ghTexts() {
    static const std::map<std::vector<std::string>, std::string> texts{
        {{}, ghRoot}, {{"pr"}, ghPr}, {{"pr", "list"}, ghPrList}, {{"pr", "hidden"}, ghPrHidden}};
    return texts;
}

// The paths need not exist, because the fake runners answer without starting a process.
ToolSetup setupFor(const std::string& tag) {
    // Each test gets its own executable paths, so the process-wide caches of
    // one test never answer for another.
    ToolSetup s;
    s.gh = "/fake/" + tag + "/gh";
    s.docker = "/fake/" + tag + "/docker";
    s.helm = "/fake/" + tag + "/helm";
    return s;
}

TEST(CLIHelp, ParsesSectionsFlagsChoicesAndFields) {
    const auto h = CLIHelp::parse(ghPrList);
    EXPECT_TRUE(h.commands.empty());
    // True means the flag takes a value. --help and -h are expected although this text lists
    // neither, so the parser adds them itself.
    EXPECT_EQ(h.flags, (std::map<std::string, bool>{{"--help", false}, {"-h", false}, {"-d", false}, {"--draft", false},
                                                     {"--json", true}, {"-L", true}, {"--limit", true}, {"-s", true},
                                                     {"--state", true}, {"-m", true}, {"--max", true}}));
    // Choices are recorded under both spellings, so a line using either one can be checked by
    // direct lookup.
    EXPECT_EQ(h.enums.at("-s"), (std::set<std::string>{"open", "closed", "merged", "all"}));
    EXPECT_EQ(h.enums.at("--state"), h.enums.at("-s"));
    // The names come from a comma-separated line and the line after it; the section ends before
    // the next heading.
    EXPECT_EQ(h.fields, (std::set<std::string>{"number", "title", "headRefName"}));
    EXPECT_EQ(h.longForms.at("-L"), "--limit");

    EXPECT_EQ(CLIHelp::parse(ghRoot).commands, (std::set<std::string>{"issue", "pr"}));
    EXPECT_EQ(CLIHelp::parse(dockerRoot).commands, (std::set<std::string>{"container", "run", "ps"}));
    // "[HOST/]OWNER/REPO" is a value word; "[=" would mark an optional value.
    EXPECT_TRUE(CLIHelp::parse(ghPr).flags.at("--repo"));
    // A flag with an optional value may stand alone, so it must not count as one that needs a
    // value.
    EXPECT_FALSE(CLIHelp::parse("Flags:\n      --color[=always]   Colour\n").flags.at("--color"));
    // A sentence at the left margin closes the section.
    EXPECT_FALSE(CLIHelp::parse("FLAGS\nSee below.\n  --x   y\n").flags.count("--x"));
}

TEST(CLIHelp, ChecksCommandLines) {
    HelpTexts runner;
    runner.texts = ghTexts();
    const ToolSetup setup = setupFor("lines");
    const std::string ph(verify::Shell::placeholder);
    // The expected texts also fix the order of the checks. `-s x --state=y` reports -s, the first
    // bad value, but `-s x --bogus` reports the unknown flag, so unknown flags come before bad
    // choices. Choices are printed sorted, as {all|closed|merged|open}, while bad field names keep
    // their written order and their repeats.
    struct Case {
        // Short flags may be joined. In `-dL 5` the switch -d is passed and -L takes the 5; in
        // `-m5` the value is attached; `-dq` is reported as written because -q is unknown. A
        // placeholder stands for a value not known here, so it isn't held against the choices.
        Line line;
        // No value means the line is accepted. `gh pr hidden` passes because its own help names
        // it, while `gh pr lst` gets an empty help and is a wrong subcommand.
        std::optional<std::string> problem;
    } cases[] = {
        {{"gh", "pr", "list", "--json", "number,title"}, std::nullopt},
        {{"gh", "pr", "list", "--json", "number,bogus,x,bogus"},
         "--json fields ['bogus', 'x', 'bogus'] do not exist for `gh pr list`"},
        {{"gh", "pr", "list", "--json", "number,,title"}, std::nullopt},
        {{"gh", "pr"}, "`gh pr` needs a subcommand"},
        {{"gh"}, std::nullopt},
        {{"gh", "pr", "lst"}, "`gh pr` has no subcommand `lst`"},
        {{"gh", "pr", "hidden"}, std::nullopt},
        {{"gh", "pr", "list", "--limit"}, "flag --limit of `gh pr list` needs a value"},
        {{"gh", "pr", "list", "--limit=-1"}, std::nullopt},
        {{"gh", "pr", "list", "--limit", "-1"}, std::nullopt},
        {{"gh", "pr", "list", "--limit="}, std::nullopt},
        {{"gh", "pr", "list", "--state", "bogus"}, "--state bogus: `gh pr list` accepts only {all|closed|merged|open}"},
        {{"gh", "pr", "list", "-s", ph}, std::nullopt},
        {{"gh", "pr", "list", "-s", "x", "--state=y"}, "-s x: `gh pr list` accepts only {all|closed|merged|open}"},
        {{"gh", "pr", "list", "-s", "x", "--bogus"}, "unknown flag --bogus for `gh pr list`"},
        {{"gh", "pr", "list", "-dq"}, "unknown flag -dq for `gh pr list`"},
        {{"gh", "pr", "list", "-m5"}, std::nullopt},
        {{"gh", "pr", "list", "-dL", "5"}, std::nullopt},
        {{"gh", "pr", "list", "-ds", "bad"}, "-s bad: `gh pr list` accepts only {all|closed|merged|open}"},
        {{"gh", "pr", "list", "--", "--anything"}, std::nullopt},
        {{"gh", "--bogus"}, "unknown flag --bogus for `gh`"},
        {{"docker", "run", "--rm", "-it", "alpine", "sh", "-c", "ls -la"}, std::nullopt},
        {{"docker", "container", "run", "-i", "alpine", "--whatever"}, std::nullopt},
        {{"docker", "run", "--bogus", "alpine"}, "unknown flag --bogus for `docker run`"},
        {{"docker", "run", "-m"}, "flag -m of `docker run` needs a value"},
        {{"docker", "-D", "run", "alpine"}, std::nullopt},
    };
    // Docker's helps live under the docker executable's paths.
    HelpTexts docker;
    docker.texts[{}] = dockerRoot;
    docker.texts[{"run"}] = dockerRun;
    // `container run` is a path of its own, so it needs its own entry below even though the text
    // is that of `run`.
    docker.texts[{"container"}] = "Usage: docker container COMMAND\n\nCommands:\n  run   Run\n";
    docker.texts[{"container", "run"}] = dockerRun;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line[0] + " " + (c.line.size() > 1 ? c.line[1] : "") + " ...");
        // Both tools keep their root help under the empty key, so one runner could not serve both.
        const sys::CommandRunner& r = c.line[0] == "gh" ? static_cast<const sys::CommandRunner&>(runner) : docker;
        EXPECT_EQ(CLIHelp::check(c.line, setup, r), c.problem);
    }
}

// The old spelling `docker-compose up` is looked up as `docker compose up`, and the problem names
// that form.
TEST(CLIHelp, DockerComposeLinesAreComposeSubcommands) {
    HelpTexts docker;
    docker.texts[{}] = dockerRoot;
    docker.texts[{"compose"}] = "Usage:  docker compose [OPTIONS] COMMAND\n\nCommands:\n  up   Create\n";
    // Only -d and --detach are listed, so -x below must be unknown while -d passes.
    docker.texts[{"compose", "up"}] = "Usage:  docker compose up\n\nOptions:\n  -d, --detach   Detached\n";
    const ToolSetup setup = setupFor("compose");
    EXPECT_EQ(CLIHelp::check({"docker-compose", "up", "-d"}, setup, docker), std::nullopt);
    EXPECT_EQ(CLIHelp::check({"docker-compose", "up", "-x"}, setup, docker),
              "unknown flag -x for `docker compose up`");
}

TEST(CLIHelp, HelmPluginsAndProbedFlags) {
    HelpTexts helm;
    helm.texts[{}] = "Usage:\n  helm [command]\n\nAvailable Commands:\n  install     install a chart\n";
    helm.texts[{"install"}] = "Usage:\n  helm install [NAME] [CHART] [flags]\n\nFlags:\n      --wait   wait\n";
    const ToolSetup setup = setupFor("helm");
    // `diff` is not in helm's own list, so it may be a plugin; the line is let through without
    // asking for more help.
    EXPECT_EQ(CLIHelp::check({"helm", "diff", "upgrade", "x", "./chart"}, setup, helm), std::nullopt);
    EXPECT_EQ(helm.runs, 1);  // the root help only
    // A long flag the help leaves out is probed; the probe's status decides.
    EXPECT_EQ(CLIHelp::check({"helm", "install", "--atomic", "x", "c"}, setup, helm), std::nullopt);
    // The helps for the root and `install` were fetched by the check above and are kept, so the
    // new status reaches only the probe of --other.
    helm.status = 1;  // helm rejects the flag
    EXPECT_EQ(CLIHelp::check({"helm", "install", "--other", "x", "c"}, setup, helm),
              "unknown flag --other for `helm install`");
}

// Counts runs to show what the cache keeps: a finished help stays for its path and plugin folder,
// while a run that timed out or was stopped is asked for again.
TEST(CLIHelp, HelpIsFetchedOncePerPathButFailedRunsAreTriedAgain) {
    HelpTexts runner;
    runner.texts = ghTexts();
    const ToolSetup setup = setupFor("cache");
    const Line line{"gh", "pr", "list", "--state", "open"};
    EXPECT_EQ(CLIHelp::check(line, setup, runner), std::nullopt);
    // Copies the count, because the next check must be compared with the number as it is now.
    const int first = runner.runs;
    EXPECT_EQ(first, 3);  // gh, gh pr, gh pr list
    EXPECT_EQ(CLIHelp::check(line, setup, runner), std::nullopt);
    // The same line again adds no run, so the three helps came from the cache.
    EXPECT_EQ(runner.runs, first);

    // Docker's help depends on the plugin folder it is given (it lists the
    // plugins there), so another folder asks again.
    HelpTexts docker;
    docker.texts = {{{}, dockerRoot}};
    // A tag of its own keeps this part apart from the gh setup above.
    ToolSetup withPlugins = setupFor("cache-docker");
    withPlugins.dockerPlugins = "/one";
    CLIHelp::check({"docker", "ps"}, withPlugins, docker);
    CLIHelp::check({"docker", "ps"}, withPlugins, docker);
    // `ps` has no text here, yet its run isn't repeated, so a help that finished empty is kept
    // too.
    EXPECT_EQ(docker.runs, 2);  // docker, docker ps
    withPlugins.dockerPlugins = "/other";
    CLIHelp::check({"docker", "ps"}, withPlugins, docker);
    // Two more runs: the root and `ps` are both asked for again under the new folder.
    EXPECT_EQ(docker.runs, 4);

    // A run that timed out or was stopped says nothing about the tool: it is
    // not kept. A time-out finds no problem (the outcome says why); a stopped
    // run's problem is dropped with the stopped report.
    for (const auto& [ending, name] : {std::pair{sys::ChildProcess::Ending::timedOut, "slow"},
                                       std::pair{sys::ChildProcess::Ending::cancelled, "stopped"}}) {
        SCOPED_TRACE(name);
        HelpTexts slow;
        slow.ending = ending;
        const ToolSetup other = setupFor(name);
        // A stopped run leaves an empty help, in which --x is unknown, so that problem is
        // expected; after a time-out none is.
        const std::optional<std::string> problem =
            ending == sys::ChildProcess::Ending::timedOut ? std::nullopt : std::optional<std::string>("unknown flag --x for `gh`");
        EXPECT_EQ(CLIHelp::check({"gh", "--x"}, other, slow), problem);
        EXPECT_EQ(CLIHelp::check({"gh", "--x"}, other, slow), problem);
        // One run for each of the two checks, so nothing was kept in between.
        EXPECT_EQ(slow.runs, 2);
        // The setup, and with it the executable path, stays the same. The line can pass only if
        // the failed answer was not stored.
        slow.ending = sys::ChildProcess::Ending::exited;
        slow.texts[{}] = "FLAGS\n  --x   y\n";
        EXPECT_EQ(CLIHelp::check({"gh", "--x"}, other, slow), std::nullopt);
    }
}

// Covers the plugin in three states: absent from the folders, present but not listed by docker,
// and present and listed. The first two give a reason instead of a wrong line; the third is
// checked like any other command.
TEST(CLIHelp, AbsentDockerPluginsAreUnavailableNotWrong) {
    // Starts empty and gets the plugin file halfway through, so the order of the steps matters.
    testing::TempDir plugins;
    HelpTexts runner;
    runner.texts = {{{}, dockerRoot}, {{"run"}, dockerRun}};
    ToolSetup setup = setupFor("plugins");
    setup.dockerPlugins = plugins.path().string();
    // Expected outcome when no verdict is possible: not ok, no message, only the reason.
    const auto unavailable = [](const std::string& reason) { return ToolOutcome{false, "", reason}; };
    const std::string noBuildx = "docker buildx 플러그인이 설치돼 있지 않아요";
    // dockerPlugin() also searches the system's docker folders, so on a machine with these plugins
    // installed this part can't be tested and is skipped.
    if (!setup.dockerPlugin("buildx") && !setup.dockerPlugin("scout")) {
        EXPECT_EQ(CLIHelp::outcome({"docker", "buildx", "build", "--platform", "linux/amd64", "."}, setup, runner),
                  unavailable(noBuildx));
        // A global flag before the subcommand must not hide which plugin is meant.
        EXPECT_EQ(CLIHelp::outcome({"docker", "--debug", "buildx", "build", "."}, setup, runner), unavailable(noBuildx));
        EXPECT_EQ(CLIHelp::outcome({"docker", "scout", "cves", "app:1"}, setup, runner),
                  unavailable("docker scout 플러그인이 설치돼 있지 않아요"));
    }
    // Whatever the folders hold, a plugin docker's own help does not list
    // (absent where docker looks, or refused by docker) is no wrong line, and
    // the bare check agrees.
    EXPECT_EQ(CLIHelp::outcome({"docker", "--debug", "scout", "cves", "app:1"}, setup, runner),
              unavailable("docker scout 플러그인이 설치돼 있지 않아요"));
    // check() can only return a problem, so an unavailable plugin shows up there as none.
    EXPECT_EQ(CLIHelp::check({"docker", "buildx", "build", "."}, setup, runner), std::nullopt);
    EXPECT_EQ(CLIHelp::check({"docker", "--debug", "compose", "up"}, setup, runner), std::nullopt);
    // A word that is no plugin stays a wrong subcommand.
    EXPECT_EQ(CLIHelp::outcome({"docker", "biuld", "."}, setup, runner),
              (ToolOutcome{false, "`docker` has no subcommand `biuld`", std::nullopt}));

    // With the plugin in the plugin folder the line is checked as any other.
    const auto plugin = plugins.write("docker-buildx", "#!/bin/sh\n");
    // The lookup accepts only a runnable file, so without the execute permission the plugin would
    // still count as absent.
    std::filesystem::permissions(plugin, std::filesystem::perms::owner_all);
    HelpTexts withPlugin;
    // Docker marks plugins with a star in its list, so "buildx*" must be read as the command
    // `buildx`.
    withPlugin.texts = {
        {{}, "\nUsage:  docker [OPTIONS] COMMAND\n\nManagement Commands:\n  buildx*     Docker Buildx\n"
             "  container   Manage containers\n\nCommands:\n  run         Run a command in a new container\n"},
        {{"buildx"}, "\nUsage:  docker buildx [OPTIONS] COMMAND\n\nManagement Commands:\n  build       Start a build\n"},
        {{"buildx", "build"}, "\nUsage:  docker buildx build [OPTIONS] PATH\n\nOptions:\n"
                              "      --platform stringArray   Set target platform for build\n"
                              "      --push                   Shorthand for --output=type=registry\n"}};
    // New tags make docker's root help be fetched again; the help kept for the first setup doesn't
    // list buildx.
    ToolSetup present = setupFor("plugin-present");
    present.dockerPlugins = plugins.path().string();
    // Present in the folder but refused by docker (its help leaves it out).
    ToolSetup refused = setupFor("plugin-refused");
    refused.dockerPlugins = plugins.path().string();
    // The file is in the folder and runnable, but this runner's root help lacks buildx, so
    // docker's own list decides.
    EXPECT_EQ(CLIHelp::outcome({"docker", "buildx", "build", "."}, refused, runner), unavailable(noBuildx));
    // --platform is followed by a type word in the help and so takes "linux/amd64"; --push has
    // none and leaves "." as the path.
    EXPECT_EQ(CLIHelp::outcome({"docker", "buildx", "build", "--platform", "linux/amd64", "--push", "."}, present, withPlugin),
              (ToolOutcome{true, "ok", std::nullopt}));
    // With the plugin at hand a mistyped flag is a wrong line again, with a message and no reason.
    EXPECT_EQ(CLIHelp::outcome({"docker", "buildx", "build", "--pish", "."}, present, withPlugin),
              (ToolOutcome{false, "unknown flag --pish for `docker buildx build`", std::nullopt}));
}

// A help run that hangs or is killed must give a reason and no verdict, and the answer must not be
// kept for the next check.
TEST(CLIHelp, AHelpRunThatHangsOrCrashesGivesNoVerdict) {
    struct Case {
        const char* tag;
        sys::ChildProcess::Ending ending;
        // For a signalled run this is the signal number: 9 appears in the reason as SIGKILL. The
        // hanging case doesn't depend on it.
        int status;
        Line line;
        std::string reason;
    } cases[] = {
        {"hang", sys::ChildProcess::Ending::timedOut, 0, {"gh", "pr", "list", "--state", "open"},
         "gh CLI 검사가 제한 시간(30초) 안에 끝나지 않았어요"},
        {"crash", sys::ChildProcess::Ending::signalled, 9, {"docker", "run", "--rm", "alpine"},
         "Docker CLI 검사 도구가 비정상 종료됐어요(신호 9, SIGKILL)"},
    };
    // helm's probe of a flag its help leaves out, when that probe hangs.
    struct SlowProbe final : sys::CommandRunner {
        // Answers the root and `install` helps normally and times out on other words, so the probe
        // of --atomic is the run that hangs.
        sys::ChildProcess::Result run(const sys::ChildProcess::Request& r) const override {
            sys::ChildProcess::Result result;
            result.ending = sys::ChildProcess::Ending::exited;
            // Drops the tool and the last word, as the shared fake does, so the helps are told
            // apart by the subcommand words alone.
            const std::vector<std::string> words(r.argv.begin() + 1, r.argv.end() - 1);
            if (words.empty()) result.out = "Usage:\n  helm [command]\n\nAvailable Commands:\n  install     install a chart\n";
            else if (words == std::vector<std::string>{"install"}) result.out = "Flags:\n      --wait   wait\n";
            else result.ending = sys::ChildProcess::Ending::timedOut;
            return result;
        }
    } slowProbe;
    EXPECT_EQ(CLIHelp::outcome({"helm", "install", "--atomic", "app", "./chart"}, setupFor("slow-probe"), slowProbe),
              (ToolOutcome{false, "", "helm 검사가 제한 시간(30초) 안에 끝나지 않았어요"}));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        HelpTexts runner;
        runner.ending = c.ending;
        runner.status = c.status;
        const ToolSetup setup = setupFor(c.tag);
        EXPECT_EQ(CLIHelp::outcome(c.line, setup, runner), (ToolOutcome{false, "", c.reason}));
        // Not kept: the tool is asked again next time.
        const int runs = runner.runs;
        CLIHelp::outcome(c.line, setup, runner);
        // Compares with "greater" because the number of help runs per check differs between the
        // two lines.
        EXPECT_GT(runner.runs, runs);
    }
}

TEST(CLIHelp, OutcomesAndIsolatedEnvironments) {
    ToolSetup none;
    // Cleared by hand, so the test doesn't depend on what a new ToolSetup contains.
    none.gh = none.docker = none.helm = std::nullopt;
    EXPECT_EQ(CLIHelp::outcome({"gh", "pr"}, none), (ToolOutcome{false, "", "gh CLI가 설치돼 있지 않아요"}));
    EXPECT_EQ(CLIHelp::outcome({"helm", "x"}, none), (ToolOutcome{false, "", "helm가 설치돼 있지 않아요"}));
    // `docker-compose` runs through the docker executable, so docker is the tool named as absent.
    EXPECT_EQ(CLIHelp::outcome({"docker-compose", "up"}, none),
              (ToolOutcome{false, "", "Docker CLI가 설치돼 있지 않아요"}));

    HelpTexts runner;
    runner.texts = ghTexts();
    const ToolSetup setup = setupFor("outcome");
    EXPECT_EQ(CLIHelp::outcome({"gh", "pr", "list"}, setup, runner), (ToolOutcome{true, "ok", std::nullopt}));
    // A wrong line differs from an absent tool: the message is filled and the reason stays empty.
    EXPECT_EQ(CLIHelp::outcome({"gh", "pr"}, setup, runner), (ToolOutcome{false, "`gh pr` needs a subcommand", std::nullopt}));

    ToolSetup noPlugin = setupFor("noplugin");
    noPlugin.dockerPlugins = "/nonexistent";
    // Even with a folder that doesn't exist, the compose plugin may be found in the system's
    // docker folders; the expectation holds only where it isn't.
    if (!noPlugin.composePlugin()) {
        EXPECT_EQ(CLIHelp::outcome({"docker", "compose", "up"}, noPlugin, runner),
                  (ToolOutcome{false, "", std::string(CLIHelp::composeUnavailable)}));
    }

    ToolSetup s;
    s.toolPath = "/p";
    s.dockerPlugins = "/plugins";
    const auto gh = CLIHelp::environment("gh", s, "/h");
    // Compares the whole map, so an added variable fails the test as well as a missing one. The
    // home, config, data, state and cache folders all point to the given folder, which keeps the
    // user's gh login and settings out.
    EXPECT_EQ(gh, (std::map<std::string, std::string>{
                      {"PATH", "/p"}, {"HOME", "/h"}, {"NO_COLOR", "1"}, {"DO_NOT_TRACK", "1"},
                      {"GH_CONFIG_DIR", "/h"}, {"XDG_CONFIG_HOME", "/h"}, {"XDG_DATA_HOME", "/h"},
                      {"XDG_STATE_HOME", "/h"}, {"XDG_CACHE_HOME", "/h"}, {"GH_NO_UPDATE_NOTIFIER", "1"},
                      {"GH_NO_EXTENSION_UPDATE_NOTIFIER", "1"}, {"GH_PROMPT_DISABLED", "1"}, {"GH_TELEMETRY", "false"}}));
    const auto helm = CLIHelp::environment("helm", s, "/h");
    // An empty file as the cluster configuration keeps helm from reading the user's clusters.
    EXPECT_EQ(helm.at("KUBECONFIG"), "/dev/null");
    EXPECT_EQ(helm.at("HELM_NO_PLUGINS"), "1");
    EXPECT_EQ(helm.at("HELM_DATA_HOME"), "/h");
    // The count catches variables added or dropped without listing them all; change it together
    // with the environment.
    EXPECT_EQ(helm.size(), 9u);
}

}  // namespace
}  // namespace ovrane::checks
