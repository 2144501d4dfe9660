// Guarded reads of a mapped file that was cut short: the read that faults ends
// the guarded call with false and the process goes on; a fault that is not a
// guarded read, or a SIGBUS sent from outside, still gets what the disposition
// before the guard gives it.
#include "ovrane/kit/system/mapped_read_guard.h"
#include "cut_mapping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

using ovrane::sys::MappedReadGuard;
using ovrane::testing::CutMapping;

TEST(MappedReadGuard, AFaultingReadEndsTheCallOnly) {
    CutMapping cut(2);
    volatile unsigned char seen = 0;
    int after = 0;
    // Twice: the handler stays in place after a fault.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(MappedReadGuard::run(cut.region(), [&] {
            seen = cut.data[cut.size / 2];
            ++after;  // never reached
        }));
    }
    EXPECT_EQ(after, 0);
    // A body that reads nothing of the cut file returns normally.
    int ran = 0;
    EXPECT_TRUE(MappedReadGuard::run(cut.region(), [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    (void)seen;
}

TEST(MappedReadGuard, NestedCallsEndAtTheGuardOfTheRegion) {
    CutMapping outer(1), inner(1);
    volatile unsigned char seen = 0;
    bool innerResult = true, afterInner = false;
    // The inner guard names another region: a fault in the outer region ends both.
    EXPECT_FALSE(MappedReadGuard::run(outer.region(), [&] {
        innerResult = MappedReadGuard::run(inner.region(), [&] { seen = outer.data[0]; });
        afterInner = true;
    }));
    EXPECT_FALSE(afterInner);
    // A fault in the inner region ends the inner call only.
    EXPECT_TRUE(MappedReadGuard::run(outer.region(), [&] {
        innerResult = MappedReadGuard::run(inner.region(), [&] { seen = inner.data[0]; });
        afterInner = true;
    }));
    EXPECT_FALSE(innerResult);
    EXPECT_TRUE(afterInner);
    (void)seen;
}

bool sigbusBlocked() {
    sigset_t now;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGBUS) == 1;
}

// A thread may block SIGBUS (a worker that leaves signals to the main thread):
// a fault is still an error of the call, and the thread's mask is the same
// after it, as it is after a call that returned.
TEST(MappedReadGuard, TheCallersSignalMaskIsKept) {
    CutMapping cut(1);
    volatile unsigned char seen = 0;
    sigset_t bus, before;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    for (bool blocked : {false, true}) {
        ::pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &bus, &before);
        EXPECT_FALSE(MappedReadGuard::run(cut.region(), [&] { seen = cut.data[0]; })) << blocked;
        EXPECT_EQ(sigbusBlocked(), blocked);
        EXPECT_TRUE(MappedReadGuard::run(cut.region(), [] {})) << blocked;
        EXPECT_EQ(sigbusBlocked(), blocked);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    (void)seen;
}

// AddressSanitizer, in a sanitizer build, takes SIGBUS for itself unless told
// not to; the child of a death test is this program started again with this
// environment, so the faults below reach the guard and the kernel as usual.
void leaveSigbusToTheProgram() {
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string given = options ? options : "";
    ::setenv("ASAN_OPTIONS", (given + (given.empty() ? "" : ":") + "handle_sigbus=0").c_str(), 1);
#endif
}

TEST(MappedReadGuardDeathTest, UnguardedFaultsStillEndTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    leaveSigbusToTheProgram();
    auto unguarded = [] {
        CutMapping cut(1);
        MappedReadGuard::run(cut.region(), [] {});  // the handler is in place
        volatile unsigned char seen = cut.data[0];
        (void)seen;
    };
    EXPECT_EXIT(unguarded(), ::testing::KilledBySignal(SIGBUS), "");
    // Inside a guarded call, but at an address outside its region.
    auto elsewhere = [] {
        CutMapping cut(1), other(1);
        MappedReadGuard::run(other.region(), [&] {
            volatile unsigned char seen = cut.data[0];
            (void)seen;
        });
    };
    EXPECT_EXIT(elsewhere(), ::testing::KilledBySignal(SIGBUS), "");
}

// A body that throws leaves the guard as any call does: a later fault in its
// region, outside any guard, is no guarded read (the thrown-from call's frame
// is gone) and ends the process.
TEST(MappedReadGuardDeathTest, AThrowingBodyLeavesNothingBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    leaveSigbusToTheProgram();
    auto afterThrow = [](bool guardedElsewhere) {
        ::alarm(30);  // a stale frame could send the handler round in a loop
        CutMapping cut(1), other(1);
        try {
            MappedReadGuard::run(cut.region(), [] { throw std::runtime_error("body"); });
        } catch (const std::runtime_error&) {
        }
        auto read = [&] {
            volatile unsigned char seen = cut.data[0];
            (void)seen;
        };
        if (guardedElsewhere)
            MappedReadGuard::run(other.region(), read);
        else
            read();
        ::_exit(0);
    };
    EXPECT_EXIT(afterThrow(false), ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(afterThrow(true), ::testing::KilledBySignal(SIGBUS), "");
}

// The handler in place before the guard's first call still gets every SIGBUS
// that is not a guarded fault, as the kernel would have given it.
std::atomic<int> earlierCalls{0};

void installEarlier(int flags, void (*handler)(int), void (*infoHandler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    if (flags & SA_SIGINFO)
        action.sa_sigaction = infoHandler;
    else
        action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

TEST(MappedReadGuardDeathTest, TheEarlierDispositionGetsEverySigbusOutsideTheGuard) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    leaveSigbusToTheProgram();
    auto unguardedFault = [] {
        CutMapping cut(1);
        MappedReadGuard::run(cut.region(), [] {});  // the guard's handler goes in front
        volatile unsigned char seen = cut.data[0];
        (void)seen;
        ::_exit(0);
    };
    // A handler with the signal's details, and a plain one.
    EXPECT_EXIT(
        {
            installEarlier(SA_SIGINFO, nullptr, [](int signal, siginfo_t* info, void*) {
                ::_exit(signal == SIGBUS && info && info->si_code == BUS_ADRERR ? 3 : 4);
            });
            unguardedFault();
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(
        {
            installEarlier(0, [](int signal) { ::_exit(signal == SIGBUS ? 5 : 6); }, nullptr);
            unguardedFault();
        },
        ::testing::ExitedWithCode(5), "");
    // A crash handler that returns and lets the kernel reset the disposition:
    // the read faults again and the default action ends the process (called
    // twice, it would loop for ever).
    EXPECT_EXIT(
        {
            installEarlier(SA_RESETHAND, [](int) {
                if (++earlierCalls > 1) ::_exit(7);
            }, nullptr);
            unguardedFault();
        },
        ::testing::KilledBySignal(SIGBUS), "");
    // Ignored: a fault still ends the process, as the kernel does for a fault.
    EXPECT_EXIT(
        {
            ::signal(SIGBUS, SIG_IGN);
            unguardedFault();
        },
        ::testing::KilledBySignal(SIGBUS), "");
}

// A SIGBUS sent by kill or raise is no fault, even inside a guarded call whose
// region spans the whole address space (a sent signal's address field holds the
// sender's process and user ids): the default action ends the process, and an
// ignored one stays ignored.
TEST(MappedReadGuardDeathTest, ASentSigbusIsNoFault) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    leaveSigbusToTheProgram();
    const std::span<const unsigned char> everywhere(reinterpret_cast<const unsigned char*>(uintptr_t{1}),
                                                    SIZE_MAX / 2);
    auto sendInside = [&](bool ignored) {
        if (ignored) ::signal(SIGBUS, SIG_IGN);
        const bool returned = MappedReadGuard::run(everywhere, [] {
            ::raise(SIGBUS);
            ::kill(::getpid(), SIGBUS);
        });
        ::_exit(returned ? 0 : 1);
    };
    EXPECT_EXIT(sendInside(false), ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(sendInside(true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
