// One question of the conversation with everything its answer has produced so
// far, and the label of one workspace item shown with a question. Plain values:
// the conversation store is their only writer, views read copies.
#pragma once

#include "ovrane/kit/answer/source.h"
#include "ovrane/kit/answer/verify_result.h"
#include "ovrane/kit/answer/verify_step.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::app {

struct WorkspaceName {
    std::string label;
    bool isFolder = false;

    friend bool operator==(const WorkspaceName& a, const WorkspaceName& b);
};

struct Turn {
    std::string id;  // fixed: a random UUID, how the answer's events find the turn
    std::string question;  // fixed, trimmed
    bool crisis = false;   // fixed
    std::vector<WorkspaceName> workspace;
    std::string text;
    std::vector<Source> sources;
    std::vector<VerifyStep> steps;
    std::optional<VerifyResult> verify;
    std::vector<CodeCheck> checks;
    std::optional<std::string> beforeRevise;  // the text as it stood when a revision began
    std::optional<double> seconds;
    std::optional<std::string> failure;
    bool stopped = false;
    bool finished = false;
    bool isPreview = false;  // fixed

    // The answer was stopped: a revision in progress gives way to the text it
    // replaced, and code without a verdict gets the verdict "stopped".
    void markStopped();
    // The verdict to show with one code block of the answer (its raw text): the
    // first check whose code is the block's key, else the whole answer's verdict.
    std::optional<VerifyResult> resultForCode(std::string_view code) const;

    // Field by field; texts by canonical equivalence, seconds as doubles.
    friend bool operator==(const Turn& a, const Turn& b);
};

}  // namespace ovrane::app

template <>
struct std::hash<ovrane::app::WorkspaceName> {
    size_t operator()(const ovrane::app::WorkspaceName& n) const noexcept;
};
