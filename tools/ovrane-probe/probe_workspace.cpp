// Probe operations of the workspace: roots and resolution, glob and deny
// patterns, ignore rules, project instructions and the four file tools.
#include "probe.h"

#include "ovrane/kit/text/ordered_json.h"
#include "ovrane/workspace/deny_rules.h"
#include "ovrane/workspace/ignore_rules.h"
#include "ovrane/workspace/path_pattern.h"
#include "ovrane/workspace/project_instructions.h"
#include "ovrane/workspace/workspace.h"
#include "ovrane/workspace/workspace_tools.h"

namespace ovrane::probe {
namespace {

using namespace ovrane::workspace;

// A "deny" list takes the place of the default rules and is not added to them, so "deny": []
// builds the rules from an empty list. Only a request without the member gets the defaults.
DenyRules denyRules(const json& r) {
    if (!r.contains("deny")) return DenyRules::defaults();
    return DenyRules(r.at("deny").get<std::vector<std::string>>());
}

// Builds a new workspace for each request from its roots and deny rules, so no workspace is
// carried from one operation to the next.
Workspace requestWorkspace(const json& r) {
    return Workspace(field<std::vector<std::string>>(r, "roots"), denyRules(r));
}

// Starts from the default limits and replaces just the ones named. {"limits": {"grepLines": 5}}
// changes grepLines alone, and a name not listed below is ignored without an error.
WorkspaceLimits requestLimits(const json& r) {
    WorkspaceLimits limits;
    if (!r.contains("limits")) return limits;
    const json& l = r.at("limits");
    // The target is taken by reference, so the value is written straight into limits; an absent
    // name leaves the default in place.
    auto set = [&](const char* name, int64_t& target) {
        if (l.contains(name)) target = l.at(name).get<int64_t>();
    };
    set("readCharacters", limits.readCharacters);
    set("lineCharacters", limits.lineCharacters);
    set("listEntries", limits.listEntries);
    set("globResults", limits.globResults);
    set("grepLines", limits.grepLines);
    set("grepFiles", limits.grepFiles);
    set("grepFileBytes", limits.grepFileBytes);
    set("walkFiles", limits.walkFiles);
    return limits;
}

// Shared by workspace.roots and workspace.resolve, so a root has the same shape in both answers.
json rootJson(const Workspace::Root& root) {
    return json{{"path", root.path}, {"isDirectory", root.isDirectory}, {"label", root.label}};
}

const Registrar ops[] = {
    {"workspace.roots",
     [](const json& r) -> json {
         json out = json::array();
         Workspace ws = requestWorkspace(r);
         for (const auto& root : ws.roots()) out.push_back(rootJson(root));
         return out;
     }},
    {"workspace.resolve",
     [](const json& r) -> json {
         Workspace ws = requestWorkspace(r);
         try {
             auto loc = ws.resolve(field<std::string>(r, "path"));
             return json{{"root", rootJson(loc.root)}, {"path", loc.path}, {"relative", loc.relative},
                         {"isDirectory", loc.isDirectory}, {"display", ws.display(loc)}};
         } catch (const Workspace::Failure& f) {
             // Indexed by the number of the failure kind, so the order must follow the enum: value
             // 2 prints "denied". A kind added to the enum needs its name here at the same
             // position.
             static const char* kinds[] = {"notFound", "outside", "denied", "empty"};
             return json{{"failure", kinds[static_cast<int>(f.kind())]}, {"description", f.description()}};
         }
     }},
    {"workspace.tool",
     [](const json& r) -> json {
         WorkspaceTools tools(requestWorkspace(r), requestLimits(r));
         // ToolInvocation takes its arguments as JSON text, so the object is written back to text;
         // without the member the tool gets an empty object.
         std::string arguments = r.contains("arguments") ? r.at("arguments").dump() : "{}";
         auto outcome = tools.run(ToolInvocation::fromJSON(field<std::string>(r, "name"), arguments));
         // A tool's failure is reported in "failed" beside its text, so the operation itself still
         // answers.
         return json{{"text", outcome.text}, {"trace", outcome.trace}, {"failed", outcome.failed}};
     }},
    {"workspace.definitions",
     [](const json&) -> json {
         json out = json::array();
         // Each schema is added as one string in the form pythonString gives, not as nested JSON,
         // so the answer holds that exact text.
         for (const auto& d : WorkspaceTools::definitions()) out.push_back(d.schema().pythonString());
         return out;
     }},
    {"workspace.instructions",
     [](const json& r) -> json {
         auto found = ProjectInstructions::load(requestWorkspace(r));
         json list = json::array();
         for (const auto& f : found) list.push_back(json{{"source", f.source}, {"text", f.text}, {"cut", f.cut}});
         // The block is built from the same list that is reported, so the two can be compared.
         return json{{"found", list}, {"block", ProjectInstructions::block(found)}};
     }},
    {"workspace.glob",
     [](const json& r) -> json {
         // The pattern is built once and tried on every path; matches[i] belongs to paths[i].
         PathPattern pattern(field<std::string>(r, "glob"));
         json matches = json::array();
         for (const auto& p : field<std::vector<std::string>>(r, "paths")) matches.push_back(pattern.matches(p));
         return json{{"regex", PathPattern::translate(pattern.source())}, {"matches", matches}};
     }},
    {"workspace.denies",
     [](const json& r) -> json { return denyRules(r).denies(field<std::string>(r, "path")); }},
    {"workspace.ignores",
     [](const json& r) -> json {
         // adding() returns the extended stack, so its result must be assigned back. Files are
         // added in the order of the request, and one without "base" gets an empty base.
         IgnoreStack stack;
         for (const auto& f : field<json>(r, "files"))
             stack = stack.adding(IgnoreRules(f.at("text").get<std::string>(), f.value("base", std::string())));
         // The path counts as a file unless the request says otherwise.
         return stack.ignores(field<std::string>(r, "path"), field<bool>(r, "isDirectory", false));
     }},
};

}  // namespace
}  // namespace ovrane::probe
