// The folders and single files a user added, with short labels, and the safe
// resolution of every path a model gives to one existing item inside one root.
// Paths that lead outside the roots or to secret-looking files are refused.
// A Workspace is an immutable value: any number of threads may resolve paths
// with one value at once. Building one and resolving read the file system
// afresh each time (blocking on it); only resolve throws, and only Failure.
#pragma once

#include "ovrane/kit/text/error.h"
#include "ovrane/workspace/deny_rules.h"

#include <string>
#include <string_view>
#include <vector>

namespace ovrane::workspace {

class Workspace {
public:
    struct Root {
        std::string path;  // normalised absolute path
        bool isDirectory = false;
        std::string label;  // unique among the roots
        friend bool operator==(const Root&, const Root&) = default;
    };

    struct Location {
        Root root;
        std::string path;      // normalised absolute path of the item
        std::string relative;  // "/"-separated, empty for the root itself
        bool isDirectory = false;
        friend bool operator==(const Location&, const Location&) = default;
    };

    // Why a path was refused; carries the path exactly as the caller gave it.
    class Failure : public text::Error {
    public:
        enum class Kind { notFound, outside, denied, empty };
        static Failure notFound(std::string path);
        static Failure outside(std::string path);
        static Failure denied(std::string path);
        static Failure empty();

        Kind kind() const { return kind_; }
        const std::string& path() const { return path_; }
        friend bool operator==(const Failure& a, const Failure& b) { return a.kind_ == b.kind_ && a.path_ == b.path_; }

    private:
        Failure(Kind kind, std::string path, std::string description)
            : text::Error(std::move(description)), kind_(kind), path_(std::move(path)) {}
        Kind kind_;
        std::string path_;
    };

    // The added items in order; missing and repeated items are left out, and so
    // are items whose path is not valid UTF-8.
    Workspace(const std::vector<std::string>& items, DenyRules deny);

    const std::vector<Root>& roots() const { return roots_; }
    const DenyRules& deny() const { return deny_; }

    // Throws Failure.
    Location resolve(std::string_view path) const;
    // The path text shown to the model.
    std::string display(const Location& location) const;

    // The deny test of an item inside a root: the root's own name joined with
    // the relative path, so that a root such as ~/.aws, or a file root named
    // .env, is covered as well as what lies inside an ordinary root; patterns
    // with a "/" inside also see the folders above the root (~/.kube/config
    // added as a file).
    bool denies(const Root& root, std::string_view relative) const;
    // What that test looks at: the folders above the root ("/"-separated, no
    // leading "/") and the root's own name ("" for the root "/").
    struct DenyScope {
        std::string above;
        std::string name;
        // The tested path of an item at `relative` inside the root.
        std::string path(std::string_view relative) const;
    };
    static DenyScope denyScope(const Root& root);

    // "~" expanded and made absolute, then read component by component as the
    // kernel reads it: every link of an existing prefix is resolved, ".." over
    // an existing folder goes to its real parent. Past the first missing name
    // nothing can be resolved; a ".." there drops the missing name as written.
    // No trailing "/" (except for "/" itself).
    static std::string normalise(std::string_view path);

private:
    std::vector<Root> roots_;
    DenyRules deny_;
};

}  // namespace ovrane::workspace
