#include "file_reading.h"
#include "outcomes.h"
#include "ovrane/kit/text/text.h"
#include "ovrane/workspace/workspace_tools.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ovrane::workspace {

namespace {

// "%6d\t": the number right-aligned in at least six places, then a tab.
std::string numbered(int64_t k) {
    std::string n = std::to_string(k);
    return std::string(n.size() < 6 ? 6 - n.size() : 0, ' ') + n + "\t";
}

// Bytes read from the file at a time.
constexpr size_t chunkBytes = 1 << 20;
// Bytes kept of one line in the window: a line is shown cut to lineCharacters
// characters anyway, so only a very long run of combining marks could reach
// this; beyond it the line counts as longer than shown.
constexpr size_t keptLineBytes = 1 << 20;

// The window of a file that one read_file call shows, built while the file
// streams past once: lines are cut at each LF (a CR before it belongs to the
// ending), only the lines of the window are kept, and each of them only as
// far as it is shown. Memory stays bounded by the window, whatever the file's
// size.
class Window {
public:
    Window(int64_t first, int64_t count, const WorkspaceLimits& limits)
        : first_(first), count_(count), lineCharacters_(limits.lineCharacters),
          budget_(static_cast<size_t>(std::max<int64_t>(limits.readCharacters, 0))) {}

    // Bytes of the file, in order.
    void feed(std::string_view bytes) {
        if (!bytes.empty() && (full_ || lineNumber_ - first_ >= count_)) {
            // Past the window: only the lines are counted.
            lineNumber_ += std::count(bytes.begin(), bytes.end(), '\n');
            lineHasBytes_ = bytes.back() != '\n';
            return;
        }
        while (!bytes.empty()) {
            const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
            const size_t piece = lf ? static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) : bytes.size();
            if (wanted()) keep(bytes.substr(0, piece));
            lineHasBytes_ = lineHasBytes_ || piece > 0;
            if (!lf) return;
            endLine(true);
            bytes.remove_prefix(piece + 1);
        }
    }

    // The end of the file; a last line without a line feed is a line too.
    void finish() {
        if (lineHasBytes_) endLine(false);
    }

    int64_t lines() const { return lineNumber_ - 1; }
    int64_t first() const { return first_; }
    int64_t last() const { return last_; }
    const std::string& text() const { return out_; }

private:
    bool wanted() const { return !full_ && lineNumber_ >= first_ && lineNumber_ - first_ < count_; }

    void keep(std::string_view piece) {
        const size_t room = keptLineBytes - std::min(keptLineBytes, line_.size());
        if (piece.size() > room) longer_ = true;
        line_.append(piece.substr(0, room));
    }

    void endLine(bool byLineFeed) {
        if (wanted()) {
            std::string_view line = line_;
            if (byLineFeed && !longer_ && line.ends_with('\r')) line.remove_suffix(1);
            size_t characters = 0;
            std::string shown = detail::cutLine(line, lineCharacters_, &characters);
            if (longer_ && shown.size() == line.size()) {
                // Longer than was kept, yet all of it fits: cut where keeping stopped.
                shown += " …";
                characters = text::graphemeCount(shown);
            }
            const std::string view = numbered(lineNumber_) + shown;
            const std::string digits = std::to_string(lineNumber_);
            characters += digits.size() < 6 ? 7 : digits.size() + 1;
            if (used_ + characters + 1 > budget_ && !out_.empty()) {
                full_ = true;
            } else {
                if (!out_.empty()) out_ += '\n';
                out_ += view;
                used_ += characters + 1;
                last_ = lineNumber_;
            }
        }
        line_.clear();
        longer_ = false;
        lineHasBytes_ = false;
        ++lineNumber_;
    }

    const int64_t first_, count_;
    const int64_t lineCharacters_;
    const size_t budget_;
    int64_t lineNumber_ = 1;  // the line being read
    int64_t last_ = 0;        // the last line shown
    bool lineHasBytes_ = false;
    std::string line_;      // the kept part of the current line, when wanted
    bool longer_ = false;   // the current line is longer than line_
    bool full_ = false;     // the character budget ran out
    size_t used_ = 0;
    std::string out_;
};

