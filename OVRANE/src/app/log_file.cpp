#include "app/log_file.h"

#include "ovrane/kit/system/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace ovrane::app::LogFile {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
    bool finished = false;
    int original = -1;  // standard error as it was
};

State& state() {
    static auto& s = *new State;  // never destroyed: the copier may outlive main
    return s;
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

int openLog(const std::string& file) {
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// The file as it is now moves to ovrane.log.1; a fresh one is opened.
int rotate(int fd, const std::string& file) {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    std::filesystem::rename(file, file + ".1", ec);
    return openLog(file);
}

void copyLines(int reading, int original, int log, std::string file) {
    struct stat st {};
    std::uintmax_t written = log >= 0 && ::fstat(log, &st) == 0 ? std::uintmax_t(st.st_size) : 0;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(reading, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (original >= 0) writeAll(original, buffer, size_t(n));
        if (log < 0) continue;
        if (written > 0 && written + std::uintmax_t(n) > maxBytes) {
            log = rotate(log, file);
            written = 0;
        }
        writeAll(log, buffer, size_t(n));
        written += std::uintmax_t(n);
    }
    if (log >= 0) ::close(log);
    ::close(reading);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.finished = true;
    s.done.notify_all();
}

}  // namespace

std::string path() { return sys::Platform::appStateDirectory() + "/ovrane.log"; }

bool start() {
    auto& s = state();
    if (s.running) return true;
    const std::string file = path();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    if (ec) return false;
    // A log left large by an earlier run is set aside before this one starts.
    const auto size = std::filesystem::file_size(file, ec);
    int log = !ec && size >= maxBytes ? rotate(-1, file) : openLog(file);
    if (log < 0) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ::close(log);
        return false;
    }
    std::fflush(stderr);
    const int original = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (::dup2(fds[1], STDERR_FILENO) < 0) {
        for (int fd : {fds[0], fds[1], log, original})
            if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fds[1]);
    try {
        std::thread(copyLines, fds[0], original, log, file).detach();
    } catch (const std::system_error&) {
        if (original >= 0) ::dup2(original, STDERR_FILENO);
        for (int fd : {fds[0], log}) ::close(fd);
        return false;
    }
    s.running = true;
    s.original = original;
    return true;
}

void finish(std::chrono::milliseconds limit) {
    auto& s = state();
    if (!s.running) return;
    std::fflush(stderr);
    // Standard error goes back to where it was; the pipe's writing end closes
    // with it, and the copier ends once it has read the rest.
    if (s.original >= 0) {
        ::dup2(s.original, STDERR_FILENO);
    } else {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    std::unique_lock lock(s.mutex);
    if (s.done.wait_for(lock, limit, [&] { return s.finished; })) {
        // Ended: a later start() begins again.
        s.running = false;
        s.finished = false;
        if (s.original >= 0) ::close(s.original);
        s.original = -1;
    }
}

}  // namespace ovrane::app::LogFile
