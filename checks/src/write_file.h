// Files the checkers write into their private folders (made with
// `Platform::makePrivateDirectory`) before a run.
#pragma once

#include <string>
#include <string_view>

namespace ovrane::checks {

// Creates the parent folders of `path` and writes `content` over any earlier
// file; failures are ignored (the checker then runs and reports what it sees).
void writeFile(const std::string& path, std::string_view content);

}  // namespace ovrane::checks
