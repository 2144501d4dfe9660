// One line of a line diff between an answer and its revision.
//
// Threads: plain values; a const one may be read by any number of threads at once.
// Nothing here blocks or throws.
#pragma once

#include <string>

namespace ovrane::text {

struct DiffLine {
    enum class Kind {
        same,     // an unchanged line shown as context
        added,    // only in the new text
        removed,  // only in the old text
        gap,      // a run of unchanged lines left out
    };

    DiffLine(Kind kind, std::string text) : kind(kind), text(std::move(text)) {}

    Kind kind;
    std::string text;  // without its line break

    friend bool operator==(const DiffLine& a, const DiffLine& b);
};

}  // namespace ovrane::text
