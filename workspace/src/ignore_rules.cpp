/*
 * Parses the text of an ignore file into rules and decides whether a path is ignored. Each
 * IgnoreRules belongs to one base folder; an IgnoreStack consults its files in the order they were
 * added, so a match in a later file overrides an earlier one. Only the given path is tested, not
 * its parent folders: the rule "build/" alone does not cover "build/x".
 */
#include "ovrane/workspace/ignore_rules.h"

#include "ovrane/kit/text/text.h"

namespace ovrane::workspace {

namespace {

// Lines of an ignore file: cut at every line-end character (a CR LF pair is one
// break); empty lines are dropped.
std::vector<std::string_view> ignoreFileLines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        size_t here = i;
        // decodeNext moves i past the character, so here is where it began. In "a\r\nb" the CR
        // pushes "a"; the LF then finds here == start and pushes nothing.
        if (text::isLineEnd(text::decodeNext(text, i))) {
            if (here > start) out.push_back(text.substr(start, here - start));
            start = i;
        }
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

}  // namespace

IgnoreRules::IgnoreRules(std::string_view text, std::string base) : base(std::move(base)) {
    for (std::string_view line : ignoreFileLines(text)) {
        // Trailing spaces go, unless a backslash keeps the last one (with itself).
        while (line.ends_with(' ') && !line.ends_with("\\ ")) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        bool negated = line.starts_with('!');
        if (negated) line.remove_prefix(1);
        // Dropped only after the tests for '#' and '!', so "\#x" yields a rule for the literal
        // name "#x".
        if (line.starts_with('\\')) line.remove_prefix(1);
        bool directoryOnly = line.ends_with('/');
        if (directoryOnly) line.remove_suffix(1);
        if (line.empty()) continue;
        bool anchored = line.find('/') != std::string_view::npos;
        if (line.starts_with('/')) line.remove_prefix(1);
        std::string glob = anchored ? std::string(line) : "**/" + std::string(line);
        rules.push_back(Rule{PathPattern(std::move(glob)), negated, directoryOnly});
    }
}

IgnoreStack IgnoreStack::adding(IgnoreRules rules) const {
    IgnoreStack copy = *this;
    copy.files_.push_back(std::make_shared<const IgnoreRules>(std::move(rules)));
    return copy;
}

bool IgnoreStack::ignores(std::string_view path, bool isDirectory) const {
    if (path == ".git" || path.ends_with("/.git")) return true;
    bool decision = false;
    for (const auto& file : files_) {
        std::string_view tested = path;
        if (!file->base.empty()) {
            // The '/' check keeps base "a" from claiming "ab/c".
            if (!(path.size() > file->base.size() && path.starts_with(file->base) && path[file->base.size()] == '/'))
                continue;
            tested = path.substr(file->base.size() + 1);
        }
        // The last matching rule of a file wins: look from the end.
        for (auto rule = file->rules.rbegin(); rule != file->rules.rend(); ++rule) {
            if (rule->directoryOnly && !isDirectory) continue;
            if (rule->pattern.matches(tested)) {
                decision = !rule->negated;
                break;
            }
        }
    }
    return decision;
}

}  // namespace ovrane::workspace
