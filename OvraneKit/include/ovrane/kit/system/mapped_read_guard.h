// Reads of a memory-mapped file that survive the file being truncated under
// the mapping (a user's cp over it, rsync --inplace, a sync tool, a network
// file system): the kernel raises SIGBUS for a page past the new end, and a
// guarded call turns that into a false result instead of the process's end.
//
// Threads: the SIGBUS handler is installed once for the process, on the first
// guarded call (thread-safe), in front of the handler that was there before.
// A guard belongs to the thread that runs it: a fault counts only on that
// thread, inside its own guarded call, at an address in the region it names.
// Every other SIGBUS (a fault elsewhere, one sent by kill) goes on to the
// earlier disposition as the kernel would have applied it, so a fault still
// ends the process. Guarded calls may nest on a thread; a fault ends the
// innermost one whose region holds the address. SIGBUS is unblocked for the
// call, and the caller's signal mask is the same after it, fault or not.
//
// Contract for the body: a fault leaves it by siglongjmp, so nothing of the
// body's own frames is unwound. Between its first read of the region and its
// end the body must not allocate, lock, or hold anything a destructor would
// release; it should only read the mapping and write into memory that the
// caller owns (a result array made beforehand). An exception thrown by the
// body leaves the call as usual.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>

namespace ovrane::sys {

class MappedReadGuard {
public:
    // Runs body(context) on this thread; false when a read of `region` raised
    // SIGBUS (the body then ended at that read), true when it returned.
    static bool run(std::span<const unsigned char> region, void (*body)(void*), void* context);

    template <class F>
    static bool run(std::span<const unsigned char> region, F&& body) {
        return run(region, [](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); },
                   const_cast<void*>(static_cast<const void*>(&body)));
    }
};

}  // namespace ovrane::sys
