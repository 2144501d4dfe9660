// Regular expressions with ICU syntax and matching rules under operation names
// taken from Python's re module. Subjects are UTF-8; every reported position is
// a byte offset on a character (grapheme) boundary of the subject.
//
// Placeable: ICU matches by UTF-16 unit, so a match or group may start or end
// inside a character (between a base letter and its combining mark, or inside
// CR LF). A span whose both ends are character boundaries is placeable; the
// others are left out: an unplaceable whole match is not reported at all, an
// unplaceable group reads as one that took no part.
//
// Threads: an `Rx` is immutable once made; one pattern may serve any number of
// threads at once, since every operation runs its own matcher. `RxMatch` is a
// plain value. Built-in patterns are function-local statics made on first use,
// held as `static const Rx& name = *new Rx(...)` so that they are never
// destroyed: a thread still matching while the process exits keeps a valid
// pattern.
//
// Blocking and errors: operations run in the calling thread and return when
// matching ends. Only a pattern from checked() with a time limit throws
// (TimedOut); built-in patterns never throw.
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

#include "ovrane/kit/text/error.h"

namespace ovrane::text {

namespace detail {
struct RxCompiled;  // ICU's pattern and its source text
}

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
    // When ICU gives up while running it (its backtracking stack is full), the
    // run reads as no match, and the failure shows: a debug build stops with the
    // pattern and ICU's message; a release build writes one line to standard
    // error and counts it in builtInFailures().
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
    // Every whole match as byte offsets on scalar boundaries, without the
    // character rule above: for splitting text into tokenizer pieces, which may
    // end inside a grapheme cluster.
    std::vector<RxMatch::Span> scalarSpans(std::string_view s) const;
    // Every match replaced by `replacement`, taken literally.
    std::string sub(std::string_view s, std::string_view replacement) const;
    // Every placeable match m replaced by transform(m).
    std::string sub(std::string_view s, const std::function<std::string(const RxMatch&)>& transform) const;

    size_t groupCount() const;

    // Runs of built-in patterns that ICU gave up on, in this process.
    static uint64_t builtInFailures();

private:
    struct Run;
    Rx(std::shared_ptr<const detail::RxCompiled> compiled, int32_t timeLimit, bool builtIn)
        : compiled_(std::move(compiled)), timeLimit_(timeLimit), builtIn_(builtIn) {}
    std::shared_ptr<const detail::RxCompiled> compiled_;
    int32_t timeLimit_ = 0;
    bool builtIn_ = false;
};

}  // namespace ovrane::text
