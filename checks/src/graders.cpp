/*
 * Runs each check over one answer at most once and hands out references to the stored results. A
 * public getter fills its slot through once(), and for the checks with a memo key remembered()
 * first looks for an outcome from earlier equal inputs before the compute function runs the tool.
 * Those functions take scratch folders from subdirectory() and time limits from budgeted(), and
 * they run their tools through the watching runner, which notes when an outcome must not be kept.
 * The scratch folder is shared by all checks and goes with the object.
 */
#include "ovrane/checks/graders.h"

#include "checker_support.h"
#include "ovrane/kit/system/platform.h"
#include "write_file.h"

#include <algorithm>
#include <filesystem>

namespace ovrane::checks {

Graders::Graders(verify::CodeAnswer answer, ToolSetup setup, const sys::CommandRunner& runner, std::stop_token stop)
    : answer_(std::move(answer)), setup_(std::move(setup)), runner_(runner, std::move(stop)) {}

// Passes the request on and raises `unsettled` when the run was cut short or a stop was asked for.
// It does not lower the flag; remembered() does that before each computation.
sys::ChildProcess::Result Graders::WatchingRunner::run(const sys::ChildProcess::Request& request) const {
    sys::ChildProcess::Result result = stopping_.run(request);
    // A run cut short proves nothing for another time.
    if (result.ending == sys::ChildProcess::Ending::timedOut || result.ending == sys::ChildProcess::Ending::cancelled ||
        stop_.stop_requested())
        unsettled = true;
    return result;
}

// Without a memo this only computes. With one, the flag is cleared first, so that a run cut short
// in an earlier check does not keep this outcome out. Failing outcomes are kept like passing ones.
ToolOutcome Graders::remembered(const std::string& key, const std::function<ToolOutcome()>& compute) {
    if (!memo_) return compute();
    if (auto kept = memo_->find(key)) return *kept;
    runner_.unsettled = false;
    ToolOutcome outcome = compute();
    if (!runner_.unsettled) memo_->keep(key, outcome);
    return outcome;
}

Graders::~Graders() { cleanUp(); }

// May be called before the destructor calls it again: removing a folder that is gone does nothing,
// and errors are dropped.
void Graders::cleanUp() {
    if (!work_) return;
    std::error_code ec;
    std::filesystem::remove_all(*work_, ec);
}

// The counter is shared by all bases and does not go back, so names do not repeat: gha-1, then
// docker-2, docker-3.
std::string Graders::subdirectory(std::string_view base) {
    ++counter_;
    if (!work_) work_ = sys::Platform::makePrivateDirectory("ovrane-verify-");
    // Without a scratch folder the path names nothing and the tool fails to start.
    const std::string folder = work_.value_or(sys::Platform::temporaryDirectory() + "/ovrane-verify-unavailable") + "/" +
                               std::string(base) + "-" + std::to_string(counter_);
    std::error_code ec;
    if (work_) std::filesystem::create_directories(folder, ec);
    return folder;
}

template <typename T, typename F>
static const T& once(std::optional<T>& slot, F&& compute) {
    // The slot is filled only after compute returns, so an exception leaves it empty and the next
    // call tries again. Nothing is locked here, so one object must not be used from two threads at
    // once.
    if (!slot) slot = compute();
    return *slot;
}

// The key has to name everything that can change the outcome: the program file, its plugin folder
// and the text. An input left out would let an old outcome answer for a new case.
const ToolOutcome& Graders::tfValidate() {
    return once(tfValidate_, [&] {
        return remembered(inputsKey({"terraform", fileIdentity(setup_.terraform), setup_.pluginDir, answer_.hcl()}),
                          [&] { return computeTfValidate(); });
    });
}
const ToolOutcome& Graders::kubeconform() {
    return once(kubeconform_, [&] {
        return remembered(inputsKey({"kubeconform", fileIdentity(setup_.kubeconform), setup_.k8sVersion,
                                     setup_.kubeconformCache, setup_.crdSchemas.value_or("-"), answer_.yamlText()}),
                          [&] { return computeKubeconform(); });
    });
}
const std::vector<Graders::AwsChecked>& Graders::awsChecked() {
    return once(awsChecked_, [&] { return checkAws(answer_.aws()); });
}
const std::vector<verify::CodeAnswer::Workflow>& Graders::workflows() {
    return once(workflows_, [&] { return answer_.workflows(); });
}
const ToolOutcome& Graders::actionlint() {
    return once(actionlint_, [&] {
        // The tool runs with toolPath as its PATH, so that belongs in the key beside the program
        // and each workflow's name and text.
        std::vector<std::string> inputs{"actionlint", fileIdentity(setup_.actionlint), setup_.toolPath};
        for (const auto& w : workflows()) inputs.insert(inputs.end(), {w.file, w.text});
        return remembered(inputsKey(inputs), [&] { return computeActionlint(); });
    });
}
const std::vector<verify::CodeAnswer::ComposeFile>& Graders::composeFiles() {
    return once(composeFiles_, [&] { return answer_.composeFiles(); });
}
const ToolOutcome& Graders::composeConfig() {
    return once(composeConfig_, [&] {
        std::vector<std::string> inputs{"compose", fileIdentity(setup_.docker), fileIdentity(setup_.composePlugin()),
                                        setup_.toolPath};
        for (const auto& folder : setup_.dockerExtraPluginFolders()) inputs.push_back(folder);
        // Separates two lists of varying length. Without it, two folders a and b with no files
        // would give the same inputs as no folders and one file with path a and text b.
        inputs.push_back("files");
        for (const auto& f : composeFiles()) inputs.insert(inputs.end(), {f.path, f.text});
        return remembered(inputsKey(inputs), [&] { return computeComposeConfig(); });
    });
}
const std::vector<std::string>& Graders::dockerfiles() {
    return once(dockerfiles_, [&] { return answer_.dockerfiles(); });
}
const ToolOutcome& Graders::hadolint() {
    return once(hadolint_, [&] {
        std::vector<std::string> inputs{"hadolint", fileIdentity(setup_.hadolint), setup_.toolPath};
        for (const auto& body : dockerfiles()) inputs.push_back(body);
        return remembered(inputsKey(inputs), [&] { return computeHadolint(); });
    });
}
const std::vector<Graders::HelmChecked>& Graders::helmChecked() {
    return once(helmChecked_, [&] { return computeHelmChecked(); });
}
const std::vector<Graders::Argv>& Graders::cicdCommands() {
    return once(cicdCommands_, [&] { return answer_.cicdCommands(); });
}
const std::vector<Graders::CicdChecked>& Graders::cicdChecked() {
    return once(cicdChecked_, [&] { return computeCicdChecked(); });
}

// Cuts a limit in seconds to what is left before the deadline: a limit of 30 with 12 left gives
// 12. Once the deadline has passed the result is 0.001, so a runner does not get a zero or
// negative limit.
double Graders::budgeted(double timeout) const {
    if (!deadline_) return timeout;
    const double left = std::chrono::duration<double>(*deadline_ - std::chrono::steady_clock::now()).count();
    return std::min(timeout, std::max(left, 0.001));
}

// Gives one result for each command in the same order, repeats included, so results can be matched
// to commands by position.
std::vector<Graders::AwsChecked> Graders::checkAws(const std::vector<verify::Shell::AwsCommand>& commands) {
    std::vector<AwsChecked> out;
    out.reserve(commands.size());
    for (const auto& c : commands) out.push_back(checkAwsCommand(c));
    return out;
}

}  // namespace ovrane::checks
