// The secret-file deny rules: an ordered list of globs for files that are likely
// to hold secrets. A path that one of them matches is never read, searched or
// offered as readable. A value is immutable once made: copies share the
// compiled patterns, and one value may be used from any number of threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::workspace {

class DenyRules {
public:
    explicit DenyRules(std::vector<std::string> patterns);
    // The built-in list every workspace of the application uses.
    static const DenyRules& defaults();

    const std::vector<std::string>& patterns() const { return patterns_; }

    // True when the relative path names a secret-looking file or lies inside a
    // secret-looking folder. Only the text is looked at, never the file system.
    bool denies(std::string_view path) const { return denies(path, {}); }
    // The same for a path inside a folder given by its own path `above`
    // ("/"-separated, no leading "/"): plain and folder patterns look at the
    // components of `path` only, patterns with a "/" inside at `above` joined
    // with `path`, so that a file root such as ~/.kube/config is covered.
    bool denies(std::string_view path, std::string_view above) const;
    // The same answer for a path whose parent folders are already known not to
    // be denied (the tree walk): only its last component and the whole path are
    // tested.
    bool deniesEntry(std::string_view path, std::string_view above = {}) const;

private:
    struct Compiled;
    std::vector<std::string> patterns_;
    // Compiled once per pattern set; shared by copies.
    std::shared_ptr<const Compiled> compiled_;
};

}  // namespace ovrane::workspace
