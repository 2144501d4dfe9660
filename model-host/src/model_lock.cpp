#include "ovrane/model/model_lock.h"

#include "ovrane/kit/system/platform.h"
#include "ovrane/kit/text/text.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ovrane::model {
namespace {

namespace fs = std::filesystem;

// A mark is a process id, perhaps between blanks; a file longer than this is
// not one and is read no further.
constexpr size_t maxMarkBytes = 64 * 1024;

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Writes all of `text` to a new file; false with errno set on failure.
bool writeNew(const fs::path& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int saved = n < 0 ? errno : EIO;
            ::close(fd);
            errno = saved;
            return false;
        }
        done += size_t(n);
    }
    return ::close(fd) == 0;
}

// The mark's whole text, or none when it cannot be read, is no plain file or
// is not UTF-8. A file past maxMarkBytes gives an empty text: it names no
// process. Opened without waiting, so a pipe put in the mark's place cannot
// hold up the start or the quit that reads it.
std::optional<std::string> readMark(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, size_t(n));
        if (text.size() > maxMarkBytes) {
            ::close(fd);
            return std::string();
        }
    }
    ::close(fd);
    if (!text::isValidUtf8(text)) return std::nullopt;
    return text;
}

// A decimal 32-bit id with an optional sign, nothing else.
std::optional<int32_t> parseId(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    int32_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

fs::path ModelLock::lockPath() {
    if (auto set = sys::Platform::environment("OVRANE_LOCK"); set && !set->empty()) return fs::path(*set);
    return fs::path(sys::Platform::homeDirectory()) / "brindle-reel" / ".model.lock";
}

fs::path ModelLock::markPath() { return lockPath() / markName; }

ModelLock::Attempt ModelLock::tryTake() {
    const fs::path lock = lockPath();
    std::error_code ec;
    const fs::path parent = lock.has_parent_path() ? lock.parent_path() : fs::path(".");
    if (!fs::exists(parent, ec)) return Attempt::unguarded;
    if (::mkdir(lock.c_str(), 0755) != 0) {
        if (errno == EEXIST) return Attempt::busy;
        fail("cannot create the model lock", lock, errno);
    }
    // The mark appears whole: written beside its final name, then renamed.
    const fs::path mark = lock / markName;
    const fs::path partial = lock / (std::string(markName) + ".partial");
    const std::string pid = std::to_string(::getpid());
    if (!writeNew(partial, pid) || ::rename(partial.c_str(), mark.c_str()) != 0) {
        int error = errno;
        fs::remove_all(lock, ec);
        fail("cannot write the model lock's mark", mark, error);
    }
    return Attempt::taken;
}

void ModelLock::releaseLeftover() {
    const fs::path lock = lockPath();
    auto mark = readMark(lock / markName);
    if (!mark) return;
    auto id = parseId(text::trimWhiteSpaceAndLineEnds(*mark));
    // Ids of 0 and below name process groups or every process, never a holder.
    if (id && *id > 0 && *id != ::getpid() && ::kill(*id, 0) == 0) return;
    std::error_code ec;
    fs::remove_all(lock, ec);
}

}  // namespace ovrane::model
