// Private folders for checker runs: unique names, mode 0700, under the user's
// temporary folder, so that no other user can plant or read files in them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrane::checks {

// $TMPDIR when set and not empty, else /tmp; without a trailing slash.
std::string temporaryFolder();
// A new folder "<temporary folder>/<prefix>XXXXXX" (mkdtemp); none on failure.
std::optional<std::string> makePrivateFolder(std::string_view prefix);
// Creates the parent folders of `path` and writes `content` over any earlier
// file; failures are ignored (the checker then runs and reports what it sees).
void writeFile(const std::string& path, std::string_view content);

}  // namespace ovrane::checks
