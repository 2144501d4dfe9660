// One pack file fetched from the download server into its ".part" file,
// resuming from the bytes already there, under the download policy (https
// only, "User-Agent: OVRANE", a minute without data, a minute below the speed
// floor or a day in all ends it).
// The caller checks the final size and digest.
//
// Threads: blocks the calling thread for the transfer and runs `progress` on it;
// downloads into different files may run at once on different threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace ovrane::content {

struct DownloadOptions {
    // Plain http to the loopback address: tests and the developer probe only.
    bool allowLoopbackHttp = false;
    std::chrono::milliseconds stallTimeout{60'000};
    // A transfer that receives fewer than `speedFloor` bytes a second over a
    // whole `slowWindow` is cut (a server trickling a byte a second would
    // otherwise hold the run for a day).
    std::int64_t speedFloor = 10'000;
    std::chrono::milliseconds slowWindow{60'000};
};

// Returns false when `stop` ended it (the ".part" keeps what arrived). Throws
// `ContentInstallError`: http, network, range, slow; size when the server sends more
// than `expected`, with the ".part" removed; diskFull or system when the
// ".part" cannot be opened or written. The transfer's own words go to the log.
// `progress` receives the ".part" size after every write.
bool download(const std::string& url, const std::filesystem::path& part, std::int64_t expected,
              const std::function<void(std::int64_t)>& progress, std::stop_token stop,
              const DownloadOptions& options = {});

}  // namespace ovrane::content
