// The float16 embedding matrix of a knowledge folder (a NumPy .npy file), kept
// memory-mapped read-only and scored against a query vector in parallel blocks
// of rows. Row r is the vector of chunk id r + 1.
// Threads: immutable after construction; scores() may run on many threads at
// once, each call starting its own short-lived workers. Only the constructor
// throws (Failure); scores() never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ovrane/kit/error.h"

namespace ovrane::knowledge {

class VectorIndex {
public:
    class Failure : public Error {
    public:
        explicit Failure(std::string message) : Error(std::move(message)) {}
        const std::string& message() const noexcept { return description(); }
    };

    // Rows scored by one work item.
    static constexpr size_t blockRows = 1024;

    // Maps and checks the file (a regular file, opened without blocking);
    // throws Failure.
    explicit VectorIndex(const std::string& path);
    ~VectorIndex();
    VectorIndex(const VectorIndex&) = delete;
    VectorIndex& operator=(const VectorIndex&) = delete;

    size_t rows() const { return rows_; }
    size_t dim() const { return dim_; }
    // Byte position of the first matrix element in the file.
    size_t offset() const { return offset_; }

    // The dot product of every row with the query (whose length must be dim()),
    // row r at index r. Safe to call from several threads at once.
    std::vector<float> scores(std::span<const float> query) const;

    // Threads a scoring of `rows` rows runs on: one per block of rows, never
    // more than the CPUs in the calling thread's affinity mask.
    static size_t workersFor(size_t rows);

    // The widening used by scores(), for checking against it.
    static float halfToFloat(uint16_t half);

private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t rows_ = 0;
    size_t dim_ = 0;
    size_t offset_ = 0;
};

}  // namespace ovrane::knowledge
