#include "tree_walk.h"

#include "file_reading.h"
#include "ovrane/kit/text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace ovrane::workspace::detail {

namespace {

std::string join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string childRelative(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
}

// The ignore file of one folder, when it is a regular file the deny rules allow.
std::optional<IgnoreRules> ignoreFile(const std::string& folder, const std::string& relative,
                                      const DenyRules& deny) {
    if (deny.denies(childRelative(relative, ".gitignore"))) return std::nullopt;
    auto text = readTextFile(join(folder, ".gitignore"), maxIgnoreFileBytes);
    if (!text) return std::nullopt;
    return IgnoreRules(*text, relative);
}

}  // namespace

std::vector<Entry> entries(const std::string& folder) {
    std::vector<Entry> out;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return out;
    while (const dirent* d = readdir(dir.get())) {
        std::string name = d->d_name;
        if (name == "." || name == ".." || !text::isValidUtf8(name)) continue;
        Entry e{name, false, false};
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (lstat(join(folder, name).c_str(), &st) == 0)
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        e.isSymlink = type == DT_LNK;
        if (type == DT_DIR) {
            e.isDirectory = true;
        } else if (type == DT_LNK) {
            struct stat st {};
            e.isDirectory = stat(join(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(e));
    }
    return out;
}

IgnoreStack ignoreStack(const Workspace::Root& root, const std::string& relative, const DenyRules& deny) {
    IgnoreStack stack;
    if (!root.isDirectory) return stack;
    std::string folder = root.path, base;
    size_t start = 0;
    for (;;) {
        if (auto rules = ignoreFile(folder, base, deny)) stack = stack.adding(std::move(*rules));
        // The next component, dropping empty pieces.
        while (start < relative.size() && relative[start] == '/') ++start;
        if (start >= relative.size()) break;
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        std::string component = relative.substr(start, slash - start);
        start = slash;
        folder = join(folder, component);
        base = childRelative(base, component);
    }
    return stack;
}

std::vector<Workspace::Location> searchBases(const Workspace& workspace, const std::optional<std::string>& path) {
    if (path && !path->empty() && *path != ".") return {workspace.resolve(*path)};
    if (path && *path == "." && workspace.roots().size() == 1) return {workspace.resolve(".")};
    if (workspace.roots().empty()) throw Workspace::Failure::empty();
    std::vector<Workspace::Location> out;
    for (const auto& root : workspace.roots()) out.push_back({root, root.path, "", root.isDirectory});
    return out;
}

void walk(const std::string& folder, const std::string& relative, const IgnoreStack& incoming, const DenyRules& deny,
          bool& go, const Workspace::Location& base, const Visitor& visit) {
    std::optional<IgnoreStack> own;
    if (auto rules = ignoreFile(folder, relative, deny)) own = incoming.adding(std::move(*rules));
    const IgnoreStack& stack = own ? *own : incoming;

    // Code-point order of the canonical composition; equivalent names keep
    // their listing order.
    struct Sorted {
        Entry entry;
        std::string key;
    };
    std::vector<Sorted> list;
    for (auto& e : entries(folder)) {
        std::string key = text::isAscii(e.name) ? e.name : text::nfc(e.name);
        list.push_back({std::move(e), std::move(key)});
    }
    std::stable_sort(list.begin(), list.end(), [](const Sorted& a, const Sorted& b) { return a.key < b.key; });

    for (const auto& [e, key] : list) {
        if (!go) return;
        if (e.isSymlink || e.name == ".git") continue;
        std::string rel = childRelative(relative, e.name);
        if (deny.deniesEntry(rel) || stack.ignores(rel, e.isDirectory)) continue;
        std::string path = join(folder, e.name);
        if (e.isDirectory) walk(path, rel, stack, deny, go, base, visit);
        else go = visit(Workspace::Location{base.root, std::move(path), std::move(rel), false});
    }
}

void visitBases(const std::vector<Workspace::Location>& bases, const DenyRules& deny, const Visitor& visit) {
    for (const auto& base : bases) {
        if (!base.isDirectory) {
            visit(base);
            continue;
        }
        bool go = true;
        // The base's own ".gitignore" is read by the walk itself.
        IgnoreStack stack;
        if (!base.relative.empty()) {
            size_t slash = base.relative.rfind('/');
            stack = ignoreStack(base.root, slash == std::string::npos ? "" : base.relative.substr(0, slash), deny);
        }
        walk(base.path, base.relative, stack, deny, go, base, visit);
    }
}

}  // namespace ovrane::workspace::detail
