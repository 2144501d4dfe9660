// How many processors this process may use: the CPUs in its affinity mask, as
// taskset or a container's cpuset sets it, rather than the machine's count, so
// worker pools never start more threads than can run at once.
// Thread-safe; never blocks or throws. The mask is read on every call (it is
// per thread and can change), so callers sizing a pool read it once per job.
#pragma once

#include <cstddef>

namespace ovrane::sys {

// The calling thread's affinity mask count, at least 1. Falls back to the
// machine's processor count only if the kernel refuses to report the mask.
size_t usableCores();

}  // namespace ovrane::sys
