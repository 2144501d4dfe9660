/*
 * Counts the CPUs the calling thread may run on, by reading its affinity mask into ever wider
 * sets; if that fails it falls back to the hardware thread count, and the result is at least 1.
 */
#include "ovrane/kit/system/cpu_count.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace ovrane::sys {

size_t usableCores() {
    for (size_t cpus = CPU_SETSIZE;; cpus *= 2) {
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const int rc = ::sched_getaffinity(0, bytes, set);
        // errno is saved here because CPU_FREE may change it.
        const int error = errno;
        const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (rc == 0 && count > 0) return static_cast<size_t>(count);
        // EINVAL: the kernel's mask is wider than this one; try a wider one.
        if (rc != 0 && error == EINVAL && cpus < (size_t{1} << 20)) continue;
        break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace ovrane::sys
