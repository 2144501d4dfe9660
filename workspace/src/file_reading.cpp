#include "file_reading.h"

#include "ovrane/kit/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ovrane::workspace::detail {

bool isValidUtf8(std::string_view bytes) {
    auto asciiWord = [&](size_t i) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        return (word & 0x8080808080808080ULL) == 0;
    };
    size_t i = 0;
    while (i < bytes.size()) {
        while (i + 8 <= bytes.size() && asciiWord(i)) i += 8;
        // A stretch with non-ASCII bytes ends where the next all-ASCII word
        // starts: an ASCII byte always begins a character, so the stretch must
        // be valid on its own.
        size_t end = i + 8;
        while (end + 8 <= bytes.size() && !asciiWord(end)) end += 8;
        if (end + 8 > bytes.size()) end = bytes.size();
        if (!text::isValidUtf8(bytes.substr(i, end - i))) return false;
        i = end;
    }
    return true;
}

FileRead::Status readRegularFileInto(const std::string& path, uint64_t maxBytes, bool prefix, std::string& buffer,
                                     size_t& length, uint64_t& size) {
    length = 0;
    size = 0;
    // Opening a device or a FIFO can itself act (a writer waiting on the pipe
    // goes on, a device starts or rewinds), so only a regular file is opened;
    // the descriptor is checked again below in case the name changed meanwhile.
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0) return FileRead::Status::unreadable;
    if (!S_ISREG(named.st_mode)) return FileRead::Status::notRegular;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? FileRead::Status::notRegular : FileRead::Status::unreadable;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) return FileRead::Status::unreadable;
    if (!S_ISREG(st.st_mode)) return FileRead::Status::notRegular;
    size = static_cast<uint64_t>(st.st_size);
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
        ssize_t n = read(fd, buffer.data() + length, buffer.size() - length);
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

FileRead readRegularFile(const std::string& path, uint64_t maxBytes, bool prefix) {
    FileRead result;
    size_t length = 0;
    result.status = readRegularFileInto(path, maxBytes, prefix, result.bytes, length, result.size);
    result.bytes.resize(result.status == FileRead::Status::ok ? length : 0);
    result.truncated = result.status == FileRead::Status::ok && result.size > length;
    return result;
}

std::optional<std::string> readTextFile(const std::string& path, uint64_t maxBytes, bool prefix, bool* truncated) {
    FileRead read = readRegularFile(path, maxBytes, prefix);
    if (truncated) *truncated = read.truncated;
    if (read.status != FileRead::Status::ok) return std::nullopt;
    if (isValidUtf8(read.bytes)) return std::move(read.bytes);
    // A cut prefix may end inside a character: drop up to three bytes of it.
    if (read.truncated)
        for (size_t drop = 1; drop <= 3 && drop <= read.bytes.size(); ++drop)
            if (std::string_view head(read.bytes.data(), read.bytes.size() - drop); isValidUtf8(head))
                return std::string(head);
    return std::nullopt;
}

}  // namespace ovrane::workspace::detail
