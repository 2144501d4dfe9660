// The installed `ovrane` command: blocks the termination signals, then starts
// the program from its private folder (<prefix>/libexec/ovrane/ovrane) in this
// same process. The program's shared libraries take the dynamic loader tens of
// milliseconds to map and relocate before any of its code runs; a signal that
// arrived then would end it on the spot. Blocked here, a signal waits (the mask
// and anything pending survive exec) until the program has its handlers in and
// unblocks it. Linked statically, so that this step itself takes microseconds.
//
// Only C library calls: no allocation, no C++ runtime.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

// Where the program lies, relative to the folder of this launcher.
constexpr char programFromHere[] = "/../libexec/ovrane/ovrane";

void say(const char* text) {
    const size_t length = strlen(text);
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text, length);
}

}  // namespace

int main(int, char** argv) {
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    sigaddset(&termination, SIGINT);
    sigaddset(&termination, SIGHUP);
    sigprocmask(SIG_BLOCK, &termination, nullptr);

    char program[PATH_MAX] = "";
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program);
    int failure = ENAMETOOLONG;
    if (length < 0) {
        failure = errno;
    } else if (static_cast<size_t>(length) < sizeof program) {
        program[length] = '\0';
        char* slash = strrchr(program, '/');
        if (slash && static_cast<size_t>(slash - program) + sizeof programFromHere <= sizeof program) {
            memcpy(slash, programFromHere, sizeof programFromHere);
            execv(program, argv);
            failure = errno;
        }
    }
    say("ovrane: 프로그램을 시작할 수 없습니다: ");
    say(program[0] == '/' ? program : "/proc/self/exe");
    say(": ");
    say(strerror(failure));
    say("\n");
    return 127;
}
