// The result of one checker run: whether the checker ran and found nothing at
// error level, its (shortened) output or a fixed text, and why it gave no
// verdict when it could not run here.
#pragma once

#include <optional>
#include <string>

namespace ovrane::checks {

struct ToolOutcome {
    bool ok = false;
    std::string message;
    std::optional<std::string> unavailable;

    bool operator==(const ToolOutcome&) const = default;
};

}  // namespace ovrane::checks
