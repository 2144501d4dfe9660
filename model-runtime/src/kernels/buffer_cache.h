// The runtime's process-wide cache of freed work buffers: forward passes hand
// buffers back here and take them again instead of allocating, up to a byte
// limit; clearing returns the memory. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace ovrane::runtime {

class BufferCache {
public:
    static BufferCache& shared();

    // A buffer of exactly `count` floats, reused when one of that size is kept.
    std::vector<float> take(size_t count);
    // Keeps `buffer` for reuse unless that would pass the limit.
    void give(std::vector<float> buffer);

    void setLimit(size_t bytes);
    size_t limit() const;
    size_t cachedBytes() const;
    // Frees every kept buffer.
    void clear();

private:
    mutable std::mutex mutex_;
    size_t limit_ = 0;  // nothing is kept until a limit is set
    size_t bytes_ = 0;
    std::vector<std::vector<float>> kept_;
};

}  // namespace ovrane::runtime
