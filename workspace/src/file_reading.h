// Reading the bytes of one regular file of a workspace without following a
// final symbolic link, without blocking on FIFOs or devices, and within a size
// cap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovrane::workspace::detail {

struct FileRead {
    enum class Status { ok, unreadable, notRegular, tooLarge };
    Status status = Status::unreadable;
    std::string bytes;
    uint64_t size = 0;     // the file's size, also when it is too large
    bool truncated = false;  // only the first maxBytes were read (prefix reads)
};

// The whole file when it is a regular file of at most maxBytes bytes; with
// `prefix`, a larger file gives its first maxBytes bytes instead of tooLarge.
FileRead readRegularFile(const std::string& path, uint64_t maxBytes, bool prefix = false);

// The same into a buffer that callers reuse from file to file: the first
// `length` bytes of `buffer` are the file's.
FileRead::Status readRegularFileInto(const std::string& path, uint64_t maxBytes, bool prefix, std::string& buffer,
                                     size_t& length, uint64_t& size);

// The text of a file that the workspace reads for itself (ignore files, project
// instructions): a regular file, not a link, valid UTF-8. Larger than maxBytes:
// none, or with `prefix` its first maxBytes bytes (an incomplete last character
// dropped) and `truncated` set.
std::optional<std::string> readTextFile(const std::string& path, uint64_t maxBytes, bool prefix = false,
                                        bool* truncated = nullptr);

// Valid UTF-8; runs of ASCII are skipped a word at a time, since file contents
// are mostly ASCII.
bool isValidUtf8(std::string_view bytes);

// The largest ignore file read.
inline constexpr uint64_t maxIgnoreFileBytes = 1 << 20;

}  // namespace ovrane::workspace::detail
