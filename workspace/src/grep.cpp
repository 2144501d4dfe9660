#include "file_reading.h"
#include "outcomes.h"
#include "ovrane/kit/system/cpu_count.h"
#include "ovrane/kit/text/rx.h"
#include "ovrane/kit/text/text.h"
#include "name_filter.h"
#include "ovrane/workspace/workspace_tools.h"
#include "tree_walk.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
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
    LineMatcher(std::string_view pattern, bool ignoreCase, text::Rx rx) : rx_(std::move(rx)) {
        literal_ = requiredLiteral(pattern, ignoreCase);
        // A pattern that is nothing but its literal matches exactly the lines
        // that hold it: the engine need not be asked.
        literalOnly_ = !literal_.empty() && literal_.size() == pattern.size();
        if (literal_.empty() && wholeTextSafe(pattern)) {
            uint32_t options = text::RxOptions::anchorsMatchLines | (ignoreCase ? text::RxOptions::caseInsensitive : 0);
            auto compiled = text::Rx::checked(pattern, options, WorkspaceTools::grepTimeLimit);
            if (auto* r = std::get_if<text::Rx>(&compiled)) anywhere_ = *r;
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
            if (++sinceClock % 64 == 1 && std::chrono::steady_clock::now() > deadline) throw text::Rx::TimedOut();
            if ((literalOnly_ || rx_.search(lines.line())) && !found(lines.number(), lines.line())) return;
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
            } catch (const text::Rx::TimedOut&) {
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

    text::Rx rx_;
    std::string literal_;
    bool literalOnly_ = false;
    std::optional<text::Rx> anywhere_;
};

// A file grep may search, opened where the walk found it: a regular file,
// never through a link. `size` receives its size.
bool openSearchable(const detail::WalkedFile& file, detail::Fd& opened, uint64_t& size) {
    detail::Fd parent;
    int folder = file.folder;
    if (folder < 0) {
        parent = detail::openNoLinks(detail::splitParent(file.location.path).first, O_PATH | O_DIRECTORY);
        if (!parent) return false;
        folder = parent.get();
    }
    return detail::openRegularAt(folder, file.name.c_str(), file.knownRegular, opened, size) ==
           detail::FileRead::Status::ok;
}

// The text of an opened file when grep may search it: at most maxBytes bytes,
// not binary, valid UTF-8. Read into a buffer reused from file to file.
std::optional<std::string_view> readSearchable(int file, uint64_t size, int64_t maxBytes, std::string& buffer) {
    size_t length = 0;
    if (detail::readOpenedFile(file, atLeastZero(maxBytes), false, buffer, length, size) != detail::FileRead::Status::ok)
        return std::nullopt;
    std::string_view bytes(buffer.data(), length);
    if (WorkspaceTools::looksBinary(bytes) || !text::isValidUtf8(bytes)) return std::nullopt;
    return bytes;
}

// What the search of one file found.
struct FileMatches {
    bool searched = false;  // the file was searchable text
    bool timedOut = false;
    size_t matchingLines = 0;    // counted up to the caller's cap on shown lines, plus one
    std::string shown;           // content mode: the shown lines, each ending with "\n"
    std::vector<size_t> shownEnds;  // where each shown line ends in `shown`
};

// Searches one opened file. In content mode at most `lineCap` lines are kept
// and the search stops at the match after them, the one that reaches the limit.
FileMatches searchFile(int file, uint64_t size, const std::string& display, const LineMatcher& matcher,
                       std::chrono::steady_clock::time_point deadline, GrepMode mode, size_t lineCap,
                       const WorkspaceLimits& limits, std::string& buffer) {
    FileMatches result;
    auto text = readSearchable(file, size, limits.grepFileBytes, buffer);
    if (!text) return result;
    result.searched = true;
    try {
        matcher.scan(*text, deadline, [&](size_t lineNumber, std::string_view line) {
            ++result.matchingLines;
            if (mode != GrepMode::content) return true;
            if (result.shownEnds.size() >= lineCap) return false;
            result.shown += display;
            result.shown += ':';
            result.shown += std::to_string(lineNumber);
            result.shown += ": ";
            detail::appendCutLine(result.shown, line, limits.lineCharacters);
            result.shown += '\n';
            result.shownEnds.push_back(result.shown.size());
            return true;
        });
    } catch (const text::Rx::TimedOut&) {
        result.timedOut = true;
    }
    return result;
}

// What one grep call found, in search order.
struct GrepHits {
    std::vector<std::pair<std::string, size_t>> files;  // display path, matching lines
    std::vector<std::string> shown;  // content mode's output lines, a run of them per file, joined at the end
    size_t shownLines = 0;
    bool stopped = false;                               // content mode reached its line limit
    std::optional<std::string> timedOutIn;              // the file where matching ran out of time

    // Takes in the next file's matches, in search order, under the limits.
    void add(std::string display, FileMatches found, GrepMode mode, size_t maxLines) {
        if (found.timedOut) {
            timedOutIn = std::move(display);
            return;
        }
        if (!found.searched) return;
        size_t matching = found.matchingLines;
        if (mode == GrepMode::content) {
            // Lines past the limit are not shown; the match that reaches it is
            // counted, and the file is read no further.
            const size_t room = maxLines - std::min(maxLines, shownLines);
            const size_t taken = std::min(room, found.shownEnds.size());
            if (taken > 0) {
                found.shown.resize(found.shownEnds[taken - 1] - 1);  // without the last line break
                shown.push_back(std::move(found.shown));
                shownLines += taken;
            }
            if (matching > taken) {
                matching = taken + 1;
                stopped = true;
            }
        }
        if (matching > 0) files.emplace_back(std::move(display), matching);
    }

    // Whether the search goes on after the files taken in so far.
    bool goesOn(GrepMode mode, size_t maxFiles) const {
        return !timedOutIn && files.size() < maxFiles && (mode != GrepMode::content || !stopped);
    }
};

// Threads a grep call may use: the processors this process may run on, as the
// affinity mask says, at most eight (reading from the page cache gains little
// beyond that). Zero means no pool: every file is searched on the caller's thread.
std::atomic<unsigned> grepThreadsOverride{0};

}  // namespace

