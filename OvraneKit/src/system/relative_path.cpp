/*
 * Checks and normalises relative paths by their text alone, without touching the file system. The
 * path functions share split and differ in strictness: isBeneath accepts plain names only, names
 * drops empty and "." parts, and linkTarget also resolves leading ".." parts.
 */
#include "ovrane/kit/system/relative_path.h"

namespace ovrane::sys::RelativePath {

namespace {

// Calls `part` with each slash-separated component, empty ones included.
template <class F>
void split(std::string_view path, F&& part) {
    for (;;) {
        const auto slash = path.find('/');
        part(path.substr(0, slash));
        if (slash == std::string_view::npos) return;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

bool isName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// "a//b" and "a/" fail, since split reports their empty components.
bool isBeneath(std::string_view path) {
    bool ok = !path.empty();
    split(path, [&](std::string_view part) { ok = ok && isName(part); });
    return ok;
}

// "a//./b" gives {a, b}; "" and "." give an empty list, not nullopt.
std::optional<std::vector<std::string>> names(std::string_view path) {
    if (path.starts_with('/') || path.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> out;
    bool ok = true;
    split(path, [&](std::string_view part) {
        if (part == "..") ok = false;
        else if (!part.empty() && part != ".") out.emplace_back(part);
    });
    if (!ok) return std::nullopt;
    return out;
}

std::optional<std::vector<std::string>> linkTarget(const std::vector<std::string>& at, std::string_view target) {
    if (at.empty() || target.empty() || target.starts_with('/') || target.find('\0') != std::string_view::npos)
        return std::nullopt;
    // A target is relative to the link's folder, so the link's own name goes: {a, b, link} with
    // "../c" starts at {a, b} and gives {a, c}.
    std::vector<std::string> out(at.begin(), at.end() - 1);
    bool ok = true, named = false;
    split(target, [&](std::string_view part) {
        if (!ok || part.empty() || part == ".") return;
        if (part == "..") {
            // After a name, ".." is refused because that name may itself be a link; with nothing
            // left to pop, it would climb above the root.
            if (named || out.empty()) ok = false;
            else out.pop_back();
            return;
        }
        named = true;
        out.emplace_back(part);
    });
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace ovrane::sys::RelativePath
