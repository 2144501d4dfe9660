/*
 * Runs ICU regular expressions over UTF-8 text and reports hits as byte spans or copied strings.
 * Each operation builds a Run, which converts the subject to UTF-16, owns the matcher and maps its
 * indices back to bytes. Some operations take the raw hits; others go through placed() and drop a
 * hit that begins or ends inside a character as the reader sees it. An invalid built-in pattern
 * aborts the program, while a checked one yields an error text and can throw TimedOut during
 * matching.
 */
#include "ovrane/kit/text/rx.h"

#include "break_iterators.h"
#include "ovrane/kit/text/text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ovrane::text {

namespace {

uint32_t icuFlags(uint32_t options) {
    uint32_t flags = 0;
    if (options & RxOptions::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & RxOptions::allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options & RxOptions::ignoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options & RxOptions::dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & RxOptions::anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options & RxOptions::useUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
    if (options & RxOptions::useUnicodeWordBoundaries) flags |= UREGEX_UWORD;
    return flags;
}

// ICU strings hold at most INT32_MAX UTF-16 units; a UTF-8 text of no more
// bytes than that always fits.
constexpr size_t maxTextBytes = static_cast<size_t>(INT32_MAX);

}  // namespace

// The pattern does not change once compiled and can serve several matchers at the same time.
// Matchers carry the search position, so each Run makes its own.
struct detail::RxCompiled {
    std::unique_ptr<const icu::RegexPattern> pattern;
    std::string source;  // for the report of a failing built-in pattern
};

namespace {

std::shared_ptr<const detail::RxCompiled> compile(std::string_view pattern, uint32_t options, std::string* error) {
    // Guards the narrowing to int32_t below.
    if (pattern.size() > maxTextBytes) {
        if (error) *error = "pattern too long";
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    icu::UnicodeString p =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    std::unique_ptr<const icu::RegexPattern> re(icu::RegexPattern::compile(p, icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !re) {
        if (error) {
            // ICU counts the error position in scalars within the pattern's line.
            *error = u_errorName(status);
            if (parseError.line > 0 && parseError.offset >= 0)
                *error += " (line " + std::to_string(parseError.line) + ", character " +
                          std::to_string(parseError.offset) + ")";
        }
        return nullptr;
    }
    return std::make_shared<const detail::RxCompiled>(detail::RxCompiled{std::move(re), std::string(pattern)});
}

// Trivially destructible, so it outlives every thread at exit.
std::atomic<uint64_t> builtInFailureCount{0};

// A built-in pattern that ICU gave up on must not pass silently for "no match".
void reportBuiltInFailure(const std::string& pattern, UErrorCode status) {
#ifndef NDEBUG
    std::fprintf(stderr, "built-in regular expression /%s/ failed: %s\n", pattern.c_str(), u_errorName(status));
    std::abort();
#else
    // Relaxed order is enough, as the count does not guard any other data.
    builtInFailureCount.fetch_add(1, std::memory_order_relaxed);
    std::fprintf(stderr, "built-in regular expression /%s/ failed: %s; read as no match\n", pattern.c_str(),
                 u_errorName(status));
#endif
}

// Maps UTF-16 indices of the subject to byte offsets of its UTF-8 form. Queries
// mostly move forward, so a cursor makes a whole scan linear.
class OffsetMap {
public:
    explicit OffsetMap(std::string_view s) : s_(s) {}
    // Steps one scalar at a time from the last answer. In "é😀" the UTF-16 indices 0, 1 and 3 map
    // to bytes 0, 2 and 6. An index between the halves of a surrogate pair is first overshot and
    // then settles on the start of that character.
    size_t byteOffset(int64_t u16) {
        while (u16_ < u16) step(+1);
        while (u16_ > u16) step(-1);
        return byte_;
    }

private:
    void step(int dir) {
        if (dir > 0) {
            auto b = static_cast<unsigned char>(s_[byte_]);
            // The lead byte gives the length. Four-byte characters are the ones beyond U+FFFF,
            // which take two UTF-16 units.
            size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            byte_ += len;
            u16_ += len == 4 ? 2 : 1;
        } else {
            size_t i = byte_;
            char32_t c = text::decodePrev(s_, i);
            byte_ = i;
            u16_ -= c >= 0x10000 ? 2 : 1;
        }
    }
    std::string_view s_;
    size_t byte_ = 0;
    int64_t u16_ = 0;
};

}  // namespace

// Matching state of one operation: the subject in UTF-16, one matcher, the
// offset map and, on demand, a character break iterator.
struct Rx::Run {
    Run(const Rx& rx, std::string_view s) : rx(rx), subject(s), offsets(s) {
        // A subject beyond what ICU can hold has no match, like any text the
        // engine gives up on.
        if (s.size() > maxTextBytes) return;
        u16 = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
        UErrorCode status = U_ZERO_ERROR;
        matcher.reset(rx.compiled_->pattern->matcher(u16, status));
        if (U_FAILURE(status) || !matcher) {
            std::fprintf(stderr, "ICU regex matcher failed: %s\n", u_errorName(status));
            std::abort();
        }
        if (rx.timeLimit_ > 0) matcher->setTimeLimit(rx.timeLimit_, status);
        timed = rx.timeLimit_ > 0;
        groupCount = matcher->groupCount();
    }

    // The next match; false at the end. A checked pattern that runs out of
    // time throws; a built-in one that ICU gives up on is reported and stops.
    bool find() {
        if (!matcher) return false;
        UErrorCode status = U_ZERO_ERROR;
        bool found = matcher->find(status);
        check(status);
        return found && U_SUCCESS(status);
    }
    bool lookingAt() {
        if (!matcher) return false;
        UErrorCode status = U_ZERO_ERROR;
        bool found = matcher->lookingAt(status);
        check(status);
        return found && U_SUCCESS(status);
    }
    // With a time limit set, exhausting the backtracking stack counts as a timeout too. Other
    // failures of a checked pattern just end the search, as the callers also test the status.
    void check(UErrorCode status) const {
        if (timed && (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)) throw TimedOut();
        if (rx.builtIn_ && U_FAILURE(status)) reportBuiltInFailure(rx.compiled_->source, status);
    }

    // Valid only after a successful find() or lookingAt(). A group that took no part gives -1 for
    // both ends.
    std::pair<int64_t, int64_t> span(int32_t g) {
        UErrorCode status = U_ZERO_ERROR;
        int64_t a = matcher->start64(g, status);
        int64_t b = matcher->end64(g, status);
        return {a, b};
    }

    bool boundary(int64_t i) {
        if (i <= 0 || i >= u16.length()) return true;
        char16_t before = u16.charAt(static_cast<int32_t>(i - 1)), after = u16.charAt(static_cast<int32_t>(i));
        // Between two ASCII characters only CR LF holds together, so plain text is settled without
        // creating the break iterator.
        if (before < 0x80 && after < 0x80) return !(before == u'\r' && after == u'\n');
        if (!breaks) breaks = std::make_unique<text::detail::CharacterBreaks>(u16);
        return breaks->isBoundary(i);
    }

    // The byte span of group g, when it took part and lies on character boundaries.
    std::optional<RxMatch::Span> placed(int32_t g) {
        auto [a, b] = span(g);
        // Matching a bare "e" in an "e" followed by a combining accent gives nullopt, because the
        // end falls inside the character.
        if (a < 0 || !boundary(a) || !boundary(b)) return std::nullopt;
        size_t ba = offsets.byteOffset(a);
        size_t bb = offsets.byteOffset(b);
        return RxMatch::Span{ba, bb};
    }

    // The whole match without the boundary test, so it may cut a character from its combining
    // marks.
    std::pair<size_t, size_t> rawBytes() {
        auto [a, b] = span(0);
        size_t ba = offsets.byteOffset(a);
        return {ba, offsets.byteOffset(b)};
    }

    std::optional<RxMatch> record() {
        auto whole = placed(0);
        if (!whole) return std::nullopt;
        // Copied at the first recorded match and then shared by the later ones, so an RxMatch
        // stays usable after the subject is gone.
        if (!source) source = std::make_shared<const std::string>(subject);
        std::vector<std::optional<RxMatch::Span>> groups;
        groups.reserve(static_cast<size_t>(groupCount) + 1);
        groups.push_back(whole);
        // Groups without a span keep their place as nullopt, so the numbering still follows the
        // pattern.
        for (int32_t g = 1; g <= groupCount; ++g) groups.push_back(placed(g));
        return RxMatch(source, std::move(groups));
    }

    const Rx& rx;
    std::string_view subject;
    // The matcher reads this string in place and does not copy it. It must stay unchanged during
    // matching and be declared before the matcher, so that it is destroyed after it.
    icu::UnicodeString u16;
    OffsetMap offsets;
    std::unique_ptr<icu::RegexMatcher> matcher;
    std::unique_ptr<text::detail::CharacterBreaks> breaks;
    std::shared_ptr<const std::string> source;
    int32_t groupCount = 0;
    bool timed = false;
};

RxMatch::RxMatch(std::shared_ptr<const std::string> source, std::vector<std::optional<Span>> groups)
    : source_(std::move(source)), groups_(std::move(groups)) {}

// A group number out of range and a group that took no part both give nullopt.
std::optional<std::string> RxMatch::group(size_t n) const {
    if (n >= groups_.size() || !groups_[n]) return std::nullopt;
    auto [a, b] = *groups_[n];
    return source_->substr(a, b - a);
}

// Group 0 can be dereferenced because record() makes no match without a whole span.
std::string RxMatch::text() const { return *group(0); }

// Counts scalars, not bytes: a match of the single scalar "é" has length 1, though it takes two
// bytes.
size_t RxMatch::length() const {
    auto [a, b] = range();
    return text::scalarCount(std::string_view(*source_).substr(a, b - a));
}

Rx::Rx(std::string_view pattern, uint32_t options) : builtIn_(true) {
    std::string error;
    compiled_ = compile(pattern, options, &error);
    if (!compiled_) {
        std::fprintf(stderr, "invalid built-in regular expression /%.*s/: %s\n", static_cast<int>(pattern.size()),
                     pattern.data(), error.c_str());
        std::abort();
    }
}

std::variant<Rx, std::string> Rx::checked(std::string_view pattern, uint32_t options, int32_t timeLimit) {
    std::string error;
    auto compiled = compile(pattern, options, &error);
    if (!compiled) return error;
    // Passing false for the built-in flag keeps failures of this pattern out of the report and the
    // count.
    return Rx(std::move(compiled), timeLimit, false);
}

// Turns "a.b" into "a\.b". Closing brackets, hyphens and blanks pass unchanged, so the result
// belongs outside a bracket set.
std::string Rx::escape(std::string_view t) {
    std::string out;
    out.reserve(t.size() + 8);
    for (char ch : t) {
        switch (ch) {
            case '\\': case '*': case '?': case '+': case '[': case '(': case ')':
            case '{': case '}': case '^': case '$': case '|': case '.':
                out.push_back('\\');
                break;
            default:
                break;
        }
        out.push_back(ch);
    }
    return out;
}

size_t Rx::groupCount() const {
    UErrorCode status = U_ZERO_ERROR;
    // A matcher without a subject, made only to read the number of groups.
    std::unique_ptr<icu::RegexMatcher> m(compiled_->pattern->matcher(status));
    return m ? static_cast<size_t>(m->groupCount()) : 0;
}

uint64_t Rx::builtInFailures() { return builtInFailureCount.load(std::memory_order_relaxed); }

// Takes raw hits, so it can be true where first() gives nullopt because the hit splits a
// character.
bool Rx::search(std::string_view s) const {
    Run run(*this, s);
    return run.find();
}

// Anchored at the start only; text may follow the match.
bool Rx::match(std::string_view s) const {
    Run run(*this, s);
    return run.lookingAt();
}

size_t Rx::count(std::string_view s) const {
    Run run(*this, s);
    size_t n = 0;
    while (run.find()) ++n;
    return n;
}

std::vector<std::string> Rx::findAll(std::string_view s) const {
    Run run(*this, s);
    std::vector<std::string> out;
    // As with Python's findall, a pattern with groups reports group 1 and one without reports the
    // whole match.
    int32_t reported = run.groupCount > 0 ? 1 : 0;
    while (run.find()) {
        if (auto span = run.placed(reported)) out.emplace_back(s.substr(span->first, span->second - span->first));
        else if (reported == 1) out.emplace_back();
    }
    return out;
}

// Looks at the first hit only. If that one splits a character, the answer is nullopt and no later
// hit is tried.
std::optional<std::string> Rx::first(std::string_view s) const {
    Run run(*this, s);
    if (!run.find()) return std::nullopt;
    auto span = run.placed(0);
    if (!span) return std::nullopt;
    return std::string(s.substr(span->first, span->second - span->first));
}

// Returns the whole text when nothing matches or when the first hit splits a character.
std::string Rx::beforeFirstMatch(std::string_view s) const {
    Run run(*this, s);
    if (!run.find()) return std::string(s);
    auto span = run.placed(0);
    if (!span) return std::string(s);
    return std::string(s.substr(0, span->first));
}

std::vector<RxMatch> Rx::matches(std::string_view s) const {
    Run run(*this, s);
    std::vector<RxMatch> out;
    while (run.find())
        if (auto m = run.record()) out.push_back(std::move(*m));
    return out;
}

std::optional<RxMatch> Rx::find(std::string_view s) const {
    Run run(*this, s);
    if (!run.find()) return std::nullopt;
    return run.record();
}

// The spans are raw byte offsets into the subject, without the boundary test that matches()
// applies.
std::vector<RxMatch::Span> Rx::scalarSpans(std::string_view s) const {
    Run run(*this, s);
    std::vector<RxMatch::Span> out;
    while (run.find()) out.push_back(run.rawBytes());
    return out;
}

std::optional<RxMatch> Rx::at(std::string_view s) const {
    Run run(*this, s);
    if (!run.lookingAt()) return std::nullopt;
    return run.record();
}

std::string Rx::sub(std::string_view s, std::string_view replacement) const {
    Run run(*this, s);
    std::string out;
    size_t pos = 0;
    while (run.find()) {
        auto [a, b] = run.rawBytes();
        out.append(s.substr(pos, a - pos));
        // Inserted literally: "$1" in the replacement is not expanded.
        out.append(replacement);
        pos = b;
    }
    out.append(s.substr(pos));
    return out;
}

std::string Rx::sub(std::string_view s, const std::function<std::string(const RxMatch&)>& transform) const {
    // Matching is finished before the first transform runs, so a timeout is thrown before any
    // callback. Hits that matches() drops stay in the text unchanged.
    auto all = matches(s);
    std::string out;
    size_t pos = 0;
    for (const auto& m : all) {
        auto [a, b] = m.range();
        out.append(s.substr(pos, a - pos));
        out.append(transform(m));
        pos = b;
    }
    out.append(s.substr(pos));
    return out;
}

}  // namespace ovrane::text
