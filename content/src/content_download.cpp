#include "ovrane/content/content_download.h"

#include "ovrane/content/content_install_error.h"
#include "ovrane/kit/failure_text.h"
#include "ovrane/kit/file_download.h"

namespace ovrane::content {

bool download(const std::string& url, const std::filesystem::path& part, std::int64_t expected,
              const std::function<void(std::int64_t)>& progress, std::stop_token stop,
              const DownloadOptions& options) {
    http::FileDownload d;
    d.request.url = url;
    d.request.headers = {{"User-Agent", "OVRANE"}};
    d.request.allowLoopbackHttp = options.allowLoopbackHttp;
    d.request.connectTimeout = std::chrono::seconds(60);
    d.request.stallTimeout = options.stallTimeout;
    d.request.totalTimeout = std::chrono::hours(24);
    d.path = part;
    d.expected = expected;
    http::DownloadResult r = http::downloadFile(d, progress, stop);
    if (r.end != http::DownloadEnd::complete && r.end != http::DownloadEnd::cancelled && !r.detail.empty())
        FailureText::logDetail("download " + url, r.detail);
    switch (r.end) {
    case http::DownloadEnd::complete:
        return true;
    case http::DownloadEnd::cancelled:
        return false;
    case http::DownloadEnd::status:
        throw ContentInstallError::http(static_cast<int>(r.status));
    case http::DownloadEnd::refused:
        throw ContentInstallError::network("잘못된 주소");
    case http::DownloadEnd::tooLarge: {
        std::error_code ec;
        std::filesystem::remove(part, ec);
        throw ContentInstallError::size(part.stem().string());  // the name without ".part"
    }
    case http::DownloadEnd::badRange:
        throw ContentInstallError::range();
    case http::DownloadEnd::cannotOpen:
    case http::DownloadEnd::writeFailed:
        throw ContentInstallError::system(r.systemError, r.detail);
    case http::DownloadEnd::transport:
        break;
    }
    throw ContentInstallError::transfer(r.breakage, r.detail);
}

}  // namespace ovrane::content