void detail::setGrepThreads(unsigned threads) { grepThreadsOverride.store(threads); }

namespace {

unsigned grepThreads() {
    if (unsigned forced = grepThreadsOverride.load()) return forced;
    return static_cast<unsigned>(std::min<size_t>(sys::usableCores(), 8));
}

// Searches files on a bounded pool of threads while the caller's thread walks.
// Files are handed out in walk order and their results taken back in the same
// order, so the output is what a search on one thread gives; files searched
// ahead of a stop are dropped.
class SearchPool {
public:
    struct Job {
        size_t order;
        detail::Fd file;
        uint64_t size;
        std::string display;
    };

    SearchPool(unsigned threads, const LineMatcher& matcher, std::chrono::steady_clock::time_point deadline,
               GrepMode mode, size_t maxLines, const WorkspaceLimits& limits)
        : matcher_(matcher), deadline_(deadline), mode_(mode), maxLines_(maxLines), limits_(limits),
          capacity_(threads * 8) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    }
    ~SearchPool() {
        {
            std::lock_guard lock(mutex_);
            for (auto& w : workers_) w.request_stop();
        }
        wake_.notify_all();
        // jthreads join here.
    }

    // Hands out one file; waits while the pool holds its capacity of files.
    void submit(Job job, GrepHits& hits) {
        std::unique_lock lock(mutex_);
        while (inFlight() >= capacity_) takeReady(lock, hits, true);
        job.order = submitted_++;
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

    // Takes in, in order, every result that is ready (all of them with
    // `everything`), stopping once the search stops.
    void collect(GrepHits& hits, bool everything) {
        std::unique_lock lock(mutex_);
        while (inFlight() > 0 && hits.goesOn(mode_, maxFiles()))
            if (!takeReady(lock, hits, everything) && !everything) break;
        // Results past a stop are dropped.
        if (!hits.goesOn(mode_, maxFiles())) dropPending(lock);
    }

private:
    struct Done {
        std::string display;
        FileMatches matches;
        std::exception_ptr failure;  // thrown by the search, rethrown on the caller's thread
    };

    size_t inFlight() const { return submitted_ - taken_; }
    size_t maxFiles() const { return atLeastZero(limits_.grepFiles); }

    // Takes in the next result in order; with `wait`, waits for it. False when
    // it was not ready.
    bool takeReady(std::unique_lock<std::mutex>& lock, GrepHits& hits, bool wait) {
        auto next = done_.find(taken_);
        while (next == done_.end()) {
            if (!wait) return false;
            finished_.wait(lock);
            next = done_.find(taken_);
        }
        Done result = std::move(next->second);
        done_.erase(next);
        ++taken_;
        if (result.failure) {
            dropPending(lock);
            std::rethrow_exception(result.failure);
        }
        if (hits.goesOn(mode_, maxFiles())) hits.add(std::move(result.display), std::move(result.matches), mode_, maxLines_);
        return true;
    }

    // Waits out the files still being searched and forgets them.
    void dropPending(std::unique_lock<std::mutex>& lock) {
        for (auto& job : jobs_) {
            done_.emplace(job.order, Done{});
        }
        jobs_.clear();
        while (done_.size() < inFlight()) finished_.wait(lock);
        done_.clear();
        taken_ = submitted_;
    }

    void work(std::stop_token stop) {
        std::string buffer;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop.stop_requested() || !jobs_.empty(); });
            if (stop.stop_requested()) return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            Done done;
            try {
                done.matches = searchFile(job.file.get(), job.size, job.display, matcher_, deadline_, mode_,
                                          maxLines_, limits_, buffer);
            } catch (...) {
                done.failure = std::current_exception();
            }
            done.display = std::move(job.display);
            job.file.reset();
            lock.lock();
            done_.emplace(job.order, std::move(done));
            finished_.notify_all();
        }
    }

    const LineMatcher& matcher_;
    const std::chrono::steady_clock::time_point deadline_;
    const GrepMode mode_;
    const size_t maxLines_;
    const WorkspaceLimits& limits_;
    const size_t capacity_;  // files handed out and not yet taken back
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::deque<Job> jobs_;
    std::map<size_t, Done> done_;
    size_t submitted_ = 0, taken_ = 0;
    std::vector<std::jthread> workers_;
};

