/*
 * Judges gh, helm and docker command lines without carrying them out, by running the tools with
 * --help and comparing the words and flags with what the help texts list. outcome() first rules
 * out missing programs and plugins, then walk() goes through the line from left to right, fetching
 * the help of each subcommand it enters through help(), which runs the tool and hands the text to
 * parse(). Help texts and helm flag probes are kept in caches shared by the whole process and
 * guarded by one lock. Throughout, a tool that gave no usable answer is kept apart from a line
 * that is wrong.
 */
#include "ovrane/checks/cli_help.h"

#include "checker_support.h"
#include "ovrane/checks/tool_runner.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/verify/shell.h"
#include "ovrane/kit/system/platform.h"
#include "write_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace ovrane::checks {

namespace {

// Accepts two styles of heading: all capitals, such as `CORE COMMANDS`, or a capitalised phrase of
// at most 41 letters and spaces with a colon, such as `Available Commands:`.
const text::Rx& sectionHeader() {
    static const text::Rx& rx = *new text::Rx(R"(\A(?:[A-Z][A-Z ]+|[A-Z][A-Za-z ]{0,40}:)\z)", 0);
    return rx;
}
// A command name indented by one to four spaces. The optional `*` is docker's mark for a plugin
// and the optional colon is how gh ends its names; deeper indents are continued descriptions.
// White space must follow the name.
const text::Rx& commandEntry() {
    static const text::Rx& rx = *new text::Rx(R"(^\s{1,4}(\w[\w-]*)\*?:?\s)", 0);
    return rx;
}
// Every part after the indent is optional, so this matches nearly any indented line; parse() drops
// the matches that have neither a short nor a long form.
const text::Rx& optionLine() {
    static const text::Rx& rx = *new text::Rx(R"(^\s+(-\w)?(?:,\s*)?(--[\w-]+)?(.*)$)", 0);
    return rx;
}
// Tells a value from a description by the spacing. In `--name string   Assign a name` one space
// precedes `string`, so the flag takes a value; in `--rm   Remove it` several spaces follow, so
// nothing matches and the flag is plain.
const text::Rx& valueWord() {
    static const text::Rx& rx = *new text::Rx(R"(^[ =](\S+)(.*)$)", 0);
    return rx;
}
// Needs at least two choices, so `{json|yaml}` matches and `{owner}` does not.
const text::Rx& choiceSet() {
    static const text::Rx& rx = *new text::Rx(R"(\{([\w-]+(?:\|[\w-]+)+)\})", 0);
    return rx;
}
const text::Rx& fieldWord() {
    static const text::Rx& rx = *new text::Rx(R"(\w+)", 0);
    return rx;
}
const text::Rx& negativeNumber() {
    static const text::Rx& rx = *new text::Rx(R"(\A(?:-\d+)\z)", 0);
    return rx;
}

// Subcommands that come from helm plugins. The environment here turns plugins off, so helm's help
// cannot judge them and walk() stops at such a word without a complaint.
constexpr std::string_view helmPlugins[] = {"diff", "secrets", "unittest", "s3", "push",
                                            "cm-push", "mapkubeapis", "2to3", "git", "dashboard"};

// Commands whose first plain argument is an image, container or service. What follows it belongs
// to the program run inside and must not be checked against docker's flags.
bool isDockerStopPath(const std::vector<std::string>& path) {
    static const auto& stops = *new std::vector<std::vector<std::string>>{
        {"run"}, {"create"}, {"exec"}, {"container", "run"}, {"container", "create"},
        {"container", "exec"}, {"compose", "run"}, {"compose", "exec"}};
    return std::find(stops.begin(), stops.end(), path) != stops.end();
}

std::string asciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}


// Any name other than gh or helm means docker, which covers docker-compose as well. The result is
// empty when that program was not found.
std::optional<std::string> executableFor(std::string_view tool, const ToolSetup& setup) {
    if (tool == "gh") return setup.gh;
    if (tool == "helm") return setup.helm;
    return setup.docker;
}

std::string displayName(std::string_view tool) {
    return tool == "gh" ? "gh CLI" : tool == "helm" ? "helm" : "Docker CLI";
}

// Docker's own command-line plugins: subcommands that exist only when their
// plugin (docker-<name>) is in one of docker's plugin folders.
constexpr std::string_view dockerPlugins[] = {"ai",    "buildx", "cloud", "compose", "debug", "desktop",
                                              "dev",   "extension", "feedback", "init", "mcp", "model",
                                              "offload", "sbom", "scan", "scout"};

