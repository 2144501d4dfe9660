/*
 * Maps named tool calls onto four workspace operations and shortens long lines for display. The
 * definitions table announces the tools and their parameters, while run() compares the names
 * itself, so adding or renaming a tool means changing both. run() looks up arguments by key, fills
 * in defaults, refuses a call that lacks a required argument, and passes the rest to the matching
 * method. Errors found on the way come back as a ToolOutcome marked failed, not as exceptions.
 */
#include "ovrane/workspace/workspace_tools.h"

#include "outcomes.h"
#include "ovrane/kit/text/text.h"

namespace ovrane::workspace {

namespace detail {

// Appends to out without clearing it. The limit counts grapheme clusters, not bytes, and the cut
// mark comes on top of it: "abcdefgh" with limit 3 adds "abc …". A negative limit works as 0.
void appendCutLine(std::string& out, std::string_view line, int64_t limit) {
    // A character has at least one byte, so a line no longer in bytes than
    // the limit is shown whole without counting.
    std::string_view kept =
        line.size() <= static_cast<uint64_t>(std::max<int64_t>(limit, 0))
            ? line
            : text::graphemePrefix(line, static_cast<size_t>(std::max<int64_t>(limit, 0)));
    out += kept;
    // A line over the limit in bytes may still fit in characters: three two-byte letters with
    // limit 3 miss the shortcut, yet the prefix is the whole line, so the sizes agree and no mark
    // is added.
    if (kept.size() != line.size()) out += " …";
}

std::string cutLine(std::string_view line, int64_t limit, size_t* characters) {
    std::string cut;
    appendCutLine(cut, line, limit);
    if (characters) {
        // Measured as shown: the space may join a character at the end of the kept part.
        if (cut.size() != line.size()) *characters = text::graphemeCount(cut);
        else *characters = text::isAscii(line) ? line.size() : text::graphemeCount(line);
    }
    return cut;
}

}  // namespace detail

const std::vector<ToolDefinition>& WorkspaceTools::definitions() {
    using P = ToolDefinition::Parameter;
    using K = P::Kind;
    // Built once on first use and never freed, so the returned reference stays valid even while
    // static objects are destroyed at exit.
    static const auto& tools = *new std::vector<ToolDefinition>{
        {"list_dir",
         "List the files and folders in a folder the user added. Folders end with /.",
         {P("path", K::string, "Folder to list, relative to the added folder. Use . for the top.", false, {})}},
        {"glob",
         "Find files by name pattern, such as **/*.tf or src/**/*.swift. Newest first, at most 100.",
         {P("pattern", K::string, "Glob pattern relative to the added folder.", true, {}),
          P("path", K::string, "Folder to search in. Default: everything added.", false, {})}},
        {"grep",
         "Search file contents with a regular expression.",
         {P("pattern", K::string, "Regular expression to search for.", true, {}),
          P("path", K::string, "File or folder to search in. Default: everything added.", false, {}),
          P("glob", K::string, "Only search files whose path matches this glob, such as *.yaml.", false, {}),
          P("output_mode", K::string, "files_with_matches (default), content (matching lines), or count.", false,
            {"files_with_matches", "content", "count"}),
          P("ignore_case", K::boolean, "Match without regard to upper and lower case.", false, {})}},
        {"read_file",
         "Read a text file with line numbers. Long files come back in parts; use offset to go on.",
         {P("path", K::string, "File to read, relative to the added folder.", true, {}),
          P("offset", K::integer, "First line to read, counting from 1.", false, {}),
          P("limit", K::integer, "How many lines to read.", false, {})}},
    };
    return tools;
}

ToolOutcome WorkspaceTools::run(const ToolInvocation& call) const {
    // An absent argument and one for which asString() has no value look the same from here on:
    // both count as not given.
    auto text = [&](const char* key) -> std::optional<std::string> {
        const ToolArgument* a = call.argument(key);
        return a ? a->asString() : std::nullopt;
    };
    auto missing = [&](const char* parameter) {
        return ToolOutcome{"Error: " + call.name + " needs " + parameter + ".",
                           call.name + ": " + parameter + " 없음", true};
    };
    // Only a path that is not given becomes "."; an empty string is passed on as it is.
    if (call.name == "list_dir") return listDir(text("path").value_or("."));
    if (call.name == "glob") {
        auto pattern = text("pattern");
        if (!pattern || pattern->empty()) return missing("pattern");
        return glob(*pattern, text("path"));
    }
    if (call.name == "grep") {
        auto pattern = text("pattern");
        if (!pattern || pattern->empty()) return missing("pattern");
        const ToolArgument* ignoreCase = call.argument("ignore_case");
        // The mode is not checked here, so a value outside the table's list reaches grep() as
        // written.
        return grep(*pattern, text("path"), text("glob"), text("output_mode").value_or("files_with_matches"),
                    (ignoreCase ? ignoreCase->asBoolean() : std::nullopt).value_or(false));
    }
    if (call.name == "read_file") {
        auto path = text("path");
        if (!path || path->empty()) return missing("path");
        auto integer = [&](const char* key) -> std::optional<int64_t> {
            const ToolArgument* a = call.argument(key);
            return a ? a->asInteger() : std::nullopt;
        };
        // Both numbers go on as optionals without a range check, so zero and negative values reach
        // readFile() too.
        return readFile(*path, integer("offset"), integer("limit"));
    }
    return {"Error: there is no tool named " + call.name + ".", "모르는 도구 " + call.name, true};
}

}  // namespace ovrane::workspace
