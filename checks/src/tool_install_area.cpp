#include "tool_install_area.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>

#include "ovrane/checks/tool_install.h"

namespace ovrane::checks {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int errnum, const std::string& what) { throw ToolInstallError::system(errnum, what); }

// True when `inner` is a mount point below `outer`: the tools folder cannot be
// renamed then, nor anything moved into it from beside.
bool mountedOn(int outer, int inner) {
#ifdef STATX_MNT_ID
    struct statx x {}, y {};
    if (::statx(outer, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) == 0 &&
        ::statx(inner, "", AT_EMPTY_PATH, STATX_MNT_ID, &y) == 0 && (x.stx_mask & y.stx_mask & STATX_MNT_ID))
        return x.stx_mnt_id != y.stx_mnt_id;
#endif
    struct stat a {}, b {};
    return ::fstat(outer, &a) != 0 || ::fstat(inner, &b) != 0 || a.st_dev != b.st_dev;
}

// Removes a folder of the install's with everything in it; folders that the
// archives made read-only are opened up first.
void removeAll(const fs::path& path) {
    std::error_code ec;
    if (fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

// Removes the install folders in `dir` whose install has ended without removing
// them (its lock is free).
void removeStale(int dir, const fs::path& dirPath, const std::string& prefix) {
    for (const auto& name : tree::names(dir)) {
        if (!name.starts_with(prefix)) continue;
        tree::Fd f = tree::folderAt(dir, name);
        if (!f.open() || ::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
        removeAll(dirPath / name);
    }
}

}  // namespace

InstallArea::Lock::Lock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) fail(errno, "lock the tools folder");
}

InstallArea::Lock::~Lock() { ::flock(fd_, LOCK_UN); }

InstallArea::InstallArea(const fs::path& root) {
    root_ = fs::canonical(root);
    rootName_ = root_.filename().string();
    rootFd_ = tree::openFolder(root_);
    const fs::path parent = root_.parent_path();
    beside_ = !rootName_.empty() && parent != root_;
    if (beside_) {
        parentFd_ = tree::openFolder(parent);
        beside_ = ::faccessat(parentFd_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 &&
                  !mountedOn(parentFd_.get(), rootFd_.get());
    }
    const fs::path where = beside_ ? parent : root_;
    const std::string prefix = beside_ ? "." + rootName_ + "-install-" : ".install-";
    // Under the lock, so that no other install takes this folder for a
    // leftover between its making and its locking.
    Lock held(holder());
    removeStale(holder(), where, prefix);
    std::string name = (where / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(name.data())) fail(errno, "make the install folder in " + where.string());
    path_ = name;
    fd_ = tree::openFolder(path_);
    ::flock(fd_.get(), LOCK_EX | LOCK_NB);
}

InstallArea::~InstallArea() {
    if (!path_.empty()) removeAll(path_);
}

tree::Fd InstallArea::prepare(const std::vector<std::string>& touched) {
    touched_ = touched;
    // Another install may have replaced the tools folder since this one began.
    if (beside_) rootFd_ = tree::openFolder(root_);
    struct stat st {};
    if (::fstat(rootFd_.get(), &st) != 0) fail(errno, "stat the tools folder");
    if (::mkdirat(fd_.get(), "new", 0700) != 0) fail(errno, "make the new tools folder");
    tree::Fd fresh = tree::folderAt(fd_.get(), "new");
    if (!fresh.open()) fail(errno, "open the new tools folder");
    tree::copyTree(rootFd_.get(), fresh.get(), [&](const std::string& name) {
        if (beside_) return true;
        return std::find(touched_.begin(), touched_.end(), name) != touched_.end();
    });
    if (::fchmod(fresh.get(), st.st_mode & 07777) != 0) fail(errno, "chmod the new tools folder");
    return fresh;
}

bool InstallArea::exchange(int dirA, const std::string& a, int dirB, const std::string& b) {
    if (::renameat2(dirA, a.c_str(), dirB, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno == ENOENT) {
        if (::renameat(dirA, a.c_str(), dirB, b.c_str()) != 0) fail(errno, "move " + b + " into place");
        return false;
    }
    // A file system without exchanges: the old entry steps aside first, and
    // comes back when the new one cannot take its place.
    if (errno != EINVAL) fail(errno, "exchange " + b);
    const char* aside = "displaced";
    const bool existed = ::renameat(dirB, b.c_str(), fd_.get(), aside) == 0;
    if (!existed && errno != ENOENT) fail(errno, "move " + b + " aside");
    if (::renameat(dirA, a.c_str(), dirB, b.c_str()) != 0) {
        int error = errno;
        if (existed) ::renameat(fd_.get(), aside, dirB, b.c_str());
        fail(error, "move " + b + " into place");
    }
    if (existed && ::renameat(fd_.get(), aside, dirA, a.c_str()) != 0) fail(errno, "move the old " + b);
    return existed;
}

void InstallArea::commit() {
    if (beside_) {
        exchange(fd_.get(), "new", parentFd_.get(), rootName_);
        return;
    }
    tree::Fd fresh = tree::folderAt(fd_.get(), "new");
    if (!fresh.open()) fail(errno, "open the new tools folder");
    std::vector<std::pair<std::string, bool>> done;
    try {
        for (const auto& name : touched_) {
            struct stat st {};
            if (!tree::entryAt(fresh.get(), name, st)) continue;
            done.emplace_back(name, exchange(fresh.get(), name, rootFd_.get(), name));
        }
    } catch (...) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            try {
                if (it->second) exchange(fresh.get(), it->first, rootFd_.get(), it->first);
                else ::renameat(rootFd_.get(), it->first.c_str(), fresh.get(), it->first.c_str());
            } catch (const ToolInstallError&) {
            }
        }
        throw;
    }
}

}  // namespace ovrane::checks
