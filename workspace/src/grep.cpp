#include "file_reading.h"
#include "outcomes.h"
#include "ovrane/kit/rx.h"
#include "ovrane/kit/text.h"
#include "ovrane/workspace/path_pattern.h"
#include "ovrane/workspace/workspace_tools.h"
#include "tree_walk.h"

#include <cstring>
#include <variant>

namespace ovrane::workspace {

namespace {

size_t atLeastZero(int64_t n) { return n < 0 ? 0 : static_cast<size_t>(n); }

// grep's expression applied line by line, with two cheap tests that skip the
// files and lines where it cannot match: a text that every match contains, and
// for patterns whose whole-text form matches wherever a line would, one search
// of the whole file.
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
        size_t hit = 0;
        if (!literal_.empty()) {
            hit = find(text, 0);
            if (hit == std::string_view::npos) return;
        } else if (anywhere_) {
            try {
                if (!anywhere_->search(text)) return;
            } catch (const Rx::TimedOut&) {
                // Too costly as a whole: go line by line.
            }
        }
        auto lines = text::enumerateLines(text);
        for (size_t k = 0; k < lines.size(); ++k) {
            std::string_view line = lines[k];
            if (!literal_.empty()) {
                size_t start = static_cast<size_t>(line.data() - text.data());
                if (hit < start) hit = find(text, start);
                if (hit == std::string_view::npos) return;
                if (hit + literal_.size() > start + line.size()) continue;
            }
            if (std::chrono::steady_clock::now() > deadline) throw Rx::TimedOut();
            if (rx_.search(line) && !found(k + 1, line)) return;
        }
    }

private:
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

// searchableText into a buffer reused from file to file.
std::optional<std::string_view> searchable(const std::string& path, int64_t maxBytes, std::string& buffer) {
    size_t length = 0;
    uint64_t size = 0;
    if (detail::readRegularFileInto(path, atLeastZero(maxBytes), false, buffer, length, size) !=
        detail::FileRead::Status::ok)
        return std::nullopt;
    std::string_view bytes(buffer.data(), length);
    if (WorkspaceTools::looksBinary(bytes) || !detail::isValidUtf8(bytes)) return std::nullopt;
    return bytes;
}

}  // namespace

bool WorkspaceTools::looksBinary(std::string_view bytes) {
    // memchr must not see the null pointer of an empty view.
    return !bytes.empty() && std::memchr(bytes.data(), 0, std::min<size_t>(bytes.size(), 8192)) != nullptr;
}

std::optional<std::string> WorkspaceTools::searchableText(const std::string& path, int64_t maxBytes) {
    std::string buffer;
    auto text = searchable(path, maxBytes, buffer);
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
    std::optional<PathPattern> g, g2;
    if (glob) {
        g.emplace(*glob);
        if (glob->find('/') == std::string::npos) g2.emplace("**/" + *glob);
    }
    const LineMatcher matcher(pattern, ignoreCase, std::get<Rx>(compiled));
    const bool content = mode == "content", count = mode == "count";
    const size_t maxLines = atLeastZero(limits_.grepLines), maxFiles = atLeastZero(limits_.grepFiles);

    int64_t visited = 0;
    std::vector<std::pair<std::string, size_t>> files;  // display path, matching lines
    std::vector<std::string> lines;
    bool stopped = false;
    std::optional<std::string> timedOutIn;
    const auto deadline = std::chrono::steady_clock::now() + grepTimeBudget;
    std::string buffer;

    detail::visitBases(bases, workspace_.deny(), [&](const Workspace::Location& file) {
        if (timedOutIn) return false;
        ++visited;
        const bool goOn = visited < limits_.walkFiles;
        if (g && !(g->matches(file.relative) || (g2 && g2->matches(file.relative)))) return goOn;
        auto text = searchable(file.path, limits_.grepFileBytes, buffer);
        if (!text) return goOn;
        std::string display = workspace_.display(file);
        size_t matching = 0;
        try {
            matcher.scan(*text, deadline, [&](size_t lineNumber, std::string_view line) {
                ++matching;
                if (!content) return true;
                if (lines.size() < maxLines) {
                    lines.push_back(display + ":" + std::to_string(lineNumber) + ": " +
                                    detail::cutLine(line, limits_.lineCharacters));
                    return true;
                }
                stopped = true;
                return false;
            });
        } catch (const Rx::TimedOut&) {
            timedOutIn = display;
            return false;
        }
        if (matching > 0) files.emplace_back(std::move(display), matching);
        return goOn && files.size() < maxFiles && (!content || !stopped);
    });

    if (timedOutIn)
        return {"Error: the regular expression took too long to run (in " + *timedOutIn +
                    "); use a simpler pattern than " + pattern,
                "검색 " + pattern + " — 시간 초과", true};

    std::string text;
    auto addLine = [&](const std::string& line) {
        if (!text.empty()) text += '\n';
        text += line;
    };
    size_t total = 0;
    for (const auto& [display, n] : files) total += n;
    if (content) {
        for (const auto& line : lines) addLine(line);
        if (stopped) addLine("… more matches; narrow the pattern or path");
    } else if (count) {
        for (const auto& [display, n] : files) addLine(display + ": " + std::to_string(n));
    } else {
        for (const auto& [display, n] : files) addLine(display);
        if (files.size() >= maxFiles) addLine("… stopped at " + std::to_string(limits_.grepFiles) + " files");
    }
    if (text.empty()) text = "No matches for " + pattern + ".";
    return {text, "검색 " + pattern + " (" + std::to_string(files.size()) + "개 파일, " + std::to_string(total) + "줄)",
            false};
}

}  // namespace ovrane::workspace
