/*
 * Lists, walks, copies and descends folder trees through open descriptors, naming one entry at a
 * time in a folder already held. The walk and the copy share a pattern: read all the names of a
 * folder first, look at each entry without following links, then open a subfolder and recurse into
 * it. Descriptors are owned by Fd, so they close when a step returns or throws. A tolerant walk
 * passes over folders it cannot read, while a copy turns the same failure into a ToolInstallError.
 */
#include "tool_install_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "ovrane/checks/tool_install.h"

namespace ovrane::checks::tree {

namespace {

[[noreturn]] void fail(int errnum, const std::string& what) { throw ToolInstallError::system(errnum, what); }

// The names in a folder, read before anything in it changes.
std::vector<std::string> namesIn(int dir, bool tolerant) {
    std::vector<std::string> out;
    // Opening "." anew gives a separate read position, and closedir below closes this descriptor
    // rather than the caller's.
    int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!d) {
        int error = errno;
        if (copy >= 0) ::close(copy);
        if (tolerant) return out;
        fail(error, "read folder");
    }
    // readdir returns null both at the end and on an error, so errno must be zero before each call
    // to tell them apart.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") out.emplace_back(n);
        errno = 0;
    }
    int error = errno;
    ::closedir(d);
    if (error != 0 && !tolerant) fail(error, "read folder");
    return out;
}

void walkIn(int dir, std::vector<std::string>& path, const Visit& visit, bool tolerant) {
    // The path length is the depth: a folder 128 names down is still visited, but reading its
    // content is refused, even if it is empty.
    if (path.size() >= maxDepth) {
        if (tolerant) return;
        fail(ELOOP, "deeper than " + std::to_string(maxDepth) + " folders: " + joined(path));
    }
    for (auto& name : namesIn(dir, tolerant)) {
        struct stat st {};
        if (!entryAt(dir, name, st)) continue;
        path.push_back(std::move(name));
        // The visitor runs before the folder is opened, so a change of mode it makes there already
        // counts for the open below.
        visit(path, st, dir);
        if (S_ISDIR(st.st_mode)) {
            Fd sub = folderAt(dir, path.back());
            if (sub.open()) walkIn(sub.get(), path, visit, tolerant);
            else if (!tolerant && errno != ENOENT) fail(errno, "open " + joined(path));
        }
        path.pop_back();
    }
}

// A copy of a file that cannot be linked (another file system, too many links).
void copyFile(int from, int into, const std::string& name, const struct stat& st) {
    Fd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.open()) fail(errno, "open " + name);
    Fd out(::openat(into, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777));
    if (!out.open()) fail(errno, "create " + name);
    for (;;) {
        // With a null offset sendfile advances the file's own position, so each round goes on
        // where the last one ended, up to 1 MiB at a time.
        ssize_t n = ::sendfile(out.get(), in.get(), nullptr, 1 << 20);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "copy " + name);
        }
    }
    // The umask may have cut the mode at creation: 0775 under umask 022 gives 0755, and this
    // restores 0775.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) fail(errno, "chmod " + name);
}

void copyIn(int from, int into, std::size_t depth, const std::function<bool(const std::string&)>& keep) {
    if (depth >= maxDepth) fail(ELOOP, "deeper than " + std::to_string(maxDepth) + " folders");
    for (const auto& name : namesIn(from, false)) {
        if (keep && !keep(name)) continue;
        struct stat st {};
        if (!entryAt(from, name, st)) continue;
        if (S_ISDIR(st.st_mode)) {
            // Owner-only at first, so that a folder whose final mode is 0555 can still be filled;
            // its real mode is set after its content is in.
            if (::mkdirat(into, name.c_str(), 0700) != 0) fail(errno, "mkdir " + name);
            Fd src = folderAt(from, name), dst = folderAt(into, name);
            if (!src.open() || !dst.open()) fail(errno, "open " + name);
            // The empty filter keeps everything below the top level.
            copyIn(src.get(), dst.get(), depth + 1, {});
            if (::fchmod(dst.get(), st.st_mode & 07777) != 0) fail(errno, "chmod " + name);
        } else if (S_ISREG(st.st_mode)) {
            // A linked file is one inode in both trees, so writing to it in place or changing its
            // mode in one shows in the other.
            if (::linkat(from, name.c_str(), into, name.c_str(), 0) == 0) continue;
            if (errno != EXDEV && errno != EPERM && errno != EMLINK) fail(errno, "link " + name);
            copyFile(from, into, name, st);
        } else if (S_ISLNK(st.st_mode)) {
            auto target = linkAt(from, name);
            if (!target) fail(errno, "readlink " + name);
            if (::symlinkat(target->c_str(), into, name.c_str()) != 0) fail(errno, "symlink " + name);
        }
    }
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.release();
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out.append(out.empty() ? "" : "/").append(n);
    return out;
}

std::optional<std::string> linkAt(int dir, const std::string& name) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    // readlinkat cuts a long destination without an error, so a completely filled buffer is taken
    // as possibly cut and refused.
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

Fd openFolder(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.open()) fail(errno, "open " + path.string());
    return fd;
}

Fd folderAt(int dir, const std::string& name) {
    return Fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool entryAt(int dir, const std::string& name, struct stat& st) {
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Descent descend(int dir, const std::vector<std::string>& names, bool create) {
    Descent d;
    // The result owns its own descriptor, so closing it leaves `dir` open; with no names, it is
    // `dir` itself reopened.
    d.folder = Fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.folder.open()) fail(errno, "open folder");
    for (const auto& name : names) {
        struct stat st {};
        if (!entryAt(d.folder.get(), name, st)) {
            if (errno != ENOENT) fail(errno, "stat " + name);
            if (!create) {
                // The folder reached so far stays in the result: for a/b/c with b missing, it is
                // a.
                d.stop = Stop::missing;
                return d;
            }
            if (::mkdirat(d.folder.get(), name.c_str(), 0755) != 0) fail(errno, "mkdir " + name);
        } else if (S_ISLNK(st.st_mode)) {
            d.stop = Stop::link;
            return d;
        } else if (!S_ISDIR(st.st_mode)) {
            d.stop = Stop::notFolder;
            return d;
        }
        // Opened without following links, so a link put here since the status was read makes the
        // open fail instead of leading elsewhere.
        Fd next = folderAt(d.folder.get(), name);
        if (!next.open()) fail(errno, "open " + name);
        d.folder = std::move(next);
    }
    return d;
}

std::vector<std::string> names(int dir) { return namesIn(dir, true); }

void walk(int dir, const Visit& visit, bool tolerant) {
    std::vector<std::string> path;
    walkIn(dir, path, visit, tolerant);
}

void copyTree(int from, int into, const std::function<bool(const std::string&)>& keep) { copyIn(from, into, 0, keep); }

}  // namespace ovrane::checks::tree
