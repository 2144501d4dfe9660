// One file fetched over HTTP into a local file, resuming where an earlier
// attempt stopped: the bytes already in the file are kept and only the rest is
// asked for with a Range request. A partial reply is trusted only when its
// Content-Range starts at the requested offset; one that starts elsewhere is
// not written: the request is made again from the file's length, and when the
// server again answers elsewhere, once from 0 without a range (the bytes
// already there stay until a reply from 0 arrives). A whole reply starts the
// file again from 0. The transfer stops as soon as the file would grow past its
// expected size, and on every ending the file holds only bytes received in
// order, flushed to disk, so a later attempt can resume from its size. The
// caller still checks the final size and digest.
//
// Threads as `http::transfer`: downloadFile blocks the calling thread and runs
// `progress` on it (inside the transfer, so it must not throw). Every failure is
// reported in the result; nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "ovrane/kit/system/http_transfer.h"

namespace ovrane::sys::http {

struct FileDownload {
    // Address, headers, time-outs and policy; its range and body cap are set
    // by the download.
    Request request;
    std::filesystem::path path;
    std::int64_t expected = 0;  // the exact size of the whole file
    bool resume = true;         // false: the file always starts empty and is always requested
};

enum class DownloadEnd {
    complete,    // the transfer ended normally (or the file was already complete)
    status,      // the server answered with a status other than 200 and 206
    transport,   // the transfer failed or timed out
    refused,     // the address (or a redirect's) is not valid or breaks the policy
    tooLarge,    // more bytes arrived than the expected size leaves room for
    writeFailed, // writing (or emptying) the file failed
    cannotOpen,  // the file could not be created, opened or positioned; nothing was sent
    badRange,    // every reply, the one from 0 included, started at another byte than asked
    cancelled,
};

struct DownloadResult {
    DownloadEnd end = DownloadEnd::transport;
    long status = 0;          // of the final response, when one arrived
    std::string detail;       // English: the system's or the transfer's text
    int systemError = 0;      // errno of writeFailed and cannotOpen
    Breakage breakage = Breakage::none;  // of transport
    bool requested = false;   // whether a request was sent at all
    std::int64_t written = 0; // the file's size at the end
};

// `progress` (may be empty) receives the file's size after every write.
DownloadResult downloadFile(const FileDownload& download, const std::function<void(std::int64_t)>& progress,
                            std::stop_token stop = {});

}  // namespace ovrane::sys::http
