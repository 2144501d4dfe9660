#include "ovrane/workspace/workspace.h"

#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/text.h"

#include <pwd.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

namespace ovrane::workspace {

Workspace::Failure Workspace::Failure::notFound(std::string path) {
    std::string d = "Not found: " + path;
    return Failure(Kind::notFound, std::move(path), std::move(d));
}
Workspace::Failure Workspace::Failure::outside(std::string path) {
    std::string d = "Outside the added folders, so OVRANE cannot read it: " + path;
    return Failure(Kind::outside, std::move(path), std::move(d));
}
Workspace::Failure Workspace::Failure::denied(std::string path) {
    std::string d = "Locked (a secret-looking file), so OVRANE does not read it: " + path;
    return Failure(Kind::denied, std::move(path), std::move(d));
}
Workspace::Failure Workspace::Failure::empty() {
    return Failure(Kind::empty, {}, "No folder or file has been added.");
}

namespace {

// The home folder of the current user ("") or of a named one. Resolution runs
// on any thread, so the password database is read with the re-entrant call.
std::optional<std::string> homeOf(std::string_view user) {
    if (user.empty()) return sys::Platform::homeDirectory();
    const std::string name(user);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_dir) return std::string(found->pw_dir);
    return std::nullopt;
}

std::string expandTilde(std::string_view path) {
    if (!path.starts_with('~')) return std::string(path);
    size_t slash = path.find('/');
    std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    auto home = homeOf(user);
    if (!home) return std::string(path);
    return *home + std::string(slash == std::string_view::npos ? std::string_view() : path.substr(slash));
}

// Follows links; false when nothing is there.
bool exists(const std::string& path, bool* isDirectory = nullptr) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

std::string lastComponent(std::string_view path) {
    if (path == "/") return "/";
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Symbolic links followed in one path before it counts as a loop (the
// kernel's own limit).
constexpr int maxLinks = 40;

std::string currentFolder() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::optional<std::string> readLink(const std::string& path) {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() >= (1u << 20)) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// The "/"-separated pieces of a path, appended (or, with `front`, put before
// what is there, in order).
void splitInto(std::string_view path, std::deque<std::string>& out, bool front) {
    std::vector<std::string> pieces;
    for (size_t start = 0; start <= path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) pieces.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    if (front) out.insert(out.begin(), pieces.begin(), pieces.end());
    else out.insert(out.end(), pieces.begin(), pieces.end());
}


}  // namespace

std::string Workspace::normalise(std::string_view path) {
    std::string expanded = expandTilde(path);
    if (!expanded.starts_with('/')) {
        std::string cwd = currentFolder();
        expanded = (cwd.empty() ? std::string() : cwd) + "/" + expanded;
    }
    // Components still to read, front first; a link's target is put in front
    // of the rest, as the kernel reads it.
    std::deque<std::string> pending;
    splitInto(expanded, pending, false);
    std::string resolved;         // the path so far, "" for "/"
    std::vector<size_t> lengths;  // its length before each component
    size_t existing = SIZE_MAX;   // components that exist (SIZE_MAX: all)
    int links = 0;
    while (!pending.empty()) {
        std::string c = std::move(pending.front());
        pending.pop_front();
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            // Over existing folders, whose links are resolved already, this
            // is the real parent. After a missing name the kernel has no
            // parent to go to; the missing name is dropped as written.
            if (!lengths.empty()) {
                resolved.resize(lengths.back());
                lengths.pop_back();
            }
            if (existing != SIZE_MAX && lengths.size() <= existing) existing = SIZE_MAX;
            continue;
        }
        std::string here = resolved + "/" + c;
        if (existing == SIZE_MAX) {
            struct stat st {};
            if (lstat(here.c_str(), &st) != 0) {
                existing = lengths.size();
            } else if (S_ISLNK(st.st_mode)) {
                auto target = readLink(here);
                if (target && ++links <= maxLinks) {
                    if (target->starts_with('/')) {
                        resolved.clear();
                        lengths.clear();
                    }
                    splitInto(*target, pending, true);
                    continue;
                }
                // A link that cannot be read, or a loop: nothing is found
                // through it, as for the kernel.
                existing = lengths.size();
            }
        }
        lengths.push_back(resolved.size());
        resolved = std::move(here);
    }
    return resolved.empty() ? "/" : resolved;
}

Workspace::Workspace(const std::vector<std::string>& items, DenyRules deny) : deny_(std::move(deny)) {
    for (const auto& item : items) {
        // The system calls would read a path only up to a NUL byte.
        if (item.find('\0') != std::string::npos) continue;
        std::string path = normalise(item);
        bool isDirectory = false;
        if (!text::isValidUtf8(path) || !exists(path, &isDirectory)) continue;
        bool repeated = false;
        for (const auto& r : roots_) repeated = repeated || r.path == path;
        if (repeated) continue;
        // The n-th root with the same last component is labelled name-n; when
        // that label is taken already (an item may itself be named so), the
        // numbering goes on until the label is free, so labels stay unique.
        std::string name = lastComponent(path);
        size_t n = 1;
        for (const auto& r : roots_) n += text::canonEq(lastComponent(r.path), name) ? 1 : 0;
        auto taken = [&](const std::string& label) {
            for (const auto& r : roots_)
                if (text::canonEq(r.label, label)) return true;
            return false;
        };
        std::string label = n == 1 ? name : name + "-" + std::to_string(n);
        while (taken(label)) label = name + "-" + std::to_string(++n);
        roots_.push_back(Root{path, isDirectory, label});
    }
}

namespace {

// One place a model's path may name: a path to test, and the root it must lie in.
struct Candidate {
    std::string path;
    const Workspace::Root* root;
};

// The places a trimmed path may name, in the order they are tried: the first
// root for "" and "."; the root that holds an absolute or "~" path; else the
// root whose label is the first component, then every folder root.
std::vector<Candidate> candidatesFor(std::string_view trimmed, const std::vector<Workspace::Root>& roots,
                                     const std::string& original) {
    std::vector<Candidate> candidates;
    if (trimmed.empty() || trimmed == ".") {
        candidates.push_back({roots.front().path, &roots.front()});
        return candidates;
    }
    if (trimmed.starts_with('/') || trimmed.starts_with('~')) {
        std::string normalised = Workspace::normalise(trimmed);
        for (const auto& root : roots) {
            std::string prefix = root.path == "/" ? "/" : root.path + "/";
            if (normalised == root.path || normalised.starts_with(prefix)) {
                candidates.push_back({std::move(normalised), &root});
                return candidates;
            }
        }
        throw Workspace::Failure::outside(original);
    }
    const size_t slash = trimmed.find('/');
    const std::string_view firstComponent = trimmed.substr(0, slash);
    for (const auto& root : roots) {
        if (!text::canonEq(root.label, firstComponent)) continue;
        std::string_view rest = slash == std::string_view::npos ? std::string_view() : trimmed.substr(slash);
        while (rest.starts_with('/')) rest.remove_prefix(1);
        while (rest.ends_with('/')) rest.remove_suffix(1);
        if (rest.empty()) candidates.push_back({root.path, &root});
        else if (root.isDirectory) candidates.push_back({root.path + "/" + std::string(rest), &root});
        break;
    }
    for (const auto& root : roots)
        if (root.isDirectory) candidates.push_back({root.path + "/" + std::string(trimmed), &root});
    return candidates;
}

// The relative path of a normalised item inside its root; none when the item
// lies outside it.
std::optional<std::string> relativeInside(const std::string& item, const Workspace::Root& root) {
    if (item == root.path) return std::string();
    const std::string prefix = root.path == "/" ? "/" : root.path + "/";
    if (!item.starts_with(prefix)) return std::nullopt;
    return item.substr(prefix.size());
}

}  // namespace

Workspace::Location Workspace::resolve(std::string_view p) const {
    if (roots_.empty()) throw Failure::empty();
    const std::string original(p);
    std::string_view trimmed = text::trimWhiteSpaceAndLineEnds(p);
    if (trimmed.starts_with("./")) trimmed.remove_prefix(2);
    // No file name holds a NUL byte; the system calls would stop reading the
    // path there and find another item than the one named.
    if (trimmed.find('\0') != std::string_view::npos) throw Failure::notFound(original);

    bool ledOutside = false;
    for (const auto& candidate : candidatesFor(trimmed, roots_, original)) {
        // The normalised path is the one tested and the one read, so its
        // existence decides (a ".." after a missing name is dropped as written).
        std::string item = normalise(candidate.path);
        if (!exists(item)) continue;
        // Names that are not valid UTF-8 are never resolved.
        if (!text::isValidUtf8(item)) continue;
        auto relative = relativeInside(item, *candidate.root);
        if (!relative) {
            ledOutside = true;
            continue;
        }
        if (denies(*candidate.root, *relative)) throw Failure::denied(original);
        bool isDirectory = false;
        exists(item, &isDirectory);
        return Location{*candidate.root, std::move(item), std::move(*relative), isDirectory};
    }
    if (ledOutside) throw Failure::outside(original);
    throw Failure::notFound(original);
}

Workspace::DenyScope Workspace::denyScope(const Root& root) {
    if (root.path == "/") return {};
    auto [parent, name] = [&] {
        size_t slash = root.path.rfind('/');
        return std::pair(std::string_view(root.path).substr(0, slash), std::string_view(root.path).substr(slash + 1));
    }();
    while (parent.starts_with('/')) parent.remove_prefix(1);
    return {std::string(parent), std::string(name)};
}

std::string Workspace::DenyScope::path(std::string_view relative) const {
    if (name.empty()) return std::string(relative);
    if (relative.empty()) return name;
    std::string out = name;
    out += '/';
    out += relative;
    return out;
}

bool Workspace::denies(const Root& root, std::string_view relative) const {
    const DenyScope scope = denyScope(root);
    return deny_.denies(scope.path(relative), scope.above);
}

std::string Workspace::display(const Location& location) const {
    if (!location.root.isDirectory) return location.root.label;
    if (roots_.size() == 1) return location.relative.empty() ? "." : location.relative;
    return location.relative.empty() ? location.root.label : location.root.label + "/" + location.relative;
}

}  // namespace ovrane::workspace
