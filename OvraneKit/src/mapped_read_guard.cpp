#include "ovrane/kit/mapped_read_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace ovrane {

namespace {

struct Frame {
    sigjmp_buf jump;
    const unsigned char* begin;
    const unsigned char* end;
    Frame* outer;
};

// The innermost guarded call of this thread. Initial-exec, so that the handler
// reads it without the dynamic TLS look-up (which may allocate).
__attribute__((tls_model("initial-exec"))) thread_local Frame* innermost = nullptr;

struct sigaction earlier {};

void onBus(int signal, siginfo_t* info, void* context) {
    const auto* address = static_cast<const unsigned char*>(info ? info->si_addr : nullptr);
    for (Frame* f = innermost; f; f = f->outer) {
        if (address >= f->begin && address < f->end) {
            innermost = f->outer;
            siglongjmp(f->jump, 1);
        }
    }
    // Not a guarded read: what would have happened without this handler.
    if (earlier.sa_flags & SA_SIGINFO) {
        if (earlier.sa_sigaction) return earlier.sa_sigaction(signal, info, context);
    } else if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
        return earlier.sa_handler(signal);
    }
    // The default action: SIGBUS, blocked while this handler runs, arrives
    // again as it returns and ends the process as it would have.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGBUS, &dfl, nullptr);
    ::raise(SIGBUS);
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &earlier);
    });
}

}  // namespace

bool MappedReadGuard::run(std::span<const unsigned char> region, void (*body)(void*), void* context) {
    install();
    Frame frame;
    frame.begin = region.data();
    frame.end = region.data() + region.size();
    frame.outer = innermost;
    // The signal mask is saved, so that SIGBUS is unblocked again after a jump.
    if (sigsetjmp(frame.jump, 1) != 0) return false;  // innermost was reset by the handler
    innermost = &frame;
    body(context);
    innermost = frame.outer;
    return true;
}

}  // namespace ovrane
