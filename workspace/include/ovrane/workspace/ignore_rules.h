// The rules of a project's ".gitignore" files: one file's rules below the folder
// that holds it, and the stack of every file met on the way down a tree. Plain
// values over the text of the files (the file system is never read here);
// copies of a stack share its rules, which never change, so values may be read
// from several threads at once. Nothing here throws.
#pragma once

#include "ovrane/workspace/path_pattern.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::workspace {

struct IgnoreRules {
    struct Rule {
        PathPattern pattern;
        bool negated = false;
        bool directoryOnly = false;
    };

    // The whole text of one ignore file and its folder relative to the root
    // ("" for the root itself). Lines that yield no rule are skipped.
    IgnoreRules(std::string_view text, std::string base);

    std::string base;
    std::vector<Rule> rules;
};

class IgnoreStack {
public:
    IgnoreStack() = default;
    // A copy with the rules appended after all others (deeper folders last).
    IgnoreStack adding(IgnoreRules rules) const;
    // True when the path (relative to the root) is ignored; the deepest file
    // with a matching rule decides, and within a file the last matching rule.
    bool ignores(std::string_view path, bool isDirectory) const;

    // Outermost first; shared by copies, so adding is cheap.
    const std::vector<std::shared_ptr<const IgnoreRules>>& files() const { return files_; }

private:
    std::vector<std::shared_ptr<const IgnoreRules>> files_;
};

}  // namespace ovrane::workspace
