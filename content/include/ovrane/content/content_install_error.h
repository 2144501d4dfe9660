// Why a content download or install stopped, each case describing itself in
// Korean for the user. Cancellation is not among them: it ends a run quietly.
//
// Threads: an immutable value once made, readable from any thread.
#pragma once

#include <string>

#include "ovrane/kit/error.h"

namespace ovrane::content {

class ContentInstallError : public Error {
public:
    enum class Kind { notEnoughSpace, http, network, size, checksum, noFolder };

    static ContentInstallError notEnoughSpace(double needGB, double freeGB);
    static ContentInstallError http(int status);
    static ContentInstallError network(std::string detail);
    static ContentInstallError size(std::string file);
    static ContentInstallError checksum(std::string file);
    static ContentInstallError noFolder();

    Kind kind() const { return kind_; }
    double needGB() const { return needGB_; }
    double freeGB() const { return freeGB_; }
    int status() const { return status_; }
    // The network detail or the file name.
    const std::string& text() const { return text_; }

    bool operator==(const ContentInstallError& other) const {
        return kind_ == other.kind_ && needGB_ == other.needGB_ && freeGB_ == other.freeGB_ &&
               status_ == other.status_ && text_ == other.text_;
    }

private:
    ContentInstallError(Kind kind, std::string description) : Error(std::move(description)), kind_(kind) {}
    Kind kind_;
    double needGB_ = 0, freeGB_ = 0;
    int status_ = 0;
    std::string text_;
};

}  // namespace ovrane::content
