// libFuzzer target of the vector-file reader: any bytes either load or fail
// with VectorIndex::Failure, never reading outside the file; a loaded index
// has a matrix that fits the file and scores without a crash.
#include "ovrane/knowledge/vector_index.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// One in-memory file, rewritten for every input and opened by its /proc path.
int memoryFile() {
    static const int fd = memfd_create("npy", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memoryFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        ovrane::knowledge::VectorIndex index(path);
        // The matrix lies inside the file.
        size_t elements = 0;
        if (__builtin_mul_overflow(index.rows(), index.dim(), &elements) || index.offset() > size ||
            elements > (size - index.offset()) / 2)
            std::abort();
        // Scoring reads every element; keep the work small for large shapes.
        const size_t small = size_t{1} << 16;
        if (elements <= small && index.rows() <= small && index.dim() <= small) {
            std::vector<float> query(index.dim(), 1.0f);
            if (index.scores(query).size() != index.rows()) std::abort();
        }
    } catch (const ovrane::knowledge::VectorIndex::Failure&) {
    }
    return 0;
}
