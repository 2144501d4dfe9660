/*
 * Turns the bytes of a safetensors file into named tensor views that point into those bytes. A
 * caller enters through open, which maps a file and reads its header with pread, or through
 * fromBytes, which takes bytes already in memory; both check the size field with headerSizeOf and
 * then hand over to withHeader. That step parses the JSON, checks the entries and proves that
 * their ranges tile the data area before the object is returned. Element access then decodes
 * straight from the views, while unchanged and copy go back to the descriptor kept open in
 * Mapping.
 */
#include "folder/safetensors.h"

#include "folder_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovrane::runtime {

// The match is exact and case-sensitive. An unknown name gives nullopt, which withHeader turns
// into a Failure that names the tensor.
std::optional<DType> dtypeFromRaw(std::string_view raw) {
    if (raw == "F32") return DType::f32;
    if (raw == "F16") return DType::f16;
    if (raw == "BF16") return DType::bf16;
    if (raw == "U32") return DType::u32;
    return std::nullopt;
}

std::string_view raw(DType dtype) {
    switch (dtype) {
        case DType::f32: return "F32";
        case DType::f16: return "F16";
        case DType::bf16: return "BF16";
        case DType::u32: return "U32";
    }
    return "?";
}

size_t elementSize(DType dtype) {
    switch (dtype) {
        case DType::f32: case DType::u32: return 4;
        case DType::f16: case DType::bf16: return 2;
    }
    return 0;
}

