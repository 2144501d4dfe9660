// The walk that glob and grep share, and the folder reading all three folder
// tools share: entries of a folder, the ignore stack in force at a location,
// and the search bases a model-given path stands for. Everything here runs on
// the caller's thread and keeps no state between calls.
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
    bool isRegular = false;    // the entry itself is a regular file (as listed)
};

// Every name in the folder except "." and "..", unsorted; names that are not
// valid UTF-8 are left out (they are never shown or resolved). An unlistable
// folder has no entries. The folder is opened without following links.
std::vector<Entry> entries(const std::string& folder);
// The same for an open folder.
std::vector<Entry> entriesAt(int folder);

// The rules of every readable ".gitignore" from the root down to and including
// the folder that `relative` names inside `root`.
IgnoreStack ignoreStack(const Workspace::Root& root, const std::string& relative, const DenyRules& deny);

// The locations glob and grep search for their optional path argument.
// Throws Workspace::Failure.
std::vector<Workspace::Location> searchBases(const Workspace& workspace, const std::optional<std::string>& path);

// One file the walk reached: where it is, and how to open it without going
// through its path again (the folder descriptor stays open while the visitor
// runs). A file base has no folder descriptor: `folder` is -1 and the file is
// opened by its path.
struct WalkedFile {
    const Workspace::Location& location;
    int folder;
    const std::string& name;
    bool knownRegular;  // the listing said it is a regular file
};

// Answers true to go on, false to stop the whole walk.
using Visitor = std::function<bool(const Workspace::Location& file)>;
using FileVisitor = std::function<bool(const WalkedFile& file)>;

// Walks each folder base with a fresh go-on flag: depth-first, sorted by name,
// never through a link, leaving out denied, ".git" and ignored entries. A file
// base is handed to the visitor directly, whose answer is then not used. A base
// that the deny rules lock (a root such as ~/.ssh, a file root named .env) is
// passed over. Every folder is opened from the one above it, so what is
// visited is what was checked.
void visitFiles(const std::vector<Workspace::Location>& bases, const DenyRules& deny, const FileVisitor& visit);
void visitBases(const std::vector<Workspace::Location>& bases, const DenyRules& deny, const Visitor& visit);

}  // namespace ovrane::workspace::detail
