#include "ovrane/kit/system/mapped_read_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace ovrane::sys {

namespace {

struct Frame {
    sigjmp_buf jump;
    uintptr_t begin;
    uintptr_t end;
    Frame* outer;
};

// The innermost guarded call of this thread. Initial-exec, so that the handler
// reads it without the dynamic TLS look-up (which may allocate).
__attribute__((tls_model("initial-exec"))) thread_local Frame* innermost = nullptr;

// The disposition that was in place before the guard's handler; written once,
// before the handler is installed.
struct sigaction earlier {};

// What SIGBUS would have done without the guard's handler. Only
// async-signal-safe calls.
void passOn(int signal, siginfo_t* info, void* context) {
    // sa_handler and sa_sigaction share their storage: SIG_DFL and SIG_IGN
    // read the same through either.
    const auto handler = earlier.sa_handler;
    if (handler == SIG_IGN) {
        // An ignored SIGBUS that another process or thread sent stays ignored;
        // a fault cannot be ignored (the kernel would have ended the process).
        if (!(info && info->si_code > 0)) return;
    } else if (handler != SIG_DFL) {
        // As the kernel would have called it: its mask added for the call, and
        // the disposition reset first when it asked for that.
        sigset_t before;
        ::pthread_sigmask(SIG_BLOCK, &earlier.sa_mask, &before);
        if (earlier.sa_flags & SA_RESETHAND) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            ::sigaction(SIGBUS, &dfl, nullptr);
        }
        if (earlier.sa_flags & SA_SIGINFO)
            earlier.sa_sigaction(signal, info, context);
        else
            handler(signal);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    // The default action: SIGBUS, blocked while this handler runs, arrives
    // again as it returns and ends the process as it would have.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGBUS, &dfl, nullptr);
    ::raise(SIGBUS);
}

void onBus(int signal, siginfo_t* info, void* context) {
    // Only a fault of this thread's own access counts: for a sent SIGBUS the
    // address field holds the sender's ids, not an address.
    if (info && info->si_code > 0) {
        const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
        for (Frame* f = innermost; f; f = f->outer) {
            if (address >= f->begin && address < f->end) {
                innermost = f->outer;
                siglongjmp(f->jump, 1);
            }
        }
    }
    passOn(signal, info, context);
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The earlier disposition is read before the handler goes in, so that a
        // fault on another thread meanwhile never sees it unset.
        ::sigaction(SIGBUS, nullptr, &earlier);
        struct sigaction action {};
        action.sa_sigaction = onBus;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | (earlier.sa_flags & SA_RESTART);
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, nullptr);
    });
}

}  // namespace

bool MappedReadGuard::run(std::span<const unsigned char> region, void (*body)(void*), void* context) {
    install();
    Frame frame;
    frame.begin = reinterpret_cast<uintptr_t>(region.data());
    frame.end = frame.begin + region.size();
    frame.outer = innermost;
    // A thread that blocks SIGBUS would end at the first fault whatever the
    // handler: it is unblocked for the call, and the caller's mask comes back
    // after it. The mask is saved with the jump, so that the handler's (SIGBUS
    // blocked) does not outlive a fault.
    sigset_t bus, callers;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, &callers);
    const bool blocked = sigismember(&callers, SIGBUS) == 1;
    if (sigsetjmp(frame.jump, 1) != 0) {
        // A fault: the handler has reset innermost already.
        if (blocked) ::pthread_sigmask(SIG_SETMASK, &callers, nullptr);
        return false;
    }
    innermost = &frame;
    try {
        body(context);
    } catch (...) {
        // A body that throws leaves no frame behind for the handler to jump to.
        innermost = frame.outer;
        if (blocked) ::pthread_sigmask(SIG_SETMASK, &callers, nullptr);
        throw;
    }
    innermost = frame.outer;
    if (blocked) ::pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    return true;
}

}  // namespace ovrane::sys
