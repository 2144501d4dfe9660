// A glob (the pattern language of ignore files and of the file tools' name
// filters) translated once into an anchored regular expression, and the test of
// a "/"-separated relative path against it.
#pragma once

#include "ovrane/kit/rx.h"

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
    // rejects, or a match that runs out of time, matches nothing.
    bool matches(std::string_view path) const;
    // As matches(), but none when the match ran out of time.
    std::optional<bool> test(std::string_view path) const;
    // The anchored ICU expression of a glob.
    static std::string translate(std::string_view glob);

    // Time limit of one match, in ICU time-limit units: globs come from models
    // and from the files of a workspace.
    static constexpr int32_t timeLimit = 50;

    friend bool operator==(const PathPattern& a, const PathPattern& b);

private:
    std::string source_;
    std::string regex_;
    std::optional<Rx> rx_;
    // The direct matcher, for globs simple enough to have one.
    std::shared_ptr<const detail::SimpleGlob> simple_;
};

}  // namespace ovrane::workspace
