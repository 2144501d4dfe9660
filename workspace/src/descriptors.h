// Opening what the workspace checked, and nothing else: every path is opened
// component by component without following a symbolic link anywhere, so a
// folder swapped for a link between the check and the open is refused rather
// than followed out of the roots. Folders read later (a walk's subfolders, the
// files in them) are opened relative to the descriptor of the folder above.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace ovrane::workspace::detail {

// A file descriptor that closes itself; -1 when nothing is open.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens an absolute, normalised path (no ".", "..", or link components; the
// workspace's own paths are so) with `flags`, refusing a link at any component
// (errno ELOOP or ENOTDIR). Uses openat2 with RESOLVE_NO_SYMLINKS where the
// kernel has it, else walks the components with openat and O_NOFOLLOW.
Fd openNoLinks(std::string_view absolutePath, int flags);

// A folder below an open folder, never through a link; `name` is one component.
// `pathOnly` opens it only to reach what is inside (no right to list needed).
Fd openFolderAt(int folder, const std::string& name, bool pathOnly = false);

// The folder holding an absolute path and the last component of the path:
// ("/a/b", "c") for "/a/b/c", ("/", "x") for "/x".
std::pair<std::string_view, std::string_view> splitParent(std::string_view absolutePath);

// Test seam: false makes openNoLinks take the openat walk even where openat2
// exists, so that both ways are exercised.
void allowOpenat2(bool allowed);

}  // namespace ovrane::workspace::detail
