// ovrane-reaper PARENT -- PROGRAM [ARGUMENTS...]
//
// Runs one program so that nothing it starts outlives it. The reaper makes
// itself a child subreaper, so every process the program leaves behind is
// adopted by it, also one that left the process group with setsid or
// double-forked. When the program ends, the reaper kills every process it
// still has below it and then ends as the program ended (the same exit status,
// or the same signal). A SIGTERM, SIGINT, SIGHUP or SIGUSR1 to the reaper (a
// run that timed out or was stopped) kills everything below it at once, and the
// reaper ends by that signal. When the process that started it (PARENT, its
// process id) dies, the reaper gets SIGHUP and ends the same way, so a run
// does not outlive a program that was killed.
//
// Started by ChildProcess (OvraneKit) with descriptor 3 open for writing: when
// the program cannot be started, the reaper writes the errno there (a native
// int) and exits with status 127; otherwise it closes it once the program runs.
// The program gets the reaper's environment, working folder and descriptors
// 0 to 2, an empty signal mask and default signal dispositions.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

constexpr int statusFd = 3;

void report(int error) {
    if (::fcntl(statusFd, F_GETFD) < 0) return;
    while (::write(statusFd, &error, sizeof error) < 0 && errno == EINTR) {}
}

// The reaper's direct children, from /proc (which lists every process with its
// parent).
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64], buf[512];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        if (n <= 0) continue;
        buf[n] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, so the
        // fields are read after its last parenthesis.
        const char* close = std::strrchr(buf, ')');
        if (!close) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self) out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

// Kills and reaps everything below the reaper: the children, then the
// processes they leave behind, which the reaper adopts as they die.
void endAll() {
    for (;;) {
        bool killed = false;
        for (pid_t pid : children())
            if (::kill(pid, SIGKILL) == 0) killed = true;
        int status = 0;
        pid_t got = ::waitpid(-1, &status, killed ? 0 : WNOHANG);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return;  // no children left
        while (::waitpid(-1, &status, WNOHANG) > 0) {}
        // A child that cannot be killed (another user's now) is left alone.
        if (!killed && got == 0) return;
    }
}

// Ends by the signal, without a core file of its own.
[[noreturn]] void endBy(int sig) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);  // a signal whose default is not to end
}

// Ends as the program's wait status says.
[[noreturn]] void endLike(int status) {
    if (WIFSIGNALED(status)) endBy(WTERMSIG(status));
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
    ::fcntl(statusFd, F_SETFD, FD_CLOEXEC);
    char* end = nullptr;
    const long parent = argc >= 4 ? std::strtol(argv[1], &end, 10) : 0;
    if (argc < 4 || parent <= 0 || *end != '\0' || std::strcmp(argv[2], "--") != 0) {
        report(EINVAL);
        ::_exit(127);
    }
    sigset_t waited;
    sigemptyset(&waited);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&waited, sig);
    ::sigprocmask(SIG_BLOCK, &waited, nullptr);
    // The parent's death becomes a SIGHUP; a parent that died before this was
    // set has already left the reaper to another, so nothing is started.
    if (::prctl(PR_SET_PDEATHSIG, SIGHUP) != 0) {
        report(errno);
        ::_exit(127);
    }
    if (::getppid() != static_cast<pid_t>(parent)) endBy(SIGHUP);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        report(errno);
        ::_exit(127);
    }

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t program = -1;
    const int rc = ::posix_spawn(&program, argv[3], nullptr, &attr, argv + 3, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        report(rc);
        ::_exit(127);
    }
    ::close(statusFd);

    for (;;) {
        siginfo_t info{};
        if (::sigwaitinfo(&waited, &info) < 0) continue;
        if (info.si_signo != SIGCHLD) {
            endAll();
            endBy(info.si_signo);
        }
        int status = 0;
        pid_t got;
        while ((got = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (got != program) continue;  // an adopted process that ended
            endAll();
            endLike(status);
        }
    }
}
