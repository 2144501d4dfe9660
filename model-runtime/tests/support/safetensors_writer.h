// Safetensors files for the runtime's tests and benchmarks: one writer lays
// down the header ("__metadata__" first, data offsets end to end, padded to
// eight bytes) and then each tensor's bytes, asked of the tensor in pieces so
// that folders of gigabytes need little memory; and the one encoder of float
// values into the files' 32- and 16-bit types.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::runtime::fixtures {

// Appends `value` as "F32", "F16" or "BF16" (little-endian; the 16-bit types
// rounded to nearest even; values here are small and normal).
void appendFloat(std::string& out, std::string_view dtype, float value);

// One tensor to write: its header entry and its data, made on demand.
struct TensorSource {
    std::string name;
    std::string dtype;  // as written in the header; anything for broken files
    std::vector<int64_t> shape;
    uint64_t items = 0;    // pieces `produce` makes, in order
    size_t itemBytes = 1;  // bytes of one piece
    // Appends pieces [first, first + count) to `out`.
    std::function<void(std::string& out, uint64_t first, uint64_t count)> produce;
};

// Writes a whole file; each producer is called in file order, its pieces
// ascending. Throws std::runtime_error when the stream fails.
void writeSafetensors(std::ostream& out, const std::vector<TensorSource>& tensors);

// The eight-byte little-endian length and the header text, padded with
// spaces as writers do, that start a file.
std::string safetensorsPrefix(std::string header);

}  // namespace ovrane::runtime::fixtures
