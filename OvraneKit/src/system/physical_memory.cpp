#include "ovrane/kit/system/physical_memory.h"

#include <unistd.h>

namespace ovrane::sys {

std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    const auto p = static_cast<std::uint64_t>(pages), s = static_cast<std::uint64_t>(pageSize);
    // Saturate rather than wrap on an impossible product.
    return p > UINT64_MAX / s ? UINT64_MAX : p * s;
}

}  // namespace ovrane::sys
