#include "ovrane/workspace/deny_rules.h"

#include "ovrane/kit/text/rx.h"
#include "ovrane/workspace/path_pattern.h"
#include "simple_glob.h"

#include <optional>
#include <variant>

namespace ovrane::workspace {

namespace {

// Deny expressions let "**" cross line ends as well: a folder whose name holds
// a line break must not hide a secret file below it.
constexpr uint32_t denyOptions = text::RxOptions::dotMatchesLineSeparators;

// Several anchored expressions asked together: true when any matches. Valid
// expressions are joined into one alternation so that a path costs one match;
// expressions the engine rejects match nothing, as single globs do.
class AnyOf {
public:
    explicit AnyOf(const std::vector<std::string>& expressions) {
        std::string joined;
        for (const auto& e : expressions) {
            auto compiled = text::Rx::checked(e, denyOptions, PathPattern::timeLimit);
            auto* rx = std::get_if<text::Rx>(&compiled);
            if (!rx) continue;
            single_.push_back(*rx);
            // Every translation is "^...$": anchoring the alternation as a
            // whole lets the engine try the start of the path only.
            if (!joined.empty()) joined += '|';
            joined += "(?:" + e.substr(1, e.size() - 2) + ")";
        }
        if (single_.size() > 1)
            if (auto compiled = text::Rx::checked("^(?:" + joined + ")$", denyOptions, PathPattern::timeLimit);
                std::holds_alternative<text::Rx>(compiled))
                joined_ = std::get<text::Rx>(compiled);
    }

    bool empty() const { return single_.empty(); }

    // A match that runs out of time counts as a match: when in doubt, deny.
    bool search(std::string_view s) const {
        try {
            if (joined_) return joined_->search(s);
            for (const auto& rx : single_)
                if (rx.search(s)) return true;
            return false;
        } catch (const text::Rx::TimedOut&) {
            return true;
        }
    }

private:
    std::vector<text::Rx> single_;
    std::optional<text::Rx> joined_;
};

// A set of globs: the simple ones answered directly, the others (and every
// path the direct matcher leaves to the engine) by the alternation.
class GlobSet {
public:
    explicit GlobSet(const std::vector<std::string>& globs) {
        std::vector<std::string> all, rest;
        for (const auto& g : globs) {
            all.push_back(PathPattern::translate(g));
            if (auto simple = detail::SimpleGlob::make(g)) simple_.push_back(std::move(*simple));
            else rest.push_back(all.back());
        }
        all_.emplace(all);
        rest_.emplace(rest);
        empty_ = globs.empty();
    }

    bool empty() const { return empty_; }

    bool search(std::string_view s) const {
        if (detail::SimpleGlob::needsEngine(s)) return all_->search(s);
        for (const auto& g : simple_)
            if (g.matchesPlain(s)) return true;
        return !rest_->empty() && rest_->search(s);
    }

private:
    std::vector<detail::SimpleGlob> simple_;
    std::optional<AnyOf> all_, rest_;
    bool empty_ = true;
};

}  // namespace

// Component rules (plain patterns and folder patterns without their "/") are
// tested against every component; path rules (a "/" inside) against the whole
// path, at its start or after any "/".
struct DenyRules::Compiled {
    explicit Compiled(const std::vector<std::string>& patterns)
        : component(expressions(patterns, false)), path(expressions(patterns, true)) {}

    static std::vector<std::string> expressions(const std::vector<std::string>& patterns, bool pathRules) {
        std::vector<std::string> out;
        for (const auto& p : patterns) {
            bool folder = !p.empty() && p.back() == '/';
            bool isPath = !folder && p.find('/') != std::string::npos;
            if (isPath != pathRules) continue;
            if (folder) {
                out.push_back(p.substr(0, p.size() - 1));
            } else if (isPath) {
                out.push_back("**/" + p);
                out.push_back(p);
            } else {
                out.push_back(p);
            }
        }
        return out;
    }

    GlobSet component;
    GlobSet path;
};

DenyRules::DenyRules(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), compiled_(std::make_shared<const Compiled>(patterns_)) {}

const DenyRules& DenyRules::defaults() {
    // Never destroyed: another thread may still read the rules while the process exits.
    static const DenyRules& rules = *new DenyRules({".env", ".env.*", "*.pem", "*.key", "*.p8", "*.p12", "*.pfx", "*.keystore",
                                  "*.jks", "id_rsa*", "id_ed25519*", "id_ecdsa*", "*.tfstate", "*.tfstate.*",
                                  "credentials", "credentials.*", ".netrc", ".npmrc", ".pypirc", ".ssh/", ".aws/",
                                  ".gnupg/", ".kube/config", ".docker/config.json"});
    return rules;
}

namespace {

// The text path rules are tested on.
std::string_view withAbove(std::string_view path, std::string_view above, std::string& joined) {
    if (above.empty()) return path;
    joined.reserve(above.size() + 1 + path.size());
    joined.append(above).append(1, '/').append(path);
    return joined;
}

}  // namespace

bool DenyRules::denies(std::string_view path, std::string_view above) const {
    bool any = false;
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) {
            any = true;
            if (!compiled_->component.empty() && compiled_->component.search(path.substr(start, slash - start)))
                return true;
        }
        start = slash + 1;
    }
    std::string joined;
    return any && !compiled_->path.empty() && compiled_->path.search(withAbove(path, above, joined));
}

bool DenyRules::deniesEntry(std::string_view path, std::string_view above) const {
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty()) return denies(path, above);
    if (!compiled_->component.empty() && compiled_->component.search(last)) return true;
    std::string joined;
    return !compiled_->path.empty() && compiled_->path.search(withAbove(path, above, joined));
}

}  // namespace ovrane::workspace
