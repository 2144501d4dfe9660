// Verification of one model answer: which domain's checkers apply, running
// them on the answer's code into a report (checks with their problems, what
// could not run and why, blocks no checker covered, code the domain needed and
// the answer lacks), the repair request for the model, and the verdicts on the
// whole answer and on each code block.
//
// `report` and `check` block the calling thread while the checkers run (each
// run bounded by its time-out, the whole report by `reportBudget`); the other
// operations are pure. Nothing is shared between calls.
#pragma once

#include "ovrane/checks/check_memo.h"
#include "ovrane/checks/tool_setup.h"
#include "ovrane/kit/answer/verify_result.h"
#include "ovrane/kit/system/child_process.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::checks {

struct InfraVerify {
    static constexpr int maxRepairs = 1;

    // Every tool run of one report ends within this time: a model answer with
    // dozens of commands must not hold the answer for dozens of time-outs.
    // Terraform's two runs (180 s each) fit; the worst report takes the budget
    // plus one run's termination grace (2 s) and pipe grace (2 s).
    static constexpr std::chrono::seconds reportBudget{600};

    struct Check {
        std::string tool;
        bool ok = false;
        std::string message;
        std::optional<std::string> unavailable;
        bool warning = false;
        std::vector<std::string> problems;
        std::vector<std::string> codes;
    };

    struct Unchecked {
        std::string code;
        std::string reason;
        bool operator==(const Unchecked&) const = default;
    };

    struct Report {
        std::vector<Check> checks;
        std::vector<std::string> missing;
        std::vector<Unchecked> unchecked;
        double seconds = 0;
        // The verdicts of the line checks (helm, AWS CLI, gh, docker) on each
        // block they cover, from the lines that block holds: one check each,
        // with the tool of its line check and the one key of its block in
        // `codes`. Only the per-block verdicts read them; a block missing
        // here takes its line check's verdict.
        std::vector<Check> byBlock;

        // The checks that ran (no unavailable reason), in order.
        std::vector<Check> ran() const;
        std::vector<std::string> problems() const;
        // Tools of `ran`, each once, joined with " · ".
        std::string toolNames() const;
        // Unavailable reasons, each once, in check order.
        std::vector<std::string> gaps() const;
    };

    // A hint appended to each AWS CLI problem text (the command's argument vector in).
    using Hint = std::function<std::string(const std::vector<std::string>&)>;

    // "terraform", "cicd", "k8s" or "awscli" from the answer's code, or none.
    static std::optional<std::string> domainForCode(std::string_view answer);
    static std::string toolsFor(std::string_view domain);

    // A triggered `stop` ends the running checker's process group at once and
    // starts no further one. What ran is then cut short and proves nothing, so
    // a stopped report is empty (only `seconds` is set) and a stopped check
    // finds no problem.
    //
    // With a `memo`, a checker run whose exact inputs an earlier report of the
    // same memo ran gives that report's outcome and does not run again (the
    // draft's and the repair's verification of one answer share one).
    static Report report(std::string_view answer, std::string_view domain, const Hint& hint, const ToolSetup& setup,
                         const sys::CommandRunner& runner = sys::CommandRunner::system(), std::stop_token stop = {},
                         std::shared_ptr<CheckMemo> memo = nullptr);
    // The problem texts and missing sentences only.
    static std::vector<std::string> check(std::string_view answer, std::string_view domain, const Hint& hint,
                                          const ToolSetup& setup, const sys::CommandRunner& runner = sys::CommandRunner::system(),
                                          std::stop_token stop = {}, std::shared_ptr<CheckMemo> memo = nullptr);
    static std::string repairPrompt(const std::vector<std::string>& problems);
    // The verdict on the whole answer and on each block. A failure or warning
    // found by any check stands; otherwise a block whose own checker could not
    // run (a file's file checker, a command block's line checkers) is not
    // verified, whatever checks of some of its lines passed, and neither is
    // the answer that holds it.
    static std::optional<VerifyResult> result(const Report& report, int64_t fixes);
    // A line check gives each block the verdict of the lines it holds, so a
    // wrong line in one block leaves the others' verdicts alone.
    static std::vector<CodeCheck> blockResults(const Report& report, int64_t fixes);
};

}  // namespace ovrane::checks
