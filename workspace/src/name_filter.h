// The name filter of the glob and grep tools: the glob itself and, for a glob
// without "/", also "**/" followed by the glob, so that a bare name pattern
// such as *.yaml matches at every depth.
#pragma once

#include "ovrane/workspace/path_pattern.h"

#include <optional>
#include <string_view>

namespace ovrane::workspace::detail {

class NameFilter {
public:
    // `dropLeadingSlash`: the glob tool reads "/src/*.tf" as "src/*.tf"; grep's
    // filter keeps the glob as given. Whether a "/" is present is decided on
    // the glob as given in both.
    NameFilter(std::string_view glob, bool dropLeadingSlash);

    // The glob itself matches the whole path.
    bool matches(std::string_view path) const { return glob_.matches(path); }
    // The every-depth form (present for a glob without "/") matches it.
    bool matchesAtAnyDepthOnly(std::string_view path) const { return anyDepth_ && anyDepth_->matches(path); }
    // Either does.
    bool matchesEither(std::string_view path) const { return matches(path) || matchesAtAnyDepthOnly(path); }

private:
    PathPattern glob_;
    std::optional<PathPattern> anyDepth_;
};

}  // namespace ovrane::workspace::detail