bool isDockerPlugin(std::string_view word) {
    return std::find(std::begin(dockerPlugins), std::end(dockerPlugins), word) != std::end(dockerPlugins);
}

// The plugin that provides docker's subcommand `word`: a plugin's own name,
// and `bake`, which docker hands to buildx.
std::optional<std::string> providingPlugin(const std::string& word) {
    if (isDockerPlugin(word)) return word;
    if (word == "bake") return "buildx";
    return std::nullopt;
}

// Options of `docker build` that only the buildx builder has. Without buildx
// docker builds with its legacy builder, whose help lacks them.
constexpr std::string_view buildKitOptions[] = {
    "--allow", "--annotation", "--attest", "--build-context", "--builder", "--cache-to", "--call", "--check",
    "--load", "--metadata-file", "--no-cache-filter", "-o", "--output", "--progress", "--provenance", "--push",
    "--sbom", "--secret", "--ssh"};

bool isBuildCommand(const std::vector<std::string>& path) {
    return path == std::vector<std::string>{"build"} || path == std::vector<std::string>{"image", "build"} ||
           path == std::vector<std::string>{"builder", "build"};
}

std::string pluginUnavailable(const std::string& word) {
    if (word == "compose") return std::string(CLIHelp::composeUnavailable);
    return "docker " + word + " 플러그인이 설치돼 있지 않아요";
}

// Why docker command lines with the subcommand `word` cannot be checked here:
// it is one of docker's plugins and this computer lacks it.
std::optional<std::string> absentPlugin(const std::string& word, const ToolSetup& setup) {
    const auto plugin = providingPlugin(word);
    if (!plugin || setup.dockerPlugin(*plugin)) return std::nullopt;
    return pluginUnavailable(*plugin);
}

// What walking a command line against the help texts found.
struct Walk {
    // What is wrong with the line, in words for the reader. A wrong value does not replace an
    // earlier problem, but an unknown flag or subcommand met later does. A walk that sets none of
    // the three fields found nothing to object to.
    std::optional<std::string> problem;
    // A help run said nothing (timed out, crashed, could not start): no verdict.
    std::optional<std::string> fault;
    // A docker plugin the line names that docker does not know: absent, or
    // present in a form docker refuses. No verdict on the line either way.
    std::optional<std::string> missingPlugin;
};

// Both caches, keyed by executable and words (and docker's plugin folder) so
// that the help of one program never answers for another found later.
struct Caches {
    // Guards both maps. It is held only to look up or store, not while a tool runs, so two threads
    // may ask for the same help at once and both store it.
    std::mutex lock;
    std::map<std::vector<std::string>, CLIHelp::Help> helps;
    std::map<std::vector<std::string>, bool> helmFlags;
};

Caches& caches() {
    static Caches c;
    return c;
}

}  // namespace

// Reads the text in one pass and remembers which section it is in; only indented lines inside a
// known section add anything. The section test is by part of the name, so `global flags` and
// `options` both hold flags.
CLIHelp::Help CLIHelp::parse(std::string_view text) {
    Help h;
    h.text = std::string(text);
    std::string section;
    for (const std::string& line : text::pyLines(text)) {
        const std::string stripped = text::pyStrip(line);
        size_t first = 0;
        const bool indented = !line.empty() && text::pyIsSpace(text::decodeNext(line, first));
        // A blank line does not end a section. Only a line that starts at the margin can change
        // it.
        if (stripped.empty() || indented) {
            if (section.find("command") != std::string::npos) {
                // The added space lets a name that ends its line, with no description, still
                // match.
                if (auto m = commandEntry().at(line + " ")) h.commands.insert(*m->group(1));
            } else if (section.find("flag") != std::string::npos || section.find("option") != std::string::npos) {
                auto m = optionLine().at(line);
                if (!m) continue;
                auto shortForm = m->group(1);
                auto longForm = m->group(2);
                if (!shortForm && !longForm) continue;
                std::string rest = m->group(3).value_or("");
                bool takesValue = false;
                if (auto v = valueWord().at(rest)) {
                    // A word such as `string[="client"]` marks a value that may be left out and is
                    // then given only with `=`. Such a flag must not swallow the next word of the
                    // command line, so it counts as taking none.
                    takesValue = v->group(1)->find("[=") == std::string::npos;
                    rest = v->group(2).value_or("");
                }
                std::optional<std::set<std::string>> choices;
                if (auto c = choiceSet().find(rest)) {
                    choices.emplace();
                    const std::string all = *c->group(1);
                    size_t start = 0;
                    // Splits at the bars: `json|yaml` gives json, then yaml. On the last round bar
                    // is npos, which makes the length run past the end, and substr cuts it there.
                    for (;;) {
                        const size_t bar = all.find('|', start);
                        choices->insert(all.substr(start, bar - start));
                        if (bar == std::string::npos) break;
                        start = bar + 1;
                    }
                }
                if (shortForm && longForm) h.longForms[*shortForm] = *longForm;
                // Both spellings get the same facts, so walk() can look up whichever one the line
                // uses.
                for (const auto& form : {shortForm, longForm}) {
                    if (!form) continue;
                    h.flags[*form] = takesValue;
                    if (choices) h.enums[*form] = *choices;
                }
            } else if (section == "json fields") {
                // gh lists the names that --json accepts here, several to a line, separated by
                // commas.
                for (auto& word : fieldWord().findAll(line)) h.fields.insert(std::move(word));
            }
        } else {
            // Margin text that is no heading clears the section, so that indented text below it is
            // not read as commands or flags. `Available Commands:` is stored as `available
            // commands`.
            section = sectionHeader().match(stripped) ? asciiLower(text::pyRStrip(stripped, ":")) : "";
        }
    }
    return h;
}

