// The walk that glob and grep share, and the folder reading all three folder
// tools share: entries of a folder, the ignore stack in force at a location,
// and the search bases a model-given path stands for.
#pragma once

#include "ovrane/workspace/deny_rules.h"
#include "ovrane/workspace/ignore_rules.h"
#include "ovrane/workspace/workspace.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::workspace::detail {

struct Entry {
    std::string name;
    bool isDirectory = false;  // following a link
    bool isSymlink = false;    // the entry itself
};

// Every name in the folder except "." and "..", unsorted; names that are not
// valid UTF-8 are left out (they are never shown or resolved). An unlistable
// folder has no entries.
std::vector<Entry> entries(const std::string& folder);

// The rules of every readable ".gitignore" from the root down to and including
// the folder that `relative` names inside `root`.
IgnoreStack ignoreStack(const Workspace::Root& root, const std::string& relative, const DenyRules& deny);

// The locations glob and grep search for their optional path argument.
// Throws Workspace::Failure.
std::vector<Workspace::Location> searchBases(const Workspace& workspace, const std::optional<std::string>& path);

// Answers true to go on, false to stop the whole walk.
using Visitor = std::function<bool(const Workspace::Location& file)>;

// Depth-first over the files below one folder, sorted by name, never through a
// link, leaving out denied, ".git" and ignored entries.
void walk(const std::string& folder, const std::string& relative, const IgnoreStack& stack, const DenyRules& deny,
          bool& go, const Workspace::Location& base, const Visitor& visit);

// Walks each folder base with a fresh go-on flag; a file base is handed to the
// visitor directly, whose answer is then not used.
void visitBases(const std::vector<Workspace::Location>& bases, const DenyRules& deny, const Visitor& visit);

}  // namespace ovrane::workspace::detail
