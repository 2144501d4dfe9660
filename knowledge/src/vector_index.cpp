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
#include "ovrane/kit/system/cpu_count.h"
#include "ovrane/kit/system/mapped_read_guard.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"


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

// One mapping of the file, with its descriptor kept open so that a change of
// the file in place can be seen and the same file mapped again. (A file put in
// its place by a rename is another file: the mapped one, which the folder's
// open database matches, stays as it was.)
struct VectorIndex::Mapping {
    int fd = -1;
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t rows = 0, dim = 0, offset = 0;
    timespec modified{};

    // Takes the descriptor over, also when it throws.
    Mapping(int descriptor, const std::string& path);
    ~Mapping() {
        if (data) ::munmap(const_cast<unsigned char*>(data), size);
        if (fd >= 0) ::close(fd);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    // Whether the file changed in place since it was mapped: another size or
    // modification time through the kept descriptor.
    bool changed() const {
        struct stat now {};
        if (::fstat(fd, &now) != 0) return true;
        return static_cast<size_t>(now.st_size) != size || now.st_mtim.tv_sec != modified.tv_sec ||
               now.st_mtim.tv_nsec != modified.tv_nsec;
    }
};

VectorIndex::Mapping::Mapping(int descriptor, const std::string& path) : fd(descriptor) {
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
    modified = st.st_mtim;
    size = static_cast<size_t>(st.st_size);
    // An empty file cannot be mapped; anything this short is no .npy file anyway.
    if (size <= 12) {
        ::close(fd);
        throw Failure("not an .npy file");
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        int error = errno;
        ::close(fd);
        throw Failure(systemMessage("cannot map", path, error));
    }
    data = static_cast<const unsigned char*>(mapped);
    try {
        // Bytes are copied out of the mapping under the guard (into memory
        // made beforehand), so that a file cut short meanwhile fails the open.
        auto copy = [&](void* to, size_t from, size_t n) {
            if (!sys::MappedReadGuard::run({data, size}, [&] { std::memcpy(to, data + from, n); }))
                throw Failure("the file was cut short while it was read");
        };
        unsigned char prelude[12];
        copy(prelude, 0, sizeof prelude);
        if (std::memcmp(prelude, magic, 6) != 0) throw Failure("not an .npy file");
        bool version1 = prelude[6] == 1;
        size_t headerStart = version1 ? 10 : 12;
        uint64_t headerLength = readLE(prelude + 8, version1 ? 2 : 4);
        // A header that runs past the end of the file is never read.
        if (headerLength > size - headerStart) throw Failure("file is shorter than its shape");
        std::string header(headerLength, '\0');
        copy(header.data(), headerStart, headerLength);
        static const text::Rx& shape = *new text::Rx(R"(\((\d+),\s*(\d+)\))", 0);
        std::optional<text::RxMatch> match;
        if (text::isAscii(header) && header.find("'descr': '<f2'") != std::string::npos &&
            header.find("'fortran_order': False") != std::string::npos)
            match = shape.find(header);
        if (!match) throw Failure("expected a C-order float16 matrix");
        auto numbers = shapeNumbers(match->text());
        if (numbers.size() != 2) throw Failure("bad shape");
        rows = numbers[0];
        dim = numbers[1];
        offset = headerStart + headerLength;
        // The matrix size is checked without overflow before anything is read.
        uint64_t matrixBytes = 0;
        if (__builtin_mul_overflow(uint64_t{rows}, uint64_t{dim}, &matrixBytes) ||
            __builtin_mul_overflow(matrixBytes, uint64_t{2}, &matrixBytes) || matrixBytes > size - offset)
            throw Failure("file is shorter than its shape");
    } catch (...) {
        ::munmap(const_cast<unsigned char*>(data), size);
        data = nullptr;
        ::close(fd);
        throw;
    }
}

VectorIndex::VectorIndex(const std::string& path)
    // Without blocking: a FIFO in place of the file must not hang the open.
    : path_(path), mapping_(std::make_shared<Mapping>(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), path)) {
    rows_ = mapping_->rows;
    dim_ = mapping_->dim;
}

VectorIndex::~VectorIndex() = default;

size_t VectorIndex::offset() const {
    std::lock_guard lock(mutex_);
    return mapping_->offset;
}

std::shared_ptr<const VectorIndex::Mapping> VectorIndex::current() const {
    std::lock_guard lock(mutex_);
    if (!mapping_->changed()) return mapping_;
    auto fresh = std::make_shared<const Mapping>(::fcntl(mapping_->fd, F_DUPFD_CLOEXEC, 0), path_);
    if (fresh->rows != rows_ || fresh->dim != dim_)
        throw Failure("the vector file changed to " + std::to_string(fresh->rows) + " × " + std::to_string(fresh->dim) +
                      " from " + std::to_string(rows_) + " × " + std::to_string(dim_));
    mapping_ = std::move(fresh);
    return mapping_;
}

size_t VectorIndex::workersFor(size_t rows) {
    return std::min((rows + blockRows - 1) / blockRows, sys::usableCores());
}

std::vector<float> VectorIndex::scores(std::span<const float> query) const {
    std::vector<float> out(rows_, 0.0f);
    if (rows_ == 0 || query.size() != dim_) return out;
    const std::shared_ptr<const Mapping> mapping = current();
    static const detail::DotFn dot = detail::pickDot();
    const size_t blocks = (rows_ + blockRows - 1) / blockRows;
    const size_t workers = workersFor(rows_);
    const unsigned char* matrix = mapping->data + mapping->offset;
    const std::span<const unsigned char> region(mapping->data, mapping->size);
    std::atomic<bool> cut{false};
    auto scoreBlock = [&](size_t block) {
        size_t first = block * blockRows;
        size_t last = std::min(rows_, first + blockRows);
        for (size_t r = first; r < last; ++r) {
            out[r] = dot(matrix + r * dim_ * 2, query.data(), dim_);
        }
    };
    // Each thread reads the mapping under its own guard; the loop only reads
    // and writes into `out`, made beforehand.
    std::atomic<size_t> next{0};
    auto work = [&] {
        auto loop = [&] {
            for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < blocks;) scoreBlock(b);
        };
        if (!sys::MappedReadGuard::run(region, loop)) {
            cut = true;
            next = blocks;  // the others stop at their next block
        }
    };
    if (workers <= 1) {
        work();
    } else {
        std::vector<std::jthread> threads;
        threads.reserve(workers - 1);
        try {
            for (size_t t = 1; t < workers; ++t) threads.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: the ones running and this one share the blocks.
        }
        work();
    }
    if (cut) throw Failure("the vector file " + text::toValidUtf8(path_) + " was cut short while it was read");
    return out;
}

}  // namespace ovrane::knowledge
