// What a host of models controls of the runtime's cache of freed work buffers
// (forward passes take their buffers from it instead of allocating): its byte
// limit, the bytes it holds, and freeing them. Thread-safe.
#pragma once

#include <cstddef>
#include <vector>

namespace ovrane::runtime::workBuffers {

// Makes the cache now: made before an object whose end clears it, the cache
// outlives that object.
void prepare();
// Nothing is kept until a limit is set.
void setLimit(size_t bytes);
size_t limit();
size_t cachedBytes();
// Frees every kept buffer.
void clear();
// Keeps `buffer` for reuse, as a forward pass does when it is done with it.
void keep(std::vector<float> buffer);

}  // namespace ovrane::runtime::workBuffers
