// Files of a tool install reached through folder descriptors: every name is
// opened beneath a folder the install holds, one component at a time and never
// through a symbolic link, so that no link in the tree (from an archive, a
// catalog step or an earlier install) can redirect a write, a move or a
// change of permissions.
//
// Threads: the functions share nothing; a tree is worked on by one thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ovrane::checks::tree {

// Deeper trees are refused: archives are limited to fewer levels when listed,
// so only a tools folder built by hand reaches this.
constexpr std::size_t maxDepth = 128;

// A descriptor closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A folder of the install's own (the tools folder, the install folder), by
// path; throws ToolInstallError::system.
Fd openFolder(const std::filesystem::path& path);
// The folder `name` directly in `dir`, not through a link; closed when there
// is none (errno says why).
Fd folderAt(int dir, const std::string& name);
// The status of `name` in `dir`, a link itself rather than its destination.
bool entryAt(int dir, const std::string& name, struct stat& st);

// The destination of the link `name` in `dir`; none when it is no link.
std::optional<std::string> linkAt(int dir, const std::string& name);
// Names joined by slashes, for messages.
std::string joined(const std::vector<std::string>& names);

// The names in the folder (none when it cannot be read).
std::vector<std::string> names(int dir);

// Where a descent stopped.
enum class Stop { none, missing, link, notFolder };
struct Descent {
    Fd folder;             // the last folder, when `stop` is none
    Stop stop = Stop::none;
};
// The folder `names` below `dir`, every component a real folder; with
// `create`, missing ones are made (mode 0755). Other failures throw
// ToolInstallError::system.
Descent descend(int dir, const std::vector<std::string>& names, bool create);

// Every entry below `dir`, folders before their content, with its path below
// `dir`, its status (links not followed) and the descriptor of the folder that
// holds it. Entries that vanish meanwhile are passed over; a tree deeper than
// `maxDepth` throws ToolInstallError::system (ELOOP) unless `tolerant`, which
// also passes over folders it cannot open (a tree that changes while measured).
using Visit = std::function<void(const std::vector<std::string>& path, const struct stat& st, int folder)>;
void walk(int dir, const Visit& visit, bool tolerant = false);

// Builds in the empty folder `into` the tree found in `from`: folders anew with
// their modes, files as hard links (copied where the file system refuses a
// link), links with the same destination; other kinds are left out. At the
// top, only the names `keep` accepts.
void copyTree(int from, int into, const std::function<bool(const std::string&)>& keep);

}  // namespace ovrane::checks::tree
