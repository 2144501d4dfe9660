// The one rule for paths that come from outside (catalog entries, archive
// members, link destinations) and are joined to a folder: which texts stay
// inside the folder whatever it holds, and where a symbolic link placed inside
// it points. Catalogs check their names with it when they are read; installers
// check again before anything is written.
//
// Threads: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::sys::RelativePath {

// One path component: not empty, not "." or "..", without "/" or NUL.
bool isName(std::string_view name);

// One or more names joined by single slashes ("bin/tool"): not absolute, no
// "." or ".." component, no empty component or trailing slash, so the text
// alone says where it leads.
bool isBeneath(std::string_view path);

// The names of a path as archives write them ("./bin//tool/" is bin, tool):
// "." and empty components dropped; none when it is absolute, holds NUL or a
// ".." component. Empty for the folder itself.
std::optional<std::vector<std::string>> names(std::string_view path);

// Where a symbolic link made at `at` (names below the folder, the link's own
// name last) with the destination text `target` points, as names below the
// folder (empty: the folder itself). None when the destination is absolute,
// holds NUL, climbs above the folder, or has a ".." after a name (behind a
// name that is itself a link, ".." would lead elsewhere than the text says).
std::optional<std::vector<std::string>> linkTarget(const std::vector<std::string>& at, std::string_view target);

}  // namespace ovrane::sys::RelativePath
