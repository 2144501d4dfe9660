// Instructions for coding assistants that a project keeps in a file at its top
// folder, collected from each added folder and formatted for the system prompt.
// load reads the files (blocking on the file system) and never throws; block is
// plain text work. Both may run on any thread.
#pragma once

#include "ovrane/workspace/workspace.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ovrane::workspace {

struct ProjectInstructions {
    struct Found {
        std::string source;  // as shown to the model
        std::string text;    // trimmed, at most maxCharacters characters
        bool cut = false;    // the text was longer than maxCharacters
        friend bool operator==(const Found&, const Found&) = default;
    };

    // The names looked for, in this order.
    static const std::vector<std::string>& fileNames();
    // The most characters (grapheme clusters) kept of one file.
    static constexpr size_t maxCharacters = 2000;
    // The most bytes read of one file; a longer file is read this far and cut.
    static constexpr uint64_t maxFileBytes = 256 * 1024;

    // At most one per folder root, in root order. Only regular files at the
    // top of a folder root that the deny rules allow are read.
    static std::vector<Found> load(const Workspace& workspace);
    // The prompt text; empty for an empty list.
    static std::string block(const std::vector<Found>& found);
};

}  // namespace ovrane::workspace
