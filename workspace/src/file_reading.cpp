#include "file_reading.h"

#include "ovrane/kit/text/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ovrane::workspace::detail {

namespace {

// The folder of an absolute path and the name in it, the folder opened
// without links.
struct Parent {
    Fd folder;
    std::string name;
};

Parent openParent(const std::string& path) {
    auto [folder, name] = splitParent(path);
    return {openNoLinks(folder, O_PATH | O_DIRECTORY), std::string(name)};
}

}  // namespace

FileRead::Status openRegularAt(int folder, const char* name, bool knownRegular, Fd& file, uint64_t& size) {
    size = 0;
    if (!knownRegular) {
        struct stat named {};
        if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return FileRead::Status::unreadable;
        if (!S_ISREG(named.st_mode)) return FileRead::Status::notRegular;
    }
    file = Fd(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return errno == ELOOP ? FileRead::Status::notRegular : FileRead::Status::unreadable;
    struct stat st {};
    if (fstat(file.get(), &st) != 0) return FileRead::Status::unreadable;
    if (!S_ISREG(st.st_mode)) return FileRead::Status::notRegular;
    size = static_cast<uint64_t>(st.st_size);
    return FileRead::Status::ok;
}

FileRead::Status readRegularFileAt(int folder, const char* name, uint64_t maxBytes, bool prefix, bool knownRegular,
                                   std::string& buffer, size_t& length, uint64_t& size) {
    length = 0;
    Fd file;
    if (auto status = openRegularAt(folder, name, knownRegular, file, size); status != FileRead::Status::ok)
        return status;
    return readOpenedFile(file.get(), maxBytes, prefix, buffer, length, size);
}

FileRead::Status readOpenedFile(int file, uint64_t maxBytes, bool prefix, std::string& buffer, size_t& length,
                                uint64_t& size) {
    length = 0;
    if (size > maxBytes && !prefix) return FileRead::Status::tooLarge;
    // Read to the end, but never beyond the cap, whatever the file does
    // meanwhile. The buffer only grows, so a reused one is not cleared again.
    const size_t want = static_cast<size_t>(std::min(size, maxBytes)) + 1;
    if (buffer.size() < want) buffer.resize(want);
    for (;;) {
        if (length == buffer.size()) {
            if (length > maxBytes) break;
            buffer.resize(static_cast<size_t>(std::min<uint64_t>(maxBytes + 1, length * 2 + 4096)));
        }
        ssize_t n = read(file, buffer.data() + length, buffer.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileRead::Status::unreadable;
        if (n == 0) break;
        length += static_cast<size_t>(n);
    }
    if (length > maxBytes) {
        size = std::max<uint64_t>(size, length);
        if (!prefix) return FileRead::Status::tooLarge;
        length = static_cast<size_t>(maxBytes);
    }
    return FileRead::Status::ok;
}

namespace {

FileRead readAt(int folder, const char* name, uint64_t maxBytes, bool prefix) {
    FileRead result;
    size_t length = 0;
    result.status = readRegularFileAt(folder, name, maxBytes, prefix, false, result.bytes, length, result.size);
    result.bytes.resize(result.status == FileRead::Status::ok ? length : 0);
    result.truncated = result.status == FileRead::Status::ok && result.size > length;
    return result;
}

}  // namespace

FileRead readRegularFile(const std::string& path, uint64_t maxBytes, bool prefix) {
    Parent parent = openParent(path);
    if (!parent.folder) return {};
    return readAt(parent.folder.get(), parent.name.c_str(), maxBytes, prefix);
}

namespace {

std::optional<std::string> validText(FileRead read, bool* truncated) {
    if (truncated) *truncated = read.truncated;
    if (read.status != FileRead::Status::ok) return std::nullopt;
    if (text::isValidUtf8(read.bytes)) return std::move(read.bytes);
    // A cut prefix may end inside a character: drop up to three bytes of it.
    if (read.truncated)
        for (size_t drop = 1; drop <= 3 && drop <= read.bytes.size(); ++drop)
            if (std::string_view head(read.bytes.data(), read.bytes.size() - drop); text::isValidUtf8(head))
                return std::string(head);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> readTextFile(const std::string& path, uint64_t maxBytes, bool prefix, bool* truncated) {
    return validText(readRegularFile(path, maxBytes, prefix), truncated);
}

std::optional<std::string> readTextFileAt(int folder, const char* name, uint64_t maxBytes, bool prefix,
                                          bool* truncated) {
    return validText(readAt(folder, name, maxBytes, prefix), truncated);
}

}  // namespace ovrane::workspace::detail
