/*
 * Downloads a response body into a file, continuing after the bytes already there when resuming is
 * asked for. downloadFile takes the starting offset from the file's size, then runs transfer with
 * two callbacks: onHead decides whether the reply fits that offset, and onBody writes the pieces
 * and advances written. A callback that returns false first leaves its reason in failure or
 * wrongStart, which the code after transfer reads. Once the attempts are over the file is flushed,
 * and a recorded failure takes precedence over the outcome that transfer reports.
 */
#include "ovrane/kit/system/file_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ovrane/kit/system/failure_text.h"

namespace ovrane::sys::http {

namespace {

// stat follows links, so a link gives the size of its target. None means the status could not be
// read, which downloadFile takes as 0.
std::optional<std::int64_t> sizeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool createEmpty(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// write may accept only part of the bytes, so the loop drops what was taken and carries on with
// the rest.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

DownloadResult downloadFile(const FileDownload& download, const std::function<void(std::int64_t)>& progress,
                            std::stop_token stop) {
    DownloadResult result;
    const auto& path = download.path;
    std::error_code ec;
    // symlink_status looks at the link itself, so when resuming a dangling link counts as existing
    // and nothing is created through it.
    if (!download.resume || !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) createEmpty(path);
    std::int64_t offset = sizeOf(path).value_or(0);
    // A file longer than the download cannot be the start of it: with 100 bytes expected and 120
    // present, it is replaced by an empty file and the offset becomes 0.
    if (download.expected < offset) {
        std::filesystem::remove(path, ec);
        createEmpty(path);
        offset = 0;
    }
    // A file that already has its size needs nothing more; without resuming,
    // the server is always asked (even for an empty file, whose status counts).
    if (download.resume && offset == download.expected) {
        result.end = DownloadEnd::complete;
        result.written = offset;
        return result;
    }

    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::lseek(fd, offset, SEEK_SET) < 0) {
        result.end = DownloadEnd::cannotOpen;
        // Both uses of errno come before close, which could overwrite it.
        result.systemError = errno;
        result.detail = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        result.written = offset;
        return result;
    }

    std::int64_t written = offset;
    std::optional<DownloadEnd> failure;
    Result r;
    // A reply that starts at another byte than asked is never written; the
    // next request asks again from the file's length, the one after it from 0.
    for (int attempt = 0;; ++attempt) {
        const bool fromZero = attempt == 2;
        Request request = download.request;
        request.rangeFrom = !fromZero && written > 0 ? std::optional<std::int64_t>(written) : std::nullopt;
        const std::int64_t asked = request.rangeFrom.value_or(0);
        bool wrongStart = false;
        Receiver receiver;
        receiver.onHead = [&](const ResponseHead& head) {
            // A 206 without a readable Content-Range gives none here, which differs from any
            // number, so it counts as a wrong start too.
            if (head.status == 206 && head.contentRangeStart() != asked) {
                wrongStart = true;
                return false;
            }
            // The part begins exactly where the file ends, so the kept bytes stay. Only the
            // attempt from zero can have asked differ from written.
            if (head.status == 206 && asked == written) return true;
            if (head.status != 200 && head.status != 206) {
                failure = DownloadEnd::status;
                return false;
            }
            // A whole file, or a part from 0 while the file holds bytes.
            if (written > 0) {
                // ftruncate does not move the file position; without the seek the next write would
                // land at the old offset and leave a gap of zeros before it.
                if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
                    failure = DownloadEnd::writeFailed;
                    result.systemError = errno;
                    result.detail = std::strerror(errno);
                    return false;
                }
                written = 0;
            }
            return true;
        };
        receiver.onBody = [&](std::string_view piece) {
            // The piece is compared with the room left before any of it is written: with 1000
            // expected and 900 written, a piece of 101 bytes is refused whole.
            if (static_cast<std::int64_t>(piece.size()) > download.expected - written) {
                failure = DownloadEnd::tooLarge;
                result.detail = "more bytes than the expected " + std::to_string(download.expected);
                return false;
            }
            if (!writeAll(fd, piece)) {
                failure = DownloadEnd::writeFailed;
                result.systemError = errno;
                result.detail = std::strerror(errno);
                return false;
            }
            written += static_cast<std::int64_t>(piece.size());
            if (progress) progress(written);
            return true;
        };
        result.requested = true;
        r = transfer(request, receiver, stop);
        // A head refused by onHead comes back as an aborted transfer, so wrongStart and not the
        // outcome decides about another attempt.
        if (!wrongStart || r.outcome == Outcome::cancelled) break;
        // With nothing written, attempt 1 already asked without a range, and attempt 2 would only
        // repeat it.
        if (attempt == 2 || (attempt == 1 && written == 0)) {
            failure = DownloadEnd::badRange;
            result.detail = "the server answered a range request with a part from another byte";
            break;
        }
        if (stop.stop_requested()) {
            r.outcome = Outcome::cancelled;
            break;
        }
    }
    // A volume that fills (or a quota used up) may show only when the data is
    // flushed: that is a failed write, not a finished or broken transfer.
    if (::fsync(fd) != 0 && FailureText::isFullDisk(errno) && !failure && r.outcome != Outcome::cancelled) {
        failure = DownloadEnd::writeFailed;
        result.systemError = errno;
        result.detail = std::strerror(errno);
    }
    ::close(fd);

    result.status = r.head.status;
    result.written = written;
    // When a callback stopped the transfer, its outcome only says that it was aborted; the real
    // reason is in failure, so that is looked at first.
    if (failure) {
        result.end = *failure;
    } else if (r.outcome == Outcome::cancelled) {
        result.end = DownloadEnd::cancelled;
    } else if (r.outcome == Outcome::completed) {
        result.end = DownloadEnd::complete;
    } else if (r.outcome == Outcome::refused) {
        result.end = DownloadEnd::refused;
        result.detail = r.detail;
    } else {
        result.end = DownloadEnd::transport;
        result.breakage = r.breakage;
        result.detail = r.detail;
    }
    return result;
}

}  // namespace ovrane::sys::http
