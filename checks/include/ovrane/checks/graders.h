// The checkers of one answer text: its code blocks, the checker locations and
// one private scratch folder. Every result is computed at most once, on its
// first read, and kept, so the verification can read a result several times
// while its tool runs once. Each run gets a numbered subfolder of the scratch
// folder ("tf-1", "aws-2", ...); nothing is on disk before a tool runs.
//
// Thread sharing: one thread at a time (no lock); results that run a tool
// block the reading thread until it ended or timed out.
#pragma once

#include "ovrane/checks/check_memo.h"
#include "ovrane/checks/tool_outcome.h"
#include "ovrane/checks/tool_setup.h"
#include "ovrane/kit/system/child_process.h"
#include "ovrane/verify/code_answer.h"
#include "ovrane/verify/shell.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::checks {

class Graders {
public:
    using Argv = std::vector<std::string>;
    struct AwsChecked {
        verify::Shell::AwsCommand command;
        ToolOutcome outcome;
    };
    struct HelmChecked {
        Argv argv;
        ToolOutcome outcome;
    };
    struct CicdChecked {
        std::string kind;  // "gh" or "docker"
        ToolOutcome outcome;
        Argv argv;  // the command line checked
    };

    // The outcome message of an AWS CLI command that only works on the local
    // configuration and is therefore not run.
    static constexpr std::string_view localCommandMessage = "not run (local command)";

    // Time-outs of one run of each tool.
    static constexpr double terraformTimeout = 180;
    static constexpr double kubeconformTimeout = 120;
    static constexpr double awsTimeout = 40;
    static constexpr double cicdTimeout = 60;

    // A triggered `stop` ends the running tool (its group) and starts no other:
    // each such run ends as ToolRunner::cancelledStatus.
    Graders(verify::CodeAnswer answer, ToolSetup setup, const sys::CommandRunner& runner = sys::CommandRunner::system(),
            std::stop_token stop = {});
    // Removes the scratch folder: nothing of a verification stays behind.
    ~Graders();
    Graders(const Graders&) = delete;
    Graders& operator=(const Graders&) = delete;

    const verify::CodeAnswer& answer() const { return answer_; }
    const ToolSetup& setup() const { return setup_; }
    // The scratch folder; none until the first subfolder was asked for.
    const std::optional<std::string>& work() const { return work_; }

    const ToolOutcome& tfValidate();
    const ToolOutcome& kubeconform();
    const std::vector<AwsChecked>& awsChecked();
    const std::vector<verify::CodeAnswer::Workflow>& workflows();
    const ToolOutcome& actionlint();
    const std::vector<verify::CodeAnswer::ComposeFile>& composeFiles();
    const ToolOutcome& composeConfig();
    const std::vector<std::string>& dockerfiles();
    const ToolOutcome& hadolint();
    const std::vector<HelmChecked>& helmChecked();
    const std::vector<Argv>& cicdCommands();
    const std::vector<CicdChecked>& cicdChecked();

    // AWS CLI commands run offline, each in a new subfolder; not kept.
    std::vector<AwsChecked> checkAws(const std::vector<verify::Shell::AwsCommand>& commands);
    AwsChecked checkAwsCommand(const verify::Shell::AwsCommand& command);

    // Tool runs end by this time at the latest: a run's time-out is cut to what
    // is left (a run started after it times out at once).
    void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
    // Outcomes of runs with the same inputs come from `memo` when it has them,
    // and what runs here goes into it (not a run that timed out or was
    // stopped): no tool runs twice with the same inputs for one answer.
    void setMemo(std::shared_ptr<CheckMemo> memo) { memo_ = std::move(memo); }

    // Removes the scratch folder with everything in it; failures are ignored.
    void cleanUp();
    // A new numbered subfolder "<base>-<n>" (the scratch folder is made on the
    // first call, private to the user); its path whether or not it was made.
    std::string subdirectory(std::string_view base);

private:
    ToolOutcome computeTfValidate();
    ToolOutcome computeKubeconform();
    ToolOutcome computeActionlint();
    ToolOutcome computeComposeConfig();
    ToolOutcome computeHadolint();
    std::vector<HelmChecked> computeHelmChecked();
    std::vector<CicdChecked> computeCicdChecked();
    const std::string& dockerConfig();
    double budgeted(double timeout) const;
    // The outcome of `compute` for these inputs, from the memo or computed
    // (and then kept unless one of its runs timed out or was stopped).
    ToolOutcome remembered(const std::string& key, const std::function<ToolOutcome()>& compute);
    // One offline run of the AWS CLI with the prepared arguments in its folder.
    ToolOutcome runAws(const std::vector<std::string>& args, const std::string& folder,
                       const std::set<std::string>& inventedFor);

    // The stopping runner, noting runs that timed out or were stopped.
    class WatchingRunner final : public sys::CommandRunner {
    public:
        WatchingRunner(const sys::CommandRunner& inner, std::stop_token stop) : stopping_(inner, stop), stop_(stop) {}
        sys::ChildProcess::Result run(const sys::ChildProcess::Request& request) const override;
        mutable bool unsettled = false;

    private:
        sys::StoppingRunner stopping_;
        std::stop_token stop_;
    };

    verify::CodeAnswer answer_;
    ToolSetup setup_;
    const WatchingRunner runner_;
    std::shared_ptr<CheckMemo> memo_;
    std::optional<std::string> work_;
    int counter_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;

    std::optional<ToolOutcome> tfValidate_, kubeconform_, actionlint_, composeConfig_, hadolint_;
    std::optional<std::vector<AwsChecked>> awsChecked_;
    std::optional<std::vector<verify::CodeAnswer::Workflow>> workflows_;
    std::optional<std::vector<verify::CodeAnswer::ComposeFile>> composeFiles_;
    std::optional<std::vector<std::string>> dockerfiles_;
    std::optional<std::vector<HelmChecked>> helmChecked_;
    std::optional<std::vector<Argv>> cicdCommands_;
    std::optional<std::vector<CicdChecked>> cicdChecked_;
    std::optional<std::string> dockerConfig_;
};

}  // namespace ovrane::checks