// Where valid UTF-8 may be cut without splitting a character: the end, or
// the start of an incomplete sequence in the last three bytes.
size_t completeLength(std::string_view bytes) {
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto lead = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return need > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

}  // namespace

ToolOutcome WorkspaceTools::readFile(std::string_view path, std::optional<int64_t> offset,
                                     std::optional<int64_t> limit) const {
    Workspace::Location location;
    try {
        location = workspace_.resolve(path);
    } catch (const Workspace::Failure& f) {
        return detail::refused("읽기", path, f);
    }
    const std::string display = workspace_.display(location);
    const std::string trace = "읽기 " + display;
    if (location.isDirectory) return {display + " is a folder. Use list_dir to see what is in it.", trace + " — 폴더", true};
    const ToolOutcome unreadable{"Error: could not read " + display + ".", trace + " — 실패", true};

    // Opened from its folder without following a link on the way, and only
    // when it is a regular file: a FIFO or device inside a root must not block.
    auto [folderPath, name] = detail::splitParent(location.path);
    detail::Fd folder = detail::openNoLinks(folderPath, O_PATH | O_DIRECTORY);
    if (!folder) return unreadable;
    detail::Fd file;
    uint64_t size = 0;
    if (detail::openRegularAt(folder.get(), std::string(name).c_str(), false, file, size) !=
        detail::FileRead::Status::ok)
        return unreadable;
    const ToolOutcome tooLarge{display + " is too large to read (" + std::to_string(size) + " bytes; the limit is " +
                                   std::to_string(readFileBytes) + " bytes).",
                               trace + " — 너무 큼", true};
    if (size > readFileBytes) return tooLarge;

    // Below 2 (zero and negatives included) the offset means line 1 and the
    // limit one line; without a limit the window runs to the end.
    const int64_t firstLine = !offset || *offset < 2 ? 1 : *offset;
    const int64_t lineCount = !limit ? INT64_MAX : *limit < 2 ? 1 : *limit;
    Window window(firstLine, lineCount, limits_);

    // One pass: the first 8192 bytes decide "binary"; every byte is checked
    // as UTF-8 (an incomplete character at a chunk's end waits for the next).
    std::string buffer(chunkBytes + 8, '\0');
    size_t held = 0;  // bytes at the front of buffer not yet checked
    uint64_t total = 0;
    bool checkedBinary = false;
    for (bool end = false; !end;) {
        ssize_t n = read(file.get(), buffer.data() + held, buffer.size() - held);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unreadable;
        end = n == 0;
        held += static_cast<size_t>(n);
        total += static_cast<uint64_t>(n);
        if (total > readFileBytes) return tooLarge;  // it grew while being read
        if (!checkedBinary && (held >= 8192 || end)) {
            if (looksBinary(std::string_view(buffer.data(), held)))
                return {display + " is a binary file; OVRANE reads text files only.", trace + " — 바이너리", true};
            checkedBinary = true;
        }
        if (!checkedBinary) continue;
        std::string_view bytes(buffer.data(), held);
        const size_t complete = end ? held : completeLength(bytes);
        if (!text::isValidUtf8(bytes.substr(0, complete)))
            return {display + " is not UTF-8 text; OVRANE cannot read it.", trace + " — UTF-8 아님", true};
        window.feed(bytes.substr(0, complete));
        std::memmove(buffer.data(), buffer.data() + complete, held - complete);
        held -= complete;
    }
    if (total == 0) return {display + " is empty.", trace + " (빈 파일)", false};
    window.finish();

    const int64_t lines = window.lines();
    if (firstLine > lines)
        return {display + " has " + std::to_string(lines) + " lines; offset " + std::to_string(firstLine) +
                    " is past the end.",
                trace + " — 범위 밖", true};
    const int64_t lastShown = window.last();
    const std::string range = std::to_string(firstLine) + "–" + std::to_string(lastShown);
    std::string out = window.text();
    if (lastShown < lines)
        out += "\n[PARTIAL view: lines " + range + " of " + std::to_string(lines) + ". Read on with offset=" +
               std::to_string(lastShown + 1) + ".]";
    return {std::move(out), trace + " " + range + "줄 / " + std::to_string(lines), false};
}

}  // namespace ovrane::workspace
