#include "file_reading.h"
#include "outcomes.h"
#include "ovrane/workspace/workspace_tools.h"

#include <algorithm>

namespace ovrane::workspace {

namespace {

// "%6d\t": the number right-aligned in at least six places, then a tab.
std::string numbered(int64_t k) {
    std::string n = std::to_string(k);
    return std::string(n.size() < 6 ? 6 - n.size() : 0, ' ') + n + "\t";
}

}  // namespace

ToolOutcome WorkspaceTools::readFile(std::string_view p, std::optional<int64_t> offset,
                                     std::optional<int64_t> limit) const {
    Workspace::Location location;
    try {
        location = workspace_.resolve(p);
    } catch (const Workspace::Failure& f) {
        return detail::refused("읽기", p, f);
    }
    const std::string d = workspace_.display(location);
    const std::string trace = "읽기 " + d;
    if (location.isDirectory) return {d + " is a folder. Use list_dir to see what is in it.", trace + " — 폴더", true};

    // Only regular files, and never more than the cap: a FIFO or device inside a
    // root must not block the call, a huge file must not exhaust memory.
    auto read = detail::readRegularFile(location.path, readFileBytes);
    if (read.status == detail::FileRead::Status::tooLarge)
        return {d + " is too large to read (" + std::to_string(read.size) + " bytes; the limit is " +
                    std::to_string(readFileBytes) + " bytes).",
                trace + " — 너무 큼", true};
    if (read.status != detail::FileRead::Status::ok) return {"Error: could not read " + d + ".", trace + " — 실패", true};
    if (looksBinary(read.bytes)) return {d + " is a binary file; OVRANE reads text files only.", trace + " — 바이너리", true};
    if (!detail::isValidUtf8(read.bytes)) return {d + " is not UTF-8 text; OVRANE cannot read it.", trace + " — UTF-8 아님", true};
    const std::string_view content = read.bytes;
    if (content.empty()) return {d + " is empty.", trace + " (빈 파일)", false};

    // Lines end at each LF; a CR before it belongs to the ending; a final
    // ending opens no further line. Only the lines shown are cut out, so a file
    // of many short lines costs no more than its bytes.
    const int64_t n = static_cast<int64_t>(std::count(content.begin(), content.end(), '\n')) +
                      (content.back() == '\n' ? 0 : 1);

    const int64_t a = !offset || *offset < 2 ? 1 : *offset;
    if (a > n)
        return {d + " has " + std::to_string(n) + " lines; offset " + std::to_string(a) + " is past the end.",
                trace + " — 범위 밖", true};
    const int64_t c = !limit ? n : *limit < 2 ? 1 : *limit;
    int64_t b = c > n - a + 1 ? n : a + c - 1;

    size_t position = 0;  // where the next line starts
    for (int64_t k = 1; k < a; ++k) position = content.find('\n', position) + 1;
    auto nextLine = [&] {
        const size_t end = content.find('\n', position);
        std::string_view line = content.substr(position, end == std::string_view::npos ? end : end - position);
        if (end == std::string_view::npos) {
            position = content.size();
        } else {
            if (line.ends_with('\r')) line.remove_suffix(1);
            position = end + 1;
        }
        return line;
    };

    std::string out;
    size_t used = 0;
    const size_t budget = static_cast<size_t>(std::max<int64_t>(limits_.readCharacters, 0));
    for (int64_t k = a; k <= b; ++k) {
        size_t characters = 0;
        std::string line = numbered(k) + detail::cutLine(nextLine(), limits_.lineCharacters, &characters);
        characters += std::to_string(k).size() < 6 ? 7 : std::to_string(k).size() + 1;
        if (used + characters + 1 > budget && !out.empty()) {
            b = k - 1;
            break;
        }
        if (!out.empty()) out += '\n';
        out += line;
        used += characters + 1;
    }
    const std::string range = std::to_string(a) + "–" + std::to_string(b);
    if (b < n) out += "\n[PARTIAL view: lines " + range + " of " + std::to_string(n) + ". Read on with offset=" +
                      std::to_string(b + 1) + ".]";
    return {out, trace + " " + range + "줄 / " + std::to_string(n), false};
}

}  // namespace ovrane::workspace
