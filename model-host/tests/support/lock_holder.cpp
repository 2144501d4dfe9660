// Another process of this application as far as the model lock goes. It takes
// the lock once and prints "held" (or "busy", "unguarded", "failed"), then:
//   lock_holder <ms> release   holds for <ms> milliseconds, then releases;
//   lock_holder -1 release     holds until standard input ends, then releases;
//   lock_holder 0 die          exits at once without releasing (a crash);
//   lock_holder 0 nowrite      takes it unable to write any file (the mark fails).
#include "ovrane/model/model_lock.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    using ovrane::model::ModelLock;
    if (argc != 3) return 2;
    const long ms = std::strtol(argv[1], nullptr, 10);
    const std::string then = argv[2];
    if (then == "nowrite") {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ModelLock::Attempt attempt;
    try {
        attempt = ModelLock::tryTake();
    } catch (const std::filesystem::filesystem_error&) {
        std::puts("failed");
        return 1;
    }
    std::puts(attempt == ModelLock::Attempt::taken ? "held" : attempt == ModelLock::Attempt::busy ? "busy" : "unguarded");
    std::fflush(stdout);
    if (attempt != ModelLock::Attempt::taken) return 1;
    if (then == "die") _exit(0);
    if (ms < 0) {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    ModelLock::releaseLeftover();
    return 0;
}
