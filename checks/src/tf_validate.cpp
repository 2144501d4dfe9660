// terraform init + validate of the answer's HCL in a scratch folder, offline:
// providers come only from the plugin folder, modules are never fetched.
#include "ovrane/checks/graders.h"

#include "checker_support.h"
#include "ovrane/checks/tool_runner.h"
#include "ovrane/kit/text/py_text.h"
#include "ovrane/kit/text/rx.h"
#include "write_file.h"

#include <algorithm>
#include <filesystem>

namespace ovrane::checks {

namespace {

constexpr std::string_view versionsTf =
    "terraform {\n"
    "  required_providers {\n"
    "    aws = {\n"
    "      source  = \"hashicorp/aws\"\n"
    "      version = \"~> 6.0\"\n"
    "    }\n"
    "  }\n"
    "}\n";

constexpr std::string_view toolName = "terraform";

// Host of the public registry, dropped from provider addresses shown to the user.
constexpr std::string_view registryHost = "registry.terraform.io/";

// Terraform breaks its messages at any space, so every gap allows white space
// of any kind, line ends included.
const text::Rx& missingProvider() {
    static const text::Rx& rx = *new text::Rx(R"(provider\s+([\w.-]+/[\w.-]+/[\w.-]+)\s+was\s+not\s+found\s+in\s+any\s+of\s+the\s+search\s+locations)", 0);
    return rx;
}
// The plugin folder itself is missing, or holds no version that the answer's
// constraint accepts: this computer lacks the provider, the code is not wrong.
const text::Rx& providerNotHere() {
    static const text::Rx& rx = *new text::Rx(
        R"(available\s+versions\s+for\s+provider\s+([\w.-]+(?:/[\w.-]+){1,2}):\s+(?:cannot\s+search|no\s+available\s+releases\s+match\s+the\s+given\s+constraints))",
        0);
    return rx;
}
// The plugin folder holds the provider, but no version the constraint accepts.
const text::Rx& noMatchingVersion() {
    static const text::Rx& rx = *new text::Rx(
        R"(available\s+versions\s+for\s+provider\s+([\w.-]+(?:/[\w.-]+){1,2}):\s+no\s+available\s+releases\s+match\s+the\s+given\s+constraints[ \t]+([^\r\n]+))",
        0);
    return rx;
}
const text::Rx& moduleNotInstalled() {
    static const text::Rx& rx = *new text::Rx(R"(Module\s+not\s+installed)", 0);
    return rx;
}

// Modules are never fetched (init runs with -get=false): an answer that uses
// one cannot be checked here, which is no verdict on its code.
// What terraform validate reports when a provider plugin would not start or
// answer: the plugin broke down, the code was never looked at.
constexpr std::string_view pluginStartFailure = "Failed to load plugin schemas";

constexpr std::string_view modulesUnavailable = "모듈을 내려받지 않아서 Terraform 검사를 하지 못했어요";

std::string withoutHost(std::string address) {
    for (size_t at; (at = address.find(registryHost)) != std::string::npos;) address.erase(at, registryHost.size());
    return address;
}

std::string providerUnavailable(const std::string& address) {
    return "이 컴퓨터에 Terraform 공급자가 없어요(" + withoutHost(address) + ")";
}

// The versions of a provider ("hashicorp/aws" or with its host) that the
// plugin folder holds, in either of terraform's layouts: a folder per version,
// or terraform-provider-<type>_<version>_<platform>.zip files.
std::vector<std::string> installedVersions(const std::string& pluginDir, std::string address) {
    if (std::count(address.begin(), address.end(), '/') == 1) address.insert(0, registryHost);
    const std::filesystem::path folder = std::filesystem::path(pluginDir) / address;
    const std::string type = address.substr(address.rfind('/') + 1);
    const std::string zipPrefix = "terraform-provider-" + type + "_";
    std::vector<std::string> versions;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (entry.is_directory(ec)) {
            if (!name.empty() && name[0] >= '0' && name[0] <= '9') versions.push_back(std::move(name));
        } else if (name.starts_with(zipPrefix) && name.ends_with(".zip")) {
            name = name.substr(zipPrefix.size());
            versions.push_back(name.substr(0, name.find('_')));
        }
    }
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    return versions;
}

// Only other versions of the provider are here: say which one the code asks
// for and which ones this computer has.
std::string versionUnavailable(const std::string& address, const std::string& constraint,
                               const std::vector<std::string>& installed) {
    return "이 컴퓨터에 Terraform 공급자 " + withoutHost(address) + " " + text::pyStrip(constraint) +
           " 버전이 없어요(설치된 버전: " + join(installed, ", ") + ")";
}

// Whether "required_providers" occurs outside comments (#, // and /* */),
// ignoring what stands inside strings.
bool declaresProviders(std::string_view hcl) {
    std::string code;
    code.reserve(hcl.size());
    for (size_t i = 0; i < hcl.size();) {
        const char c = hcl[i];
        if (c == '"') {
            const size_t start = i++;
            while (i < hcl.size() && hcl[i] != '"' && hcl[i] != '\n') i += hcl[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, hcl.size());
            code.append(hcl.substr(start, i - start));
        } else if (c == '#' || (c == '/' && i + 1 < hcl.size() && hcl[i + 1] == '/')) {
            while (i < hcl.size() && hcl[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < hcl.size() && hcl[i + 1] == '*') {
            const size_t end = hcl.find("*/", i + 2);
            i = end == std::string_view::npos ? hcl.size() : end + 2;
            code.push_back(' ');
        } else {
            code.push_back(c);
            ++i;
        }
    }
    return code.find("required_providers") != std::string::npos;
}

}  // namespace

ToolOutcome Graders::computeTfValidate() {
    const std::vector<std::string> blocks = answer_.hclBlocks();
    const std::string hcl = join(blocks, "\n");
    if (text::pyStrip(hcl).empty()) return {false, "no HCL code block", std::nullopt};
    if (!setup_.terraform) return {false, "", "terraform이 설치돼 있지 않아요"};

    const std::string folder = subdirectory("tf");
    writeFile(folder + "/main.tf", hcl);
    if (!declaresProviders(hcl)) writeFile(folder + "/versions.tf", versionsTf);

    auto env = processEnvironment();
    env["TF_IN_AUTOMATION"] = "1";
    env["CHECKPOINT_DISABLE"] = "1";
    env.erase("TF_PLUGIN_CACHE_DIR");

    const auto removeDotTerraform = [&] {
        std::error_code ec;
        std::filesystem::remove_all(folder + "/.terraform", ec);
    };
    const auto otherVersions = [&](const std::string& output) -> std::optional<std::string> {
        const auto m = noMatchingVersion().find(output);
        if (!m) return std::nullopt;
        const std::string address = m->group(1).value_or("");
        const auto installed = installedVersions(setup_.pluginDir, address);
        if (installed.empty()) return std::nullopt;
        return versionUnavailable(address, m->group(2).value_or(""), installed);
    };
    ToolOutcome outcome;
    const double initTimeout = budgeted(terraformTimeout);
    const auto init = ToolRunner::run({*setup_.terraform, "init", "-backend=false", "-input=false", "-no-color",
                                       "-get=false", "-plugin-dir=" + setup_.pluginDir},
                                      folder, env, initTimeout, runner_);
    if (init.status != 0) {
        outcome.ok = false;
        outcome.message = "init: " + text::pySuffix(init.output, 1500);
        if (auto fault = runFault(toolName, init, initTimeout)) outcome.unavailable = std::move(fault);
        else if (auto m = missingProvider().find(init.output)) outcome.unavailable = providerUnavailable(m->group(1).value_or(""));
        else if (auto other = otherVersions(init.output)) outcome.unavailable = std::move(other);
        else if (auto n = providerNotHere().find(init.output)) outcome.unavailable = providerUnavailable(n->group(1).value_or(""));
        else if (moduleNotInstalled().search(init.output)) outcome.unavailable = std::string(modulesUnavailable);
        removeDotTerraform();
        return outcome;
    }
    // The report is on standard output; warnings (a missing CLI configuration
    // file, say) go to standard error and must not spoil it.
    const double validateTimeout = budgeted(terraformTimeout);
    const auto validate = ToolRunner::runStreams({*setup_.terraform, "validate", "-json", "-no-color"}, folder, env,
                                                 validateTimeout, runner_);
    removeDotTerraform();
    if (auto fault = runFault(toolName, validate, validateTimeout))
        return {false, text::pySuffix(validate.out + validate.err, 1500), std::move(fault)};
    const size_t brace = validate.out.find('{');
    nlohmann::json report;
    if (brace != std::string::npos) report = nlohmann::json::parse(validate.out.substr(brace), nullptr, false);
    if (brace == std::string::npos || !report.is_object()) {
        return {false, text::pySuffix(validate.out + validate.err, 1500), std::nullopt};
    }
    std::vector<std::string> lines;
    size_t moduleErrors = 0, pluginErrors = 0, otherErrors = 0;
    if (const auto* diagnostics = member(report, "diagnostics"); diagnostics && diagnostics->is_array()) {
        for (const auto& d : *diagnostics) {
            if (!d.is_object()) continue;
            std::string line = jsonText(member(d, "severity")) + ": " + jsonText(member(d, "summary"));
            if (const auto* detail = member(d, "detail")) line += " " + jsonText(detail);
            if (jsonText(member(d, "severity")) == "error") {
                const std::string summary = jsonText(member(d, "summary"));
                ++(moduleNotInstalled().search(summary) ? moduleErrors
                   : summary == pluginStartFailure      ? pluginErrors
                                                        : otherErrors);
            }
            lines.push_back(text::pyStrip(line));
        }
    }
    outcome.message = text::py(join(lines, "; "), 1500);
    const auto* valid = member(report, "valid");
    outcome.ok = valid && valid->is_boolean() && valid->get<bool>();
    if (!outcome.ok && pluginErrors > 0 && otherErrors == 0)
        outcome.unavailable = toolCrashed(toolName, "공급자 플러그인을 시작하지 못함");
    else if (!outcome.ok && moduleErrors > 0 && otherErrors == 0)
        outcome.unavailable = std::string(modulesUnavailable);
    return outcome;
}

}  // namespace ovrane::checks
