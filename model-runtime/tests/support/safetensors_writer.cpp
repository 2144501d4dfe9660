/*
 * Works out each tensor's byte range from its item count and item size before any data exists,
 * writes the header from those sums, and only then calls the producers. A producer must therefore
 * append exactly the bytes its counts promise, or later tensors no longer sit at their stated
 * offsets.
 */
#include "safetensors_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace ovrane::runtime::fixtures {

namespace {

// Adding 0x7fff plus the lowest kept bit rounds ties to even: 0x3f808000 gives 0x3f80, while
// 0x3f818000 gives 0x3f82.
uint16_t toBf16(float f) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    bits += 0x7fff + ((bits >> 16) & 1);
    return uint16_t(bits >> 16);
}

uint16_t toF16(float f) {
    uint32_t x = std::bit_cast<uint32_t>(f);
    uint32_t sign = (x >> 16) & 0x8000, absx = x & 0x7fffffff;
    if (absx < 0x38800000) return uint16_t(sign);  // below the smallest normal half: zero
    // Subtracting 112 moves the exponent bias from 127 to 15, so 1.0f becomes 0x3c00.
    uint32_t half = (((absx >> 23) - 112) << 10) | ((absx & 0x7fffff) >> 13);
    uint32_t rest = absx & 0x1fff;
    // A carry out of a full mantissa runs into the exponent bits, which is the right next value.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return uint16_t(sign | half);
}

template <class T>
void appendRaw(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

void appendFloat(std::string& out, std::string_view dtype, float value) {
    if (dtype == "F32")
        appendRaw(out, value);
    else
        appendRaw(out, dtype == "BF16" ? toBf16(value) : toF16(value));
}

std::string safetensorsPrefix(std::string header) {
    while ((8 + header.size()) % 8 != 0) header += ' ';
    std::string out(8, '\0');
    const uint64_t n = header.size();
    for (int i = 0; i < 8; ++i) out[size_t(i)] = char((n >> (8 * i)) & 0xff);
    return out + header;
}

void writeSafetensors(std::ostream& out, const std::vector<TensorSource>& tensors) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["__metadata__"] = {{"format", "mlx"}};
    uint64_t offset = 0;
    for (const auto& t : tensors) {
        const uint64_t bytes = t.items * t.itemBytes;
        header[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {offset, offset + bytes}}};
        offset += bytes;
    }
    out << safetensorsPrefix(header.dump());
    std::string buffer;
    // Counted in items, so four-byte items fill the buffer to 1 MiB at most.
    const uint64_t step = 1 << 18;
    for (const auto& t : tensors)
        for (uint64_t first = 0; first < t.items; first += step) {
            buffer.clear();
            t.produce(buffer, first, std::min(step, t.items - first));
            out.write(buffer.data(), std::streamsize(buffer.size()));
        }
    if (!out) throw std::runtime_error("cannot write a safetensors file");
}

}  // namespace ovrane::runtime::fixtures
