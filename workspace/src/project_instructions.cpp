/*
 * Gathers instruction texts from the workspace's folder roots and renders them as one block.
 * load() takes at most one file per root, the first in fileNames() order that is not denied, can
 * be read and is not blank; block() joins what was found.
 */
#include "ovrane/workspace/project_instructions.h"

#include "file_reading.h"
#include "ovrane/kit/text/text.h"

namespace ovrane::workspace {

const std::vector<std::string>& ProjectInstructions::fileNames() {
    // Allocated and never freed, so the reference stays valid even during exit. The order is the
    // priority.
    static const auto& names = *new std::vector<std::string>{"OVRANE.md", "CLAUDE.md", "AGENTS.md"};
    return names;
}

std::vector<ProjectInstructions::Found> ProjectInstructions::load(const Workspace& workspace) {
    std::vector<Found> out;
    for (const auto& root : workspace.roots()) {
        if (!root.isDirectory) continue;
        for (const auto& name : fileNames()) {
            // The text lands in the model's prompt: never through a link, never
            // a file the deny rules lock.
            if (workspace.denies(root, name)) continue;
            bool truncated = false;
            // Root "/" is replaced by an empty string, giving "/AGENTS.md" rather than
            // "//AGENTS.md".
            std::string path = (root.path == "/" ? "" : root.path) + "/" + name;
            auto content = detail::readTextFile(path, maxFileBytes, true, &truncated);
            if (!content) continue;
            std::string_view trimmed = text::trimWhiteSpaceAndLineEnds(*content);
            // A blank file does not use up the root's turn; the next name is tried.
            if (trimmed.empty()) continue;
            Found found;
            found.source = workspace.roots().size() == 1 ? name : root.label + "/" + name;
            std::string_view kept = text::graphemePrefix(trimmed, maxCharacters);
            // Either limit marks the text as cut: the characters kept here or the bytes read
            // above.
            found.cut = kept.size() < trimmed.size() || truncated;
            found.text = std::string(kept);
            out.push_back(std::move(found));
            break;
        }
    }
    return out;
}

std::string ProjectInstructions::block(const std::vector<Found>& found) {
    std::string out;
    for (const auto& f : found) {
        if (!out.empty()) out += "\n\n";
        out += "[프로젝트 안내: " + f.source + "]\n" + f.text;
        if (f.cut) out += "\n(앞 " + std::to_string(maxCharacters) + "자만 실었어요)";
    }
    return out;
}

}  // namespace ovrane::workspace
