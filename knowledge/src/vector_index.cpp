#include "ovrane/knowledge/vector_index.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "half_dot.h"
#include "ovrane/kit/cpu_count.h"
#include "ovrane/kit/rx.h"
#include "ovrane/kit/text.h"


namespace ovrane::knowledge {

namespace {

const char magic[] = "\x93NUMPY";

uint64_t readLE(const unsigned char* p, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}

// The shape's numbers: the first "(rows, dim)" match cut at non-digits, pieces
// that do not fit 64 bits dropped.
std::vector<uint64_t> shapeNumbers(const std::string& matched) {
    std::vector<uint64_t> numbers;
    size_t i = 0;
    while (i < matched.size()) {
        if (matched[i] < '0' || matched[i] > '9') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < matched.size() && matched[j] >= '0' && matched[j] <= '9') ++j;
        int64_t v = 0;
        auto [end, ec] = std::from_chars(matched.data() + i, matched.data() + j, v);
        if (ec == std::errc() && end == matched.data() + j) numbers.push_back(static_cast<uint64_t>(v));
        i = j;
    }
    return numbers;
}

std::string systemMessage(const std::string& what, const std::string& path, int error) {
    return text::toValidUtf8(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

float VectorIndex::halfToFloat(uint16_t half) {
    uint32_t sign = uint32_t{half & 0x8000u} << 16;
    uint32_t exponent = (half >> 10) & 0x1f;
    uint32_t mantissa = half & 0x3ffu;
    uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);  // infinity, NaN
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: normalise into a float.
        int shift = 0;
        while (!(mantissa & 0x400u)) {
            mantissa <<= 1;
            ++shift;
        }
        bits = sign | (static_cast<uint32_t>(113 - shift) << 23) | ((mantissa & 0x3ffu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

VectorIndex::VectorIndex(const std::string& path) {
    // Without blocking: a FIFO in place of the file must not hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Failure(systemMessage("cannot open", path, errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        throw Failure(systemMessage("cannot read", path, error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure("not a regular file: " + text::toValidUtf8(path));
    }
    size_t size = static_cast<size_t>(st.st_size);
    // An empty file cannot be mapped; anything this short is no .npy file anyway.
    if (size <= 12) {
        ::close(fd);
        throw Failure("not an .npy file");
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    int error = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) throw Failure(systemMessage("cannot map", path, error));
    data_ = static_cast<const unsigned char*>(mapped);
    size_ = size;
    try {
        if (std::memcmp(data_, magic, 6) != 0) throw Failure("not an .npy file");
        bool version1 = data_[6] == 1;
        size_t headerStart = version1 ? 10 : 12;
        uint64_t headerLength = readLE(data_ + 8, version1 ? 2 : 4);
        // A header that runs past the end of the file is never read.
        if (headerLength > size_ - headerStart) throw Failure("file is shorter than its shape");
        std::string header(reinterpret_cast<const char*>(data_ + headerStart), headerLength);
        static const Rx& shape = *new Rx(R"(\((\d+),\s*(\d+)\))", 0);
        std::optional<RxMatch> match;
        if (text::isAscii(header) && header.find("'descr': '<f2'") != std::string::npos &&
            header.find("'fortran_order': False") != std::string::npos)
            match = shape.find(header);
        if (!match) throw Failure("expected a C-order float16 matrix");
        auto numbers = shapeNumbers(match->text());
        if (numbers.size() != 2) throw Failure("bad shape");
        rows_ = numbers[0];
        dim_ = numbers[1];
        offset_ = headerStart + headerLength;
        // The matrix size is checked without overflow before anything is read.
        uint64_t matrixBytes = 0;
        if (__builtin_mul_overflow(uint64_t{rows_}, uint64_t{dim_}, &matrixBytes) ||
            __builtin_mul_overflow(matrixBytes, uint64_t{2}, &matrixBytes) || matrixBytes > size_ - offset_)
            throw Failure("file is shorter than its shape");
    } catch (...) {
        ::munmap(const_cast<unsigned char*>(data_), size_);
        throw;
    }
}

VectorIndex::~VectorIndex() { ::munmap(const_cast<unsigned char*>(data_), size_); }

size_t VectorIndex::workersFor(size_t rows) {
    return std::min((rows + blockRows - 1) / blockRows, kit::usableCores());
}

std::vector<float> VectorIndex::scores(std::span<const float> query) const {
    std::vector<float> out(rows_, 0.0f);
    if (rows_ == 0 || query.size() != dim_) return out;
    static const detail::DotFn dot = detail::pickDot();
    const size_t blocks = (rows_ + blockRows - 1) / blockRows;
    const size_t workers = workersFor(rows_);
    const unsigned char* matrix = data_ + offset_;
    auto scoreBlock = [&](size_t block) {
        size_t first = block * blockRows;
        size_t last = std::min(rows_, first + blockRows);
        for (size_t r = first; r < last; ++r) {
            out[r] = dot(matrix + r * dim_ * 2, query.data(), dim_);
        }
    };
    if (workers <= 1) {
        for (size_t b = 0; b < blocks; ++b) scoreBlock(b);
        return out;
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) scoreBlock(b);
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        try {
            for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: the ones running and this one share the blocks.
        }
        work();
    }
    return out;
}

}  // namespace ovrane::knowledge
