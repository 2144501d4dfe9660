// The eight command-line checkers the system knows, with their Korean display
// titles and their lookup in a search path.
//
// Threads: the list is made once, never changed and never destroyed; `path` is
// Platform::find and shares its terms. Nothing here throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::VerifyTools {

// terraform, kubeconform, helm, aws, actionlint, hadolint, docker, gh.
const std::vector<std::string>& all();
// The display title of one of the eight names; any other name unchanged.
std::string title(std::string_view name);
// Platform::find.
std::optional<std::string> path(std::string_view of, const std::optional<std::string>& searchPath);

}  // namespace ovrane::VerifyTools
