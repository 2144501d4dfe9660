// One safetensors file, memory-mapped read-only: the header is parsed and every
// tensor's dtype, shape and byte range is checked against the file before any
// tensor can be seen. Views stay valid while the file object lives; a file may
// be read from several threads at once.
#pragma once

#include "ovrane/kit/text/error.h"
#include "ovrane/runtime/safetensors_failure.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovrane::runtime {

// Element types the runtime reads. U32 holds packed 4-bit weights.
enum class DType { f32, f16, bf16, u32 };
std::optional<DType> dtypeFromRaw(std::string_view raw);
std::string_view raw(DType dtype);
size_t elementSize(DType dtype);

// One tensor's place in a mapped file. `data` is not necessarily aligned; read
// elements with the helpers below.
struct TensorView {
    std::string name;
    DType dtype;
    std::vector<int64_t> shape;
    std::span<const std::byte> data;

    int64_t elementCount() const;
    // Elements converted to float (F32, F16, BF16; U32 is refused).
    std::vector<float> toFloats() const;
    float floatAt(size_t index) const;
    uint32_t u32At(size_t index) const;
};

float halfToFloat(uint16_t bits);
float bfloat16ToFloat(uint16_t bits);

class SafetensorsFile {
public:
    // A file that cannot be read or whose header or offsets are not sound.
    using Failure = SafetensorsFailure;

    // Headers larger than this are refused (the format's own readers use the
    // same bound): a header is a table of names and numbers, and a claimed size
    // beyond it only makes a hostile file expensive to parse.
    static constexpr uint64_t maxHeaderBytes = 100u << 20;
    // Tensors per file and dimensions per tensor; far above any real model.
    static constexpr size_t maxTensors = 1u << 20;
    static constexpr size_t maxRank = 8;

    static SafetensorsFile open(const std::filesystem::path& path);
    // Parses a file already in memory (tests and the fuzz target); the bytes
    // must outlive the object.
    static SafetensorsFile fromBytes(std::span<const std::byte> bytes, std::string label);

    const std::map<std::string, TensorView>& tensors() const { return tensors_; }
    const TensorView* find(std::string_view name) const;
    const std::map<std::string, std::string>& metadata() const { return metadata_; }
    const std::filesystem::path& path() const { return path_; }
    // The whole file as mapped (or as given to fromBytes).
    std::span<const std::byte> bytes() const { return bytes_; }
    // Whether the opened file is still as it was mapped: the descriptor kept
    // open since then gives the same size and modification time. A file cut
    // short or rewritten in place (cp over it, rsync --inplace, a sync tool)
    // would fault or give other weights on the next read of its mapping.
    // Always true for bytes given to fromBytes.
    bool unchanged() const;
    // Copies `n` of this file's bytes, from `at` (a pointer into them), to
    // `out` by reading the file rather than touching the mapping, whose pages
    // would otherwise be faulted in one by one; false when the range is not
    // in this file. Throws Failure when the file cannot be read there.
    bool copy(const std::byte* at, size_t n, std::byte* out) const;

private:
    // Checks `headerText` (read already) against the file's `bytes`.
    static SafetensorsFile withHeader(std::span<const std::byte> bytes, std::string_view headerText, std::string label);

    struct Mapping;
    std::shared_ptr<const Mapping> mapping_;
    std::span<const std::byte> bytes_;
    std::filesystem::path path_;
    std::map<std::string, TensorView> tensors_;
    std::map<std::string, std::string> metadata_;
};

}  // namespace ovrane::runtime
