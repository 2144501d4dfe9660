/*
 * Fetches one file into its part file and translates the outcome for the installer: true when
 * complete, false when the caller cancelled, an exception for the rest. Two things can end a
 * transfer early, the caller's stop token and the speed floor, and both go through one inner stop
 * source. The write callback feeds the floor as well as the caller's progress, and a flag
 * remembers whether the floor was what stopped it.
 */
#include "ovrane/content/content_download.h"

#include "ovrane/content/content_install_error.h"
#include "ovrane/kit/system/failure_text.h"
#include "ovrane/kit/system/file_download.h"

#include <chrono>
#include <string>

namespace ovrane::content {

namespace {

// Whether the bytes received over each whole window stay under the floor.
class SpeedFloor {
public:
    SpeedFloor(std::int64_t floor, std::chrono::milliseconds window) : floor_(floor), window_(window) {}

    // Given the file's size after each write: true once a window ended below the floor.
    bool tooSlow(std::int64_t size) {
        const auto now = std::chrono::steady_clock::now();
        // The first size is only a baseline. A resumed file may start at 500 MB, and those older
        // bytes must not count as speed.
        if (!started_) {
            started_ = true;
            from_ = now;
            fromSize_ = size;
            return false;
        }
        if (now - from_ < window_) return false;
        // Uses the time that really passed, since a write may come well after the window ended.
        // With a floor of 1000 bytes a second, 35 seconds call for 35000 bytes, even if the window
        // is 30 seconds.
        const double seconds = std::chrono::duration<double>(now - from_).count();
        if (static_cast<double>(size - fromSize_) < static_cast<double>(floor_) * seconds) return true;
        // Each window starts afresh, so a fast beginning cannot hide a slow stretch later.
        from_ = now;
        fromSize_ = size;
        return false;
    }

private:
    std::int64_t floor_;
    std::chrono::milliseconds window_;
    bool started_ = false;
    std::chrono::steady_clock::time_point from_;
    std::int64_t fromSize_ = 0;
};

}  // namespace

bool download(const std::string& url, const std::filesystem::path& part, std::int64_t expected,
              const std::function<void(std::int64_t)>& progress, std::stop_token stop,
              const DownloadOptions& options) {
    sys::http::FileDownload d;
    d.request.url = url;
    d.request.headers = {{"User-Agent", "OVRANE"}};
    d.request.allowLoopbackHttp = options.allowLoopbackHttp;
    d.request.connectTimeout = std::chrono::seconds(60);
    d.request.stallTimeout = options.stallTimeout;
    d.request.totalTimeout = std::chrono::hours(24);
    d.path = part;
    d.expected = expected;
    // The caller's stop, or the floor's.
    std::stop_source cut;
    // Runs at once if the stop was already requested. It is declared after the source it refers
    // to, so it is unregistered before that source goes away.
    std::stop_callback forward(stop, [&cut] { cut.request_stop(); });
    SpeedFloor floor(options.speedFloor, options.slowWindow);
    bool slow = false;
    sys::http::DownloadResult r = sys::http::downloadFile(d, [&](std::int64_t size) {
        // The floor is asked no more once it has tripped, but sizes still reported while the
        // transfer winds down reach the caller.
        if (!slow && floor.tooSlow(size)) {
            slow = true;
            cut.request_stop();
        }
        if (progress) progress(size);
    }, cut.get_token());
    if (r.end != sys::http::DownloadEnd::complete && r.end != sys::http::DownloadEnd::cancelled && !r.detail.empty())
        sys::FailureText::logDetail("download " + url, r.detail);
    switch (r.end) {
    case sys::http::DownloadEnd::complete:
        return true;
    case sys::http::DownloadEnd::cancelled:
        // Both stops end as cancelled. When the caller asked as well, the caller wins and the run
        // ends quietly instead of with an error.
        if (slow && !stop.stop_requested()) {
            sys::FailureText::logDetail("download " + url, "slower than " + std::to_string(options.speedFloor) +
                                                          " bytes a second; cut at " + std::to_string(r.written) +
                                                          " bytes");
            throw ContentInstallError::slow();
        }
        return false;
    case sys::http::DownloadEnd::status:
        throw ContentInstallError::http(static_cast<int>(r.status));
    case sys::http::DownloadEnd::refused:
        throw ContentInstallError::network("잘못된 주소");
    case sys::http::DownloadEnd::tooLarge: {
        // A part that outgrew the expected size cannot be completed by resuming, so the next try
        // has to start from nothing. This is the one outcome for which this function deletes the
        // part.
        std::error_code ec;
        std::filesystem::remove(part, ec);
        throw ContentInstallError::size(part.stem().string());  // the name without ".part"
    }
    case sys::http::DownloadEnd::badRange:
        throw ContentInstallError::range();
    case sys::http::DownloadEnd::cannotOpen:
    case sys::http::DownloadEnd::writeFailed:
        throw ContentInstallError::system(r.systemError, r.detail);
    case sys::http::DownloadEnd::transport:
        break;
    }
    throw ContentInstallError::transfer(r.breakage, r.detail);
}

}  // namespace ovrane::content
