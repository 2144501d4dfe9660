#include "file_reading.h"
#include "outcomes.h"
#include "ovrane/kit/rx.h"
#include "ovrane/kit/text.h"
#include "name_filter.h"
#include "ovrane/workspace/workspace_tools.h"
#include "tree_walk.h"

#include <algorithm>
#include <cstring>
#include <variant>

namespace ovrane::workspace {

namespace {

size_t atLeastZero(int64_t n) { return n < 0 ? 0 : static_cast<size_t>(n); }

// What grep shows: the matching files, the matching lines, or a count per file.
// Any text other than "content" and "count" selects the file list.
class GrepMode {
public:
    enum Case : uint8_t { filesWithMatches, content, count };
    constexpr GrepMode(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    static std::optional<GrepMode> fromRaw(std::string_view raw) {
        if (raw == "files_with_matches") return filesWithMatches;
        if (raw == "content") return content;
        if (raw == "count") return count;
        return std::nullopt;
    }
    std::string_view raw() const {
        switch (case_) {
            case content: return "content";
            case count: return "count";
            case filesWithMatches: break;
        }
        return "files_with_matches";
    }

private:
    Case case_;
};

// The lines of a text as the platform enumerates them (ends at LF, CR, CR LF,
// U+0085, U+2028, U+2029), found without decoding the text: a text with no CR
// and no lead byte of the other ends is cut at LF bytes with memchr, which is
// what nearly every source file is.
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : text_(text) {
        lfOnly_ = !contains('\r') && !contains('\xC2') && !contains('\xE2');
    }

    bool done() const { return start_ >= text_.size(); }
    // The current line (without its ending) and its number, from 1.
    std::string_view line() const { return text_.substr(start_, end_ - start_); }
    size_t number() const { return number_; }
    size_t start() const { return start_; }

    // Moves to the first line; false when the text has none.
    bool first() {
        start_ = 0;
        number_ = 1;
        findEnd();
        return !done();
    }
    // Moves to the next line; false past the last.
    bool next() {
        start_ = next_;
        ++number_;
        if (done()) return false;
        findEnd();
        return true;
    }
    // Moves on to the line that holds byte `offset` (at or after the current
    // line); false when the offset lies beyond the last line.
    bool advanceTo(size_t offset) {
        if (offset >= text_.size()) return false;
        if (lfOnly_ && offset >= next_) {
            // Count the line feeds skipped instead of visiting every line.
            const char* from = text_.data() + next_;
            const char* to = text_.data() + offset;
            number_ += 1 + static_cast<size_t>(std::count(from, to, '\n'));
            const void* lastLf = memrchr(from, '\n', static_cast<size_t>(to - from));
            start_ = lastLf ? static_cast<size_t>(static_cast<const char*>(lastLf) - text_.data()) + 1 : next_;
            findEnd();
            return true;
        }
        while (offset >= next_)
            if (!next()) return false;
        return true;
    }

private:
    bool contains(char byte) const { return std::memchr(text_.data(), byte, text_.size()) != nullptr; }

    // Sets end_ (where the current line's ending starts) and next_ (where the
    // next line starts).
    void findEnd() {
        if (lfOnly_) {
            const void* lf = std::memchr(text_.data() + start_, '\n', text_.size() - start_);
            end_ = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text_.data()) : text_.size();
            next_ = lf ? end_ + 1 : end_;
            return;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
        const size_t n = text_.size();
        for (size_t i = start_; i < n; ++i) {
            const unsigned char b = bytes[i];
            size_t length = 0;
            if (b == '\n') length = 1;
            else if (b == '\r') length = i + 1 < n && bytes[i + 1] == '\n' ? 2 : 1;
            else if (b == 0xC2 && i + 1 < n && bytes[i + 1] == 0x85) length = 2;
            else if (b == 0xE2 && i + 2 < n && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9))
                length = 3;
            if (length) {
                end_ = i;
                next_ = i + length;
                return;
            }
        }
        end_ = next_ = n;
    }

    std::string_view text_;
    bool lfOnly_ = true;
    size_t start_ = 0, end_ = 0, next_ = 0, number_ = 0;
};

// grep's expression applied line by line, with two cheap tests that skip the
// files and lines where it cannot match: a text that every match contains, and
// for patterns whose whole-text form matches wherever a line would, one search
// of the whole file. Shared read-only by one call; holds no per-file state.
class LineMatcher {
public:
    LineMatcher(std::string_view pattern, bool ignoreCase, Rx rx) : rx_(std::move(rx)) {
        literal_ = requiredLiteral(pattern, ignoreCase);
        if (literal_.empty() && wholeTextSafe(pattern)) {
            uint32_t options = RxOptions::anchorsMatchLines | (ignoreCase ? RxOptions::caseInsensitive : 0);
            auto compiled = Rx::checked(pattern, options, WorkspaceTools::grepTimeLimit);
            if (auto* r = std::get_if<Rx>(&compiled)) anywhere_ = *r;
        }
    }

