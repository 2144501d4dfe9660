// One reference consulted for an answer. Lists identify a source by its title.
//
// Threads: plain values; a const one may be read by any number of threads at once.
// Nothing here blocks or throws.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace ovrane {

struct Source {
    // Both fields are given; neither has a default.
    Source(std::string title, std::string detail) : title(std::move(title)), detail(std::move(detail)) {}

    std::string title;
    std::string detail;

    // The identity in lists: two sources with one title are one entry.
    const std::string& id() const { return title; }

    friend bool operator==(const Source& a, const Source& b);
};

}  // namespace ovrane

template <>
struct std::hash<ovrane::Source> {
    size_t operator()(const ovrane::Source& s) const noexcept;
};
