// kubeconform over the answer's Kubernetes YAML, strictly, against the schemas
// of the configured Kubernetes version from the local cache.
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

// Tells a schema that could not be found or fetched from a manifest that breaks its schema; letter
// case does not matter.
const text::Rx& missingSchema() {
    static const text::Rx& rx = *new text::Rx(text::Rx::i("could not find schema|failed downloading schema|error while downloading"));
    return rx;
}

}  // namespace

ToolOutcome Graders::computeKubeconform() {
    const std::string yaml = answer_.yamlText();
    // An answer without YAML is a failure, while the missing tool on the next line sets
    // unavailable. runSteps tests for YAML before it calls the checker.
    if (text::pyStrip(yaml).empty()) return {false, "no YAML code block", std::nullopt};
    if (!setup_.kubeconform) return {false, "", "kubeconform이 설치돼 있지 않아요"};

    const std::string folder = subdirectory("k8s");
    const std::string manifest = folder + "/manifest.yaml";
    writeFile(manifest, yaml);
    std::error_code ec;
    // Uses the overload that reports through ec and does not throw; ec is not read, so a folder
    // that cannot be made does not end the check here.
    std::filesystem::create_directories(setup_.kubeconformCache, ec);

    std::vector<std::string> argv{*setup_.kubeconform, "-strict", "-summary", "-output", "json",
                                  "-kubernetes-version", setup_.k8sVersion, "-cache", setup_.kubeconformCache,
                                  "-schema-location", "default"};
    if (setup_.crdSchemas) {
        // A second location is added beside the default one. The braces are placeholders that
        // kubeconform fills in for each resource.
        argv.push_back("-schema-location");
        argv.push_back(*setup_.crdSchemas + "/{{.Group}}/{{.ResourceKind}}_{{.ResourceAPIVersion}}.json");
    }
    argv.push_back(manifest);
    // The same limit goes to the run and to runFault, so a fault is judged by the time actually
    // allowed.
    const double timeout = budgeted(kubeconformTimeout);
    const auto run = ToolRunner::run(argv, folder, processEnvironment(), timeout, runner_);
    if (auto fault = runFault("kubeconform", run, timeout)) return {false, text::pySuffix(run.output, 1500), std::move(fault)};

    // With exceptions turned off, bad JSON gives a discarded value, which is no object, so the
    // next line handles it.
    const nlohmann::json report = nlohmann::json::parse(run.output, nullptr, false);
    if (!report.is_object()) return {false, text::pySuffix(run.output, 1500), std::nullopt};

    std::vector<std::string> lines;
    std::vector<std::string> missingKinds;
    size_t missing = 0;
    const auto* resources = member(report, "resources");
    if (resources && resources->is_array()) {
        for (const auto& r : *resources) {
            const std::string status = jsonText(member(r, "status"));
            // An empty document is no error; any other status, even an unknown one, is listed.
            if (status == "statusValid" || status == "statusEmpty") continue;
            const std::string kind = jsonText(member(r, "kind"));
            const std::string msg = jsonText(member(r, "msg"));
            lines.push_back(kind + "/" + jsonText(member(r, "name")) + ": " + msg);
            if (missingSchema().search(msg)) {
                // Counts resources, while missingKinds keeps each kind once for the message: two
                // Widgets without a schema give 2 and "Widget".
                ++missing;
                if (std::find(missingKinds.begin(), missingKinds.end(), kind) == missingKinds.end())
                    missingKinds.push_back(kind);
            }
        }
    }
    const auto* summary = member(report, "summary");
    const auto* valid = summary ? member(*summary, "valid") : nullptr;
    const bool someValid = valid && (valid->is_number_integer() || valid->is_number_unsigned()) &&
                           valid->get<long long>() >= 1;
    ToolOutcome outcome;
    // Exit status 0 is not enough: at least one resource must have been validated, so a file of
    // empty documents does not pass.
    outcome.ok = run.status == 0 && someValid && lines.empty();
    outcome.message = text::py(join(lines, "; "), 1500);
    // Falls back to the end of the raw output so that a failure without listed resources still has
    // a text.
    if (outcome.message.empty() && !outcome.ok) outcome.message = text::pySuffix(run.output, 800);
    // Only when all listed resources lack a schema is the check unavailable. With three lines and
    // two missing schemas, the third is a real error and the outcome stays a failure.
    if (missing > 0 && missing == lines.size()) {
        outcome.unavailable = join(missingKinds, ", ") + " 스키마가 이 컴퓨터에 없어요";
    }
    return outcome;
}

}  // namespace ovrane::checks
