#include "tree_walk.h"

#include "file_reading.h"
#include "ovrane/kit/text/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The ignore file of one open folder, when it is a regular file the deny rules
// allow.
std::optional<IgnoreRules> ignoreFile(int folder, const std::string& relative, const Workspace::DenyScope& scope,
                                      const DenyRules& deny) {
    if (deny.denies(scope.path(childRelative(relative, ".gitignore")), scope.above)) return std::nullopt;
    auto text = readTextFileAt(folder, ".gitignore", maxIgnoreFileBytes);
    if (!text) return std::nullopt;
    return IgnoreRules(*text, relative);
}

// What one walk keeps while it descends.
struct Walk {
    const Workspace::Location& base;
    const DenyRules& deny;
    const Workspace::DenyScope scope;  // what the deny rules see of the base's root
    const FileVisitor& visit;
    bool go = true;

    void folder(int fd, const std::string& path, const std::string& relative, const IgnoreStack& incoming) {
        auto list = sortedEntries(fd);
        // Whether the folder has an ignore file shows in the listing itself.
        std::optional<IgnoreStack> own;
        const bool hasIgnoreFile = std::any_of(list.begin(), list.end(), [](const Entry& e) {
            return e.name == ".gitignore" && !e.isSymlink && !e.isDirectory;
        });
        if (hasIgnoreFile)
            if (auto rules = ignoreFile(fd, relative, scope, deny)) own = incoming.adding(std::move(*rules));
        const IgnoreStack& stack = own ? *own : incoming;

        // The deny rules see each entry with the root's own name in front; the
        // relative path is the tail of that text.
        const std::string seenFolder = scope.path(relative);
        const size_t skip = scope.name.empty() ? 0 : scope.name.size() + 1;
        for (const auto& e : list) {
            if (!go) return;
            if (e.isSymlink || e.name == ".git") continue;
            std::string seen = seenFolder.empty() ? e.name : seenFolder + "/" + e.name;
            const std::string_view rel = std::string_view(seen).substr(skip);
            if (deny.deniesEntry(seen, scope.above) || stack.ignores(rel, e.isDirectory)) continue;
            std::string childPath = join(path, e.name);
            if (e.isDirectory) {
                // Opened from this folder without following a link: a folder
                // swapped for a link since the listing is not entered.
                if (Fd sub = openFolderAt(fd, e.name)) folder(sub.get(), childPath, std::string(rel), stack);
            } else {
                const Workspace::Location location{base.root, std::move(childPath), std::string(rel), false};
                go = visit(WalkedFile{location, fd, e.name, e.isRegular});
            }
        }
    }

    // Code-point order of the canonical composition; equivalent names keep
    // their listing order.
    static std::vector<Entry> sortedEntries(int fd) {
        struct Keyed {
            Entry entry;
            std::string key;
        };
        std::vector<Keyed> keyed;
        for (auto& e : entriesAt(fd)) {
            std::string key = text::isAscii(e.name) ? std::string() : text::nfc(e.name);
            keyed.push_back({std::move(e), std::move(key)});
        }
        auto key = [](const Keyed& k) -> const std::string& { return k.key.empty() ? k.entry.name : k.key; };
        std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) { return key(a) < key(b); });
        std::vector<Entry> out;
        out.reserve(keyed.size());
        for (auto& k : keyed) out.push_back(std::move(k.entry));
        return out;
    }
};

}  // namespace

std::vector<Entry> entriesAt(int folder) {
    std::vector<Entry> out;
    // The listing owns its descriptor, so it gets a copy of the caller's.
    int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return out;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(copy), closedir);
    if (!dir) {
        close(copy);
        return out;
    }
    while (const dirent* d = readdir(dir.get())) {
        std::string name = d->d_name;
        if (name == "." || name == ".." || !text::isValidUtf8(name)) continue;
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        Entry e{std::move(name), type == DT_DIR, type == DT_LNK, type == DT_REG};
        if (e.isSymlink) {
            struct stat st {};
            e.isDirectory = fstatat(folder, e.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<Entry> entries(const std::string& folder) {
    Fd fd = openNoLinks(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) return {};
    return entriesAt(fd.get());
}

IgnoreStack ignoreStack(const Workspace::Root& root, const std::string& relative, const DenyRules& deny) {
    IgnoreStack stack;
    if (!root.isDirectory) return stack;
    const Workspace::DenyScope scope = Workspace::denyScope(root);
    Fd folder = openNoLinks(root.path, O_PATH | O_DIRECTORY);
    std::string base;
    size_t start = 0;
    while (folder) {
        if (auto rules = ignoreFile(folder.get(), base, scope, deny)) stack = stack.adding(std::move(*rules));
        // The next component, dropping empty pieces.
        while (start < relative.size() && relative[start] == '/') ++start;
        if (start >= relative.size()) break;
        size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        std::string component = relative.substr(start, slash - start);
        start = slash;
        folder = openFolderAt(folder.get(), component, true);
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

void visitFiles(const std::vector<Workspace::Location>& bases, const DenyRules& deny, const FileVisitor& visit) {
    for (const auto& base : bases) {
        // A root added as a secret itself (a file named .env, a folder such as
        // ~/.ssh) is never searched; resolved bases were tested already.
        const Workspace::DenyScope scope = Workspace::denyScope(base.root);
        if (deny.denies(scope.path(base.relative), scope.above)) continue;
        if (!base.isDirectory) {
            const std::string name(splitParent(base.path).second);
            visit(WalkedFile{base, -1, name, false});
            continue;
        }
        Fd folder = openNoLinks(base.path, O_RDONLY | O_DIRECTORY);
        if (!folder) continue;
        // The base's own ".gitignore" is read by the walk itself.
        IgnoreStack stack;
        if (!base.relative.empty()) {
            size_t slash = base.relative.rfind('/');
            stack = ignoreStack(base.root, slash == std::string::npos ? "" : base.relative.substr(0, slash), deny);
        }
        Walk walk{base, deny, scope, visit};
        walk.folder(folder.get(), base.path, base.relative, stack);
    }
}

void visitBases(const std::vector<Workspace::Location>& bases, const DenyRules& deny, const Visitor& visit) {
    visitFiles(bases, deny, [&](const WalkedFile& file) { return visit(file.location); });
}

}  // namespace ovrane::workspace::detail