    // Calls found(line number, line) for every line the expression matches, in
    // order, until found answers false. Throws Rx::TimedOut, also when the
    // deadline has passed.
    template <typename Found>
    void scan(std::string_view text, std::chrono::steady_clock::time_point deadline, Found&& found) const {
        if (!mayMatch(text)) return;
        LineCursor lines(text);
        if (!lines.first()) return;
        size_t sinceClock = 0;
        for (;;) {
            if (!literal_.empty()) {
                // Straight to the line of the literal's next occurrence; a line
                // where it runs past the line's end cannot match.
                const size_t hit = find(text, lines.start());
                if (hit == std::string_view::npos || !lines.advanceTo(hit)) return;
                if (hit + literal_.size() > lines.start() + lines.line().size()) {
                    if (!lines.next()) return;
                    continue;
                }
            }
            // The clock is read now and then: a line's own search has its own
            // limit, this one bounds the call.
            if (++sinceClock % 64 == 1 && std::chrono::steady_clock::now() > deadline) throw Rx::TimedOut();
            if (rx_.search(lines.line()) && !found(lines.number(), lines.line())) return;
            if (!lines.next()) return;
        }
    }

private:
    // False when the file cannot hold a matching line.
    bool mayMatch(std::string_view text) const {
        if (!literal_.empty()) return find(text, 0) != std::string_view::npos;
        if (anywhere_) {
            try {
                return anywhere_->search(text);
            } catch (const Rx::TimedOut&) {
                // Too costly as a whole: go line by line.
            }
        }
        return true;
    }

    size_t find(std::string_view text, size_t from) const {
        if (from >= text.size()) return std::string_view::npos;
        const void* p = memmem(text.data() + from, text.size() - from, literal_.data(), literal_.size());
        return p ? static_cast<size_t>(static_cast<const char*>(p) - text.data()) : std::string_view::npos;
    }

