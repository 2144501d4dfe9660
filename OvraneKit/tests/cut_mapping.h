// A file mapped read-only and then cut to nothing under the mapping: every read
// of the mapping raises SIGBUS, as after a user's cp or rsync --inplace over a
// mapped file.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "test_support.h"

namespace ovrane::testing {

struct CutMapping {
    TempDir dir;
    size_t size;
    const unsigned char* data;

    explicit CutMapping(size_t pages) : size(pages * size_t(::sysconf(_SC_PAGESIZE))) {
        const auto path = dir.write("m", std::string(size, 'x'));
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        EXPECT_NE(mapped, MAP_FAILED);
        data = static_cast<const unsigned char*>(mapped);
        EXPECT_EQ(data[size - 1], 'x');
        EXPECT_EQ(::ftruncate(fd, 0), 0);
        ::close(fd);
    }
    ~CutMapping() { ::munmap(const_cast<unsigned char*>(data), size); }
    CutMapping(const CutMapping&) = delete;
    CutMapping& operator=(const CutMapping&) = delete;
    std::span<const unsigned char> region() const { return {data, size}; }
};

}  // namespace ovrane::testing
