// One line of the verification record shown beside an answer, with an optional
// second line and an attached line diff.
//
// Threads: plain values; a const one may be read by any number of threads at once.
// Nothing here blocks or throws.
#pragma once

#include "ovrane/kit/text/diff_line.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovrane {

struct VerifyStep {
    enum class Kind { info, passed, warning, failed, unavailable };

    // Every field is given: a step has no default title, kind or identity.
    VerifyStep(int64_t id, std::string title, std::optional<std::string> detail, Kind kind, std::vector<text::DiffLine> diff)
        : id(id), title(std::move(title)), detail(std::move(detail)), kind(kind), diff(std::move(diff)) {}

    int64_t id;                         // identity within one answer run
    std::string title;                  // Korean, shown to the user
    std::optional<std::string> detail;  // a smaller second line; absent when none
    Kind kind;
    std::vector<text::DiffLine> diff;   // empty when none

    // All five fields; a missing detail differs from an empty one.
    friend bool operator==(const VerifyStep& a, const VerifyStep& b);
};

}  // namespace ovrane
