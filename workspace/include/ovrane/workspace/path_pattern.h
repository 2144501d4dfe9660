// A glob (the pattern language of ignore files and of the file tools' name
// filters) translated once into an anchored regular expression, and the test of
// a "/"-separated relative path against it. A value may be shared by any number
// of threads: matching changes nothing but one atomic flag shared by copies
// (set when a match runs out of time). Nothing here throws or blocks.
#pragma once

#include "ovrane/kit/text/rx.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovrane::workspace {

namespace detail {
class SimpleGlob;
}

class PathPattern {
public:
    explicit PathPattern(std::string glob);

    const std::string& source() const { return source_; }
    // True when the whole path matches. A glob whose expression the engine
    // rejects matches nothing. A match that runs out of time counts as no
    // match, and the pattern (with its copies) then matches nothing more, so
    // that a pathological glob costs one time limit, not one per path.
    bool matches(std::string_view path) const;
    // The anchored ICU expression of a glob.
    static std::string translate(std::string_view glob);

    // Time limit of one match, in ICU time-limit units: globs come from models
    // and from the files of a workspace.
    static constexpr int32_t timeLimit = 50;

    friend bool operator==(const PathPattern& a, const PathPattern& b);

private:
    std::string source_;
    std::string regex_;
    std::optional<text::Rx> rx_;
    // The direct matcher, for globs simple enough to have one.
    std::shared_ptr<const detail::SimpleGlob> simple_;
    std::shared_ptr<std::atomic<bool>> exhausted_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace ovrane::workspace