// Widens by moving the fields and changing the exponent bias from 15 to 127. For 0x3c00 the
// exponent is 15 and the mantissa 0, so the new exponent is 15 + 112 = 127 and the result is 1.0.
float halfToFloat(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1f;
    uint32_t mantissa = h & 0x3ff;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // A subnormal has no implicit leading one, so the mantissa is shifted until bit 10 is
            // set and the exponent drops by one per shift. For 0x0001 that takes ten shifts, from
            // 113 down to 103, giving 2^(103-127) = 2^-24. The mantissa must be nonzero here or
            // the loop would not end.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            bits = sign | (exponent << 23) | ((mantissa & 0x3ff) << 13);
        }
    } else if (exponent == 0x1f) {
        // Infinity has a zero mantissa and stays infinity; a NaN keeps its nonzero mantissa bits
        // and so stays a NaN.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

// A bfloat16 is the upper half of a 32-bit float, so a shift is the whole conversion: 0x3f80
// becomes 0x3f800000, which is 1.0.
float bfloat16ToFloat(uint16_t bits) { return std::bit_cast<float>(uint32_t(bits) << 16); }

int64_t TensorView::elementCount() const {
    // Starting from 1 makes an empty shape a scalar with one element, which matches the byte count
    // withHeader demands for it.
    int64_t n = 1;
    for (int64_t d : shape) n *= d;  // checked when the header was read
    return n;
}

float TensorView::floatAt(size_t i) const {
    switch (dtype) {
        case DType::f32: {
            float f;
            // memcpy reads the value without needing alignment, which a cast pointer would. The
            // index is not checked here, so it must be below the element count.
            std::memcpy(&f, data.data() + i * 4, 4);
            return f;
        }
        case DType::f16: case DType::bf16: {
            uint16_t h;
            std::memcpy(&h, data.data() + i * 2, 2);
            return dtype == DType::f16 ? halfToFloat(h) : bfloat16ToFloat(h);
        }
        case DType::u32: break;
    }
    throw SafetensorsFile::Failure("tensor " + name + " holds packed integers, not floats");
}

uint32_t TensorView::u32At(size_t i) const {
    if (dtype != DType::u32) throw SafetensorsFile::Failure("tensor " + name + " is not U32");
    uint32_t v;
    std::memcpy(&v, data.data() + i * 4, 4);
    return v;
}

std::vector<float> TensorView::toFloats() const {
    // Refused before the loop so that an empty U32 tensor throws as well; floatAt would not be
    // called for it.
    if (dtype == DType::u32) throw SafetensorsFile::Failure("tensor " + name + " holds packed integers, not floats");
    size_t n = data.size() / elementSize(dtype);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = floatAt(i);
    return out;
}

// Owns the descriptor and the mapped pages. Copies of a SafetensorsFile share it through a
// shared_ptr, so the pages are unmapped when the last copy goes. For an empty file base stays null
// and there is nothing to unmap.
struct SafetensorsFile::Mapping {
    void* base = nullptr;
    size_t size = 0;
    int fd = -1;       // kept open to see changes to the mapped file
    struct stat at{};  // the file when it was mapped
    ~Mapping() {
        if (base) munmap(base, size);
        if (fd >= 0) ::close(fd);
    }
};

namespace {

[[noreturn]] void fail(const std::string& label, const std::string& what) {
    throw SafetensorsFile::Failure(label + ": " + what);
}

uint64_t readU64LE(const std::byte* p) {
    uint64_t v = 0;
    // Goes from the last byte to the first, so the result does not depend on the byte order of the
    // machine. The bytes 10 00 00 00 00 00 00 00 (hex) give 16.
    for (int i = 7; i >= 0; --i) v = (v << 8) | uint64_t(p[i]);
    return v;
}

// Reads `n` bytes at `offset` of the file; a file that ends sooner, or cannot
// be read, is a Failure.
void readAt(int fd, std::byte* out, size_t n, off_t offset, const std::string& label) {
    // pread may return fewer bytes than asked, so the loop continues from what it has. It does not
    // move the descriptor's file position, which lets several threads read through the same
    // descriptor.
    for (size_t done = 0; done < n;) {
        const ssize_t got = ::pread(fd, out + done, n - done, offset + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(label, std::string("cannot read: ") + std::strerror(errno));
        if (got == 0) fail(label, "the file became shorter while it was read");
        done += size_t(got);
    }
}

// A number written as a float, such as 8.0, is refused too. The second branch accepts a
// non-negative value that the JSON library holds as signed.
uint64_t unsignedMember(const nlohmann::json& v, const std::string& label, const std::string& what) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint64_t(v.get<int64_t>());
    fail(label, what + " is not a non-negative integer");
}

}  // namespace

// The map is keyed by std::string without a transparent comparator, so the name is copied for the
// lookup. The result points into the map and is null for an unknown name.
const TensorView* SafetensorsFile::find(std::string_view name) const {
    auto it = tensors_.find(std::string(name));
    return it == tensors_.end() ? nullptr : &it->second;
}

namespace {

// The header's size from the file's first eight bytes, checked against the
// file's size.
uint64_t headerSizeOf(const std::byte* first8, uint64_t fileSize, const std::string& label) {
    // This check must come first: it makes the eight bytes readable and keeps fileSize - 8 below
    // from wrapping around.
    if (fileSize < 8) fail(label, "file is shorter than its header size field");
    uint64_t headerSize = readU64LE(first8);
    if (headerSize > SafetensorsFile::maxHeaderBytes) fail(label, "header size " + std::to_string(headerSize) + " is too large");
    if (headerSize > fileSize - 8) fail(label, "header extends past the end of the file");
    return headerSize;
}

}  // namespace

SafetensorsFile SafetensorsFile::fromBytes(std::span<const std::byte> bytes, std::string label) {
    // The text pointer at offset 8 is formed after this call has shown that the bytes hold the
    // size field and the whole header.
    uint64_t headerSize = headerSizeOf(bytes.data(), bytes.size(), label);
    return withHeader(bytes, std::string_view(reinterpret_cast<const char*>(bytes.data() + 8), size_t(headerSize)),
                      std::move(label));
}

SafetensorsFile SafetensorsFile::withHeader(std::span<const std::byte> bytes, std::string_view headerText,
                                            std::string label) {
    SafetensorsFile file;
    file.path_ = label;
    file.bytes_ = bytes;
    const uint64_t headerSize = headerText.size();
    // Stricter than JSON itself, which would allow white space before the brace.
    if (headerText.empty() || headerText.front() != '{') fail(label, "header does not start with '{'");
    nlohmann::json header;
    try {
        header = parseFolderJSON(headerText);
    } catch (const FolderJSONError& e) {
        fail(label, std::string("header is ") + e.what());
    }
    if (!header.is_object()) fail(label, "header is not a JSON object");
    // The extra one leaves room for the __metadata__ entry, which is not a tensor.
    if (header.size() > maxTensors + 1) fail(label, "header lists too many tensors");

    // Data offsets in the header count from here, not from the start of the file. The callers have
    // already checked that 8 + headerSize lies within the bytes.
    std::span<const std::byte> dataArea = bytes.subspan(8 + size_t(headerSize));
    struct Range {
        uint64_t begin, end;
        const std::string* name;
    };
    std::vector<Range> ranges;
    for (auto& [name, entry] : header.items()) {
        if (name == "__metadata__") {
            if (!entry.is_object()) fail(label, "__metadata__ is not an object");
            for (auto& [key, value] : entry.items()) {
                if (!value.is_string()) fail(label, "metadata value of " + key + " is not a text");
                file.metadata_.emplace(key, value.get<std::string>());
            }
            continue;
        }
        std::string where = "tensor " + name;
        if (!entry.is_object()) fail(label, where + " is not an object");
        auto dtypeIt = entry.find("dtype");
        auto shapeIt = entry.find("shape");
        auto offsetsIt = entry.find("data_offsets");
        if (dtypeIt == entry.end() || !dtypeIt->is_string()) fail(label, where + " has no dtype");
        auto dtype = dtypeFromRaw(dtypeIt->get<std::string>());
        if (!dtype) fail(label, where + " has the unsupported dtype " + quoteShort(*dtypeIt));
        if (shapeIt == entry.end() || !shapeIt->is_array()) fail(label, where + " has no shape");
        if (shapeIt->size() > maxRank) fail(label, where + " has too many dimensions");
        if (offsetsIt == entry.end() || !offsetsIt->is_array() || offsetsIt->size() != 2)
            fail(label, where + " has no pair of data offsets");

        TensorView view{name, *dtype, {}, {}};
        // Grows from one element to the whole tensor: F16 with shape [3, 4] gives 2 * 3 * 4 = 24,
        // and the offsets must span exactly 24 bytes. Each multiplication is checked, since a
        // wrapped product could match a small range.
        uint64_t bytesNeeded = elementSize(*dtype);
        for (auto& d : *shapeIt) {
            uint64_t extent = unsignedMember(d, label, where + " shape entry");
            if (extent > uint64_t(INT64_MAX)) fail(label, where + " shape entry is too large");
            if (__builtin_mul_overflow(bytesNeeded, extent, &bytesNeeded))
                fail(label, where + " shape overflows");
            view.shape.push_back(int64_t(extent));
        }
        uint64_t begin = unsignedMember((*offsetsIt)[0], label, where + " data offset");
        uint64_t end = unsignedMember((*offsetsIt)[1], label, where + " data offset");
        if (end < begin) fail(label, where + " ends before it begins");
        if (end > dataArea.size()) fail(label, where + " data lies past the end of the file");
        if (end - begin != bytesNeeded)
            fail(label, where + " holds " + std::to_string(end - begin) + " bytes, its shape and dtype need " +
                            std::to_string(bytesNeeded));
        view.data = dataArea.subspan(size_t(begin), size_t(end - begin));
        auto [it, inserted] = file.tensors_.emplace(name, std::move(view));
        // The name is kept as a pointer to the map's own key, which stays put while further
        // tensors are inserted.
        ranges.push_back({begin, end, &it->first});
    }
    // The data area is covered exactly, in order, without overlaps or holes.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
        // Ties go to the shorter range so that an empty tensor comes before a filled one at the
        // same offset. With [0,0) and [0,8) the walk below passes; in the other order the empty
        // one would look like an overlap.
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    // Holds the end of the data covered so far. Ranges 0-8 and 8-24 pass, a second range starting
    // at 4 overlaps, and one starting at 12 leaves a hole.
    uint64_t expected = 0;
    for (const Range& r : ranges) {
        if (r.begin < expected) fail(label, "tensor " + *r.name + " overlaps another tensor");
        if (r.begin > expected) fail(label, "tensor " + *r.name + " leaves a hole before its data");
        expected = r.end;
    }
    if (expected != dataArea.size()) fail(label, "data area has bytes that belong to no tensor");
    return file;
}

SafetensorsFile SafetensorsFile::open(const std::filesystem::path& path) {
    std::string label = path.filename().string();
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO; the file type check below
    // then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) fail(label, std::string("cannot open: ") + std::strerror(errno));
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(label, "not a regular file");
    }
    // From here on Mapping owns the descriptor, so a Failure thrown later releases it and any
    // mapped pages without explicit cleanup.
    auto mapping = std::make_shared<Mapping>();
    mapping->fd = fd;
    mapping->at = st;
    mapping->size = size_t(st.st_size);
    // mmap refuses a length of zero. An empty file goes on unmapped and is turned down by
    // headerSizeOf.
    if (mapping->size > 0) {
        void* base = mmap(nullptr, mapping->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (base == MAP_FAILED) fail(label, std::string("cannot map: ") + std::strerror(errno));
        mapping->base = base;
    }
    auto bytes = std::span<const std::byte>(static_cast<const std::byte*>(mapping->base), mapping->size);
    // The header is read from the file, not the mapping: a file cut or
    // rewritten while it loads gives an error here, never SIGBUS.
    std::byte first8[8] = {};
    // Asking for no more than the file holds lets a short file reach headerSizeOf and its clearer
    // message.
    readAt(fd, first8, std::min<size_t>(8, mapping->size), 0, label);
    const uint64_t headerSize = headerSizeOf(first8, mapping->size, label);
    std::string headerText(size_t(headerSize), '\0');
    readAt(fd, reinterpret_cast<std::byte*>(headerText.data()), headerText.size(), 8, label);
    SafetensorsFile file = withHeader(bytes, headerText, label);
    // Moving the shared_ptr leaves the mapped address as it is, so the views made by withHeader
    // remain valid.
    file.mapping_ = std::move(mapping);
    file.path_ = path;
    return file;
}

bool SafetensorsFile::unchanged() const {
    if (!mapping_ || mapping_->fd < 0) return true;
    struct stat now{};
    // fstat follows the open file, not the path, so renaming a new file over the path still gives
    // true: the mapping shows the old file. A failing fstat counts as a change.
    if (fstat(mapping_->fd, &now) != 0) return false;
    const struct stat& at = mapping_->at;
    return now.st_dev == at.st_dev && now.st_ino == at.st_ino && now.st_size == at.st_size &&
           now.st_mtim.tv_sec == at.st_mtim.tv_sec && now.st_mtim.tv_nsec == at.st_mtim.tv_nsec;
}

bool SafetensorsFile::copy(const std::byte* at, size_t n, std::byte* out) const {
    const uintptr_t begin = uintptr_t(bytes_.data()), from = uintptr_t(at);
    // The subtractions are ordered so that none can wrap. In a file of 100 bytes, a pointer to
    // byte 96 allows n up to 4. The addresses are compared as integers because `at` may point
    // outside these bytes.
    if (from < begin || from - begin > bytes_.size() || n > bytes_.size() - (from - begin)) return false;
    if (!mapping_ || mapping_->fd < 0) {
        if (n) std::memcpy(out, at, n);
        return true;
    }
    // The mapping starts at file offset 0, so the distance from its first byte is also the offset
    // in the file.
    readAt(mapping_->fd, out, n, off_t(from - begin), path_.filename().string());
    return true;
}

}  // namespace ovrane::runtime
