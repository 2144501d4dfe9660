#include "descriptors.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace ovrane::workspace::detail {

namespace {

// Cleared for good once the kernel (or a sandbox filter) refuses openat2.
std::atomic<bool> openat2Usable{true};
std::atomic<bool> openat2Allowed{true};

Fd openByWalk(std::string_view path, int flags) {
    // Each folder on the way is opened as a path handle (no read right
    // needed), refusing links: O_DIRECTORY with O_NOFOLLOW fails on a link.
    Fd folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return {};
    size_t start = 0;
    for (;;) {
        while (start < path.size() && path[start] == '/') ++start;
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string name(path.substr(start, slash - start));
        size_t next = slash;
        while (next < path.size() && path[next] == '/') ++next;
        const bool last = next >= path.size();
        if (name.empty()) return Fd(openat(folder.get(), ".", flags | O_CLOEXEC));  // "/" itself
        if (name == "." || name == "..") {
            errno = EINVAL;
            return {};
        }
        if (last) return Fd(openat(folder.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        Fd inner(openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) return {};
        folder = std::move(inner);
        start = next;
    }
}

}  // namespace

void Fd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

void allowOpenat2(bool allowed) { openat2Allowed.store(allowed); }

Fd openNoLinks(std::string_view absolutePath, int flags) {
    if (!absolutePath.starts_with('/')) {
        errno = EINVAL;
        return {};
    }
    if (openat2Allowed.load(std::memory_order_relaxed) && openat2Usable.load(std::memory_order_relaxed)) {
        const std::string path(absolutePath);
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd >= 0) return Fd(static_cast<int>(fd));
        // ENOSYS: an older kernel; EPERM: a seccomp filter that does not know
        // the call. Either way the walk below does the same job.
        if (errno != ENOSYS && errno != EPERM) return {};
        openat2Usable.store(false);
    }
    return openByWalk(absolutePath, flags);
}

Fd openFolderAt(int folder, const std::string& name, bool pathOnly) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return {};
    }
    return Fd(openat(folder, name.c_str(), (pathOnly ? O_PATH : O_RDONLY) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::pair<std::string_view, std::string_view> splitParent(std::string_view absolutePath) {
    size_t slash = absolutePath.rfind('/');
    if (slash == std::string_view::npos) return {".", absolutePath};
    std::string_view parent = slash == 0 ? std::string_view("/") : absolutePath.substr(0, slash);
    return {parent, absolutePath.substr(slash + 1)};
}

}  // namespace ovrane::workspace::detail
