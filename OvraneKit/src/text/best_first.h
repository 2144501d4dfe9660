// Scored texts in the order the close-name searches report them: higher score
// first, equal scores later in code-point order first, ties kept in place.
#pragma once

#include "ovrane/kit/text/py_text.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace ovrane::text {

using ScoredText = std::pair<double, const std::string*>;

inline void sortBestFirst(std::vector<ScoredText>& scored) {
    std::stable_sort(scored.begin(), scored.end(), [](const ScoredText& l, const ScoredText& r) {
        if (l.first != r.first) return l.first > r.first;
        return pyLess(*r.second, *l.second);
    });
}

}  // namespace ovrane::text
