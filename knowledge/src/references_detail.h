// Helpers shared by the reference builder's source files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ovrane/kit/source.h"

namespace ovrane::knowledge {

// Items first..last of `items` (clamped to its size) joined by `separator`.
std::string joined(const std::vector<std::string>& items, std::string_view separator, size_t first = 0,
                   size_t last = std::string::npos);

// The sources without the later ones of a title already seen, in order.
std::vector<Source> firstSourcePerTitle(const std::vector<Source>& sources);

}  // namespace ovrane::knowledge
