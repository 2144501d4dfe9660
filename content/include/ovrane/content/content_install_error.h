// Why a content download or install stopped, each case describing itself in
// Korean for the user, with what to do; the system's or the transfer's own
// words stay in `text()` for the log. Cancellation is not among them: it ends a
// run quietly.
//
// Threads: an immutable value once made, readable from any thread.
#pragma once

#include <string>

#include "ovrane/kit/system/http_transfer.h"
#include "ovrane/kit/text/error.h"

namespace ovrane::content {

class ContentInstallError : public text::Error {
public:
    enum class Kind { notEnoughSpace, http, network, size, checksum, noFolder, diskFull, system, busy, range, misplaced };

    static ContentInstallError notEnoughSpace(double needGB, double freeGB);
    static ContentInstallError http(int status);
    // A network failure with a detail the user may read (Korean), shown in parentheses.
    static ContentInstallError network(std::string detail);
    // A transfer that broke; the transport's own words are kept for the log only.
    static ContentInstallError transfer(sys::http::Breakage breakage, std::string detail);
    // A system error (errno) while writing or moving files: `diskFull` for a
    // full volume or quota, else `system`.
    static ContentInstallError system(int errnum, std::string detail);
    // Another run, in this process or another, holds the data folder's downloads.
    static ContentInstallError busy();
    // The server keeps answering a range request with a part from another byte.
    static ContentInstallError range();
    // The transfer stayed slower than the download's floor for a whole window
    // and was cut; a later run resumes it.
    static ContentInstallError slow();
    // A pack's folder lacks a file, or has one of another size, after the move.
    static ContentInstallError misplaced(std::string file);
    static ContentInstallError size(std::string file);
    static ContentInstallError checksum(std::string file);
    static ContentInstallError noFolder();

    Kind kind() const { return kind_; }
    double needGB() const { return needGB_; }
    double freeGB() const { return freeGB_; }
    int status() const { return status_; }
    // The network detail, the system's words or the file name.
    const std::string& text() const { return text_; }

    bool operator==(const ContentInstallError& other) const {
        return kind_ == other.kind_ && needGB_ == other.needGB_ && freeGB_ == other.freeGB_ &&
               status_ == other.status_ && text_ == other.text_;
    }

private:
    ContentInstallError(Kind kind, std::string description) : text::Error(std::move(description)), kind_(kind) {}
    Kind kind_;
    double needGB_ = 0, freeGB_ = 0;
    int status_ = 0;
    std::string text_;
};

}  // namespace ovrane::content
