// What the answer pipeline uses of code verification: the domain of an answer's
// code, the checkers' label, one checking run with its report, the repair
// request, the verdicts and the checkers' version texts. The verification
// library provides the real one; tests give scripted ones.
//
// Threads: report() and versionOf() may block (child processes, file-system
// probes); the pipeline calls them off its producer thread, one at a time. The
// other operations are pure and may run on any thread.
#pragma once

#include "ovrane/checks/infra_verify.h"
#include "ovrane/kit/answer/verify_result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrane::engine {

// The verification library's own record of one checker's result and of one
// run over an answer, used here as it is.
using VerifyCheck = checks::InfraVerify::Check;
using VerifyReport = checks::InfraVerify::Report;

class AnswerVerifier {
public:
    // The words of one AWS CLI command give a hint for the repair request.
    using Hint = std::function<std::string(const std::vector<std::string>& words)>;

    virtual ~AnswerVerifier() = default;

    // "terraform", "cicd", "k8s" or "awscli" from the answer's code, or none.
    virtual std::optional<std::string> domainForCode(std::string_view answer) const = 0;
    // The label of a domain's checkers for the status line.
    virtual std::string toolsFor(std::string_view domain) const = 0;
    // Runs the domain's checkers on the answer's code and blocks until they
    // end; a stopped `stop` ends the checker runs early. Never throws: a
    // checker that cannot run is a check with an unavailable reason.
    virtual VerifyReport report(std::string_view answer, std::string_view domain, const Hint& hint,
                                std::stop_token stop) const = 0;
    // What report() reads of an answer for a domain, as one text: two answers
    // with the same text get the same report from the same checkers. None when
    // the verifier cannot tell; the pipeline then checks only finished texts.
    virtual std::optional<std::string> reportInput(std::string_view answer, std::string_view domain) const {
        (void)answer;
        (void)domain;
        return std::nullopt;
    }
    // The checker's label and version ("terraform 1.11.4"), or none. May start
    // the tool once to ask it; a stopped `stop` ends that run.
    virtual std::optional<std::string> versionOf(std::string_view tool, std::stop_token stop) const = 0;
    // The request to rewrite the answer, listing the problems.
    virtual std::string repairPrompt(const std::vector<std::string>& problems) const = 0;
    // The verifier of one answer's checks (its draft's and its repair's): a
    // check whose exact inputs it already ran gives that earlier outcome.
    // None when this verifier keeps nothing between reports.
    virtual std::shared_ptr<const AnswerVerifier> forOneAnswer() const { return nullptr; }
    // The verdict on the whole answer; none when there is nothing to say.
    virtual std::optional<VerifyResult> result(const VerifyReport& report, int64_t fixes) const = 0;
    // One verdict per checked or unchecked code block.
    virtual std::vector<CodeCheck> blockResults(const VerifyReport& report, int64_t fixes) const = 0;
};

}  // namespace ovrane::engine
