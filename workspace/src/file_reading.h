// Reading the bytes of one regular file of a workspace without following a
// final symbolic link, without blocking on FIFOs or devices, and within a size
// cap.
#pragma once

#include "descriptors.h"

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
// The path is opened without following a link at any component.
FileRead readRegularFile(const std::string& path, uint64_t maxBytes, bool prefix = false);

// The same for the entry `name` of an open folder, into a buffer that callers
// reuse from file to file: the first `length` bytes of `buffer` are the file's.
// `knownRegular`: the folder listing said so already, which saves a stat; the
// descriptor is checked in any case.
FileRead::Status readRegularFileAt(int folder, const char* name, uint64_t maxBytes, bool prefix, bool knownRegular,
                                   std::string& buffer, size_t& length, uint64_t& size);

// Opens the entry `name` of an open folder for reading when it is a regular
// file: never a link, and never a FIFO or device, since opening one can itself
// act (a writer waiting on the pipe goes on, a device starts or rewinds). The
// descriptor's own type is checked after the open in case the name changed.
// `size` receives the file's size.
FileRead::Status openRegularAt(int folder, const char* name, bool knownRegular, Fd& file, uint64_t& size);

// Reads an opened regular file of `size` bytes (from openRegularAt) into the
// reused buffer, as readRegularFileAt does after its open.
FileRead::Status readOpenedFile(int file, uint64_t maxBytes, bool prefix, std::string& buffer, size_t& length,
                                uint64_t& size);

// The text of a file that the workspace reads for itself (ignore files, project
// instructions): a regular file, not a link, valid UTF-8. Larger than maxBytes:
// none, or with `prefix` its first maxBytes bytes (an incomplete last character
// dropped) and `truncated` set.
std::optional<std::string> readTextFile(const std::string& path, uint64_t maxBytes, bool prefix = false,
                                        bool* truncated = nullptr);
std::optional<std::string> readTextFileAt(int folder, const char* name, uint64_t maxBytes, bool prefix = false,
                                          bool* truncated = nullptr);

// The largest ignore file read.
inline constexpr uint64_t maxIgnoreFileBytes = 1 << 20;

}  // namespace ovrane::workspace::detail