// Files searched on the caller's thread before a pool is started: small
// workspaces never pay for threads.
constexpr int64_t filesBeforePool = 64;

// Walks the bases and searches every file that passes the name filter, under
// the limits of the tool set.
GrepHits collectHits(const Workspace& workspace, const WorkspaceLimits& limits,
                     const std::vector<Workspace::Location>& bases, const std::optional<detail::NameFilter>& filter,
                     const LineMatcher& matcher, GrepMode mode) {
    const size_t maxLines = atLeastZero(limits.grepLines), maxFiles = atLeastZero(limits.grepFiles);
    const auto deadline = std::chrono::steady_clock::now() + WorkspaceTools::grepTimeBudget;
    const unsigned threads = grepThreads();
    GrepHits hits;
    std::optional<SearchPool> pool;
    std::string buffer;
    int64_t visited = 0;
    std::string currentRoot;  // each base has a root of its own
    detail::visitFiles(bases, workspace.deny(), [&](const detail::WalkedFile& file) {
        // Each base starts with what all files before it found: a search that
        // has stopped still looks at the first file of every later base.
        if (pool && file.location.root.path != currentRoot) pool->collect(hits, true);
        currentRoot = file.location.root.path;
        if (hits.timedOutIn) return false;
        ++visited;
        const bool belowWalkLimit = visited < limits.walkFiles;
        if (filter && !filter->matchesEither(file.location.relative)) return belowWalkLimit;
        detail::Fd opened;
        uint64_t size = 0;
        if (!openSearchable(file, opened, size)) return belowWalkLimit;
        std::string display = workspace.display(file.location);
        if (pool && hits.goesOn(mode, maxFiles)) {
            pool->submit({0, std::move(opened), size, std::move(display)}, hits);
            pool->collect(hits, false);
        } else {
            if (pool) pool->collect(hits, true);
            const size_t room = maxLines - std::min(maxLines, hits.shownLines);
            hits.add(display, searchFile(opened.get(), size, display, matcher, deadline, mode, room, limits, buffer),
                     mode, maxLines);
            if (!pool && threads > 1 && visited >= filesBeforePool && hits.goesOn(mode, maxFiles))
                pool.emplace(threads, matcher, deadline, mode, maxLines, limits);
        }
        return belowWalkLimit && hits.goesOn(mode, maxFiles);
    });
    if (pool) pool->collect(hits, true);
    return hits;
}

// The outcome text and trace of a search that ran to its end.
ToolOutcome render(GrepHits hits, GrepMode mode, const std::string& pattern, const WorkspaceLimits& limits) {
    std::string text;
    auto addLine = [&](const std::string& line) {
        if (!text.empty()) text += '\n';
        text += line;
    };
    size_t totalLines = 0;
    for (const auto& [display, n] : hits.files) totalLines += n;
    switch (mode) {
        case GrepMode::content: {
            // One allocation of the final size: the output can be large.
            size_t bytes = 0;
            for (const auto& run : hits.shown) bytes += run.size() + 1;
            text.reserve(bytes + 64);
            for (const auto& run : hits.shown) addLine(run);
            if (hits.stopped) addLine("… more matches; narrow the pattern or path");
            break;
        }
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
    return {std::move(text),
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
    detail::Fd opened;
    uint64_t size = 0;
    if (!openSearchable(detail::WalkedFile{location, -1, name, false}, opened, size)) return std::nullopt;
    std::string buffer;
    auto text = readSearchable(opened.get(), size, maxBytes, buffer);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

ToolOutcome WorkspaceTools::grep(std::string_view p, const std::optional<std::string>& path,
                                 const std::optional<std::string>& glob, std::string_view mode,
                                 bool ignoreCase) const {
    const std::string pattern(p);
    auto compiled = text::Rx::checked(pattern, ignoreCase ? text::RxOptions::caseInsensitive : 0, grepTimeLimit);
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
    const LineMatcher matcher(pattern, ignoreCase, std::get<text::Rx>(compiled));
    const GrepMode outputMode = GrepMode::fromRaw(mode).value_or(GrepMode::filesWithMatches);

    GrepHits hits = collectHits(workspace_, limits_, bases, filter, matcher, outputMode);
    if (hits.timedOutIn)
        return {"Error: the regular expression took too long to run (in " + *hits.timedOutIn +
                    "); use a simpler pattern than " + pattern,
                "검색 " + pattern + " — 시간 초과", true};
    return render(std::move(hits), outputMode, pattern, limits_);
}

}  // namespace ovrane::workspace
