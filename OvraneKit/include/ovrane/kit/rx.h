// Regular expressions with ICU syntax and matching rules under operation names
// taken from Python's re module. Subjects are UTF-8; every reported position is
// a byte offset on a character (grapheme) boundary of the subject.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ovrane/kit/error.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace ovrane {

// The system's own option bits.
namespace RxOptions {
inline constexpr uint32_t caseInsensitive = 1;
inline constexpr uint32_t allowCommentsAndWhitespace = 2;
inline constexpr uint32_t ignoreMetacharacters = 4;
inline constexpr uint32_t dotMatchesLineSeparators = 8;
inline constexpr uint32_t anchorsMatchLines = 16;
inline constexpr uint32_t useUnixLineSeparators = 32;
inline constexpr uint32_t useUnicodeWordBoundaries = 64;
}  // namespace RxOptions

// One successful match. Positions are byte offsets into `source()`.
class RxMatch {
public:
    using Span = std::pair<size_t, size_t>;

    RxMatch(std::shared_ptr<const std::string> source, std::vector<std::optional<Span>> groups);

    Span range() const { return *groups_[0]; }
    const std::vector<std::optional<Span>>& groups() const { return groups_; }
    const std::string& source() const { return *source_; }

    // Text of group n (0 = whole match); none when n is out of range or the
    // group took no part / cannot be placed.
    std::optional<std::string> group(size_t n) const;
    std::string text() const;
    // Number of scalars of text().
    size_t length() const;

private:
    std::shared_ptr<const std::string> source_;
    std::vector<std::optional<Span>> groups_;
};

class Rx {
public:
    // Thrown by the matching operations of a pattern compiled with checked()
    // when its time limit runs out. Built-in patterns have no limit and never
    // throw.
    class TimedOut : public Error {
    public:
        TimedOut() : Error("regular expression took too long") {}
    };

    // A built-in pattern: an invalid one stops the program with ICU's message.
    Rx(std::string_view pattern, uint32_t options);
    static Rx i(std::string_view pattern) { return Rx(pattern, RxOptions::caseInsensitive); }
    static std::string escape(std::string_view text);

    // A pattern from a model or a user: either the compiled expression or ICU's
    // error message. Matching runs under `timeLimit` (ICU time-limit units,
    // roughly milliseconds; 0 for none) and throws TimedOut when exhausted.
    static std::variant<Rx, std::string> checked(std::string_view pattern, uint32_t options,
                                                 int32_t timeLimit);

    bool search(std::string_view s) const;
    bool match(std::string_view s) const;
    size_t count(std::string_view s) const;
    std::vector<std::string> findAll(std::string_view s) const;
    std::optional<std::string> first(std::string_view s) const;
    std::string beforeFirstMatch(std::string_view s) const;
    std::vector<RxMatch> matches(std::string_view s) const;
    std::optional<RxMatch> find(std::string_view s) const;
    std::optional<RxMatch> at(std::string_view s) const;
    // Every match replaced by `replacement`, taken literally.
    std::string sub(std::string_view s, std::string_view replacement) const;
    // Every placeable match m replaced by transform(m).
    std::string sub(std::string_view s, const std::function<std::string(const RxMatch&)>& transform) const;

    const icu::RegexPattern& re() const { return *re_; }
    size_t groupCount() const;

private:
    Rx(std::shared_ptr<const icu::RegexPattern> re, int32_t timeLimit) : re_(std::move(re)), timeLimit_(timeLimit) {}
    struct Run;
    std::shared_ptr<const icu::RegexPattern> re_;
    int32_t timeLimit_ = 0;
};

}  // namespace ovrane