    // The ordinary characters the pattern starts with, when the pattern has no
    // alternation: every match begins with them. A quantifier after them takes
    // the last one away. Case-insensitive matching folds letters (also beyond
    // ASCII), so there only a text without letters is used.
    static std::string requiredLiteral(std::string_view pattern, bool ignoreCase) {
        if (pattern.find('|') != std::string_view::npos) return {};
        constexpr std::string_view special = "\\^$.|?*+()[]{}";
        size_t i = 0;
        while (i < pattern.size() && special.find(pattern[i]) == std::string_view::npos) ++i;
        std::string_view literal = pattern.substr(0, i);
        if (i < pattern.size() && std::string_view("?*+{").find(pattern[i]) != std::string_view::npos &&
            !literal.empty()) {
            size_t last = literal.size();
            text::decodePrev(literal, last);
            literal = literal.substr(0, last);
        }
        if (ignoreCase)
            for (char ch : literal) {
                auto b = static_cast<unsigned char>(ch);
                if (b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return {};
            }
        return std::string(literal);
    }

    // Searched over the whole text with "^" and "$" at every line, the pattern
    // finds a match wherever it would in a single line, unless it uses
    // constructs that see beyond the line or change the anchors: lookaround,
    // inline options, \A, \Z, \z, \G.
    static bool wholeTextSafe(std::string_view pattern) {
        for (std::string_view bad : {"(?", "\\A", "\\Z", "\\z", "\\G"})
            if (pattern.find(bad) != std::string_view::npos) return false;
        return true;
    }

    Rx rx_;
    std::string literal_;
    std::optional<Rx> anywhere_;
};

// The bytes of a file grep may search, into a buffer reused from file to file:
// a regular file of at most maxBytes bytes, not binary, valid UTF-8.
std::optional<std::string_view> searchable(const detail::WalkedFile& file, int64_t maxBytes, std::string& buffer) {
    size_t length = 0;
    uint64_t size = 0;
    detail::FileRead::Status status;
    if (file.folder >= 0) {
        status = detail::readRegularFileAt(file.folder, file.name.c_str(), atLeastZero(maxBytes), false,
                                           file.knownRegular, buffer, length, size);
    } else {
        auto read = detail::readRegularFile(file.location.path, atLeastZero(maxBytes));
        status = read.status;
        length = read.bytes.size();
        buffer = std::move(read.bytes);
    }
    if (status != detail::FileRead::Status::ok) return std::nullopt;
    std::string_view bytes(buffer.data(), length);
    if (WorkspaceTools::looksBinary(bytes) || !text::isValidUtf8(bytes)) return std::nullopt;
    return bytes;
}

// What one grep call found, in search order.
struct GrepHits {
    int64_t visited = 0;
    std::vector<std::pair<std::string, size_t>> files;  // display path, matching lines
    std::vector<std::string> lines;                     // content mode's output lines
    bool stopped = false;                               // content mode reached its line limit
    std::optional<std::string> timedOutIn;              // the file where matching ran out of time
};

// Walks the bases and searches every file that passes the name filter, under
// the limits of the tool set.
GrepHits collectHits(const Workspace& workspace, const WorkspaceLimits& limits,
                     const std::vector<Workspace::Location>& bases, const std::optional<detail::NameFilter>& filter,
                     const LineMatcher& matcher, GrepMode mode) {
    const size_t maxLines = atLeastZero(limits.grepLines), maxFiles = atLeastZero(limits.grepFiles);
    const auto deadline = std::chrono::steady_clock::now() + WorkspaceTools::grepTimeBudget;
    GrepHits hits;
    std::string buffer;
    detail::visitFiles(bases, workspace.deny(), [&](const detail::WalkedFile& file) {
        if (hits.timedOutIn) return false;
        ++hits.visited;
        const bool belowWalkLimit = hits.visited < limits.walkFiles;
        if (filter && !filter->matchesEither(file.location.relative)) return belowWalkLimit;
        auto text = searchable(file, limits.grepFileBytes, buffer);
        if (!text) return belowWalkLimit;
        std::string display = workspace.display(file.location);
        size_t matchingLines = 0;
        try {
            matcher.scan(*text, deadline, [&](size_t lineNumber, std::string_view line) {
                ++matchingLines;
                if (mode != GrepMode::content) return true;
                if (hits.lines.size() < maxLines) {
                    hits.lines.push_back(display + ":" + std::to_string(lineNumber) + ": " +
                                         detail::cutLine(line, limits.lineCharacters));
                    return true;
                }
                hits.stopped = true;
                return false;
            });
        } catch (const Rx::TimedOut&) {
            hits.timedOutIn = display;
            return false;
        }
        if (matchingLines > 0) hits.files.emplace_back(std::move(display), matchingLines);
        return belowWalkLimit && hits.files.size() < maxFiles && (mode != GrepMode::content || !hits.stopped);
    });
    return hits;
}

// The outcome text and trace of a search that ran to its end.
ToolOutcome render(const GrepHits& hits, GrepMode mode, const std::string& pattern, const WorkspaceLimits& limits) {
    std::string text;
    auto addLine = [&](const std::string& line) {
        if (!text.empty()) text += '\n';
        text += line;
    };
    size_t totalLines = 0;
    for (const auto& [display, n] : hits.files) totalLines += n;
    switch (mode) {
        case GrepMode::content:
            for (const auto& line : hits.lines) addLine(line);
            if (hits.stopped) addLine("… more matches; narrow the pattern or path");
            break;
        case GrepMode::count:
            for (const auto& [display, n] : hits.files) addLine(display + ": " + std::to_string(n));
            break;
        case GrepMode::filesWithMatches:
            for (const auto& [display, n] : hits.files) addLine(display);
            if (hits.files.size() >= atLeastZero(limits.grepFiles))
                addLine("… stopped at " + std::to_string(limits.grepFiles) + " files");
            break;
    }
    if (text.empty()) text = "No matches for " + pattern + ".";
    return {text,
            "검색 " + pattern + " (" + std::to_string(hits.files.size()) + "개 파일, " + std::to_string(totalLines) +
                "줄)",
            false};
}

}  // namespace

bool WorkspaceTools::looksBinary(std::string_view bytes) {
    // memchr must not see the null pointer of an empty view.
    return !bytes.empty() && std::memchr(bytes.data(), 0, std::min<size_t>(bytes.size(), 8192)) != nullptr;
}

std::optional<std::string> WorkspaceTools::searchableText(const std::string& path, int64_t maxBytes) {
    Workspace::Location location;
    location.path = path;
    const std::string name(detail::splitParent(path).second);
    std::string buffer;
    auto text = searchable(detail::WalkedFile{location, -1, name, false}, maxBytes, buffer);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

ToolOutcome WorkspaceTools::grep(std::string_view p, const std::optional<std::string>& path,
                                 const std::optional<std::string>& glob, std::string_view mode,
                                 bool ignoreCase) const {
    const std::string pattern(p);
    auto compiled = Rx::checked(pattern, ignoreCase ? RxOptions::caseInsensitive : 0, grepTimeLimit);
    if (std::holds_alternative<std::string>(compiled))
        return {"Error: not a valid regular expression: " + pattern, "검색 " + pattern + " — 잘못된 식", true};
    std::vector<Workspace::Location> bases;
    try {
        bases = detail::searchBases(workspace_, path);
    } catch (const Workspace::Failure& f) {
        return detail::refused("검색", pattern, f);
    }
    std::optional<detail::NameFilter> filter;
    if (glob) filter.emplace(*glob, false);
    const LineMatcher matcher(pattern, ignoreCase, std::get<Rx>(compiled));
    const GrepMode outputMode = GrepMode::fromRaw(mode).value_or(GrepMode::filesWithMatches);

    const GrepHits hits = collectHits(workspace_, limits_, bases, filter, matcher, outputMode);
    if (hits.timedOutIn)
        return {"Error: the regular expression took too long to run (in " + *hits.timedOutIn +
                    "); use a simpler pattern than " + pattern,
                "검색 " + pattern + " — 시간 초과", true};
    return render(hits, outputMode, pattern, limits_);
}

}  // namespace ovrane::workspace
