// Probe operations of the verification checks: the runner, the checker
// locations, help checks, version labels and the checkers of one answer.
#include "probe.h"

#include "ovrane/checks/aws_cli.h"
#include "ovrane/checks/cli_help.h"
#include "ovrane/checks/graders.h"
#include "ovrane/checks/infra_verify.h"
#include "ovrane/checks/tool_runner.h"
#include "ovrane/checks/tool_setup.h"
#include "ovrane/checks/tool_versions.h"

#include <cstdlib>

namespace ovrane::probe {

namespace checks = ovrane::checks;

// Turns JSON requests into calls on the tool runner, the help checks, the version lookup, the
// verification report and the graders, and writes what they return as JSON. A handler in checksOps
// reads its fields, obtains a ToolSetup from currentSetup when the check needs one, and passes the
// result through the small writers defined before the table. Absent optional values are written as
// null, so a reader finds the key either way. currentSetup changes PATH for the whole process
// while it runs, so it must not overlap with other code that uses the environment.
json optionalText(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Shared by the help check and the graders, so an outcome has one shape everywhere: "unavailable"
// is null unless the outcome carries a text for it.
json outcomeJson(const checks::ToolOutcome& o) {
    return json{{"ok", o.ok}, {"message", o.message}, {"unavailable", optionalText(o.unavailable)}};
}

// Writes the setup's own fields plus two values worked out here, composePlugin and
// awsMajorVersion. The version is null when the setup has no aws, and 0 when there is one but
// majorVersion yields no number, so a reader can tell the two cases apart.
json setupJson(const checks::ToolSetup& s) {
    return json{{"terraform", optionalText(s.terraform)},   {"kubeconform", optionalText(s.kubeconform)},
                {"aws", optionalText(s.aws)},               {"actionlint", optionalText(s.actionlint)},
                {"hadolint", optionalText(s.hadolint)},     {"docker", optionalText(s.docker)},
                {"gh", optionalText(s.gh)},                 {"helm", optionalText(s.helm)},
                {"pluginDir", s.pluginDir},                 {"kubeconformCache", s.kubeconformCache},
                {"crdSchemas", optionalText(s.crdSchemas)}, {"dockerPlugins", s.dockerPlugins},
                {"dockerPluginFolders", s.dockerPluginFolders},
                {"k8sVersion", s.k8sVersion},               {"toolPath", s.toolPath},
                {"composePlugin", optionalText(s.composePlugin())},
                {"awsMajorVersion", s.aws ? json(checks::AwsCli::majorVersion(*s.aws).value_or(0)) : json(nullptr)}};
}

// These names are part of the runner.run reply. The switch has no default, which lets a compiler
// warn when a new Ending is added without a name.
const char* endingName(sys::ChildProcess::Ending e) {
    switch (e) {
    case sys::ChildProcess::Ending::exited: return "exited";
    case sys::ChildProcess::Ending::signalled: return "signalled";
    case sys::ChildProcess::Ending::timedOut: return "timedOut";
    case sys::ChildProcess::Ending::notStarted: return "notStarted";
    case sys::ChildProcess::Ending::cancelled: return "cancelled";
    }
    // Reached only by a value outside the enumerators above; it keeps the function from ending
    // without a return.
    return "exited";
}

// ToolSetup.current under the probe's environment, with an optional extra
// folder searched first for executables.
checks::ToolSetup currentSetup(const json& r) {
    // A missing or empty "toolsPath" leaves the environment untouched and takes the plain lookup.
    const auto extra = field<std::string>(r, "toolsPath", "");
    if (extra.empty()) return checks::ToolSetup::current();
    const char* old = std::getenv("PATH");
    // The text is copied before setenv runs, because setenv may invalidate the memory getenv
    // returned. After that, the old pointer is only compared with null and not read through.
    const std::string saved = old ? old : "";
    // The extra folder goes in front, so its executables win over others of the same name:
    // "/opt/t" with a PATH of "/usr/bin" gives "/opt/t:/usr/bin".
    setenv("PATH", (extra + ":" + saved).c_str(), 1);
    // The lookup has to happen between the two PATH changes, since it is what the extra folder is
    // meant to influence.
    auto s = checks::ToolSetup::current();
    // An unset PATH and an empty one are different states, so a PATH that was not set before is
    // removed again instead of being set to "".
    if (old) setenv("PATH", saved.c_str(), 1);
    else unsetenv("PATH");
    return s;
}

// Runs just the checker that is named. The first five names give a single outcome object; the
// three "Checked" names give an array with one entry per checked item, which is empty when nothing
// was checked.
json gradersResult(checks::Graders& g, const std::string& checker) {
    if (checker == "tfValidate") return outcomeJson(g.tfValidate());
    if (checker == "kubeconform") return outcomeJson(g.kubeconform());
    if (checker == "actionlint") return outcomeJson(g.actionlint());
    if (checker == "composeConfig") return outcomeJson(g.composeConfig());
    if (checker == "hadolint") return outcomeJson(g.hadolint());
    json list = json::array();
    if (checker == "awsChecked") {
        // Each entry pairs the command's arguments with its outcome, so a reader can tell which
        // command of the answer an outcome belongs to.
        for (const auto& c : g.awsChecked()) list.push_back({{"argv", c.command.argv}, {"outcome", outcomeJson(c.outcome)}});
    } else if (checker == "helmChecked") {
        for (const auto& c : g.helmChecked()) list.push_back({{"argv", c.argv}, {"outcome", outcomeJson(c.outcome)}});
    } else if (checker == "cicdChecked") {
        for (const auto& c : g.cicdChecked()) list.push_back({{"kind", c.kind}, {"outcome", outcomeJson(c.outcome)}});
    } else {
        // An unknown name is an error rather than an empty array, which would look like an answer
        // with nothing to check.
        throw std::invalid_argument("unknown checker \"" + checker + "\"");
    }
    return list;
}

namespace {

// Constructing the array during static initialization fills the operation table. Registrar uses
// emplace, so if a name is registered twice the first handler stays and the later one is ignored.
const Registrar checksOps[] = {
    {"runner.run",
     [](const json& r) -> json {
         // Only "argv" is required; the other fields fall back to the root folder, an empty env
         // map and a timeout of 30.
         const auto result = checks::ToolRunner::run(field<std::vector<std::string>>(r, "argv"),
                                                     field<std::string>(r, "cwd", "/"),
                                                     field<std::map<std::string, std::string>>(r, "env", {}),
                                                     field<double>(r, "timeout", 30));
         return json{{"status", result.status}, {"output", result.output}, {"ending", endingName(result.ending)}};
     }},
    {"setup.current", [](const json& r) -> json { return setupJson(currentSetup(r)); }},
    {"cliHelp.check",
     [](const json& r) -> json {
         const auto line = field<std::vector<std::string>>(r, "line");
         // Rejected before currentSetup runs, so the check receives at least one word.
         if (line.empty()) throw std::invalid_argument("an empty command line");
         return optionalText(checks::CLIHelp::check(line, currentSetup(r)));
     }},
    {"cliHelp.outcome",
     [](const json& r) -> json {
         const auto line = field<std::vector<std::string>>(r, "line");
         if (line.empty()) throw std::invalid_argument("an empty command line");
         return outcomeJson(checks::CLIHelp::outcome(line, currentSetup(r)));
     }},
    {"toolVersions.describe",
     [](const json& r) -> json {
         return optionalText(checks::ToolVersions::describe(field<std::string>(r, "name"), currentSetup(r)));
     }},
    {"verify.report",
     [](const json& r) -> json {
         const auto answer = field<std::string>(r, "answer");
         std::optional<std::string> domain;
         // A null "domain" counts as missing, because converting null to a string would throw.
         // Otherwise the given domain takes precedence over the one derived from the answer's
         // code.
         if (r.contains("domain") && !r.at("domain").is_null()) domain = r.at("domain").get<std::string>();
         else domain = checks::InfraVerify::domainForCode(answer);
         // Without a domain no checks run and the reply holds this one key, so a reader must test
         // "domain" before it looks for the others.
         if (!domain) return json{{"domain", nullptr}};
         const auto report = checks::InfraVerify::report(answer, *domain, nullptr, currentSetup(r));
         json checkList = json::array();
         for (const auto& c : report.checks)
             checkList.push_back({{"tool", c.tool},
                                  {"ok", c.ok},
                                  {"message", c.message},
                                  {"warning", c.warning},
                                  {"problems", c.problems},
                                  {"unavailable", optionalText(c.unavailable)},
                                  {"codes", c.codes}});
         json unchecked = json::array();
         for (const auto& u : report.unchecked) unchecked.push_back({{"code", u.code}, {"reason", u.reason}});
         // The verdict is optional; when the report yields none, "result" is written as null
         // below.
         const auto verdict = checks::InfraVerify::result(report, 0);
         json blocks = json::array();
         for (const auto& b : checks::InfraVerify::blockResults(report, 0))
             blocks.push_back({{"code", b.code}, {"result", resultJson(b.result)}});
         // Kept in a variable because it is used twice: an empty list makes "repairPrompt" null,
         // and a filled one is the input of the prompt.
         const auto problems = report.problems();
         return json{{"domain", *domain},
                     {"checks", checkList},
                     {"missing", report.missing},
                     {"unchecked", unchecked},
                     {"seconds", report.seconds},
                     {"result", verdict ? resultJson(*verdict) : json(nullptr)},
                     {"blockResults", blocks},
                     {"repairPrompt", problems.empty() ? json(nullptr) : json(checks::InfraVerify::repairPrompt(problems))}};
     }},
    {"graders.run",
     [](const json& r) -> json {
         // The Graders object is built for this one request, so nothing it holds carries over to
         // the next.
         checks::Graders g(verify::CodeAnswer(field<std::string>(r, "answer")), currentSetup(r));
         return gradersResult(g, field<std::string>(r, "checker"));
     }},
};

}  // namespace
}  // namespace ovrane::probe
