// A library whose start-up code is slow, preloaded into the program by the
// process tests: it says so on standard output, then takes a few seconds, so
// that a test can send a signal while the libraries are still starting.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

[[gnu::constructor]] void slowStart() {
    // The program's own children start as usual.
    unsetenv("LD_PRELOAD");
    static const char said[] = "ovrane-test: libraries starting\n";
    [[maybe_unused]] const ssize_t n = write(STDOUT_FILENO, said, sizeof said - 1);
    timespec left{3, 0};
    // A handled signal cuts the wait short; the start then goes on.
    nanosleep(&left, &left);
}

}  // namespace
