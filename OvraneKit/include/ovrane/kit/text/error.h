// The one base of every exception the system throws. A description is Korean
// where a user sees it and English where a model reads it.
//
// Threads: an error is immutable once made, so one carried across threads (in an
// exception_ptr) may be read anywhere.
#pragma once

#include <exception>
#include <string>

namespace ovrane::text {

class Error : public std::exception {
public:
    explicit Error(std::string description) : description_(std::move(description)) {}
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string description_;
};

}  // namespace ovrane::text