// Writes the config.json that docker reads from DOCKER_CONFIG. With a private configuration folder
// docker no longer looks in the user's own one, so further plugin folders have to be named here.
void CLIHelp::writeDockerConfig(const std::string& folder, const ToolSetup& setup) {
    const nlohmann::json config{{"cliPluginsExtraDirs", setup.dockerExtraPluginFolders()}};
    writeFile(folder + "/config.json", config.dump());
}

std::string CLIHelp::homeFolder() {
    // Private and made once per process: a fixed shared name in a shared
    // temporary folder would let another user plant a docker configuration.
    // It goes when the process ends, so that runs leave nothing behind.
    struct Home {
        std::optional<std::string> path = sys::Platform::makePrivateDirectory("ovrane-cli-home-");
        ~Home() {
            std::error_code ec;
            if (path) std::filesystem::remove_all(*path, ec);
        }
    };
    static const Home home;
    // If the folder could not be made, this names a path that this function does not create.
    return home.path.value_or(sys::Platform::temporaryDirectory() + "/ovrane-cli-home-unavailable");
}

// Builds the whole environment for a tool: settings, caches and state go to `home` instead of the
// user's folders, and prompts and update notices are off so that they cannot hold up a run or mix
// with the help text. For docker it also writes the configuration file on each call, because the
// plugin folders depend on the setup passed in.
std::map<std::string, std::string> CLIHelp::environment(std::string_view tool, const ToolSetup& setup,
                                                        const std::string& home) {
    std::map<std::string, std::string> env{
        {"PATH", setup.toolPath}, {"HOME", home}, {"NO_COLOR", "1"}, {"DO_NOT_TRACK", "1"}};
    if (tool == "helm") {
        for (const char* name : {"HELM_CONFIG_HOME", "HELM_CACHE_HOME", "HELM_DATA_HOME"}) env[name] = home;
        env["KUBECONFIG"] = "/dev/null";
        env["HELM_NO_PLUGINS"] = "1";
    } else if (tool == "gh") {
        for (const char* name : {"GH_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            env[name] = home;
        env["GH_NO_UPDATE_NOTIFIER"] = "1";
        env["GH_NO_EXTENSION_UPDATE_NOTIFIER"] = "1";
        env["GH_PROMPT_DISABLED"] = "1";
        env["GH_TELEMETRY"] = "false";
    } else {
        const std::string config = home + "/docker-config";
        writeDockerConfig(config, setup);
        env["DOCKER_CONFIG"] = config;
        env["DOCKER_HOST"] = "unix:///nonexistent/ovrane-eval-docker.sock";
        env["DOCKER_CLI_HINTS"] = "false";
    }
    return env;
}

// Returns the parsed help of the tool at the given subcommand words, from the cache if it is
// there. The caller must look at `fault` first: a run that broke down can still leave some parsed
// text, which proves nothing.
CLIHelp::Help CLIHelp::help(const std::string& tool, const std::vector<std::string>& words, const ToolSetup& setup,
                            const sys::CommandRunner& runner) {
    const std::string exe = executableFor(tool, setup).value_or(tool);
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back("--help");
    // Docker's help lists the plugins found in the plugin folders it is given.
    std::vector<std::string> key = argv;
    // Two setups with the same docker program but different plugin folders can get different lists
    // of commands, so the folders are part of the key.
    if (tool != "gh" && tool != "helm")
        for (auto& folder : setup.dockerExtraPluginFolders()) key.push_back(std::move(folder));
    Caches& c = caches();
    {
        std::lock_guard guard(c.lock);
        if (auto it = c.helps.find(key); it != c.helps.end()) return it->second;
    }
    const std::string home = homeFolder();
    const auto run = ToolRunner::run(argv, home, environment(tool, setup, home), helpTimeout, runner);
    Help parsed = parse(run.output);
    parsed.fault = runFault(displayName(tool), run, helpTimeout);
    // A timeout or crash is not stored, so the next call tries again.
    if (!parsed.fault && ToolRunner::toolAnswered(run.status)) {
        std::lock_guard guard(c.lock);
        c.helps[key] = parsed;
    }
    return parsed;
}

namespace {

// Whether helm accepts the flag, and why it could not say (its run timed out,
// crashed or could not start; then nothing is kept).
std::pair<bool, std::optional<std::string>> helmProbe(const std::vector<std::string>& words, const std::string& flag,
                                                      const ToolSetup& setup, const sys::CommandRunner& runner) {
    // The key is also the start of the command: for words {install} and flag --wait the run is
    // `helm install --wait --help`. The exit status tells whether helm parsed the flag, which also
    // covers flags that its help text does not list.
    std::vector<std::string> key{setup.helm.value_or("helm")};
    key.insert(key.end(), words.begin(), words.end());
    key.push_back(flag);
    Caches& c = caches();
    {
        std::lock_guard guard(c.lock);
        if (auto it = c.helmFlags.find(key); it != c.helmFlags.end()) return {it->second, std::nullopt};
    }
    const std::string home = CLIHelp::homeFolder();
    std::vector<std::string> argv = key;
    argv.push_back("--help");
    const auto run = ToolRunner::run(argv, home, CLIHelp::environment("helm", setup, home), CLIHelp::helpTimeout, runner);
    const bool accepted = run.status == 0;
    auto fault = runFault("helm", run, CLIHelp::helpTimeout);
    if (!fault && ToolRunner::toolAnswered(run.status)) {
        std::lock_guard guard(c.lock);
        c.helmFlags[key] = accepted;
    }
    return {accepted, std::move(fault)};
}

}  // namespace

// Drops the reason for a failed probe, so false means either that helm refused the flag or that it
// gave no answer. walk() calls helmProbe() itself to tell the two apart.
bool CLIHelp::helmAccepts(const std::vector<std::string>& words, const std::string& flag, const ToolSetup& setup,
                          const sys::CommandRunner& runner) {
    return helmProbe(words, flag, setup, runner).first;
}

namespace {

// Follows the line with two pieces of state that must change together: `path`, the subcommands
// entered so far, and `current`, the help that belongs to them. Each flag is judged by the help in
// force where it stands, so one before the subcommand is looked up in the parent's help.
Walk walk(const std::vector<std::string>& line, const ToolSetup& setup, const sys::CommandRunner& runner) {
    Walk w;
    if (line.empty()) return w;
    std::string tool = line[0];
    std::vector<std::string> args(line.begin() + 1, line.end());
    // The old standalone name is treated as `docker compose`, so both spellings are judged by the
    // same help.
    if (tool == "docker-compose") {
        tool = "docker";
        args.insert(args.begin(), "compose");
    }
    std::vector<std::string> path;
    CLIHelp::Help current = CLIHelp::help(tool, path, setup, runner);
    if (current.fault) {
        w.fault = current.fault;
        return w;
    }
    std::optional<std::string>& problem = w.problem;
    // Reads `path` when it is called, so a message names the command reached at that moment.
    const auto commandText = [&] {
        return path.empty() ? "`" + tool + "`" : "`" + tool + " " + join(path, " ") + "`";
    };
    // Checks a flag's value against its listed choices and, for --json, against the known fields.
    // It records a problem only if there is none yet, and the walk goes on.
    const auto valueChecks = [&](const std::string& flag, const std::string& value) {
        // A value containing the shell placeholder is not known in full, so it cannot be called
        // wrong.
        if (value.find(verify::Shell::placeholder) != std::string::npos) return;
        if (auto e = current.enums.find(flag); e != current.enums.end() && !e->second.count(value)) {
            if (!problem) {
                std::vector<std::string> sorted(e->second.begin(), e->second.end());
                std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return text::pyLess(a, b); });
                problem = flag + " " + value + ": " + commandText() + " accepts only {" + join(sorted, "|") + "}";
            }
        }
        // Tests each item between commas: if only title is known, `title,foo` reports foo. Empty
        // items are passed over, and a command whose help lists no fields is not checked.
        if (flag == "--json" && !current.fields.empty()) {
            std::vector<std::string> unknown;
            size_t start = 0;
            for (;;) {
                const size_t comma = value.find(',', start);
                std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!item.empty() && !current.fields.count(item)) unknown.push_back(std::move(item));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            if (!unknown.empty() && !problem)
                problem = "--json fields " + text::pyRepr(unknown) + " do not exist for " + commandText();
        }
    };
    const auto unknownFlag = [&](const std::string& name) { return "unknown flag " + name + " for " + commandText(); };
    // A BuildKit option that the legacy builder's help lacks says nothing
    // about the line when buildx is not here to judge it.
    const auto needsBuildx = [&](const std::string& name) {
        if (tool != "docker" || !isBuildCommand(path) || setup.dockerPlugin("buildx") ||
            std::find(std::begin(buildKitOptions), std::end(buildKitOptions), name) == std::end(buildKitOptions))
            return false;
        w.missingPlugin = "buildx";
        return true;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;
        // A lone `-` and a negative number such as -1 are arguments, not flags.
        if (!word.starts_with("-") || word == "-" || negativeNumber().match(word)) {
            // While the current help lists commands, a plain word must be one of them. Once it
            // lists none, plain words are arguments and are skipped, while flags after them are
            // still checked.
            if (!current.commands.empty()) {
                if (tool == "helm" && path.empty() &&
                    std::find(std::begin(helmPlugins), std::end(helmPlugins), word) != std::end(helmPlugins))
                    break;
                // Docker answers `docker bake --help` itself without buildx,
                // with an error text that names the command.
                if (path.empty() && tool == "docker" && !isDockerPlugin(word)) {
                    if (auto plugin = providingPlugin(word); plugin && !setup.dockerPlugin(*plugin)) {
                        w.missingPlugin = std::move(plugin);
                        return w;
                    }
                }
                std::vector<std::string> next = path;
                next.push_back(word);
                CLIHelp::Help sub = CLIHelp::help(tool, next, setup, runner);
                if (sub.fault) {
                    w.fault = sub.fault;
                    return w;
                }
                // A command can exist without being listed, for example under another name. Its
                // own help must then mention it in full: for path {image} and word `list` the
                // search is for `docker image list` between white space, commas or line ends, so
                // `docker image listing` does not count.
                if (!current.commands.count(word)) {
                    const text::Rx listed("(?m)(^|[\\s,])" + text::Rx::escape(tool + " " + join(next, " ")) + "([\\s,]|$)", 0);
                    if (!listed.search(sub.text)) {
                        if (path.empty() && tool == "docker" && providingPlugin(word))
                            w.missingPlugin = providingPlugin(word);
                        else problem = commandText() + " has no subcommand `" + word + "`";
                        return w;
                    }
                }
                // From here on, flags are looked up only in the subcommand's help.
                path = std::move(next);
                current = std::move(sub);
            } else if (tool == "docker" && isDockerStopPath(path)) {
                // In `docker run --rm alpine ls -z` the walk ends at alpine, so -z is not taken
                // for a docker flag.
                break;
            }
            continue;
        }
        // Only the first `=` splits: `--set=a=b` gives the name --set and the value a=b. Without
        // one, substr takes the whole word.
        const size_t eq = word.find('=');
        const std::string name = word.substr(0, eq);
        std::optional<std::string> inlineValue;
        if (eq != std::string::npos) inlineValue = word.substr(eq + 1);
        std::string valueFlag;
        // Long names are looked up whole, and so is a short one that the help lists as it stands.
        // Other short words are taken apart below as clusters.
        if (name.starts_with("--") || current.flags.count(name)) {
            auto known = current.flags.find(name);
            if (known == current.flags.end()) {
                if (tool == "helm" && name.starts_with("--")) {
                    auto [accepted, fault] = helmProbe(path, name, setup, runner);
                    if (fault) {
                        w.fault = std::move(fault);
                        return w;
                    }
                    // The probe does not say whether the flag takes a value, so a following word
                    // is read as an ordinary word.
                    if (accepted) continue;
                }
                if (!needsBuildx(name)) problem = unknownFlag(name);
                return w;
            }
            // A plain flag leaves the next word alone. A value attached to it, as in `--rm=false`,
            // is not checked.
            if (!known->second) continue;
            valueFlag = name;
        } else {
            // A cluster of single-letter flags, such as -it or -m5.
            std::vector<std::string> letters;
            const std::string cluster = name.substr(1);
            // Steps by whole characters, so one of several bytes stays in one piece. `-it` becomes
            // -i and -t.
            for (size_t at = 0; at < cluster.size();) {
                const size_t from = at;
                text::decodeNext(cluster, at);
                letters.push_back("-" + cluster.substr(from, at - from));
            }
            // Gives three answers: takes a value, takes none, or not known (empty). An empty
            // result equals neither true nor false, so an unknown letter fails both comparisons
            // below.
            const auto takes = [&](const std::string& f) -> std::optional<bool> {
                auto it = current.flags.find(f);
                return it == current.flags.end() ? std::nullopt : std::optional(it->second);
            };
            bool allLeadingPlain = !letters.empty();
            for (size_t k = 0; k + 1 < letters.size() && allLeadingPlain; ++k)
                allLeadingPlain = takes(letters[k]) == false;
            // When all letters before the last are plain, only the last may take a value. `-it`
            // needs nothing more, while in `-itv /a:/b` the value of -v is the next word.
            if (allLeadingPlain && takes(letters.back())) {
                if (!*takes(letters.back())) continue;
                valueFlag = letters.back();
            } else if (!letters.empty() && takes(letters.front()) == true) {
                // The first letter takes a value and the rest of the word is that value: `-m5`
                // gives -m and 5. A letter is stored with its dash, hence the one less.
                valueChecks(letters.front(), cluster.substr(letters.front().size() - 1));
                continue;
            } else {
                // The message shows the cluster as written, but the buildx test needs the single
                // letter that the help lacks, such as -o.
                std::string unknown = name;
                for (const auto& letter : letters)
                    if (!takes(letter)) {
                        unknown = letter;
                        break;
                    }
                if (!needsBuildx(unknown)) problem = unknownFlag(name);
                return w;
            }
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else {
            if (i + 1 >= args.size()) {
                problem = "flag " + valueFlag + " of " + commandText() + " needs a value";
                return w;
            }
            // The next word is the value even if it starts with a dash. Advancing i keeps it from
            // being read again as a flag or subcommand.
            value = args[++i];
        }
        valueChecks(valueFlag, value);
    }
    // The line ended at a command that only groups others, such as `docker image`. A bare tool
    // name is let through, and so is a helm plugin line, which stops while `path` is still empty.
    if (!current.commands.empty() && !path.empty() && !problem)
        problem = "`" + tool + " " + join(path, " ") + "` needs a subcommand";
    return w;
}

}  // namespace

// An empty result means only that no problem was found; it is also what a broken help run or a
// missing plugin gives. Use outcome() where that difference matters.
std::optional<std::string> CLIHelp::check(const std::vector<std::string>& line, const ToolSetup& setup,
                                          const sys::CommandRunner& runner) {
    return walk(line, setup, runner).problem;
}

ToolOutcome CLIHelp::outcome(const std::vector<std::string>& line, const ToolSetup& setup,
                             const sys::CommandRunner& runner) {
    const std::string tool = line.empty() ? "" : line[0];
    if (!executableFor(tool, setup)) return {false, "", displayName(tool) + "가 설치돼 있지 않아요"};
    // Without a plugin docker itself rejects its subcommand and every flag of
    // it; that says nothing about the line.
    const bool docker = tool != "gh" && tool != "helm";
    if (tool == "docker-compose") {
        if (auto absent = absentPlugin("compose", setup)) return {false, "", absent};
    } else if (docker && line.size() > 1) {
        // Catches a plugin named directly after docker, before any help is run. One that comes
        // after global flags is left to walk().
        if (auto absent = absentPlugin(line[1], setup)) return {false, "", absent};
    }
    const Walk w = walk(line, setup, runner);
    // The order matters: a fault or a missing plugin outranks a problem, because a problem found
    // on the way may not count when the line could not be judged to its end.
    if (w.fault) return {false, "", w.fault};
    if (w.missingPlugin) return {false, "", pluginUnavailable(*w.missingPlugin)};
    if (w.problem) return {false, *w.problem, std::nullopt};
    return {true, "ok", std::nullopt};
}

}  // namespace ovrane::checks
