// The float16 embedding matrix of a knowledge folder (a NumPy .npy file), kept
// memory-mapped read-only and scored against a query vector in parallel blocks
// of rows. Row r is the vector of chunk id r + 1.
//
// The file may change in place while it is mapped (copied over, rsync
// --inplace, a sync tool): each scoring first compares the size and
// modification time of the kept descriptor's file with those at mapping and
// maps it afresh when they differ; a file cut short during a scoring fails that
// scoring (Failure) instead of ending the process. A file renamed into its
// place is another file and leaves the mapped one in use.
// Threads: scores() may run on many threads at once, each call starting its
// own short-lived workers; the current mapping is swapped under a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ovrane/kit/text/error.h"

namespace ovrane::knowledge {

class VectorIndex {
public:
    class Failure : public text::Error {
    public:
        explicit Failure(std::string message) : text::Error(std::move(message)) {}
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
    size_t offset() const;

    // The dot product of every row with the query (whose length must be dim()),
    // row r at index r; all zero for a query of another length. Safe to call
    // from several threads at once. Throws Failure when the file changed and no
    // longer holds a matrix of rows() × dim(), or was cut short while it was read.
    std::vector<float> scores(std::span<const float> query) const;

    // Threads a scoring of `rows` rows runs on: one per block of rows, never
    // more than the CPUs in the calling thread's affinity mask.
    static size_t workersFor(size_t rows);

    // The widening used by scores(), for checking against it.
    static float halfToFloat(uint16_t half);

private:
    struct Mapping;
    // The mapping to read now: the current one, or a fresh one when the file
    // changed since it was made. Throws Failure.
    std::shared_ptr<const Mapping> current() const;

    std::string path_;
    size_t rows_ = 0;
    size_t dim_ = 0;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const Mapping> mapping_;
};

}  // namespace ovrane::knowledge
