#include "ovrane/kit/system/error_line.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace ovrane::sys {

void errorLine(std::string_view text) {
    std::string line = "ovrane: ";
    line.reserve(line.size() + text.size() + 1);
    for (char c : text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line.push_back('\n');
    // One write of the whole line (standard error may be a pipe or a file
    // opened for appending); a short write only continues it.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace ovrane::sys
