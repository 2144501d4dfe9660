/*
 * Keeps freed float buffers in one process-wide list so that later requests of the same size skip
 * allocation. give adds to the list, take removes from it, and bytes_ follows the total under the
 * same mutex. The workBuffers functions forward to that shared cache.
 */
#include "kernels/buffer_cache.h"
#include "ovrane/runtime/work_buffers.h"

#include <algorithm>

namespace ovrane::runtime {

BufferCache& BufferCache::shared() {
    static BufferCache cache;
    return cache;
}

std::vector<float> BufferCache::take(size_t count) {
    {
        std::lock_guard lock(mutex_);
        // Only an exact size matches. A reused buffer still holds its old values while a new one
        // is zeroed, so callers cannot count on zeros.
        auto it = std::find_if(kept_.begin(), kept_.end(), [&](const auto& b) { return b.size() == count; });
        if (it != kept_.end()) {
            std::vector<float> out = std::move(*it);
            kept_.erase(it);
            bytes_ -= count * sizeof(float);
            return out;
        }
    }
    return std::vector<float>(count);
}

void BufferCache::give(std::vector<float> buffer) {
    size_t size = buffer.size() * sizeof(float);
    std::lock_guard lock(mutex_);
    // With a limit of 100 bytes and 60 held, a buffer of 12 floats (48 bytes) is not kept.
    if (size == 0 || size > limit_ || bytes_ + size > limit_) return;  // freed when `buffer` goes
    bytes_ += size;
    kept_.push_back(std::move(buffer));
}

void BufferCache::setLimit(size_t bytes) {
    std::lock_guard lock(mutex_);
    limit_ = bytes;
    // Drops the most recently given buffers first until the rest fit.
    while (bytes_ > limit_ && !kept_.empty()) {
        bytes_ -= kept_.back().size() * sizeof(float);
        kept_.pop_back();
    }
}

size_t BufferCache::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

size_t BufferCache::cachedBytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void BufferCache::clear() {
    // Declared outside the locked block so that the memory is freed after the mutex is released,
    // without holding up other threads.
    std::vector<std::vector<float>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(kept_);
        bytes_ = 0;
    }
}

}  // namespace ovrane::runtime

namespace ovrane::runtime::workBuffers {

void prepare() { BufferCache::shared(); }
void setLimit(size_t bytes) { BufferCache::shared().setLimit(bytes); }
size_t limit() { return BufferCache::shared().limit(); }
size_t cachedBytes() { return BufferCache::shared().cachedBytes(); }
void clear() { BufferCache::shared().clear(); }
void keep(std::vector<float> buffer) { BufferCache::shared().give(std::move(buffer)); }

}  // namespace ovrane::runtime::workBuffers
