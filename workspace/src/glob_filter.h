// A model-given glob used as a filter by glob and grep.
#pragma once

#include "ovrane/workspace/path_pattern.h"

#include <string>
#include <string_view>

namespace ovrane::workspace::detail {

// A match that runs out of time counts as no match, and the pattern then
// matches nothing more in this call, so that one pathological pattern costs one
// time limit, not one per file.
class GlobFilter {
public:
    explicit GlobFilter(std::string glob) : pattern_(std::move(glob)) {}
    bool matches(std::string_view path) {
        if (exhausted_) return false;
        auto r = pattern_.test(path);
        if (!r) exhausted_ = true;
        return r.value_or(false);
    }

private:
    PathPattern pattern_;
    bool exhausted_ = false;
};

}  // namespace ovrane::workspace::detail
